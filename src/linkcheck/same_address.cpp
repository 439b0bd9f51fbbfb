// One normal form for the address that was sent and the one a short link leads to.
#include "linkcheck/same_address.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "net/request_plan.h"
#include "text/bytes.h"
#include "text/idna.h"

namespace brevimo {
namespace {

std::optional<boost::urls::url> ParsedHttpUri(std::string_view uri) {
  const std::string escaped = EscapeUrlBytes(uri);
  auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  const std::string scheme = AsciiLowered(std::string(url.scheme()));
  if ((scheme != "http" && scheme != "https") || !url.has_authority() || url.host().empty())
    return std::nullopt;
  return url;
}

}  // namespace

std::optional<std::string> NormalForm(std::string_view uri) {
  std::optional<boost::urls::url> url = ParsedHttpUri(uri);
  if (!url) return std::nullopt;
  url->normalize();
  if (url->host_type() == boost::urls::host_type::name) {
    // The decoded name is UTF-8 (an IRI's host, or one escaped byte by byte).
    std::expected<std::string, std::string> ascii = HostToAscii(url->host_name());
    if (!ascii) return std::nullopt;
    url->set_host_name(*ascii);
  }
  const bool defaultPort = (url->scheme() == "http" && url->port() == "80") ||
                           (url->scheme() == "https" && url->port() == "443");
  if (defaultPort || (url->has_port() && url->port().empty())) url->remove_port();
  if (url->encoded_path().empty()) url->set_encoded_path("/");
  return std::string(url->buffer());
}

std::optional<std::string> ResolvedLocation(std::string_view link, std::string_view location) {
  std::optional<boost::urls::url> base = ParsedHttpUri(link);
  if (!base) return std::nullopt;
  const std::string escaped = EscapeUrlBytes(TrimAsciiWhiteSpace(location));
  auto reference = boost::urls::parse_uri_reference(escaped);
  if (!reference) return std::nullopt;
  boost::urls::url resolved;
  if (boost::urls::resolve(*base, *reference, resolved).has_error()) return std::nullopt;
  return std::string(resolved.buffer());
}

std::string HostOf(std::string_view uri) {
  std::optional<boost::urls::url> url = ParsedHttpUri(uri);
  if (!url) return {};
  return std::string(url->encoded_host_and_port());
}

}  // namespace brevimo
