#include "net/request_plan.h"

#include <algorithm>
#include <array>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <iterator>
#include <optional>

#include "answer_steps.h"
#include "brevimo/version.h"
#include "net/location.h"

namespace brevimo {
namespace {

constexpr std::string_view kUserAgentPrefix =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727) ";
constexpr std::string_view kAccept =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
constexpr std::size_t kMaxHostLength = 256;
// What servers commonly take in a request line, for every method.
constexpr std::size_t kMaxPathAndQueryLength = 8192;
constexpr std::size_t kMaxUserOrPasswordLength = 128;

bool IsHex(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes that may stand unescaped in a path, query or fragment, by byte value.
constexpr std::array<bool, 256> kPathBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = IsAsciiLetter(static_cast<char>(c)) || IsAsciiDigit(static_cast<char>(c)) ||
               std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) !=
                   std::string_view::npos;
  }
  return table;
}();

bool IsPathByte(char c) { return kPathBytes[static_cast<unsigned char>(c)]; }

// Where the authority of a URL or reference ends (at the first "/", "?" or "#" after "//"), or 0
// when it has none.
std::size_t AuthorityEnd(std::string_view url) {
  std::size_t i = 0;
  if (!url.empty() && IsAsciiLetter(url[0])) {
    i = 1;
    while (i < url.size() && (IsAsciiLetter(url[i]) || IsAsciiDigit(url[i]) || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.'))
      ++i;
    i = (i < url.size() && url[i] == ':') ? i + 1 : 0;
  }
  if (url.substr(i, 2) != "//") return 0;
  const auto end = std::find_if(url.begin() + static_cast<std::ptrdiff_t>(i) + 2, url.end(),
                                [](char c) { return c == '/' || c == '?' || c == '#'; });
  return static_cast<std::size_t>(end - url.begin());
}

void AppendEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto u = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[u >> 4];
  out += kHex[u & 0x0F];
}

// A step of working out a plan: it fills part of the plan, or fails with the refusal.
using PlanStep = std::expected<void, HttpError>;

std::unexpected<HttpError> Refused(std::string message) {
  return std::unexpected(Error(HttpErrorCode::kAddressRefused, std::move(message)));
}

std::unexpected<HttpError> Refused(HttpErrorCode code, std::string message) {
  return std::unexpected(Error(code, std::move(message)));
}

// Fills the address parts of `plan` from a parsed absolute URL, with the length limits.
PlanStep SplitUrl(const boost::urls::url_view_base& u, HttpErrorCode code, RequestPlan& plan) {
  std::string scheme(u.scheme());
  for (char& c : scheme) c = AsciiLower(c);
  if (scheme != "http" && scheme != "https")
    return Refused(code, code == HttpErrorCode::kAddressRefused
                             ? "not an http or https address"
                             : "redirect to a scheme other than http or https refused");
  if (!u.has_authority() || u.encoded_host().empty())
    return Refused(code, code == HttpErrorCode::kAddressRefused
                             ? "address cannot be parsed"
                             : "redirect address cannot be parsed");
  plan.scheme = scheme;
  plan.host = std::string(u.encoded_host());
  plan.hostAddress =
      u.host_type() == boost::urls::host_type::ipv6 ? u.host_ipv6_address().to_string() : plan.host;
  if (plan.host.size() > kMaxHostLength) return Refused(code, "host name too long");
  plan.portGiven = u.has_port() && !u.port().empty();
  unsigned long port = 0;
  for (char c : u.port()) port = std::min(port * 10 + static_cast<unsigned long>(c - '0'), 70000UL);
  if (plan.portGiven && (port == 0 || port > 65535))
    return Refused(code, code == HttpErrorCode::kAddressRefused
                             ? "address cannot be parsed"
                             : "redirect address cannot be parsed");
  plan.port = plan.portGiven ? static_cast<std::uint16_t>(port) : (scheme == "https" ? 443 : 80);
  // After a host the path is empty or begins with '/'. Boost.URL 1.81 ends a port at its first
  // other byte and takes the rest as the path ("http://h:1x/" as port 1 and path "x/").
  if (!u.encoded_path().empty() && !u.encoded_path().starts_with('/'))
    return Refused(code, code == HttpErrorCode::kAddressRefused
                             ? "address cannot be parsed"
                             : "redirect address cannot be parsed");
  plan.pathAndQuery = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) plan.pathAndQuery.append("?").append(u.encoded_query());
  if (plan.pathAndQuery.size() > kMaxPathAndQueryLength) {
    return Refused(code, "address too long (over 8 KiB as the encoded path and query)");
  }
  plan.user = std::string(u.encoded_user());
  plan.password = std::string(u.encoded_password());
  if (plan.user.size() > kMaxUserOrPasswordLength ||
      plan.password.size() > kMaxUserOrPasswordLength)
    return Refused(code, "user name or password too long");
  const std::string_view userinfo = u.encoded_userinfo();
  plan.url.clear();  // a redirect's plan starts as a copy of the hop before
  plan.url.reserve(scheme.size() + userinfo.size() + plan.host.size() + plan.pathAndQuery.size() +
                   10);
  plan.url.append(scheme).append("://");
  if (u.has_userinfo()) plan.url.append(userinfo).append("@");
  plan.url.append(plan.host);
  if (plan.portGiven) plan.url.append(":").append(std::to_string(plan.port));
  plan.url.append(plan.pathAndQuery);
  return {};
}

PlanStep PlanMethod(const HttpRequestInput& in, RequestPlan& plan) {
  plan.method = in.method.empty() ? std::string("GET") : in.method;
  for (char& c : plan.method) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (std::any_of(plan.method.begin(), plan.method.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7F;
      })) {
    return Refused("space or control byte in the method");
  }
  return {};
}

PlanStep PlanUrl(const HttpRequestInput& in, RequestPlan& plan) {
  std::string_view url = in.url;
  std::size_t start = url.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string_view::npos) return Refused("empty address");
  url.remove_prefix(start);
  // A control byte could add a header line through the Referer.
  if (HasControlByte(url)) return Refused("control byte in the address");
  plan.givenUrl = std::string(url);
  std::size_t colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (char& c : scheme) c = AsciiLower(c);
  if (scheme != "http" && scheme != "https") return Refused("not an http or https address");
  const std::string escaped = EscapeUrlBytes(url);  // outlives the view parsed from it
  auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed) return Refused("address cannot be parsed");
  return SplitUrl(*parsed, HttpErrorCode::kAddressRefused, plan);
}

// Splits the caller's extra header lines at CR LF (or LF); false when a line holds any other
// control byte than a tab, which could smuggle a header line in.
bool SplitExtraHeaders(std::string_view text, std::vector<std::string>& lines) {
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::any_of(line.begin(), line.end(), [](char c) { return c != '\t' && IsControlByte(c); }))
      return false;
    if (!TrimAsciiWhiteSpace(line).empty()) lines.emplace_back(line);
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  return true;
}

// The defaults in their order, each unless the caller's lines name it, then the caller's lines.
PlanStep PlanHeaders(const HttpRequestInput& in, RequestPlan& plan) {
  std::vector<std::string> extra;
  if (!SplitExtraHeaders(in.extraHeaders, extra))
    return Refused("control byte in an extra header line");
  auto named = [&](std::string_view name) {
    return std::any_of(extra.begin(), extra.end(), [&](const std::string& line) {
      return EqualsIgnoringCase(HeaderName(line), name);
    });
  };
  static const std::string kUserAgentLine =
      "User-Agent: " + std::string(kUserAgentPrefix) + "Brevimo/" + kVersion;
  static const std::string kAcceptLine = "Accept: " + std::string(kAccept);
  std::vector<std::string>& lines = plan.headers;
  lines.reserve(6 + extra.size());
  if (!named("User-Agent")) lines.push_back(kUserAgentLine);
  if (!named("Accept")) lines.push_back(kAcceptLine);
  if (!named("Referer")) lines.push_back("Referer: " + plan.givenUrl);
  if (!named("Accept-Language")) lines.emplace_back("Accept-Language: zh-cn");
  if (in.acceptCompressed && !named("Accept-Encoding"))
    lines.emplace_back("Accept-Encoding: gzip, deflate");
  if (plan.SendsBody() && !named("Content-Type"))
    lines.emplace_back("Content-Type: application/x-www-form-urlencoded");
  std::move(extra.begin(), extra.end(), std::back_inserter(lines));
  return {};
}

}  // namespace

std::string_view HeaderName(std::string_view line) {
  std::size_t colon = line.find(':');
  std::size_t semicolon = line.find(';');  // libcurl's "Name;" form sends an empty header
  std::size_t end = std::min(colon, semicolon);
  return TrimAsciiWhiteSpace(line.substr(0, end == std::string_view::npos ? 0 : end));
}

std::string EscapeUrlBytes(std::string_view url) {
  const std::size_t authorityEnd = AuthorityEnd(url);
  std::string out;
  out.reserve(url.size());
  bool fragment = false;
  std::size_t kept = 0;  // where the bytes not yet copied begin
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    const auto u = static_cast<unsigned char>(c);
    bool escape = c == ' ' || u >= 0x80;
    if (!escape && i >= authorityEnd && !IsPathByte(c)) {
      if (c == '%') {
        escape = !(i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]));
      } else if (c == '#' && !fragment) {
        fragment = true;
      } else {
        escape = true;
      }
    }
    if (escape) {
      out.append(url, kept, i - kept);
      AppendEscaped(out, c);
      kept = i + 1;
    }
  }
  out.append(url, kept);
  return out;
}

std::expected<RequestPlan, HttpError> PlanRequest(const HttpRequestInput& input) {
  RequestPlan plan;
  for (const auto step : {PlanMethod, PlanUrl, PlanHeaders}) {
    if (PlanStep done = step(input, plan); !done) return std::unexpected(std::move(done.error()));
  }
  if (plan.SendsBody()) plan.body = input.body;
  return plan;
}

std::expected<RequestPlan, HttpError> PlanRedirect(const RequestPlan& current, long status,
                                                   std::string_view location) {
  RequestPlan next = current;
  location = TrimAsciiWhiteSpace(location);
  if (status == 301 || status == 302 || status == 303) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.body.clear();
  }
  // Resolved on the parts as written (net/location.h): Boost.URL's resolve would decode "%2F".
  std::optional<std::string> resolved;
  if (!location.empty() && !HasControlByte(location))
    resolved = ResolvedLocation(current.url, location);
  auto target = boost::urls::parse_uri(resolved ? *resolved : std::string_view());
  if (!resolved || !target)
    return Refused(HttpErrorCode::kRedirectRefused, "redirect address cannot be parsed");
  if (PlanStep split = SplitUrl(*target, HttpErrorCode::kRedirectRefused, next); !split) {
    return std::unexpected(std::move(split.error()));
  }
  return next;
}

HttpError RefusalError(AddressRefusal refusal) {
  return Error(HttpErrorCode::kRedirectRefused, refusal == AddressRefusal::kUnspecified
                                                    ? "redirect to an unspecified address refused"
                                                    : "redirect to a link-local address refused");
}

// 0.0.0.0/8 reaches this very host; 169.254.0.0/16 holds cloud metadata services and the like.
std::expected<void, AddressRefusal> CheckIpv4Bytes(const unsigned char* a) {
  if (a[0] == 0) return std::unexpected(AddressRefusal::kUnspecified);
  if (a[0] == 169 && a[1] == 254) return std::unexpected(AddressRefusal::kLinkLocal);
  return {};
}

// ::, fe80::/10, and the IPv4 address inside an IPv4-mapped (::ffff:0:0/96), IPv4-compatible
// (::/96 but the loopback ::1) or NAT64 (64:ff9b::/96) address, each of which reaches it.
std::expected<void, AddressRefusal> CheckIpv6Bytes(const unsigned char* a) {
  static constexpr unsigned char kNat64[12] = {0x00, 0x64, 0xFF, 0x9B};
  const bool zeroPrefix = std::all_of(a, a + 10, [](unsigned char b) { return b == 0; });
  const bool mapped = zeroPrefix && a[10] == 0xFF && a[11] == 0xFF;
  const bool compatible = zeroPrefix && a[10] == 0 && a[11] == 0;
  const bool loopback = compatible && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1;
  if ((mapped || compatible || std::equal(a, a + 12, kNat64)) && !loopback)
    return CheckIpv4Bytes(a + 12);
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return std::unexpected(AddressRefusal::kLinkLocal);
  return {};
}

namespace {

// One part of a numeric IPv4 host: decimal, octal after a leading 0, hexadecimal after 0x (no
// digit after it reads as 0). Values past 32 bits are kept at 2^32, which no part may reach.
std::optional<std::uint64_t> NumericPart(std::string_view part) {
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = HexDigitValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    value = std::min<std::uint64_t>(value * base + static_cast<unsigned>(digit),
                                    std::uint64_t{1} << 32);
  }
  return value;
}

// The host with its percent escapes decoded, as URL parsers read a host before anything else.
std::string DecodedHost(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    const int high = host[i] == '%' && i + 2 < host.size() ? HexDigitValue(host[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(host[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += host[i];
    }
  }
  return out;
}

// The IPv4 address a host spelt in numbers stands for, as URL parsers and name resolvers read it:
// one to four parts between dots (and an empty one after a final dot), the last filling the bytes
// the others leave: "0" is 0.0.0.0, "0x0.0" too, "2852039166" and "0xA9FEA9FE" are
// 169.254.169.254. Nothing for a host that is not such a number.
std::optional<std::array<unsigned char, 4>> NumericIpv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (count == parts.size() || part.empty()) return std::nullopt;
    const auto value = NumericPart(part);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (parts[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = parts[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 255) return std::nullopt;
    address |= parts[i] << (8 * (3 - i));
  }
  return std::array<unsigned char, 4>{
      static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
      static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
}

}  // namespace

std::expected<void, AddressRefusal> CheckRedirectAddress(std::string_view literal) {
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
    literal = literal.substr(1, literal.size() - 2);
  // An IPv6 address, less its zone.
  if (auto v6 = boost::urls::parse_ipv6_address(literal.substr(0, literal.find('%')))) {
    const auto bytes = v6->to_bytes();
    return CheckIpv6Bytes(bytes.data());
  }
  if (const auto v4 = NumericIpv4(DecodedHost(literal))) return CheckIpv4Bytes(v4->data());
  return {};
}

}  // namespace brevimo
