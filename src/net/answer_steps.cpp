#include "answer_steps.h"

#include <algorithm>

#include "net/content_decoding.h"

namespace brevimo {
namespace {

// A head of this many bytes and fields fits without growing; a longer one grows as it must.
constexpr std::size_t kUsualHeadBytes = 512;
constexpr std::size_t kUsualHeadFields = 8;

}  // namespace

HttpError Error(HttpErrorCode code, std::string message) {
  if (message.empty()) message = DefaultMessage(code);
  return HttpError{code, std::move(message)};
}

HttpResult Failed(HttpErrorCode code, std::string message) {
  HttpResult result;
  result.error = Error(code, std::move(message));
  return result;
}

void AnswerHead::AddLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    raw.clear();
    fields.clear();
    longestLine = 0;
    // Room for a usual head at once, instead of growing it line by line.
    raw.reserve(kUsualHeadBytes);
    fields.reserve(kUsualHeadFields);
    done = false;
    std::size_t space = line.find(' ');
    status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
    }
  } else if (TrimAsciiWhiteSpace(line).empty()) {
    done = true;
    if (status >= 200) ++answers;
  } else if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
    fields.back().value += ' ';
    fields.back().value += TrimAsciiWhiteSpace(line);
  } else {
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      fields.push_back({std::string(TrimAsciiWhiteSpace(line.substr(0, colon))),
                        std::string(TrimAsciiWhiteSpace(line.substr(colon + 1)))});
    }
  }
  raw.append(line);
  longestLine = std::max(longestLine, line.size());
}

void AnswerHead::AddBlock(std::string_view block) {
  while (!block.empty()) {
    std::size_t eol = block.find('\n');
    std::size_t n = eol == std::string_view::npos ? block.size() : eol + 1;
    AddLine(block.substr(0, n));
    block.remove_prefix(n);
  }
}

std::string AnswerHead::Value(std::string_view name, bool combine) const {
  std::string value;
  bool found = false;
  for (const HeaderField& field : fields) {
    if (!EqualsIgnoringCase(field.name, name)) continue;
    if (found && !combine) break;
    if (found) value += ", ";
    value += field.value;
    found = true;
  }
  return value;
}

std::string AnswerHead::Cookies() const {
  std::string cookies;
  for (const HeaderField& field : fields) {
    if (!EqualsIgnoringCase(field.name, "Set-Cookie")) continue;
    if (!cookies.empty()) cookies += "\r\n";
    cookies += field.value;
  }
  return cookies;
}

HttpError HeaderLineCapError() {
  return Error(HttpErrorCode::kOverSizeCap, "header line over the size cap");
}

HttpError HeaderBlockCapError() {
  return Error(HttpErrorCode::kOverSizeCap, "header block over the size cap");
}

std::optional<HttpError> HeaderCapError(const AnswerHead& head) {
  if (head.longestLine > kMaxHeaderLineBytes) return HeaderLineCapError();
  if (head.raw.size() > kMaxHeaderBlockBytes) return HeaderBlockCapError();
  return std::nullopt;
}

bool DrawForBody(AnswerShare& share, std::size_t size) {
  constexpr std::size_t kStep = std::size_t{1} << 20;
  if (size <= share.bytes()) return true;
  const std::size_t more = (size - share.bytes() + kStep - 1) / kStep * kStep;
  return share.Draw(more);
}

HttpError OverBudgetError() { return Error(HttpErrorCode::kOverSizeCap, kOverBudgetMessage); }

void MakeText(std::string body, AnswerShare share, const AnswerHead& head, const HttpLimits& limits,
              HttpResult& result) {
  const std::string encoding = head.Value("Content-Encoding", true);
  std::string text;
  if (encoding == "gzip" || encoding == "deflate") {
    const std::size_t bodyBytes = share.bytes();
    DecodeOutcome decoded = DecodeContentDetailed(
        encoding, body, DecodeLimits{limits.maxDecodedBytes, limits.maxGzipMembers, &share});
    std::string().swap(body);
    share.Give(bodyBytes);
    text = std::move(decoded.body);
    if (decoded.overBudget) {
      result.error = OverBudgetError();  // whatever else failed: no text is kept because of it
    } else if (decoded.capped && !result.error) {
      result.error = Error(HttpErrorCode::kOverSizeCap, "decoded body over a size cap");
    }
  } else {
    text = std::move(body);
  }
  std::string contentType = head.Value("Content-Type", false);
  for (char& c : contentType) c = AsciiLower(c);
  result.utf8 = contentType.find("utf-8") != std::string::npos;
  std::size_t zero = text.find('\0');
  if (zero != std::string::npos) {
    text.resize(zero);
    text.shrink_to_fit();
    share.Give(share.bytes() - std::min(share.bytes(), text.capacity()));
  }
  result.text = std::move(text);
  result.share = std::make_shared<AnswerShare>(std::move(share));
}

const char* DefaultMessage(HttpErrorCode code) {
  switch (code) {
    case HttpErrorCode::kNone:
      return "";
    case HttpErrorCode::kAddressRefused:
      return "address refused";
    case HttpErrorCode::kHostNotFound:
      return "host not found";
    case HttpErrorCode::kConnectRefused:
      return "connect refused";
    case HttpErrorCode::kTimedOut:
      return "timed out";
    case HttpErrorCode::kTlsRefused:
      return "TLS refused";
    case HttpErrorCode::kTooManyRedirects:
      return "too many redirects";
    case HttpErrorCode::kRedirectRefused:
      return "redirect refused";
    case HttpErrorCode::kOverSizeCap:
      return "over a size cap";
    case HttpErrorCode::kReadFailed:
      return "read failed";
    case HttpErrorCode::kCancelled:
      return "cancelled";
  }
  return "";
}

}  // namespace brevimo
