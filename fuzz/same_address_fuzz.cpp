// The link check's address comparison (linkcheck/same_address.h), the resolution of a redirect's
// Location (net/location.h) and the step that decides whether a redirect leads to the address
// that was sent (SettleCheck), on any address, link and Location: nothing crashes, and
// - a normal form is printable ASCII, at most a host name's length over three times the input's
//   (escaping triples a byte), and its own normal form; spelled again with the scheme or host
//   in capitals, the default port written out, unreserved characters escaped, escapes in small
//   hex digits or a dot segment added, it gives the same normal form;
// - a resolved Location is printable ASCII, at most three times link and Location together; one
//   with a scheme is the same whatever link it is resolved against (or unreadable against any),
//   and an http or https one has the normal form it has itself; one without keeps the link's
//   scheme, and its host too unless it names one;
// - HostOf is printable ASCII, and not empty for an address with a normal form;
// - an address always leads to itself: a redirect to it, from any link, verifies, and so does
//   a redirect to any of its spellings above; a redirect from address A to B verifies exactly
//   when one from B to A does;
// - SettleCheck settles every redirect with a Location: verified, leads elsewhere (landsOn
//   being the Location resolved) or an unreadable Location.
//
// Input: one control byte (bits 0-2: the status, 301, 302, 303, 307 or 308; bit 3: the answer
// is to a HEAD), then the address, a line feed, the link, a line feed and the Location. The
// address is taken as the run hands it over, white space around it trimmed (shortening/
// input_encoding.h); the Location as the header block holds it, on one line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "linkcheck/link_check.h"
#include "linkcheck/same_address.h"
#include "net/location.h"
#include "text/bytes.h"

namespace {

using brevimo::CheckResult;

// Aborts, naming the line of the check, when `condition` is false.
void Check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), where.line());
  std::abort();
}

constexpr std::string_view kOtherLink = "https://other.example:8443/dir/page?q=1#f";

bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool Unreserved(char c) {
  return brevimo::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Whether `uri` begins with a scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
bool HasScheme(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !brevimo::IsAsciiLetter(uri[0]))
    return false;
  return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return brevimo::IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// A normal form cut into its parts: scheme "://" [userinfo "@"] host [":" port] path [rest].
struct Parts {
  std::string scheme, userinfo, host, port, path, rest;
};

Parts Split(std::string_view normal) {
  Parts parts;
  const std::size_t colon = normal.find("://");
  parts.scheme = normal.substr(0, colon);
  normal.remove_prefix(colon + 3);
  std::string_view authority = normal.substr(0, normal.find('/'));
  normal.remove_prefix(authority.size());
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at + 1);
    authority.remove_prefix(at + 1);
  }
  const std::size_t portAt =
      authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.rfind(':');
  parts.host = authority.substr(0, portAt);
  parts.port = authority.substr(parts.host.size());
  const std::size_t pathEnd = normal.find_first_of("?#");
  parts.path = normal.substr(0, pathEnd);
  parts.rest = normal.substr(parts.path.size());
  return parts;
}

std::string Joined(const Parts& p) {
  return p.scheme + "://" + p.userinfo + p.host + p.port + p.path + p.rest;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Every unreserved character escaped, small hex digits; escapes already there in small hex
// digits too. The '#' between query and fragment stays.
std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (Unreserved(text[i])) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += '%';
      out += brevimo::AsciiLower(text[i + 1]);
      out += brevimo::AsciiLower(text[i + 2]);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Other spellings of the address whose normal form is `normal`.
std::vector<std::string> Spellings(const std::string& normal) {
  const Parts parts = Split(normal);
  std::vector<std::string> out;
  Parts p = parts;
  p.scheme = Upper(p.scheme);
  out.push_back(Joined(p));
  p = parts;
  p.host = Upper(p.host);
  // Boost.URL reads the "v" of an IPvFuture literal in small letters only.
  if (!parts.host.starts_with("[v")) out.push_back(Joined(p));
  p = parts;
  if (p.port.empty()) {
    p.port = p.scheme == "https" ? ":443" : ":80";
    out.push_back(Joined(p));
    p.port = ":";
    out.push_back(Joined(p));
  }
  p = parts;
  p.userinfo = Escaped(p.userinfo);
  p.path = Escaped(p.path);
  p.rest = Escaped(p.rest);
  out.push_back(Joined(p));
  p = parts;
  p.path = "/x/.." + p.path;
  out.push_back(Joined(p));
  p.path = "/." + parts.path;
  out.push_back(Joined(p));
  if (parts.path == "/" && parts.rest.empty()) {
    p.path.clear();
    out.push_back(Joined(p));
  }
  return out;
}

// The answer a link gives: a redirect with `location` on one header line.
brevimo::HttpResult Redirect(long status, std::string_view location) {
  brevimo::HttpResult answer;
  answer.status = status;
  answer.rawHeaders = "HTTP/1.1 " + std::to_string(status) +
                      " Moved\r\nServer: t\r\nLocation: " + std::string(location) +
                      "\r\nContent-Length: 0\r\n\r\n";
  return answer;
}

bool Verified(long status, bool head, std::string_view link, std::string_view location,
              std::string_view addressNormal) {
  const brevimo::CheckStep step =
      brevimo::SettleCheck(Redirect(status, location), head, link, addressNormal);
  Check(step.settled);
  return step.check.result == CheckResult::kVerified;
}

// The normal form of `uri`, checked.
std::optional<std::string> CheckedNormalForm(std::string_view uri) {
  std::optional<std::string> normal = brevimo::NormalForm(uri);
  const std::string host = brevimo::HostOf(uri);
  Check(Printable(host));
  if (!normal) return normal;
  Check(!host.empty());
  Check(Printable(*normal));
  Check(normal->size() <= 3 * uri.size() + 256);
  Check(normal->starts_with("http://") || normal->starts_with("https://"));
  Check(brevimo::NormalForm(*normal) == *normal);
  Check(brevimo::HostOf(*normal) == Split(*normal).host);
  return normal;
}

std::optional<std::string> CheckedResolved(std::string_view link, std::string_view location) {
  std::optional<std::string> resolved = brevimo::ResolvedLocation(link, location);
  if (!resolved) return resolved;
  Check(Printable(*resolved));
  Check(resolved->size() <= 3 * (link.size() + location.size()) + 8);
  CheckedNormalForm(*resolved);
  return resolved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const long kStatus[] = {301, 302, 303, 307, 308};
  const long status = kStatus[(data[0] & 7) % 5];
  const bool head = (data[0] & 8) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto field = [&rest] {
    const std::size_t end = rest.find('\n');
    const std::string_view value = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return value;
  };
  const std::string_view address = brevimo::TrimAsciiWhiteSpace(field());
  const std::string_view link = field();
  const std::string_view location = rest;

  const std::optional<std::string> addressNormal = CheckedNormalForm(address);
  CheckedNormalForm(link);
  const std::optional<std::string> locationNormal = CheckedNormalForm(location);

  // The Location on its own, resolved against the link and against another.
  const std::optional<std::string> resolved = CheckedResolved(link, location);
  const std::optional<std::string> resolvedElsewhere = CheckedResolved(kOtherLink, location);
  const bool linkReadable = brevimo::ResolvedLocation(link, "/").has_value();
  if (linkReadable) {
    const std::string trimmed(brevimo::TrimAsciiWhiteSpace(location));
    if (HasScheme(trimmed)) Check(resolved == resolvedElsewhere);
    if (locationNormal && trimmed == location) {
      Check(resolved && resolvedElsewhere && *resolved == *resolvedElsewhere);
      Check(brevimo::NormalForm(*resolved) == locationNormal);
    }
    if (resolved && !trimmed.starts_with("//") && !HasScheme(trimmed)) {
      // No scheme, no authority: the link's.
      Check(brevimo::HostOf(*resolved) == brevimo::HostOf(link));
      const auto scheme = [](std::string_view uri) {
        return brevimo::AsciiLowered(std::string(uri.substr(0, uri.find(':'))));
      };
      Check(scheme(*resolved) == scheme(link));
    }
  }

  // What the check makes of the Location, when its header line holds it.
  if (addressNormal && location.find_first_of("\r\n") == std::string_view::npos) {
    const brevimo::CheckStep step =
        brevimo::SettleCheck(Redirect(status, location), head, link, *addressNormal);
    if (brevimo::TrimAsciiWhiteSpace(location).empty()) {
      Check(step.settled == !head);
    } else {
      Check(step.settled && step.check.status == status);
      const CheckResult result = step.check.result;
      if (!resolved) {
        Check(result == CheckResult::kNotChecked && step.check.reason == "unreadable location");
      } else {
        Check(result == CheckResult::kVerified || result == CheckResult::kLeadsElsewhere);
        if (result == CheckResult::kLeadsElsewhere) Check(step.check.landsOn == *resolved);
      }
      // Symmetric between two absolute addresses.
      if (linkReadable && locationNormal && location == brevimo::TrimAsciiWhiteSpace(location) &&
          address.find('\r') == std::string_view::npos) {
        Check((result == CheckResult::kVerified) ==
              Verified(status, head, link, address, *locationNormal));
      }
    }
  }

  // An address leads to itself, spelled any way, from any link that can be read.
  if (addressNormal && address.find('\r') == std::string_view::npos && linkReadable) {
    Check(Verified(status, head, link, address, *addressNormal));
    for (const std::string& spelling : Spellings(*addressNormal)) {
      Check(brevimo::NormalForm(spelling) == addressNormal);
      Check(Verified(status, head, link, spelling, *addressNormal));
    }
  }
  return 0;
}
