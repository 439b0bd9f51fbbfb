// What the answers of the twelve (services.cpp) and of the public services' stand-ins
// (public_standins.cpp) are made of: an HTTP/1.1 answer with its content type and body, and the
// test for an address that names its scheme, and the fields of a query or form body.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/bytes.h"

namespace brevimo::demo {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

inline Response Reply(boost::beast::http::status status, std::string_view contentType,
                      std::string body) {
  Response response(status, 11);
  response.set(boost::beast::http::field::content_type, contentType);
  response.body() = std::move(body);
  return response;
}

inline bool HasScheme(std::string_view address) {
  return StartsWithIgnoringCase(address, "http://") || StartsWithIgnoringCase(address, "https://");
}

// `text` with '+' as a space and each %XX as its byte; a '%' without two hex digits stays.
inline std::string FormDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded value of the first field called `name` in `fields` (a query or form body): the
// fields split at '&', each at its first '='. A field without '=' has the empty value.
inline std::optional<std::string> FormValue(std::string_view fields, std::string_view name) {
  for (;;) {
    const std::size_t amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    const std::size_t equals = field.find('=');
    if (FormDecode(field.substr(0, equals)) == name) {
      return FormDecode(equals == std::string_view::npos ? "" : field.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    fields.remove_prefix(amp + 1);
  }
}

}  // namespace brevimo::demo
