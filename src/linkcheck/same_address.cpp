// One normal form for the address that was sent and the one a short link leads to.
#include "linkcheck/same_address.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "net/location.h"
#include "net/request_plan.h"
#include "text/bytes.h"
#include "text/idna.h"

namespace brevimo {
namespace {

bool IsUnreserved(char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Escapes with capital hex digits, and those of unreserved characters decoded; every other
// escape stays one ("%2F" is not "/").
std::string NormalEscapes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      const char c =
          static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      if (IsUnreserved(c)) {
        out += c;
      } else {
        out += '%';
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0xF];
      }
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A host name as it stands in a URI: every byte other than an unreserved character or a
// sub-delimiter escaped again. An ASCII host is lowered and nothing else (text/idna.h), so one
// spelled with escapes may decode to a delimiter ("a%2Fb", "user%40host"), a space or a zero byte.
std::string HostEscaped(std::string_view host) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";
  std::string out;
  out.reserve(host.size());
  for (const char c : host) {
    if (IsUnreserved(c) || kSubDelimiters.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    }
  }
  return out;
}

// After an authority the path is empty or begins with '/'. Boost.URL 1.81 ends a port at its
// first other byte, and an IP literal at its ']', and takes the rest as the path ("http://h:1x/"
// as port 1 and path "x/").
bool AfterAuthority(const boost::urls::url_view_base& url) {
  return !url.has_authority() || url.encoded_path().empty() || url.encoded_path().starts_with('/');
}

std::optional<boost::urls::url> ParsedHttpUri(std::string_view uri) {
  const std::string escaped = EscapeUrlBytes(uri);
  auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  const std::string scheme = AsciiLowered(std::string(url.scheme()));
  if ((scheme != "http" && scheme != "https") || !url.has_authority() || url.host().empty() ||
      !AfterAuthority(url))
    return std::nullopt;
  return url;
}

}  // namespace

std::optional<std::string> NormalForm(std::string_view uri) {
  std::optional<boost::urls::url> url = ParsedHttpUri(uri);
  if (!url) return std::nullopt;
  std::string normal = AsciiLowered(std::string(url->scheme())) + "://";
  if (url->has_userinfo()) normal += NormalEscapes(url->encoded_userinfo()) + "@";
  if (url->host_type() == boost::urls::host_type::name) {
    // The decoded name is UTF-8 (an IRI's host, or one escaped byte by byte).
    std::expected<std::string, std::string> ascii = HostToAscii(url->host_name());
    if (!ascii) return std::nullopt;
    normal += HostEscaped(*ascii);
  } else {
    normal += AsciiLowered(std::string(url->encoded_host()));
  }
  const bool defaultPort = (normal.starts_with("http:") && url->port() == "80") ||
                           (normal.starts_with("https:") && url->port() == "443");
  if (url->has_port() && !url->port().empty() && !defaultPort)
    normal += ":" + std::string(url->port());
  const std::string path = RemovedDotSegments(NormalEscapes(url->encoded_path()));
  normal += path.empty() ? "/" : path;
  if (url->has_query()) normal += "?" + NormalEscapes(url->encoded_query());
  if (url->has_fragment()) normal += "#" + NormalEscapes(url->encoded_fragment());
  return normal;
}

std::string HostOf(std::string_view uri) {
  std::optional<boost::urls::url> url = ParsedHttpUri(uri);
  if (!url) return {};
  return std::string(url->encoded_host());
}

}  // namespace brevimo
