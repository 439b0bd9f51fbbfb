// The public services' stand-ins: their answers, and settings text pointed at them.
#include "demo/public_standins.h"

#include <nlohmann/json.hpp>

#include "pointing.h"
#include "reply.h"
#include "text/bytes.h"

namespace brevimo {

const std::array<PublicStandIn, kPublicStandInCount> kPublicStandIns = {{
    {"is-gd", "https://is.gd", false, "/create.php", "url"},
    {"v-gd", "https://v.gd", false, "/create.php", "url"},
    {"da-gd", "https://da.gd", false, "/s", "url"},
    {"clck-ru", "https://clck.ru", false, "/--", "url"},
    {"cleanuri", "https://cleanuri.com", true, "/api/v1/shorten", "url"},
    {"spoo-me", "https://spoo.me", true, "/", "url"},
    {"vrgl-fr", "https://vrgl.fr", true, "/a", "lsturl"},
    {"muvocal", "https://u.muvocal.com", false, "/v1/shorten", "url"},
}};

// is.gd and v.gd: "at most 5 connections at any one time" (apishorteningreference.php); cleanuri:
// 2 requests a second (its docs); spoo.me: 10 a minute (docs.spoo.me/rate-limits); vrgl.fr: less
// than 3 a second (Lstu's source). Their limits
// per hour and day are not kept: at one per request, a benchmark would wait minutes for nothing.
const std::array<PublicLimits, kPublicStandInCount> kPublicLimits = {{
    {5, 0, {}},
    {5, 0, {}},
    {},
    {},
    {0, 2, std::chrono::seconds(1)},
    {0, 10, std::chrono::minutes(1)},
    {0, 2, std::chrono::seconds(1)},  // vrgl.fr: Lstu bans the third request within a second
    {},
}};

namespace {

namespace http = boost::beast::http;
using demo::HasScheme;
using demo::Reply;

enum class Outcome { Link, Error, RateLimited };

Outcome OutcomeOf(std::string_view address, bool needsScheme) {
  if (address.find("ratelimit.example") != std::string_view::npos) return Outcome::RateLimited;
  // An empty address arrives as "http://" from a definition's {url} or {uri}.
  const std::string_view rest = StartsWithIgnoringCase(address, "http://")    ? address.substr(7)
                                : StartsWithIgnoringCase(address, "https://") ? address.substr(8)
                                                                              : address;
  if (rest.empty() || address.find("error.example") != std::string_view::npos) {
    return Outcome::Error;
  }
  if (needsScheme && !HasScheme(address)) return Outcome::Error;
  return Outcome::Link;
}

// 429 without a body of the service's own: what a service that documents none answers.
StandInResponse PlainTooManyRequests() {
  return Reply(http::status::too_many_requests, "text/plain", "Too Many Requests\n");
}

// is.gd and v.gd, format=simple: the link alone; "Error: ..." with 400, or with 502 for the
// rate limit.
StandInResponse GdAnswer(Outcome outcome, const std::function<std::string()>& newLink) {
  switch (outcome) {
    case Outcome::RateLimited:
      return Reply(http::status::bad_gateway, "text/plain; charset=utf-8",
                   "Error: Sorry, you have exceeded the rate limit. Please wait a minute before "
                   "trying again.");
    case Outcome::Error:
      return Reply(http::status::bad_request, "text/plain; charset=utf-8",
                   "Error: Please enter a valid URL to shorten");
    case Outcome::Link:
      break;
  }
  return Reply(http::status::ok, "text/plain; charset=utf-8", newLink());
}

// PHP's FILTER_VALIDATE_URL, as far as da.gd's addresses meet it: printable ASCII only (no
// space, no byte outside ASCII) and a host after the scheme.
bool PassesPhpUrlFilter(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F) return false;
  }
  const std::size_t hostAt = url.find("://") + 3;
  return hostAt < url.size() && std::string_view("/?#").find(url[hostAt]) == std::string_view::npos;
}

// da.gd's /s checks in its order: an address given at all, its scheme (the pattern ^https?://,
// small letters only), FILTER_VALIDATE_URL, the blacklist; a refusal is 400 with the text.
StandInResponse DagdAnswer(std::string_view address, const std::function<std::string()>& newLink) {
  if (address.find("ratelimit.example") != std::string_view::npos) return PlainTooManyRequests();
  const char* refusal = nullptr;
  if (address.empty()) {
    refusal = "Cannot create something out of nothing. No long URL given.";
  } else if (!address.starts_with("http://") && !address.starts_with("https://")) {
    refusal = "Long URL must have http:// or https:// scheme.";
  } else if (!PassesPhpUrlFilter(address)) {
    refusal = "Long URL is not a valid URL.";
  } else if (address.find("error.example") != std::string_view::npos) {
    refusal = "Blacklisted long URL.";
  }
  if (refusal != nullptr) {
    return Reply(http::status::bad_request, "text/plain", std::string(refusal) + "\n");
  }
  return Reply(http::status::ok, "text/plain", newLink() + "\n");
}

StandInResponse ClckAnswer(Outcome outcome, const std::function<std::string()>& newLink) {
  if (outcome == Outcome::RateLimited) return PlainTooManyRequests();
  if (outcome == Outcome::Error)
    return Reply(http::status::bad_request, "text/plain", "Bad Request\n");
  return Reply(http::status::ok, "text/plain; charset=utf-8", newLink());
}

// cleanuri writes its JSON the way PHP does, slashes as "\/"; '/' stands only inside strings.
std::string WithEscapedSlashes(const std::string& json) {
  std::string out;
  for (const char c : json) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

StandInResponse CleanuriAnswer(Outcome outcome, const std::function<std::string()>& newLink) {
  if (outcome == Outcome::RateLimited) return PlainTooManyRequests();
  if (outcome == Outcome::Error) {
    return Reply(http::status::bad_request, "application/json",
                 R"~({"error":"API Error: URL is invalid (check #1)"})~");
  }
  const nlohmann::json answer = {{"result_url", newLink()}};
  return Reply(http::status::ok, "application/json", WithEscapedSlashes(answer.dump()));
}

// spoo.me's POST /: JSON only for the Accept header "application/json" exactly (spoo.me compares
// the header as a string); any other gets the link as a redirect to its result page, and an empty
// address an HTML page. A refused address is JSON whatever was asked for.
StandInResponse SpooAnswer(Outcome outcome, std::string_view address, std::string_view accept,
                           const std::function<std::string()>& newLink) {
  if (outcome == Outcome::RateLimited) {
    // Its limiter sends no Retry-After and no X-RateLimit-* headers.
    return Reply(http::status::too_many_requests, "application/json",
                 R"({"error": "Too many requests", "code": "rate_limit_exceeded"})");
  }
  const bool json = accept == "application/json";
  if (address.empty() && !json) {
    return Reply(http::status::bad_request, "text/html",
                 "<html><body><p class=\"error\">URL is required</p></body></html>\n");
  }
  if (outcome == Outcome::Error) {
    return Reply(http::status::bad_request, "application/json",
                 R"({"UrlError": "Invalid URL, URL must have a valid protocol and must follow )"
                 R"(rfc_1034 & rfc_2728 patterns"})");
  }
  const std::string link = newLink();
  if (!json) {
    StandInResponse redirect = Reply(http::status::found, "text/html", "");
    redirect.set(http::field::location, "/result/" + link.substr(link.rfind('/') + 1));
    return redirect;
  }
  const std::string domain = link.substr(7, link.find('/', 7) - 7);  // after "http://"
  const nlohmann::json answer = {
      {"short_url", link}, {"domain", domain}, {"original_url", std::string(address)}};
  return Reply(http::status::ok, "application/json", answer.dump());
}

// An address is echoed in JSON as it came: bytes that are not UTF-8 become U+FFFD, not an
// exception.
constexpr auto kReplaceBadUtf8 = nlohmann::json::error_handler_t::replace;

// An IPv4 address in dotted decimal, each part at most 255.
bool IsIpv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (const char c : part) {
      if (!IsAsciiDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// A host name as Data::Validate::Domain takes it: two labels or more, each of 1 to 63 letters,
// digits and '-' (not at either end), the last one starting with a letter. Its list of top-level
// domains is left out: the stand-ins' addresses end in .example.
bool IsHostName(std::string_view host) {
  if (host.size() > 253) return false;
  int labels = 0;
  std::string_view label;
  while (true) {
    const std::size_t dot = host.find('.');
    label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!IsAsciiAlnum(c) && c != '-') return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return labels >= 2 && IsAsciiLetter(label.front());
}

// Lstu's check of the long address, Data::Validate::URI's is_http_uri and is_https_uri: only the
// characters a URI may hold (ASCII letters, digits and :/?#[]@!$&'()*+,;=.-_~%), each '%' before
// two hex digits, the scheme http or https in any case, and an authority that is a host name or
// an IPv4 address with an optional port (no IPv6). Lstu checks the address as Mojo::URL writes
// it out, which puts a host in its punycode form, %XX for spaces and bytes outside ASCII, and
// drops a user name; the stand-in leaves that out, as the definition sends {uri}, which that
// writing does not change.
bool LstuTakes(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (!IsAsciiAlnum(c) &&
        std::string_view(":/?#[]@!$&'()*+,;=.-_~%").find(c) == std::string_view::npos) {
      return false;
    }
    if (c == '%' &&
        (i + 2 >= url.size() || HexDigitValue(url[i + 1]) < 0 || HexDigitValue(url[i + 2]) < 0)) {
      return false;
    }
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https")) return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t portColon = host.rfind(':');
  if (portColon != std::string_view::npos && portColon + 1 < host.size() &&
      host.substr(portColon + 1).find_first_not_of("0123456789") == std::string_view::npos) {
    host = host.substr(0, portColon);
  }
  return IsIpv4(host) || IsHostName(host);
}

// The host of an address Lstu took, as its blacklist message names it.
std::string_view LstuHost(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return rest.substr(0, rest.rfind(':') == std::string_view::npos ? rest.size() : rest.rfind(':'));
}

// Lstu's POST /a, asked for JSON: status 200 whatever the outcome, {"msg": ..., "success": false}
// for a refusal or a ban, {"short": ..., "success": true, "url": ...} for the link, written by
// Mojo::JSON: keys sorted, '/' as "\/".
StandInResponse LstuAnswer(std::string_view address, const std::function<std::string()>& newLink) {
  std::string url(TrimAsciiWhiteSpace(address));
  // Mojo::URL writes the scheme in small letters.
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd != std::string::npos) {
    url = AsciiLowered(url.substr(0, schemeEnd)) + url.substr(schemeEnd);
  }
  std::string failure;
  if (url.find("ratelimit.example") != std::string::npos) {
    failure = "You asked to shorten too many URLs too quickly. You're banned for 1 hour(s).";
  } else if (!LstuTakes(url)) {
    failure = url + " is not a valid URL.";
  } else if (url.find("error.example") != std::string::npos) {
    failure = "The URL you want to shorten comes from a domain (" + std::string(LstuHost(url)) +
              ") that is blacklisted on this server (usually because of spammers that use this "
              "domain).";
  }
  const nlohmann::json answer =
      failure.empty() ? nlohmann::json{{"short", newLink()}, {"success", true}, {"url", url}}
                      : nlohmann::json{{"msg", failure}, {"success", false}};
  return Reply(http::status::ok, "application/json;charset=UTF-8",
               WithEscapedSlashes(answer.dump(-1, ' ', false, kReplaceBadUtf8)));
}

// u.muvocal.com documents only its link's answer; a refusal is a plain 400 and the limit a plain
// 429, as for the other services that document none.
StandInResponse MuvocalAnswer(Outcome outcome, std::string_view address,
                              const std::function<std::string()>& newLink) {
  if (outcome == Outcome::RateLimited) return PlainTooManyRequests();
  if (outcome == Outcome::Error)
    return Reply(http::status::bad_request, "text/plain", "Bad Request\n");
  const std::string link = newLink();
  const nlohmann::json answer = {{"code", 200},
                                 {"msg", "success"},
                                 {"data",
                                  {{"short_url", link},
                                   {"short_code", link.substr(link.rfind('/') + 1)},
                                   {"original_url", std::string(address)},
                                   {"expires_at", nullptr}}}};
  return Reply(http::status::ok, "application/json", answer.dump(-1, ' ', false, kReplaceBadUtf8));
}

}  // namespace

StandInResponse PublicAnswer(int index, std::string_view address, std::string_view accept,
                             const std::function<std::string()>& newLink) {
  const std::string_view name = kPublicStandIns[index].name;
  if (name == "da-gd") return DagdAnswer(address, newLink);
  if (name == "vrgl-fr") return LstuAnswer(address, newLink);
  const bool needsScheme = name == "cleanuri" || name == "spoo-me";
  const Outcome outcome = OutcomeOf(address, needsScheme);
  if (name == "is-gd" || name == "v-gd") return GdAnswer(outcome, newLink);
  if (name == "clck-ru") return ClckAnswer(outcome, newLink);
  if (name == "cleanuri") return CleanuriAnswer(outcome, newLink);
  if (name == "muvocal") return MuvocalAnswer(outcome, address, newLink);
  return SpooAnswer(outcome, address, accept, newLink);
}

StandInResponse PublicRateLimitAnswer(int index) {
  return PublicAnswer(index, "http://ratelimit.example/", "application/json",
                      [] { return std::string(); });
}

std::string PointAtPublicStandIns(std::string_view ini, int portBase) {
  std::vector<demo::PointedOrigin> origins;
  for (int i = 0; i < kPublicStandInCount; ++i)
    origins.push_back({kPublicStandIns[i].origin, PublicStandInPort(portBase, i)});
  std::string out = "; pointed at the stand-ins of brevimo-demo-services, port base " +
                    std::to_string(portBase) + "\n";
  while (!ini.empty()) {
    const std::size_t end = ini.find('\n');
    const std::string_view full = ini.substr(0, end);
    std::string_view line = full;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += demo::PointUrlLine(line, origins);
    out += full.substr(line.size());  // CR, if any
    if (end == std::string_view::npos) break;
    out += '\n';
    ini.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace brevimo
