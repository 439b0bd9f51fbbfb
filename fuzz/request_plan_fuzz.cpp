// The request plan's URL handling and the redirect-address check, on any URL and Location
// values: nothing crashes, and
// - a plan's URL is canonical: only printable ASCII without spaces, http or https, a host of 1 to
//   256 bytes, a port, a path with query that begins with '/' and is at most 8 KiB; planned again
//   it comes out the same; its header lines hold no control byte but tabs, the Referer being the
//   URL as given; an IPv6 host keeps its brackets and its address is one without them;
// - a redirect hop is such a plan too; 301, 302 and 303 turn any method but GET and HEAD into a
//   bodiless GET, 307 and 308 keep method and body;
// - CheckRedirectAddress reads a hop's address (as the drivers hand it over) as the C library's
//   numeric reading does (getaddrinfo with AI_NUMERICHOST, which asks no name server), with its
//   percent escapes decoded or not: whatever address that finds, refused or allowed alike.
//   Spellings the C library does not read (a final dot, say) may be refused besides.
//
// Input: one control byte (bits 0-1: method GET, POST, HEAD or put; bit 2: acceptCompressed;
// bits 3-7: the first hops' statuses, see below), then the URL, then one Location per line.
// Hop i's status is 301, 303, 307 or 308 by bits 3+2i and 4+2i (302 after the second hop).
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "net/request_plan.h"
#include "text/bytes.h"

namespace {

// Aborts, naming the line of the check, when `condition` is false.
void Check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), where.line());
  std::abort();
}

using Refusal = std::expected<void, brevimo::AddressRefusal>;

// The address the C library reads `host` as, checked; nothing when it is no numeric address.
std::optional<Refusal> LibraryReading(const std::string& host) {
  if (host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<Refusal> result;
  if (found->ai_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    result = brevimo::CheckIpv4Bytes(reinterpret_cast<const unsigned char*>(&address->sin_addr));
  } else if (found->ai_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
    result = brevimo::CheckIpv6Bytes(address->sin6_addr.s6_addr);
  }
  freeaddrinfo(found);
  return result;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high =
        text[i] == '%' && i + 2 < text.size() ? brevimo::HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? brevimo::HexDigitValue(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void CheckAddress(const std::string& hostAddress) {
  const Refusal checked = brevimo::CheckRedirectAddress(hostAddress);
  for (const std::string& host : {hostAddress, PercentDecoded(hostAddress)}) {
    const std::optional<Refusal> library = LibraryReading(host);
    if (!library) continue;
    Check(checked.has_value() == library->has_value());
    if (!checked) Check(checked.error() == library->error());
  }
}

void CheckPlan(const brevimo::RequestPlan& plan) {
  const std::string& url = plan.url;
  Check(std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; }));
  Check(plan.scheme == "http" || plan.scheme == "https");
  Check(url.starts_with(plan.scheme + "://"));
  Check(!plan.host.empty() && plan.host.size() <= 256);
  Check(plan.port != 0);
  Check(plan.portGiven || plan.port == (plan.scheme == "https" ? 443 : 80));
  Check(plan.pathAndQuery.starts_with('/') && plan.pathAndQuery.size() <= 8192);
  Check(url.ends_with(plan.pathAndQuery));
  if (plan.host.starts_with('[')) {
    // An IPv6 address without its brackets, or an IPvFuture literal as it stands.
    Check(plan.host.ends_with(']'));
    Check(plan.hostAddress == plan.host ||
          plan.hostAddress.find_first_of("[]") == std::string::npos);
  } else {
    Check(plan.hostAddress == plan.host);
  }
  for (const std::string& line : plan.headers) {
    Check(std::none_of(line.begin(), line.end(),
                       [](char c) { return c != '\t' && brevimo::IsControlByte(c); }));
  }

  brevimo::HttpRequestInput again;
  again.url = url;
  again.method = plan.method;
  const auto replanned = brevimo::PlanRequest(again);
  Check(replanned.has_value());
  Check(replanned->url == url && replanned->host == plan.host && replanned->port == plan.port &&
        replanned->pathAndQuery == plan.pathAndQuery && replanned->user == plan.user &&
        replanned->password == plan.password);
  CheckAddress(plan.hostAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kMethods[] = {"GET", "POST", "HEAD", "put"};
  static const long kStatus[] = {301, 303, 307, 308};
  const unsigned control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::size_t end = rest.find('\n');
  brevimo::HttpRequestInput input;
  input.url = std::string(rest.substr(0, end));
  input.method = kMethods[control & 3];
  input.acceptCompressed = (control & 4) != 0;
  input.body = "a=b";
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

  auto plan = brevimo::PlanRequest(input);
  if (!plan) {
    Check(plan.error().code == brevimo::HttpErrorCode::kAddressRefused);
    return 0;
  }
  CheckPlan(*plan);
  // Every other white space byte is a control byte, which the plan refuses.
  const std::string given = input.url.substr(input.url.find_first_not_of(' '));
  Check(std::find(plan->headers.begin(), plan->headers.end(), "Referer: " + given) !=
        plan->headers.end());

  for (int hop = 0; !rest.empty(); ++hop) {
    const std::size_t eol = rest.find('\n');
    const std::string_view location = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    const long status = hop < 2 ? kStatus[(control >> (3 + 2 * hop)) & 3] : 302;
    auto next = brevimo::PlanRedirect(*plan, status, location);
    if (!next) {
      Check(next.error().code == brevimo::HttpErrorCode::kRedirectRefused);
      continue;  // the next Location follows the same hop
    }
    CheckPlan(*next);
    Check(next->headers == plan->headers);
    const bool keeps =
        status == 307 || status == 308 || plan->method == "GET" || plan->method == "HEAD";
    if (keeps) {
      Check(next->method == plan->method && next->body == plan->body);
    } else {
      Check(next->method == "GET" && next->body.empty());
    }
    plan = std::move(next);
  }
  return 0;
}
