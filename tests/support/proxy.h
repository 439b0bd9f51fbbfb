// Loopback peers only: the proxy settings of the environment must not reroute the tests' requests.
// (WinHTTP reads no proxy variables; the system's settings leave loopback alone.)
#pragma once

#include <cstdlib>

namespace brevimo::test {

// Unsets the proxy variables libcurl reads; returns true, for a namespace-scope initializer that
// runs before any test.
inline bool ClearProxyVariables() {
#ifndef _WIN32
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
#endif
  return true;
}

}  // namespace brevimo::test
