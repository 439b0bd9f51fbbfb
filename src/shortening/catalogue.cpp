// The twelve built-in service definitions, and the entries a run asks. Every literal below is
// byte-exact: the services compare their answers byte for byte, so a changed space or quote mark
// loses a service.
#include "shortening/catalogue.h"

#include <algorithm>

#include "shortening/input_encoding.h"
#include "text/json_string.h"

namespace brevimo {
namespace {

constexpr std::string_view kEncodedScheme = "http%3A%2F%2F";

// `text` as a regular expression that matches exactly that text: each character that is
// special in Perl syntax behind a backslash.
std::string LiteralPattern(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// How a template's values are written into the text it makes.
enum class Fill { kForm, kJson, kAsIs };

// The value a secret or variable piece stands for, or nullptr when the entry holds none.
const std::string* SecretValue(const ServiceEntry& entry, const TemplatePiece& piece) {
  const auto found = entry.secrets.find(PlaceholderText(piece));
  return found == entry.secrets.end() ? nullptr : &found->second;
}

// The value of a placeholder, written for `fill`. The input's are form-encoded already; a JSON
// body takes them as typed (the URI form for {uri}), JSON-escaped. Secrets are checked present
// before anything is filled.
std::string PieceValue(const ServiceEntry& entry, const TemplatePiece& piece,
                       const PreparedInput& input, Fill fill) {
  const bool json = fill == Fill::kJson;
  std::string value;
  switch (piece.kind) {
    case TemplatePiece::Kind::Text:
      return piece.text;
    case TemplatePiece::Kind::Url:
      if (json) return JsonStringEscape((input.hasScheme ? "" : "http://") + input.trimmed);
      return input.hasScheme ? input.encoded : std::string(kEncodedScheme) + input.encoded;
    case TemplatePiece::Kind::Address:
      return json ? JsonStringEscape(input.trimmed) : input.encoded;
    case TemplatePiece::Kind::Uri:
      return json ? JsonStringEscape(input.address) : *input.uri;
    case TemplatePiece::Kind::Secret:
    case TemplatePiece::Kind::Env:
      value = *SecretValue(entry, piece);
      break;
  }
  switch (fill) {
    case Fill::kForm:
      return FormEncode(value);
    case Fill::kJson:
      return JsonStringEscape(value);
    case Fill::kAsIs:
      break;
  }
  return value;
}

// The template filled in; {uri} only when the input has a URI form.
std::string FillIn(const ServiceEntry& entry, const RequestTemplate& pieces,
                   const PreparedInput& input, Fill fill) {
  std::string text;
  for (const TemplatePiece& piece : pieces) text += PieceValue(entry, piece, input, fill);
  return text;
}

// The first secret or variable of `pieces` the entry holds no value for.
const TemplatePiece* MissingSecret(const ServiceEntry& entry, const RequestTemplate& pieces) {
  for (const TemplatePiece& piece : pieces) {
    const bool secret =
        piece.kind == TemplatePiece::Kind::Secret || piece.kind == TemplatePiece::Kind::Env;
    if (secret && SecretValue(entry, piece) == nullptr) return &piece;
  }
  return nullptr;
}

// The values of the secrets and variables `pieces` use, from the settings; one the settings lack
// stays out, and the request that needs it is not made.
void TakeSecrets(const Settings& settings, const RequestTemplate& pieces, ServiceEntry& entry) {
  for (const TemplatePiece& piece : pieces) {
    const bool secret = piece.kind == TemplatePiece::Kind::Secret;
    if (!secret && piece.kind != TemplatePiece::Kind::Env) continue;
    const auto& from = secret ? settings.secrets : settings.environment;
    if (const auto found = from.find(piece.text); found != from.end())
      entry.secrets.emplace(PlaceholderText(piece), found->second);
  }
}

bool UsesUri(const RequestTemplate& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const TemplatePiece& piece) {
    return piece.kind == TemplatePiece::Kind::Uri;
  });
}

// The template written out again, its placeholders as they stand in a definition: a secret
// shows as {secret:NAME}, never as its value.
std::string TemplateText(const RequestTemplate& pieces) {
  std::string text;
  for (const TemplatePiece& piece : pieces) text += PlaceholderText(piece);
  return text;
}

RequestTemplate Parse(std::string_view text, const TemplateBindings& bindings,
                      TemplateSyntax syntax = TemplateSyntax::kPlain) {
  return ParseTemplate(text, bindings, syntax).value_or(RequestTemplate{});
}

ServiceEntry MakeEntry(const ServiceDefinition& definition, const TemplateBindings& bindings) {
  ServiceEntry entry;
  entry.name = definition.name;
  entry.method = definition.method;
  entry.urlTemplate = Parse(definition.url, bindings);
  entry.urlText = TemplateText(entry.urlTemplate);
  entry.host = TemplateHost(entry.urlTemplate);
  if (SendsBody(definition.method)) {
    entry.bodyTemplate = Parse(
        definition.body, bindings,
        IsJsonContentType(definition.contentType) ? TemplateSyntax::kJson : TemplateSyntax::kPlain);
    entry.contentType = definition.contentType;
  }
  entry.accept = definition.accept;
  for (const std::string& header : definition.headers)
    entry.headers.push_back(Parse(header, bindings));
  entry.extraction = definition.extraction;
  entry.pattern = definition.pattern;
  entry.leftMarker = definition.left;
  entry.rightMarker = definition.right;
  entry.jsonPointer = definition.json;
  entry.convertFromUtf8 = definition.convertFromUtf8;
  entry.outputPrefix = definition.prefix;
  entry.rateLimit = definition.rateLimit;
  entry.maxConnections = definition.maxConnections;
  entry.minInterval = definition.minInterval;
  entry.ratelimitPause = definition.ratelimitPause;
  return entry;
}

ServiceDefinition Get(std::string name, std::string url) {
  ServiceDefinition d;
  d.name = std::move(name);
  d.url = std::move(url);
  return d;
}

ServiceDefinition Post(std::string name, std::string url, std::string body) {
  ServiceDefinition d = Get(std::move(name), std::move(url));
  d.method = HttpMethod::Post;
  d.body = std::move(body);
  return d;
}

ServiceDefinition ByPattern(ServiceDefinition d, std::string pattern, std::string prefix = {}) {
  d.extraction = ExtractionKind::Pattern;
  d.pattern = std::move(pattern);
  d.prefix = std::move(prefix);
  return d;
}

ServiceDefinition ByMarkers(ServiceDefinition d, std::string left, std::string right,
                            std::string prefix = {}) {
  d.extraction = ExtractionKind::Markers;
  d.left = std::move(left);
  d.right = std::move(right);
  d.prefix = std::move(prefix);
  return d;
}

ServiceDefinition WholeAnswer(ServiceDefinition d, std::string prefix = {}) {
  d.extraction = ExtractionKind::WholeAnswer;
  d.prefix = std::move(prefix);
  return d;
}

// Service 9 answers in UTF-8 while its right marker is code page 936.
ServiceDefinition FromUtf8(ServiceDefinition d) {
  d.convertFromUtf8 = true;
  return d;
}

}  // namespace

std::vector<ServiceDefinition> BuiltInDefinitions(const Settings& settings) {
  const std::string& host3 = settings.hosts[2];
  const std::string& host5 = settings.hosts[4];
  return {
      ByPattern(Post("1", "http://{host}", "url={url}&keyword=&add-button=Shorten+Url"),
                R"~(<b>Short url</b>: <a id="statlink" href="(.*?)">)~"),
      WholeAnswer(Get("2", "http://{host}/addplain?cloak=0&url={address}&d={domain}"), "http://"),
      // The host is literal text in the pattern: its dots, or an IPv6 host's brackets, stand for
      // themselves.
      ByPattern(Post("3", "http://{host}/", "url={url}"),
                R"~(value="http://)~" + LiteralPattern(host3) + R"~(/(.*?)")~",
                "http://" + host3 + "/"),
      ByPattern(Get("4", "http://{host}/?url={url}&keyword=&title="),
                R"~(<strong id="shortUrl">(.*?)</strong>)~"),
      ByMarkers(Post("5", "http://{host}/create.php", "url={address}&alias=&access_type=web"),
                R"~({"tinyurl":"http:\/\/)~" + host5 + R"~(\/)~", R"~(","status")~",
                "http://" + host5 + "/"),
      ByMarkers(
          Get("6", "http://{host}/?url={address}"),
          R"~(<TEXTAREA class="url" id="url" cols=60 name=js_1 rows=2 wrap=virtual type=hidden>)~",
          R"~(</textarea></form>)~"),
      WholeAnswer(Post("7", "http://{host}/short/", "url={url}")),
      ByMarkers(Post("8", "http://{host}/create.php", "url={address}&shorturl=&opt=0"),
                R"~(input type="text" class="tb" id="short_url" value=")~",
                R"~(" onselect="select_text();" onclick="select_text();" readonly="readonly"/>)~"),
      // The right marker: '" title="' and the seventeen characters of
      // "需要查询点击评论次数及详情的短网址" in code page 936.
      FromUtf8(ByMarkers(Post("9", "http://{host}/shorturl.php", "url={url}&d=1"),
                         R"~(<input type="text" id="short_url_input" value=")~",
                         "\" title=\""
                         "\xD0\xE8\xD2\xAA\xB2\xE9\xD1\xAF\xB5\xE3\xBB\xF7\xC6\xC0\xC2\xDB\xB4\xCE"
                         "\xCA\xFD\xBC\xB0\xCF\xEA\xC7\xE9\xB5\xC4\xB6\xCC\xCD\xF8\xD6\xB7")),
      ByMarkers(Post("10", "http://{host}/api/shorten", "input_url={address}"),
                R"~({"status_code": "200", "data": {"url": ")~", R"~(", "long_url": "http://)~"),
      ByMarkers(Get("11",
                    "http://{host}/create.php?source=indexpage&url={address}"
                    "&submit=Make+TinyURL%21&alias="),
                R"~(<div class="indent"><b>)~", R"~(</b><div id="success"></div><br><small>)~"),
      ByMarkers(Get("12", "http://{host}/index.php?url={address}&alias=&x=58&y=35"),
                R"~(<div id="content"><p class="ok"><FORM id="fcopy" action="" method=post )~"
                R"~(name=form1><TEXTAREA cols=60 name=js_1 rows=3 wrap=VIRTUAL type=hidden>)~",
                R"~(</textarea></form></p>)~"),
  };
}

Catalogue BuildCatalogue(const Settings& settings) {
  const std::vector<ServiceDefinition> builtIns = BuiltInDefinitions(settings);
  Catalogue catalogue;
  for (const std::string& name : settings.ask) {
    ServiceEntry entry;
    if (const auto n = BuiltInServiceNumber(name)) {
      entry = MakeEntry(builtIns[*n - 1],
                        {{"host", settings.hosts[*n - 1]}, {"domain", settings.requestedDomain}});
      // The host as the settings give it, even where it holds a '/' or '?' of its own.
      entry.host = settings.hosts[*n - 1];
      if (*n == 2) entry.requestedDomain = settings.requestedDomain;
      entry.texts = Encoding::kCp936;
    } else {
      const auto user = std::find_if(settings.services.begin(), settings.services.end(),
                                     [&](const ServiceDefinition& d) { return d.name == name; });
      if (user == settings.services.end()) continue;
      entry = MakeEntry(*user, {});
      TakeSecrets(settings, entry.urlTemplate, entry);
      TakeSecrets(settings, entry.bodyTemplate, entry);
      for (const RequestTemplate& header : entry.headers) TakeSecrets(settings, header, entry);
    }
    entry.number = static_cast<int>(catalogue.size()) + 1;
    catalogue.push_back(std::move(entry));
  }
  return catalogue;
}

std::expected<ServiceRequest, std::string> BuildRequest(const ServiceEntry& entry,
                                                        std::string_view input) {
  return BuildRequest(entry, PrepareInput(input));
}

std::expected<ServiceRequest, std::string> BuildRequest(const ServiceEntry& entry,
                                                        const PreparedInput& prepared) {
  const bool body = SendsBody(entry.method);
  const bool usesUri = UsesUri(entry.urlTemplate) || (body && UsesUri(entry.bodyTemplate));
  if (usesUri && !prepared.uri) return std::unexpected(prepared.uri.error());
  const TemplatePiece* missing = MissingSecret(entry, entry.urlTemplate);
  if (missing == nullptr && body) missing = MissingSecret(entry, entry.bodyTemplate);
  for (const RequestTemplate& header : entry.headers) {
    if (missing == nullptr) missing = MissingSecret(entry, header);
  }
  if (missing != nullptr) return std::unexpected(PlaceholderText(*missing) + " is not set");
  ServiceRequest request;
  request.url = FillIn(entry, entry.urlTemplate, prepared, Fill::kForm);
  if (!entry.accept.empty()) request.headers += "Accept: " + entry.accept + "\r\n";
  if (body) {
    const bool json = IsJsonContentType(entry.contentType);
    request.body = FillIn(entry, entry.bodyTemplate, prepared, json ? Fill::kJson : Fill::kForm);
    if (!entry.contentType.empty())
      request.headers += "Content-Type: " + entry.contentType + "\r\n";
  }
  for (const RequestTemplate& header : entry.headers)
    request.headers += FillIn(entry, header, prepared, Fill::kAsIs) + "\r\n";
  return request;
}

std::string MaskSecrets(const ServiceEntry& entry, std::string text) {
  if (entry.secrets.empty() || text.empty()) return text;
  // Each value as the request held it: as it is, form-encoded and JSON-escaped.
  std::vector<std::pair<std::string, const std::string*>> values;
  for (const auto& [shown, value] : entry.secrets) {
    if (value.empty()) continue;
    for (std::string form : {value, FormEncode(value), JsonStringEscape(value)})
      values.emplace_back(std::move(form), &shown);
  }
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [value, shown] : values) {
    for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
      text.replace(at, value.size(), *shown);
      at += shown->size();
    }
  }
  return text;
}

}  // namespace brevimo
