// The escape of a text for a JSON string, shared by what writes JSON by hand: request bodies
// filled from a service definition and the demo services' answers.
#pragma once

#include <string>
#include <string_view>

#include "text/bytes.h"

namespace brevimo {

// The content of a JSON string holding `text`, without the quotes: `"` and `\` escaped, control
// bytes as \b \f \n \r \t or \u00XX, every other byte as it is (so UTF-8 stays UTF-8). With
// `escapeSlashes`, `/` stands as `\/`, the way PHP writes it.
inline std::string JsonStringEscape(std::string_view text, bool escapeSlashes = false) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += escapeSlashes ? "\\/" : "/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          AppendHexByte(out, static_cast<unsigned char>(c), kLowerHexDigits);
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace brevimo
