// Answer to output line for each of the twelve catalogue entries, on any answer bytes: nothing
// crashes, a line is appended only as prefix + link + CR LF where the link is not empty and holds
// no control byte, and the line begins with an http or https scheme and is at most 8 KiB before
// its CR LF; the whole-answer services never turn a failed or non-2xx answer into a line and
// their line is the trimmed answer; a report without a line always says why; a line held in
// UTF-8 is well formed. The same answer read through a few JSON pointers, as a user's service
// reads it, gives what the document nlohmann_json builds holds there: the string as the line when
// it is a link, "not a link" for any other value, "no match" for no value, an invalid document or
// one deeper than 512 levels.
//
// Input: one control byte (bit 0: the answer's Content-Type names utf-8; bits 1-2 pick the
// status 200, 404, 500 or 0), then the answer text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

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

const std::vector<brevimo::ServiceEntry>& JsonEntries() {
  static const std::vector<brevimo::ServiceEntry> entries = [] {
    std::vector<brevimo::ServiceEntry> list;
    for (const char* pointer : {"", "/0", "/a/0", "/~1/1"}) {
      brevimo::ServiceEntry entry;
      entry.number = 1;
      entry.name = "j";
      entry.extraction = brevimo::ExtractionKind::JsonPointer;
      entry.jsonPointer = pointer;
      list.push_back(entry);
    }
    return list;
  }();
  return entries;
}

std::size_t Depth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const nlohmann::json& item : value) deepest = std::max(deepest, Depth(item));
  return deepest + 1;
}

bool IsLink(std::string_view text) {
  return !text.empty() && text.size() <= 8 * 1024 && !brevimo::HasControlByte(text) &&
         (brevimo::StartsWithIgnoringCase(text, "http://") ||
          brevimo::StartsWithIgnoringCase(text, "https://"));
}

void CheckJson(const brevimo::HttpResult& result) {
  if (result.text.empty()) return;
  std::string document = result.text;
  if (result.utf8) brevimo::utf8::ReplaceIllFormed(document);
  const nlohmann::json parsed = nlohmann::json::parse(document, nullptr, false);
  const bool valid = !parsed.is_discarded() && Depth(parsed) <= 512;
  for (const brevimo::ServiceEntry& entry : JsonEntries()) {
    const brevimo::ServiceReport report = brevimo::EvaluateAnswer(entry, result);
    const nlohmann::json::json_pointer at(entry.jsonPointer);
    if (!valid || !parsed.contains(at)) {
      Check(report.outcome == brevimo::ServiceOutcome::NoMatch);
      continue;
    }
    const nlohmann::json& value = parsed.at(at);
    if (value.is_string() && IsLink(value.get_ref<const std::string&>())) {
      Check(report.line == value.get_ref<const std::string&>() + "\r\n");
    } else {
      Check(report.outcome == brevimo::ServiceOutcome::NotALink);
    }
  }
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
    Check(line.size() <= 8 * 1024 + 2);
    Check(brevimo::StartsWithIgnoringCase(line, "http://") ||
          brevimo::StartsWithIgnoringCase(line, "https://"));
    if (report.lineEncoding == brevimo::Encoding::kUtf8) Check(brevimo::utf8::IsValid(line));
    if (entry.extraction == brevimo::ExtractionKind::WholeAnswer) {
      Check(result.status >= 200 && result.status <= 299);
      std::string answer = result.text;
      if (result.utf8) brevimo::utf8::ReplaceIllFormed(answer);
      const std::string_view link = brevimo::TrimAsciiWhiteSpace(answer);
      Check(line == entry.outputPrefix + std::string(link) + "\r\n");
    }
  }
  CheckJson(result);
  return 0;
}
