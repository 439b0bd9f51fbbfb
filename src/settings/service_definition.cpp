// Service definitions: template parsing and the checks of a user's values.
#include "settings/service_definition.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "pattern/pattern_match.h"
#include "text/bytes.h"
#include "text/json_string.h"

namespace brevimo {
namespace {

void AddText(RequestTemplate& pieces, std::string_view text) {
  if (text.empty()) return;
  if (!pieces.empty() && pieces.back().kind == TemplatePiece::Kind::Text) {
    pieces.back().text += text;
  } else {
    pieces.push_back({TemplatePiece::Kind::Text, std::string(text)});
  }
}

// A placeholder's name as a message quotes it: its first 200 bytes, cut at a character's start,
// with "..." after them when there is more. Escaping is the reader's: it knows where the message
// goes.
std::string QuotedName(std::string_view name) {
  constexpr std::size_t kMostQuoted = 200;
  if (name.size() <= kMostQuoted) return std::string(name);
  // name[cut] exists because the name is longer than 200 bytes. The loop steps back over UTF-8
  // continuation bytes: with a three-byte character at offsets 199 to 201, cut goes from 200 to
  // 199 and the whole character is left out.
  std::size_t cut = kMostQuoted;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "...";
}

constexpr const char* kPlaceholders =
    "placeholders are {address}, {url}, {uri}, {secret:NAME} and {env:NAME}";
constexpr const char* kBadSecretName =
    "the NAME of {secret:NAME} or {env:NAME} holds only letters, digits, '-' and '_'";

// A token's characters (RFC 9110): what a header's name or a media type's parts are made of.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

}  // namespace

const char* MethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
  }
  return "GET";
}

// Only the part before ';' counts, so "application/ld+json; charset=utf-8" is judged as
// "application/ld+json". The size test keeps the suffix's start from wrapping below zero on a
// short type, and a bare "+json" does not pass.
bool IsJsonContentType(std::string_view type) {
  type = TrimAsciiWhiteSpace(type.substr(0, type.find(';')));
  return EqualsIgnoringCase(type, "application/json") ||
         (type.size() > 5 && EqualsIgnoringCase(type.substr(type.size() - 5), "+json"));
}

// Works from the NAME alone, so no secret's or variable's value can appear in the result. A Text
// piece gives its literal text.
std::string PlaceholderText(const TemplatePiece& piece) {
  switch (piece.kind) {
    case TemplatePiece::Kind::Secret:
      return "{secret:" + piece.text + "}";
    case TemplatePiece::Kind::Env:
      return "{env:" + piece.text + "}";
    case TemplatePiece::Kind::Address:
      return "{address}";
    case TemplatePiece::Kind::Url:
      return "{url}";
    case TemplatePiece::Kind::Uri:
      return "{uri}";
    case TemplatePiece::Kind::Text:
      return piece.text;
  }
  return {};
}

// Also the rule for the NAME in {secret:NAME} and {env:NAME}, and, one character at a time, part
// of the scan in BeginsJsonPlaceholder.
bool IsServiceName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Whether the '{' at `open` begins a placeholder in a JSON body: a name and '}' follow it.
bool BeginsJsonPlaceholder(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (at < text.size() &&
         (IsServiceName(text.substr(at, 1)) || text[at] == ':' || text[at] == '.'))
    ++at;
  // In {"a":{url}} the first '{' is followed by a quote and is text, while the second is followed
  // by "url" and '}' and begins a placeholder. An empty {} is text too, as at least one name
  // character is needed.
  return at > open + 1 && at < text.size() && text[at] == '}';
}

// Each turn of the loop takes the literal text up to the next placeholder, then the placeholder
// itself, and drops both from the front of `text`. An empty template gives no pieces, which
// callers must allow for before they look at the first one.
std::expected<RequestTemplate, std::string> ParseTemplate(std::string_view text,
                                                          const TemplateBindings& bindings,
                                                          TemplateSyntax syntax) {
  RequestTemplate pieces;
  while (!text.empty()) {
    auto open = text.find('{');
    // In JSON, braces that begin no placeholder are passed over and stay in the literal text added
    // below. An unclosed '{' is therefore no fault here; CheckJsonBody finds it if it spoils the
    // JSON.
    while (syntax == TemplateSyntax::kJson && open != std::string_view::npos &&
           !BeginsJsonPlaceholder(text, open))
      open = text.find('{', open + 1);
    AddText(pieces, text.substr(0, open));
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open);
    if (close == std::string_view::npos) {
      return std::unexpected(std::string("'{' without '}': ") + kPlaceholders);
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // Gives what follows "kind:", or nothing when the colon is absent. {secret:} gives an empty
    // NAME, which IsServiceName then refuses; {secret} gives nothing and goes on to the names
    // below.
    const auto named = [&](std::string_view kind) -> std::optional<std::string_view> {
      if (!name.starts_with(kind) || name.size() <= kind.size() || name[kind.size()] != ':')
        return std::nullopt;
      return name.substr(kind.size() + 1);
    };
    if (const auto secret = named("secret")) {
      if (!IsServiceName(*secret)) return std::unexpected(kBadSecretName);
      pieces.push_back({TemplatePiece::Kind::Secret, std::string(*secret)});
    } else if (const auto variable = named("env")) {
      if (!IsServiceName(*variable)) return std::unexpected(kBadSecretName);
      pieces.push_back({TemplatePiece::Kind::Env, std::string(*variable)});
    } else if (name == "address") {
      pieces.push_back({TemplatePiece::Kind::Address, {}});
    } else if (name == "url") {
      pieces.push_back({TemplatePiece::Kind::Url, {}});
    } else if (name == "uri") {
      pieces.push_back({TemplatePiece::Kind::Uri, {}});
    } else if (const auto bound = bindings.find(name); bound != bindings.end()) {
      // Bindings are looked up last, so they cannot replace a built-in placeholder. The value goes
      // in as text and is not parsed again: a '{' inside it stays a plain character.
      AddText(pieces, bound->second);
    } else {
      return std::unexpected("unknown placeholder {" + QuotedName(name) + "}: " + kPlaceholders);
    }
    text.remove_prefix(close + 1);
  }
  return pieces;
}

std::string TemplateHost(const RequestTemplate& url) {
  if (url.empty() || url.front().kind != TemplatePiece::Kind::Text) return {};
  const std::string_view text = url.front().text;
  const auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view rest = text.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::expected<void, std::string> CheckUrl(std::string_view url) {
  // A URL holds no white space: where one stands, a form-encoded value was meant ({url}, or %20).
  if (url.find_first_of(" \t") != std::string_view::npos)
    return std::unexpected("a URL holds no spaces (write %20, or a placeholder)");
  const auto pieces = ParseTemplate(url, {});
  if (!pieces) return std::unexpected(pieces.error());
  const bool web = !pieces->empty() && pieces->front().kind == TemplatePiece::Kind::Text &&
                   (StartsWithIgnoringCase(pieces->front().text, "http://") ||
                    StartsWithIgnoringCase(pieces->front().text, "https://"));
  if (!web) return std::unexpected("an http:// or https:// address is expected");
  // The host must be written out: a placeholder right after the scheme would let the typed
  // address choose where the request goes.
  const std::string_view head = pieces->front().text;
  const std::string_view afterScheme = head.substr(head.find("://") + 3);
  const bool hostEnds =
      pieces->size() == 1 || afterScheme.find_first_of("/?#") != std::string_view::npos;
  const bool hostWritten = !TemplateHost(*pieces).empty() && hostEnds;
  if (!hostWritten) return std::unexpected("the host must be written out before any placeholder");
  return {};
}

// No names are bound here, so {host} and {domain} are faults in a user's body, as they are in a
// URL or a header.
std::expected<void, std::string> CheckBody(std::string_view body, TemplateSyntax syntax) {
  if (const auto pieces = ParseTemplate(body, {}, syntax); !pieces)
    return std::unexpected(pieces.error());
  return {};
}

std::expected<void, std::string> CheckJsonBody(std::string_view body) {
  const auto pieces = ParseTemplate(body, {}, TemplateSyntax::kJson);
  if (!pieces) return std::unexpected(pieces.error());
  // What an address may hold that JSON must escape, and text outside ASCII.
  const std::string sample =
      JsonStringEscape("http://a.example/\"q\"\\\x01\x1f\n\t\x7f\u4e2d\U0001F600");
  // The escaped sample has no quotes of its own, so a placeholder has to stand inside a JSON
  // string: {"u":"{url}"} is accepted, while {"u":{url}} leaves bare text after the colon and is
  // refused. Secret and Env pieces get the same sample, as their values are not known here.
  std::string filled;
  for (const TemplatePiece& piece : *pieces)
    filled += piece.kind == TemplatePiece::Kind::Text ? piece.text : sample;
  if (!nlohmann::json::accept(filled)) {
    return std::unexpected(
        "the body is not JSON once its placeholders are filled (a placeholder stands inside a "
        "JSON string: \"{url}\")");
  }
  return {};
}

std::expected<void, std::string> CheckHeader(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::unexpected("Name: value is expected");
  // The name is not trimmed, so "Accept : x" fails the token test because of the space before the
  // colon. Only the first colon splits the line; later ones belong to the value.
  const std::string_view name = line.substr(0, colon);
  if (!IsToken(name)) {
    return std::unexpected(
        "a header's name is a token (letters, digits and !#$%&'*+-.^_`|~), written right before "
        "its ':'");
  }
  for (const std::string_view reserved : {"Content-Type", "Content-Length", "Host"}) {
    if (EqualsIgnoringCase(name, reserved)) {
      return std::unexpected(std::string(reserved) + " is not set by a header line" +
                             (reserved == "Content-Type" ? " (contentType sets it)" : ""));
    }
  }
  const std::string_view value = TrimAsciiWhiteSpace(line.substr(colon + 1));
  if (value.empty()) return std::unexpected("a value is expected after ':'");
  // A line break inside the value would end the header line early and begin another one. This
  // looks at the template's own text, not at the values that later fill it.
  if (HasControlByte(value)) return std::unexpected("control characters are not allowed");
  const auto pieces = ParseTemplate(value, {});
  if (!pieces) return std::unexpected(pieces.error());
  for (const TemplatePiece& piece : *pieces) {
    if (piece.kind != TemplatePiece::Kind::Text && piece.kind != TemplatePiece::Kind::Secret &&
        piece.kind != TemplatePiece::Kind::Env) {
      return std::unexpected("a header holds no placeholder but {secret:NAME} and {env:NAME}");
    }
  }
  return {};
}

std::expected<void, std::string> CheckContentType(std::string_view type) {
  const std::string_view media = TrimAsciiWhiteSpace(type.substr(0, type.find(';')));
  const auto slash = media.find('/');
  // The whole value is tested, parameters included, whereas the token tests below see only the
  // part before ';'. "a/b/c" fails there, since the text after the first slash still holds a '/',
  // which is no token character.
  const bool printable = std::all_of(type.begin(), type.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (!printable || slash == std::string_view::npos || !IsToken(media.substr(0, slash)) ||
      !IsToken(media.substr(slash + 1))) {
    return std::unexpected("TYPE/SUBTYPE is expected, as in application/json");
  }
  return {};
}

std::expected<void, std::string> CheckPattern(std::string_view pattern) {
  if (pattern.empty()) return std::unexpected("a regular expression is expected");
  // Compiled only to learn whether it can be; the result is dropped on return.
  PatternMatch compiled;
  if (!compiled.Compile(pattern)) return std::unexpected("not a valid regular expression");
  return {};
}

std::expected<void, std::string> CheckJsonPointer(std::string_view pointer) {
  try {
    // The constructor does the checking: it throws for a non-empty pointer without a leading '/',
    // such as "data/url", and for a '~' not followed by 0 or 1. The catch turns that into an error
    // value, so the exception does not reach the caller.
    nlohmann::json::json_pointer parsed{std::string(pointer)};
    (void)parsed;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(
        "not a JSON pointer (empty, or '/' and the names of each level, as in /data/url)");
  }
  return {};
}

}  // namespace brevimo
