// The keyed services' stand-ins: each API's checks and answers, and keyed.ini pointed at them.
// The error bodies are the ones each API documents or its source writes; where neither shows
// one (TinyURL, Short.io, Rebrandly), the stand-in answers in the shape of the API's other
// answers.
#include "demo/keyed_standins.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "pointing.h"
#include "reply.h"
#include "text/bytes.h"

namespace brevimo {

const std::array<KeyedStandIn, kKeyedStandInCount> kKeyedStandIns = {{
    {"bitly", "https://api-ssl.bitly.com", "/v4/shorten", "bitly", "test-bitly-0f3a9c"},
    {"tinyurl", "https://api.tinyurl.com", "/create", "tinyurl", "test-tinyurl-71be20"},
    {"dub", "https://api.dub.co", "/links", "dub", "dub_test5d2c81"},
    {"shortio", "https://api.short.io", "/links", "shortio", "sk_test_9a61f4"},
    {"kutt", "https://kutt.to", "/api/v2/links", "kutt", "test-kutt-44d0e7"},
    {"rebrandly", "https://api.rebrandly.com", "/v1/links", "rebrandly", "test-rebrandly-8c3b55"},
    {"yourls", "https://yourls.example", "/yourls-api.php", "yourls", "1002a612b4"},
    {"shlink", "https://shlink.example", "/rest/v3/short-urls", "shlink", "test-shlink-e2a7d1"},
    {"polr", "https://polr.example", "/api/v2/action/shorten", "polr", "test-polr-3f9b6a"},
}};

namespace {

namespace http = boost::beast::http;
using demo::FormValue;
using demo::HasScheme;
using demo::Reply;
using Json = nlohmann::json;

// An address is echoed in JSON as it came: bytes that are not UTF-8 become U+FFFD.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

KeyedResponse JsonReply(http::status status, const Json& json,
                        std::string_view contentType = "application/json") {
  return Reply(status, contentType, Dump(json));
}

// PHP's json_encode writes '/' as "\/"; '/' stands only inside strings.
std::string PhpJson(const Json& json) {
  std::string out;
  for (const char c : Dump(json)) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

// The short code at the end of a link the stand-in made ("http://HOST/CODE").
std::string CodeOf(const std::string& link) { return link.substr(link.rfind('/') + 1); }
// The host of such a link.
std::string HostOfLink(const std::string& link) {
  return link.substr(7, link.rfind('/') - 7);  // after "http://"
}

// What a JSON API reads from the body: the named string fields, when the request is JSON at all.
struct JsonBody {
  bool isJson = false;  // a Content-Type of application/json and a JSON object
  Json object;
  // The string at `name`, if it is a long address (a string starting http:// or https://).
  std::optional<std::string> Address(const char* name) const {
    if (!isJson || !object.contains(name) || !object[name].is_string()) return std::nullopt;
    std::string value = object[name].get<std::string>();
    if (!HasScheme(value) || value.size() <= std::string_view("https://").size() - 1) {
      return std::nullopt;
    }
    return value;
  }
  bool HasString(const char* name) const {
    return isJson && object.contains(name) && object[name].is_string() &&
           !object[name].get<std::string>().empty();
  }
};

JsonBody ReadJsonBody(const KeyedRequest& request) {
  JsonBody body;
  const std::string_view type = request[http::field::content_type];
  const std::string_view mediaType = type.substr(0, type.find(';'));
  if (!EqualsIgnoringCase(TrimAsciiWhiteSpace(mediaType), "application/json")) return body;
  body.object = Json::parse(request.body(), nullptr, false);
  body.isJson = body.object.is_object();
  return body;
}

// The request's header `name`, if it was sent.
std::optional<std::string_view> Header(const KeyedRequest& request, std::string_view name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return found->value();
}

enum class Key { Missing, Wrong, Right };

Key BearerKey(const KeyedRequest& request, std::string_view key, bool bearer) {
  const auto value = Header(request, "Authorization");
  if (!value || value->empty()) return Key::Missing;
  const std::string expected = (bearer ? "Bearer " : "") + std::string(key);
  return *value == expected ? Key::Right : Key::Wrong;
}

Key HeaderKey(const KeyedRequest& request, std::string_view header, std::string_view key) {
  const auto value = Header(request, header);
  if (!value || value->empty()) return Key::Missing;
  return *value == key ? Key::Right : Key::Wrong;
}

std::string Now() { return "2026-12-01T12:00:00+0000"; }

// bit.ly v4: POST /v4/shorten. A missing or wrong token is 403 FORBIDDEN; a body without a
// usable long_url 400 INVALID_ARG_LONG_URL; a new Bitlink 201.
KeyedResponse Bitly(const KeyedRequest& request, std::string_view key,
                    const std::function<std::string(const std::string&)>& newLink) {
  if (BearerKey(request, key, true) != Key::Right) {
    return JsonReply(http::status::forbidden,
                     {{"message", "FORBIDDEN"},
                      {"resource", "bitlinks"},
                      {"description", "You are currently forbidden to access this resource."}});
  }
  const auto address = ReadJsonBody(request).Address("long_url");
  if (!address) {
    return JsonReply(
        http::status::bad_request,
        {{"message", "INVALID_ARG_LONG_URL"},
         {"resource", "bitlinks"},
         {"description", "The value provided is invalid."},
         {"errors", Json::array({{{"field", "long_url"}, {"error_code", "invalid"}}})}});
  }
  const std::string link = newLink(*address);
  return JsonReply(
      http::status::created,
      {{"created_at", Now()},
       {"id", HostOfLink(link) + "/" + CodeOf(link)},
       {"link", link},
       {"custom_bitlinks", Json::array()},
       {"long_url", *address},
       {"archived", false},
       {"tags", Json::array()},
       {"deeplinks", Json::array()},
       {"references", {{"group", "https://api-ssl.bitly.com/v4/groups/Ba1bc23dE4F"}}}});
}

// TinyURL v2: POST /create, the token as a Bearer header or the api_token parameter. Answers
// are {"data": ..., "code": N, "errors": [...]}: 401 without a valid token, 422 for a body
// without a usable url.
KeyedResponse TinyUrl(const KeyedRequest& request, std::string_view key,
                      const std::function<std::string(const std::string&)>& newLink) {
  const std::string_view target = request.target();
  const std::size_t question = target.find('?');
  const auto tokenParameter = question == std::string_view::npos
                                  ? std::nullopt
                                  : FormValue(target.substr(question + 1), "api_token");
  const Key byHeader = BearerKey(request, key, true);
  const bool keyed = byHeader == Key::Right || (tokenParameter && *tokenParameter == key);
  if (!keyed) {
    return JsonReply(http::status::unauthorized,
                     {{"data", Json::array()}, {"code", 401}, {"errors", {"Unauthenticated."}}});
  }
  const auto address = ReadJsonBody(request).Address("url");
  if (!address) {
    return JsonReply(
        http::status::unprocessable_entity,
        {{"data", Json::array()}, {"code", 5}, {"errors", {"The url field is required."}}});
  }
  const std::string link = newLink(*address);
  return JsonReply(http::status::ok, {{"data",
                                       {{"domain", HostOfLink(link)},
                                        {"alias", CodeOf(link)},
                                        {"deleted", false},
                                        {"archived", false},
                                        {"analytics", {{"enabled", true}, {"public", false}}},
                                        {"tags", Json::array()},
                                        {"created_at", Now()},
                                        {"expires_at", nullptr},
                                        {"tiny_url", link},
                                        {"url", *address}}},
                                      {"code", 0},
                                      {"errors", Json::array()}});
}

Json DubError(std::string_view code, std::string_view message, std::string_view anchor) {
  return {{"error",
           {{"code", code},
            {"message", message},
            {"doc_url", "https://dub.co/docs/api-reference/errors#" + std::string(anchor)}}}};
}

// Dub: POST /links. 401 unauthorized; 400 bad_request for a body that is not JSON; 422
// unprocessable_entity for JSON without a usable url.
KeyedResponse Dub(const KeyedRequest& request, std::string_view key,
                  const std::function<std::string(const std::string&)>& newLink) {
  switch (BearerKey(request, key, true)) {
    case Key::Missing:
      return JsonReply(http::status::unauthorized,
                       DubError("unauthorized", "Missing Authorization header.", "unauthorized"));
    case Key::Wrong:
      return JsonReply(http::status::unauthorized,
                       DubError("unauthorized", "Unauthorized: Invalid API key.", "unauthorized"));
    case Key::Right:
      break;
  }
  const JsonBody body = ReadJsonBody(request);
  if (!body.isJson) {
    return JsonReply(http::status::bad_request,
                     DubError("bad_request", "Invalid JSON body.", "bad-request"));
  }
  const auto address = body.Address("url");
  if (!address) {
    return JsonReply(http::status::unprocessable_entity,
                     DubError("unprocessable_entity", "url: Invalid url.", "unprocessable-entity"));
  }
  const std::string link = newLink(*address);
  return JsonReply(http::status::ok, {{"id", "link_" + CodeOf(link)},
                                      {"domain", HostOfLink(link)},
                                      {"key", CodeOf(link)},
                                      {"url", *address},
                                      {"shortLink", link},
                                      {"archived", false},
                                      {"createdAt", Now()}});
}

// Short.io: POST /links, the secret key alone as Authorization. Errors are
// {"statusCode": N, "error": ..., "message": ...}: 401, or 400 naming the missing property.
KeyedResponse ShortIo(const KeyedRequest& request, std::string_view key,
                      const std::function<std::string(const std::string&)>& newLink) {
  if (BearerKey(request, key, false) != Key::Right) {
    return JsonReply(http::status::unauthorized,
                     {{"statusCode", 401}, {"error", "Unauthorized"}, {"message", "Unauthorized"}});
  }
  const JsonBody body = ReadJsonBody(request);
  const auto address = body.Address("originalURL");
  const char* missing = !address ? "originalURL" : !body.HasString("domain") ? "domain" : nullptr;
  if (missing != nullptr) {
    return JsonReply(http::status::bad_request, {{"statusCode", 400},
                                                 {"error", "Bad Request"},
                                                 {"message", "body must have required property '" +
                                                                 std::string(missing) + "'"}});
  }
  const std::string link = newLink(*address);
  return JsonReply(http::status::ok, {{"idString", "lnk_" + CodeOf(link)},
                                      {"path", CodeOf(link)},
                                      {"title", nullptr},
                                      {"originalURL", *address},
                                      {"shortURL", link},
                                      {"secureShortURL", link},
                                      {"duplicate", false}});
}

// Kutt: POST /api/v2/links with X-API-KEY. Errors are {"error": "..."}: 401 "Unauthorized.",
// 400 "Target is missing." (its validators' message); a link is 201.
KeyedResponse Kutt(const KeyedRequest& request, std::string_view key,
                   const std::function<std::string(const std::string&)>& newLink) {
  if (HeaderKey(request, "X-API-KEY", key) != Key::Right) {
    return JsonReply(http::status::unauthorized, {{"error", "Unauthorized."}});
  }
  const auto address = ReadJsonBody(request).Address("target");
  if (!address) return JsonReply(http::status::bad_request, {{"error", "Target is missing."}});
  const std::string link = newLink(*address);
  return JsonReply(http::status::created, {{"id", "0b8c1d2e-" + CodeOf(link)},
                                           {"address", CodeOf(link)},
                                           {"banned", false},
                                           {"password", false},
                                           {"description", nullptr},
                                           {"expire_in", nullptr},
                                           {"target", *address},
                                           {"visit_count", 0},
                                           {"created_at", Now()},
                                           {"updated_at", Now()},
                                           {"link", link}});
}

// Rebrandly: POST /v1/links with apikey. Errors are {"code": ..., "message": ...}; the link's
// shortUrl has no scheme.
KeyedResponse Rebrandly(const KeyedRequest& request, std::string_view key,
                        const std::function<std::string(const std::string&)>& newLink) {
  if (HeaderKey(request, "apikey", key) != Key::Right) {
    return JsonReply(http::status::unauthorized,
                     {{"code", "Unauthorized"}, {"message", "Unauthorized"}});
  }
  const auto address = ReadJsonBody(request).Address("destination");
  if (!address) {
    return JsonReply(http::status::bad_request, {{"code", "RequiredField"},
                                                 {"message", "Cannot be empty"},
                                                 {"source", "link"},
                                                 {"property", "destination"}});
  }
  const std::string link = newLink(*address);
  return JsonReply(http::status::ok,
                   {{"id", "a1b2c3" + CodeOf(link)},
                    {"title", *address},
                    {"slashtag", CodeOf(link)},
                    {"destination", *address},
                    {"shortUrl", HostOfLink(link) + "/" + CodeOf(link)},
                    {"domain", {{"fullName", HostOfLink(link)}, {"active", true}}},
                    {"status", "active"},
                    {"createdAt", Now()}});
}

// The fields of a GET's query and a POST's form body, the query's first.
std::optional<std::string> Field(const KeyedRequest& request, std::string_view name) {
  const std::string_view target = request.target();
  const std::size_t question = target.find('?');
  if (question != std::string_view::npos) {
    if (auto value = FormValue(target.substr(question + 1), name)) return value;
  }
  if (request.method() != http::verb::post) return std::nullopt;
  return FormValue(request.body(), name);
}

// YOURLS: yourls-api.php with signature, action=shorturl, url and format=json. A missing or
// wrong signature is 403 with its message; a missing action or url 400.
KeyedResponse Yourls(const KeyedRequest& request, std::string_view key,
                     const std::function<std::string(const std::string&)>& newLink) {
  const auto signature = Field(request, "signature");
  const bool json = Field(request, "format").value_or("") == "json";
  const auto answer = [&](http::status status, const Json& body) {
    if (json) return Reply(status, "application/json", PhpJson(body));
    return Reply(status, "text/plain", body.value("simple", body.value("message", "")));
  };
  if (!signature || signature->empty() || *signature != key) {
    const char* message =
        !signature || signature->empty() ? "Please log in" : "Invalid username or password";
    return answer(http::status::forbidden,
                  {{"message", message}, {"errorCode", 403}, {"callback", ""}});
  }
  if (Field(request, "action").value_or("") != "shorturl") {
    return answer(http::status::bad_request,
                  {{"errorCode", 400}, {"message", "Unknown or missing \"action\" parameter"}});
  }
  const std::string address = Field(request, "url").value_or("");
  if (!HasScheme(address) || address.find("://") + 3 >= address.size()) {
    return answer(http::status::bad_request, {{"status", "fail"},
                                              {"code", "error:nourl"},
                                              {"message", "Missing or malformed URL"},
                                              {"errorCode", 400}});
  }
  const std::string link = newLink(address);
  Json body = {{"url",
                {{"keyword", CodeOf(link)},
                 {"url", address},
                 {"title", ""},
                 {"date", "2026-12-01 12:00:00"},
                 {"ip", "127.0.0.1"}}},
               {"status", "success"},
               {"message", address + " added to database"},
               {"title", ""},
               {"shorturl", link},
               {"statusCode", 200}};
  if (!json) body["simple"] = link;
  return answer(http::status::ok, body);
}

// Shlink: POST /rest/v3/short-urls with X-Api-Key. Errors are problem details
// (application/problem+json): 401 for a missing or invalid key, 400 naming longUrl.
KeyedResponse Shlink(const KeyedRequest& request, std::string_view key,
                     const std::function<std::string(const std::string&)>& newLink) {
  constexpr std::string_view kProblem = "application/problem+json";
  switch (HeaderKey(request, "X-Api-Key", key)) {
    case Key::Missing:
      return JsonReply(http::status::unauthorized,
                       {{"type", "INVALID_AUTHORIZATION"},
                        {"title", "Invalid authorization"},
                        {"detail",
                         "Expected one of the following authentication headers, [\"X-Api-Key\"], "
                         "but none were provided"},
                        {"status", 401},
                        {"expectedHeaders", {"X-Api-Key"}}},
                       kProblem);
    case Key::Wrong:
      return JsonReply(http::status::unauthorized,
                       {{"type", "INVALID_API_KEY"},
                        {"title", "Invalid API key"},
                        {"detail", "Provided API key does not exist or is invalid."},
                        {"status", 401}},
                       kProblem);
    case Key::Right:
      break;
  }
  const auto address = ReadJsonBody(request).Address("longUrl");
  if (!address) {
    return JsonReply(http::status::bad_request,
                     {{"type", "INVALID_ARGUMENT"},
                      {"title", "Invalid data"},
                      {"detail", "Provided data is not valid"},
                      {"status", 400},
                      {"invalidElements", {"longUrl"}}},
                     kProblem);
  }
  const std::string link = newLink(*address);
  return JsonReply(
      http::status::ok,
      {{"shortCode", CodeOf(link)},
       {"shortUrl", link},
       {"longUrl", *address},
       {"dateCreated", Now()},
       {"tags", Json::array()},
       {"meta", {{"validSince", nullptr}, {"validUntil", nullptr}, {"maxVisits", nullptr}}},
       {"domain", nullptr},
       {"title", nullptr},
       {"crawlable", false},
       {"forwardQuery", true},
       {"visitsSummary", {{"total", 0}, {"nonBots", 0}, {"bots", 0}}}});
}

// Polr 2: /api/v2/action/shorten with key, url and response_type. Without a key 401 and its
// AUTH_ERROR; a key it does not know 401 "Invalid authentication token." (an abort, not its
// API's JSON); a missing or invalid url 400 MISSING_PARAMETERS.
KeyedResponse Polr(const KeyedRequest& request, std::string_view key,
                   const std::function<std::string(const std::string&)>& newLink) {
  const bool json = Field(request, "response_type").value_or("") == "json";
  const auto failure = [&](http::status status, std::string_view code, std::string_view message) {
    if (!json) {
      return Reply(status, "text/plain",
                   std::to_string(static_cast<int>(status)) + " " + std::string(message));
    }
    return Reply(
        status, "application/json",
        PhpJson(
            {{"status_code", static_cast<int>(status)}, {"error_code", code}, {"error", message}}));
  };
  const auto given = Field(request, "key");
  if (!given || given->empty()) {
    return failure(http::status::unauthorized, "AUTH_ERROR", "Authentication token required.");
  }
  if (*given != key) {
    return Reply(http::status::unauthorized, "text/html; charset=UTF-8",
                 "Invalid authentication token.");
  }
  const std::string address = Field(request, "url").value_or("");
  if (!HasScheme(address) || address.find("://") + 3 >= address.size()) {
    return failure(http::status::bad_request, "MISSING_PARAMETERS",
                   "Invalid or missing parameters.");
  }
  const std::string link = newLink(address);
  if (!json) return Reply(http::status::ok, "text/plain", link);
  return Reply(http::status::ok, "application/json",
               PhpJson({{"action", "shorten"}, {"result", link}}));
}

using Answerer = KeyedResponse (*)(const KeyedRequest&, std::string_view,
                                   const std::function<std::string(const std::string&)>&);
constexpr std::array<Answerer, kKeyedStandInCount> kAnswerers = {
    Bitly, TinyUrl, Dub, ShortIo, Kutt, Rebrandly, Yourls, Shlink, Polr};

bool TakesGet(std::string_view name) { return name == "yourls" || name == "polr"; }

bool StartsSection(std::string_view line, std::string_view& name) {
  const std::string_view trimmed = TrimAsciiWhiteSpace(line);
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return false;
  name = TrimAsciiWhiteSpace(trimmed.substr(1, trimmed.size() - 2));
  return true;
}

}  // namespace

KeyedResponse KeyedAnswer(int index, const KeyedRequest& request,
                          const std::function<std::string(const std::string&)>& newLink) {
  const KeyedStandIn& standIn = kKeyedStandIns[index];
  const bool post = request.method() == http::verb::post;
  const bool get = request.method() == http::verb::get;
  if (!post && !(get && TakesGet(standIn.name))) {
    KeyedResponse refused =
        Reply(http::status::method_not_allowed, "text/plain", "Method Not Allowed\n");
    refused.set(http::field::allow, TakesGet(standIn.name) ? "GET, POST" : "POST");
    return refused;
  }
  return kAnswerers[index](request, standIn.testKey, newLink);
}

std::string PointAtKeyedStandIns(std::string_view ini, int portBase) {
  std::vector<demo::PointedOrigin> origins;
  for (int i = 0; i < kKeyedStandInCount; ++i)
    origins.push_back({kKeyedStandIns[i].origin, KeyedStandInPort(portBase, i)});
  std::string out = "; pointed at the keyed stand-ins of brevimo-demo-services, port base " +
                    std::to_string(portBase) + "\n";
  bool skipping = false;  // inside the file's own [services] or [secrets]
  while (!ini.empty()) {
    const std::size_t end = ini.find('\n');
    const std::string_view full = ini.substr(0, end);
    std::string_view line = full;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.remove_prefix(end == std::string_view::npos ? ini.size() : end + 1);
    if (std::string_view section; StartsSection(line, section)) {
      skipping = section == "services" || section == "secrets";
    }
    if (skipping) continue;
    std::string_view value;
    std::size_t valueAt = 0;
    std::string pointed = demo::PointUrlLine(line, origins);
    if (demo::KeyValue(line, "prefix", value, valueAt) &&
        StartsWithIgnoringCase(value, "https://")) {
      pointed = std::string(line.substr(0, valueAt)) + "http://" + std::string(value.substr(8));
    }
    out += pointed;
    out += full.substr(line.size());  // CR, if any
    out += '\n';
  }
  out += "\n[services]\nask =";
  for (const KeyedStandIn& standIn : kKeyedStandIns) out += std::string(" ") + standIn.name;
  out += "\n\n[secrets]\n";
  for (const KeyedStandIn& standIn : kKeyedStandIns) {
    out += std::string(standIn.secret) + " = " + standIn.testKey + "\n";
  }
  return out;
}

}  // namespace brevimo
