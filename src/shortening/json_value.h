// The value a JSON pointer names in a JSON document, found in one streaming pass.
//
// Contract:
// - `pointer` is an RFC 6901 JSON pointer: empty for the whole document, else "/" before each
//   reference token, where "~1" stands for "/" and "~0" for "~"; a "~" followed by anything else
//   makes it no pointer, which names nothing.
// - A token names an object's member by its exact name, or an array's element by its index in
//   decimal digits without a leading zero ("0", "12"; not "01", "-" or "+1").
// - The document is UTF-8, read by nlohmann_json's parser under its rules (RFC 8259: one value,
//   then nothing but white space; strings well-formed UTF-8). A document that is not valid as a
//   whole names nothing, even when the pointer's value came before the fault, and neither does
//   one nested deeper than kMostJsonDepth levels.
// - A member named twice in an object: the last one counts, as nlohmann_json's own document
//   keeps it (a later member replaces the earlier one's whole value).
// - Memory: the document is never built. The parser keeps a bit per open level (at most
//   kMostJsonDepth) and the token it is reading; the search keeps a counter per level of the
//   pointer and the string found. An answer of millions of values or levels costs no more than
//   one of a few.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevimo {

// Deeper documents are refused: no answer that carries a short link needs more.
constexpr std::size_t kMostJsonDepth = 512;

// What a pointer names: a string (its text, in UTF-8) or a value of another type.
struct JsonValue {
  bool isString = false;
  std::string text;  // empty unless isString
};

// The value at `pointer` in `document`; nothing when the document is no valid JSON, is nested too
// deep, or holds no value there.
std::optional<JsonValue> JsonValueAt(std::string_view document, std::string_view pointer);

}  // namespace brevimo
