// The answers of the twelve: which request shortens on which service, the page, text or JSON
// each gives for a stored address, and the redirect of a short code (RedirectTarget). A public
// service's stand-in takes its route from kPublicStandIns and its answers from PublicAnswer.
#include "services.h"

#include <algorithm>
#include <utility>

#include "../store.h"
#include "demo/demo_services.h"
#include "demo/keyed_standins.h"
#include "demo/public_standins.h"
#include "settings/settings.h"
#include "text/bytes.h"
#include "text/json_string.h"

namespace brevimo::demo {
namespace {

namespace http = boost::beast::http;

std::string WithoutScheme(std::string_view address) {
  if (StartsWithIgnoringCase(address, "http://")) return std::string(address.substr(7));
  if (StartsWithIgnoringCase(address, "https://")) return std::string(address.substr(8));
  return std::string(address);
}

// The name the client used for this service, when it looks like a plain host[:port]; else
// `ownHost`.
std::string HostOf(const Request& request, const std::string& ownHost) {
  // A request without a Host header reads as empty here and falls back to `ownHost`. One character
  // outside the set below rejects the whole name rather than being dropped from it, because Answer
  // writes the host into HTML without escaping it.
  const std::string_view host = request[http::field::host];
  bool plain = !host.empty();
  for (const unsigned char c : host) {
    const bool ok = IsAsciiAlnum(static_cast<char>(c)) || c == '.' || c == '-' || c == ':' ||
                    c == '[' || c == ']';
    if (!ok) plain = false;
  }
  return plain ? std::string(host) : ownHost;
}

// What Answer needs for one reply; Shorten fills it in once the address is stored.
struct Shortened {
  std::string host;  // the service's host as the client named it
  std::string code;
  std::string link;  // "http://" + host + "/" + code
  std::string address;
};

// One service's answer for a stored address.
Response Answer(int number, const Shortened& s) {
  const std::string& link = s.link;
  const auto ok = [](std::string_view contentType, std::string body) {
    return Reply(http::status::ok, contentType, std::move(body));
  };
  // Numbers count from 1 in the order of kRoutes, so a new service needs a case here and a route
  // at the same place there. A number without a case gets the 404.
  switch (number) {
    case 1:
      return ok("text/html",
                "<html><head><title>Shorten</title></head><body>\n<p><b>Short url</b>: <a "
                "id=\"statlink\" href=\"" +
                    link + "\">" + link + "</a></p>\n</body></html>\n");
    case 2:
      return ok("text/plain", s.host + "/" + s.code);
    case 3:
      return ok("text/html", "<html><body>\n<form><input type=\"text\" name=\"short\" value=\"" +
                                 link + "\" readonly></form>\n</body></html>\n");
    case 4:
      return ok("text/html", "<html><body>\n<p>Your short link: <strong id=\"shortUrl\">" + link +
                                 "</strong></p>\n</body></html>\n");
    case 5:
      return ok("application/json",
                "{\"tinyurl\":\"" + JsonStringEscape(link, true) + "\",\"status\":1}");
    case 6:
      return ok("text/html",
                "<html><body>\n<form><TEXTAREA class=\"url\" id=\"url\" cols=60 name=js_1 rows=2 "
                "wrap=virtual type=hidden>" +
                    link + "</textarea></form>\n</body></html>\n");
    case 7:
      return ok("text/plain", link);
    case 8:
      return ok("text/html",
                "<html><body>\n<form><input type=\"text\" class=\"tb\" id=\"short_url\" value=\"" +
                    link +
                    "\" onselect=\"select_text();\" onclick=\"select_text();\" "
                    "readonly=\"readonly\"/></form>\n</body></html>\n");
    case 9:
      return ok("text/html; charset=utf-8",
                "<html><head><meta charset=\"utf-8\"></head><body>\n<p>短网址已生成</p>\n<input "
                "type=\"text\" id=\"short_url_input\" value=\"" +
                    link +
                    "\" title=\"需要查询点击评论次数及详情的短网址\" readonly>\n</body></html>\n");
    case 10:
      return ok("application/json", "{\"status_code\": \"200\", \"data\": {\"url\": \"" +
                                        JsonStringEscape(link, false) +
                                        "\", \"long_url\": \"http://" +
                                        JsonStringEscape(WithoutScheme(s.address), false) + "\"}}");
    case 11:
      return ok("text/html", "<html><body>\n<div class=\"indent\"><b>" + link +
                                 "</b><div id=\"success\"></div><br><small>preview "
                                 "enabled</small></div>\n</body></html>\n");
    case 12:
      return ok("text/html",
                "<html><body>\n<div id=\"content\"><p class=\"ok\"><FORM id=\"fcopy\" action=\"\" "
                "method=post name=form1><TEXTAREA cols=60 name=js_1 rows=3 wrap=VIRTUAL "
                "type=hidden>" +
                    link + "</textarea></form></p></div>\n</body></html>\n");
    default:
      return Reply(http::status::not_found, "text/plain", "not found\n");
  }
}

// Service N's route at N - 1.
constexpr Route kRoutes[kServiceCount] = {
    {true, "/", "url"},
    {false, "/addplain", "url"},
    {true, "/", "url"},
    {false, "/", "url"},
    {true, "/create.php", "url"},
    {false, "/", "url"},
    {true, "/short/", "url"},
    {true, "/create.php", "url"},
    {true, "/shorturl.php", "url"},
    {true, "/api/shorten", "input_url"},
    {false, "/create.php", "url"},
    {false, "/index.php", "url"},
};

// A short code's form: ASCII letters and digits.
bool IsCode(std::string_view text) {
  // Empty text would otherwise run through the loop and count as a code.
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsAsciiAlnum(c)) return false;
  }
  return true;
}

// A request target's path and query (without the '?').
std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target) {
  // Only the first '?' splits: "/create.php?url=a?b" gives "/create.php" and "url=a?b". Both views
  // point into `target` and are good only as long as it is.
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

// The host of `address` (its scheme optional) in small letters, without user, port or a trailing
// dot.
std::string HostOfAddress(std::string_view address) {
  std::string_view rest = address;
  if (StartsWithIgnoringCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (StartsWithIgnoringCase(rest, "https://")) {
    rest.remove_prefix(8);
  }
  // The path goes first, so that an '@' or ':' in it is not taken for the end of a user name or
  // the start of a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  const std::size_t colon = rest.rfind(':');
  // A ':' with a ']' after it belongs to an IPv6 address: "[::1]" stays whole, while "[::1]:80"
  // loses its port.
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  // Comes after the port is cut, since the dot stands before the port.
  if (rest.ends_with('.')) rest.remove_suffix(1);
  return AsciiLowered(std::string(rest));
}

// Whether `host` is `name` or lies under it.
bool HostIsOrEndsIn(std::string_view host, std::string_view name) {
  // The dot before the ending is what makes it a subdomain: "a.gone.example" matches
  // "gone.example", "notgone.example" does not. The size test keeps the index from wrapping below
  // zero.
  return host == name || (host.size() > name.size() && host.ends_with(name) &&
                          host[host.size() - name.size() - 1] == '.');
}

// The single quote is left as it is, so the result fits in text and in attribute values within
// double quotes only.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What a short link to `address` answers: a 301 to it, unless its host asks for a misbehaving
// link (demo_services.h).
Response ShortLinkAnswer(const std::string& address) {
  const std::string host = HostOfAddress(address);
  if (HostIsOrEndsIn(host, "gone.example")) {
    return Reply(http::status::not_found, "text/plain", "this short link is gone\n");
  }
  if (HostIsOrEndsIn(host, "preview.example")) {
    // RedirectTarget comes first, so the page names the same address a redirect would go to. It
    // keeps '&', which HtmlEscape then turns into "&amp;" for the markup.
    const std::string target = HtmlEscape(RedirectTarget(address));
    return Reply(http::status::ok, "text/html; charset=utf-8",
                 "<html><head><title>Leaving</title></head><body>\n<p>You are leaving for " +
                     target + "</p>\n<p><a href=\"" + target +
                     "\">Continue</a></p>\n</body></html>\n");
  }
  Response redirect = Reply(http::status::moved_permanently, "text/plain", "");
  // The stored address goes through RedirectTarget because a header line can't hold every byte: a
  // space or line break in it is percent-encoded.
  redirect.set(http::field::location, HostIsOrEndsIn(host, "elsewhere.example")
                                          ? std::string(kElsewhereLanding)
                                          : RedirectTarget(address));
  return redirect;
}

// Stand-in `index`'s route, as its definition in public.ini sends the request.
Route PublicRoute(int index) {
  const PublicStandIn& standIn = kPublicStandIns[index];
  return {standIn.post, standIn.path, standIn.parameter};
}

// Stand-in `index`'s path; its method and fields are its own checks (KeyedAnswer).
Route KeyedRoute(int index) { return {true, kKeyedStandIns[index].path, ""}; }

}  // namespace

// `keyedIndex` wins over `publicIndex`, and `number` picks the route only when both are negative;
// it must then be from 1 to kServiceCount, as it indexes kRoutes.
Service::Service(int number, std::string ownHost, CodeStore& store, int publicIndex, int limitScale,
                 int keyedIndex)
    : number_(number),
      ownHost_(std::move(ownHost)),
      publicIndex_(publicIndex),
      keyedIndex_(keyedIndex),
      route_(keyedIndex >= 0   ? KeyedRoute(keyedIndex)
             : publicIndex < 0 ? kRoutes[number - 1]
                               : PublicRoute(publicIndex)),
      store_(store) {
  if (publicIndex < 0 || limitScale <= 0) return;
  const PublicLimits& limits = kPublicLimits[publicIndex];
  gate_.atOnce = limits.atOnce;
  gate_.perWindow = limits.perWindow;
  // A larger scale makes a shorter window: a minute at scale 60 is one second. The division is
  // done in the clock's own ticks, so that a second divided by 4 does not round down to nothing.
  gate_.window =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.window) / limitScale;
}

// Each true must be followed by one Done, or the place among the requests in progress stays taken.
// After false there must be no Done, as nothing was counted.
bool Service::Admit() const {
  if (!Limited()) return true;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(gate_.mutex);
  // Tested before the window, so a request refused here uses up no place in it.
  if (gate_.atOnce > 0 && gate_.inProgress >= gate_.atOnce) return false;
  if (gate_.perWindow > 0) {
    // The window slides. With 2 a second, requests let in at 0.0 and 0.4 s make one at 0.9 s fail;
    // at 1.0 s the first has expired and the next gets in. Refused requests are not recorded, so
    // they don't prolong the wait.
    while (!gate_.admitted.empty() && gate_.admitted.front() <= now - gate_.window)
      gate_.admitted.pop_front();
    if (static_cast<int>(gate_.admitted.size()) >= gate_.perWindow) return false;
    gate_.admitted.push_back(now);
  }
  // Counted even where `atOnce` is 0, because Done takes one off in either case.
  ++gate_.inProgress;
  return true;
}

// Frees the place among the requests in progress only; the admission time stays in the window
// until it expires.
void Service::Done() const {
  if (!Limited()) return;
  std::lock_guard lock(gate_.mutex);
  --gate_.inProgress;
}

// Needs a `publicIndex_` of 0 or more, since it indexes kPublicStandIns. The store is not touched.
Response Service::Refused() const { return PublicRateLimitAnswer(publicIndex_); }

// No value means the request is not for shortening, and Handle goes on to the index page and the
// codes. An empty value means it is, but without an address, and Shorten still answers it.
std::optional<std::string> Service::ShorteningValue(const Request& request) const {
  const auto [path, query] = SplitTarget(request.target());
  if (path != route_.path) return std::nullopt;
  // Any method on the path counts. The body only serves as a value that is present: Shorten passes
  // the whole request to KeyedAnswer and does not use this text.
  if (keyedIndex_ >= 0) return request.body();
  if (route_.post && request.method() == http::verb::post) {
    auto value = FormValue(query, route_.parameter);
    // A field in the query wins over the body even when it is empty: "?url=" with the body "url=x"
    // gives the empty value.
    return value ? value : FormValue(request.body(), route_.parameter).value_or("");
  }
  // A GET on a POST route is no shortening, so on "/" it shows the index page.
  if (route_.post || request.method() != http::verb::get) return std::nullopt;
  auto value = FormValue(query, route_.parameter);
  // The form page on "/" shows the index when no address was given.
  if (!value && path != "/") return "";
  return value;
}

Response Service::Handle(const Request& request) const {
  // Must come before the other cases: a route such as "/s" has the form of a short code and would
  // be looked up in the store.
  if (auto address = ShorteningValue(request)) return Shorten(request, *address);
  const std::string_view path = SplitTarget(request.target()).first;
  if (request.method() == http::verb::get && path == "/") {
    return Reply(
        http::status::ok, "text/html",
        "<html><body><p>Brevimo demo service " + std::to_string(number_) + "</p></body></html>\n");
  }
  if (request.method() == http::verb::get && IsCode(path.substr(1))) {
    // The query plays no part: "/abc?x=1" finds the code "abc".
    const auto address = store_.Find(std::string(path.substr(1)));
    if (!address) return Reply(http::status::not_found, "text/plain", "unknown short link\n");
    return ShortLinkAnswer(*address);
  }
  return Reply(http::status::not_found, "text/plain", "not found\n");
}

Response Service::Shorten(const Request& request, const std::string& address) const {
  if (keyedIndex_ >= 0) {
    // KeyedAnswer hands in the long address itself. The function holds references to this call's
    // locals, so it is good only during the call.
    return KeyedAnswer(keyedIndex_, request, [&](const std::string& longAddress) {
      return "http://" + HostOf(request, ownHost_) + "/" + store_.Add(longAddress);
    });
  }
  if (publicIndex_ >= 0) {
    // The address is stored only when PublicAnswer asks for the link, so one it refuses gets no
    // code.
    return PublicAnswer(publicIndex_, address, request[http::field::accept], [&] {
      return "http://" + HostOf(request, ownHost_) + "/" + store_.Add(address);
    });
  }
  // Stands before store_.Add, so an address that is empty, a bare scheme or one with control bytes
  // leaves nothing in the store.
  if (WithoutScheme(address).empty() || HasControlByte(address)) {
    return Reply(http::status::bad_request, "text/plain",
                 "no usable address in '" + std::string(route_.parameter) + "'\n");
  }
  Shortened s;
  s.host = HostOf(request, ownHost_);
  s.address = address;
  s.code = store_.Add(address);
  s.link = "http://" + s.host + "/" + s.code;
  return Answer(number_, s);
}

}  // namespace brevimo::demo

namespace brevimo {

std::string RedirectTarget(std::string_view address) {
  std::string full =
      demo::HasScheme(address) ? std::string(address) : "http://" + std::string(address);
  // "://" is sure to be found, as the line above adds a scheme where there was none.
  const std::size_t hostStart = full.find("://") + 3;
  const std::size_t hostEnd = std::min(full.find_first_of("/?#", hostStart), full.size());
  // '%', '#', '[' and ']' are missing because whether they stay depends on where they stand, which
  // the loop decides.
  static constexpr std::string_view kKept =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?@!$&'()*+,;=";
  std::string out;
  bool inFragment = false;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const char c = full[i];
    // An escape already there stays, so "%20" does not become "%2520"; a '%' without two hex
    // digits does get encoded, "50%" to "50%25".
    const bool escape = c == '%' && i + 2 < full.size() && HexDigitValue(full[i + 1]) >= 0 &&
                        HexDigitValue(full[i + 2]) >= 0;
    const bool bracketInHost = (c == '[' || c == ']') && i >= hostStart && i < hostEnd;
    const bool firstHash = c == '#' && !inFragment;
    if (kKept.find(c) != std::string_view::npos || escape || bracketInHost || firstHash) {
      out += c;
    } else {
      out += '%';
      AppendHexByte(out, static_cast<unsigned char>(c));
    }
    // Set after the test above, so that the first '#' passes and later ones are encoded: "a#b#c"
    // ends as "a#b%23c".
    if (c == '#') inFragment = true;
  }
  return out;
}

}  // namespace brevimo
