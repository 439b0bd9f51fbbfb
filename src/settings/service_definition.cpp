// Service definitions: template parsing and the checks of a user's values.
#include "settings/service_definition.h"

#include <nlohmann/json.hpp>

#include "pattern/pattern_match.h"
#include "text/bytes.h"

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
  std::size_t cut = kMostQuoted;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "...";
}

}  // namespace

bool IsServiceName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<RequestTemplate, std::string> ParseTemplate(std::string_view text,
                                                          const TemplateBindings& bindings) {
  RequestTemplate pieces;
  while (!text.empty()) {
    const auto open = text.find('{');
    AddText(pieces, text.substr(0, open));
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open);
    if (close == std::string_view::npos) {
      return std::unexpected("'{' without '}': placeholders are {address}, {url} and {uri}");
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name == "address") {
      pieces.push_back({TemplatePiece::Kind::Address, {}});
    } else if (name == "url") {
      pieces.push_back({TemplatePiece::Kind::Url, {}});
    } else if (name == "uri") {
      pieces.push_back({TemplatePiece::Kind::Uri, {}});
    } else if (const auto bound = bindings.find(name); bound != bindings.end()) {
      AddText(pieces, bound->second);
    } else {
      return std::unexpected("unknown placeholder {" + QuotedName(name) +
                             "}: placeholders are {address}, {url} and {uri}");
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

std::expected<void, std::string> CheckBody(std::string_view body) {
  if (const auto pieces = ParseTemplate(body, {}); !pieces) return std::unexpected(pieces.error());
  return {};
}

std::expected<void, std::string> CheckPattern(std::string_view pattern) {
  if (pattern.empty()) return std::unexpected("a regular expression is expected");
  PatternMatch compiled;
  if (!compiled.Compile(pattern)) return std::unexpected("not a valid regular expression");
  return {};
}

std::expected<void, std::string> CheckJsonPointer(std::string_view pointer) {
  try {
    nlohmann::json::json_pointer parsed{std::string(pointer)};
    (void)parsed;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(
        "not a JSON pointer (empty, or '/' and the names of each level, as in /data/url)");
  }
  return {};
}

}  // namespace brevimo
