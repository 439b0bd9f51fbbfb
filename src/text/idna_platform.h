// The platform's part of HostToAscii (text/idna.h): the IDNA library itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brevimo::platform {

// `host`: well-formed UTF-8 holding a character outside ASCII, its ASCII letters lower case.
// Its ASCII form from the platform's IDNA library, or why the library refused it. The caller
// checks the form against the rule for host names.
std::expected<std::string, std::string> HostToAsciiByLibrary(std::string_view host);

}  // namespace brevimo::platform
