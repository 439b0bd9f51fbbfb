// Filling a service definition's placeholders ({address}, {url}, {uri}) with any typed address:
// nothing crashes, and
// - a request is built unless the template holds {uri} and the address has no URI form ("host
//   not valid IDNA");
// - each value is form-encoded (only the unreserved bytes and %XX), so the typed address adds no
//   query parameter and moves no request elsewhere: the URL plans (request_plan.h) as it is, to
//   the template's host and port, unless it is over the length limit;
// - the values decode back: {address} to the trimmed address, {url} to it with "http://" before
//   it when it has no scheme, {uri} to a URI form that begins with http:// or https:// (https://
//   when the address did), holds no space nor byte outside ASCII, and is its own URI form;
// - a POST body is filled in the same way as the URL's query.
//
// Input: the typed address.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "net/request_plan.h"
#include "shortening/catalogue.h"
#include "shortening/input_encoding.h"
#include "text/bytes.h"

namespace {

// Aborts, naming the line of the check, when `condition` is false.
void Check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), where.line());
  std::abort();
}

constexpr std::string_view kUrlHead = "http://s.example:8080/api?";
constexpr std::string_view kQuery = "a={address}&u={url}&i={uri}";

brevimo::ServiceEntry Entry(brevimo::HttpMethod method, std::string_view url,
                            std::string_view body) {
  brevimo::ServiceEntry entry;
  entry.number = 1;
  entry.name = "fuzz";
  entry.method = method;
  entry.urlTemplate = brevimo::ParseTemplate(url, {}).value();
  if (method == brevimo::HttpMethod::Post)
    entry.bodyTemplate = brevimo::ParseTemplate(body, {}).value();
  return entry;
}

bool IsFormByte(char c) {
  return brevimo::IsAsciiAlnum(c) ||
         std::string_view("-._~!$'()*,/:@").find(c) != std::string_view::npos;
}

// The value of a form-encoded parameter, decoded; checks that it is form-encoded.
std::string Decoded(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      Check(IsFormByte(value[i]));
      out += value[i];
      continue;
    }
    Check(i + 2 < value.size());
    const int high = brevimo::HexDigitValue(value[i + 1]);
    const int low = brevimo::HexDigitValue(value[i + 2]);
    Check(high >= 0 && low >= 0 && (value[i + 1] < 'a' || value[i + 1] > 'f') &&
          (value[i + 2] < 'a' || value[i + 2] > 'f'));
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// "a=A&u=U&i=I": the three values, decoded.
std::vector<std::string> Values(std::string_view query) {
  std::vector<std::string> values;
  for (const std::string_view name : {"a=", "u=", "i="}) {
    Check(query.starts_with(name));
    query.remove_prefix(name.size());
    const std::size_t amp = query.find('&');
    values.push_back(Decoded(query.substr(0, amp)));
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
  }
  Check(query.empty());
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const brevimo::ServiceEntry get =
      Entry(brevimo::HttpMethod::Get, std::string(kUrlHead) + std::string(kQuery), {});
  static const brevimo::ServiceEntry post =
      Entry(brevimo::HttpMethod::Post, "https://s.example/p", kQuery);
  const std::string_view address(reinterpret_cast<const char*>(data), size);

  const brevimo::PreparedInput prepared = brevimo::PrepareInput(address);
  const auto request = brevimo::BuildRequest(get, prepared);
  const auto posted = brevimo::BuildRequest(post, address);
  Check(request.has_value() == prepared.uri.has_value());
  Check(posted.has_value() == prepared.uri.has_value());
  if (!request) {
    Check(request.error() == "host not valid IDNA" && posted.error() == request.error());
    return 0;
  }
  Check(request->body.empty());
  Check(posted->url == "https://s.example/p");
  Check(request->url.starts_with(kUrlHead));
  const std::string_view query = std::string_view(request->url).substr(kUrlHead.size());
  Check(posted->body == query);

  const std::vector<std::string> values = Values(query);
  const std::string trimmed = brevimo::TrimInput(address);
  Check(values[0] == trimmed);
  Check(values[1] == (prepared.hasScheme ? "" : "http://") + trimmed);
  const std::string& uri = values[2];
  Check(uri.starts_with("http://") || uri.starts_with("https://"));
  if (brevimo::StartsWithIgnoringCase(trimmed, "https://")) Check(uri.starts_with("https://"));
  Check(std::none_of(uri.begin(), uri.end(),
                     [](char c) { return c == ' ' || static_cast<unsigned char>(c) >= 0x80; }));
  const auto again = brevimo::UriForm(uri);
  Check(again.has_value() && *again == uri);

  brevimo::HttpRequestInput input;
  input.url = request->url;
  const auto plan = brevimo::PlanRequest(input);
  if (!plan) {
    Check(plan.error().message.starts_with("address too long"));
    Check(query.size() > 8000);
    return 0;
  }
  Check(plan->url == request->url);
  Check(plan->host == "s.example" && plan->port == 8080);
  return 0;
}
