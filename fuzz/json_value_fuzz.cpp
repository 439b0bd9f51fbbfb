// JSON extraction (JsonValueAt) on any pointer and document: nothing crashes, and the streaming
// search finds what a plain walk of the document nlohmann_json builds finds there: the same
// string, another value's type, or nothing (an invalid pointer, an invalid document or one deeper
// than kMostJsonDepth levels, no value at the pointer). The walk takes a member by its exact name
// and an array element by an index of decimal digits without a leading zero.
//
// Input: the pointer, a line feed, then the document.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "src/shortening/json_value.h"

namespace {

using nlohmann::json;

// Aborts, naming the line of the check, when `condition` is false.
void Check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), where.line());
  std::abort();
}

std::size_t Depth(const json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const json& item : value) deepest = std::max(deepest, Depth(item));
  return deepest + 1;
}

// The unescaped reference tokens of `pointer` as nlohmann_json reads them; nothing when it is no
// pointer.
std::optional<std::vector<std::string>> Tokens(std::string_view pointer) {
  try {
    json::json_pointer at{std::string(pointer)};
    std::vector<std::string> tokens;
    while (!at.empty()) {
      tokens.insert(tokens.begin(), at.back());
      at.pop_back();
    }
    return tokens;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

const json* Walk(const json& document, const std::vector<std::string>& tokens) {
  const json* at = &document;
  for (const std::string& token : tokens) {
    if (at->is_object()) {
      const auto member = at->find(token);
      if (member == at->end()) return nullptr;
      at = &*member;
    } else if (at->is_array()) {
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (error != std::errc{} || end != token.data() + token.size() || index >= at->size())
        return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view pointer = input.substr(0, newline);
  const std::string_view document = input.substr(newline + 1);

  const std::optional<brevimo::JsonValue> found = brevimo::JsonValueAt(document, pointer);

  const std::optional<std::vector<std::string>> tokens = Tokens(pointer);
  const json parsed = json::parse(document.begin(), document.end(), nullptr, false);
  const json* expected = nullptr;
  if (tokens && !parsed.is_discarded() && Depth(parsed) <= brevimo::kMostJsonDepth)
    expected = Walk(parsed, *tokens);
  if (expected == nullptr) {
    Check(!found);
  } else if (expected->is_string()) {
    Check(found && found->isString && found->text == expected->get_ref<const std::string&>());
  } else {
    Check(found && !found->isString && found->text.empty());
  }
  return 0;
}
