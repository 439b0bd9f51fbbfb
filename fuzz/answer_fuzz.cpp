// Answer to output line for each of the twelve catalogue entries, on any answer bytes: nothing
// crashes, a line is appended only as prefix + link + CR LF where the link is not empty and holds
// no control byte, the whole-answer services never turn a failed or non-2xx answer into a line
// and their line is the trimmed answer with an http or https scheme, and a report without a line
// always says why; a line held in UTF-8 is well formed.
//
// Input: one control byte (bit 0: the answer's Content-Type names utf-8; bits 1-2 pick the
// status 200, 404, 500 or 0), then the answer text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "text/bytes.h"
#include "text/utf8.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const brevimo::Catalogue& Entries() {
  static const brevimo::Catalogue catalogue = brevimo::BuildCatalogue(brevimo::BuiltInSettings());
  return catalogue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const long kStatus[] = {200, 404, 500, 0};
  brevimo::HttpResult result;
  result.utf8 = data[0] & 1;
  result.status = kStatus[(data[0] >> 1) & 3];
  std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  result.text = std::string(answer.substr(0, answer.find('\0')));  // texts hold no zero byte

  for (const brevimo::ServiceEntry& entry : Entries()) {
    const brevimo::ServiceReport report = brevimo::EvaluateAnswer(entry, result);
    Check(report.service == entry.number);
    if (report.outcome != brevimo::ServiceOutcome::LineAppended) {
      Check(report.line.empty() && report.failure != brevimo::FailureKind::kNone);
      continue;
    }
    const std::string& line = report.line;
    Check(report.failure == brevimo::FailureKind::kNone);
    Check(line.size() > entry.outputPrefix.size() + 2);
    Check(line.compare(0, entry.outputPrefix.size(), entry.outputPrefix) == 0);
    Check(line.compare(line.size() - 2, 2, "\r\n") == 0);
    Check(!brevimo::HasControlByte(std::string_view(line).substr(0, line.size() - 2)));
    if (report.lineEncoding == brevimo::Encoding::kUtf8) Check(brevimo::utf8::IsValid(line));
    if (entry.extraction == brevimo::ExtractionKind::WholeAnswer) {
      Check(result.status >= 200 && result.status <= 299);
      std::string answer = result.text;
      if (result.utf8) brevimo::utf8::ReplaceIllFormed(answer);
      const std::string_view link = brevimo::TrimAsciiWhiteSpace(answer);
      Check(line == entry.outputPrefix + std::string(link) + "\r\n");
      Check(brevimo::StartsWithIgnoringCase(line, "http://") ||
            brevimo::StartsWithIgnoringCase(line, "https://"));
    }
  }
  return 0;
}
