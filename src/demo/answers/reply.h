// What the answers of the twelve (services.cpp) and of the public services' stand-ins
// (public_standins.cpp) are made of: an HTTP/1.1 answer with its content type and body, and the
// test for an address that names its scheme.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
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

}  // namespace brevimo::demo
