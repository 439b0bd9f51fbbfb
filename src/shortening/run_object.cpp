#include "shortening/run_object.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "text/text_ops.h"

namespace brevimo {

RunFailure RunFailureOf(const ServiceReport& report) {
  return {report.service, report.name, FailureText(report), report.failure, report.detail.landsOn};
}

void WriteRunObject(std::ostream& stream, std::string_view address, std::span<ServiceReport> links,
                    std::span<const std::string> qrFiles, std::span<const RunFailure> failures) {
  stream << "{\"address\": " << JsonText(address) << ", \"links\": [";
  for (std::size_t i = 0; i < links.size(); ++i) {
    ServiceReport& report = links[i];
    // A line in UTF-8 is well formed (shortening_run.h) and Cp936ToUtf8 makes a well-formed one,
    // so the strict writer serves.
    nlohmann::json link;
    if (report.lineEncoding == Encoding::kUtf8) {
      report.line.resize(WithoutLineEnd(report.line).size());
      link = std::move(report.line);
    } else {
      link = Cp936ToUtf8(WithoutLineEnd(report.line));
    }
    std::string().swap(report.line);
    stream << (i == 0 ? "" : ", ") << "{\"service\": " << report.service << ", \"link\": " << link
           << ", \"name\": " << JsonText(report.name);
    if (report.check) {
      const bool verified = report.check->result == CheckResult::kVerified;
      stream << ", \"verified\": " << (verified ? "true" : "false");
      if (!verified) stream << ", \"check\": " << JsonText(CheckText(*report.check));
    }
    if (i < qrFiles.size() && !qrFiles[i].empty()) stream << ", \"qr\": " << JsonText(qrFiles[i]);
    stream << "}";
  }
  stream << "], \"failures\": [";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const RunFailure& failure = failures[i];
    stream << (i == 0 ? "" : ", ") << "{\"service\": " << failure.service
           << ", \"reason\": " << JsonText(failure.reason)
           << ", \"name\": " << JsonText(failure.name);
    if (!failure.landsOn.empty()) stream << ", \"landsOn\": " << JsonText(failure.landsOn);
    stream << "}";
  }
  stream << "]}";
}

std::string RunObject(std::string_view address, std::span<const ServiceReport> reports) {
  std::vector<ServiceReport> links;
  std::vector<RunFailure> failures;
  for (const ServiceReport& report : reports) {
    if (report.outcome == ServiceOutcome::LineAppended) {
      links.push_back(report);
    } else {
      failures.push_back(RunFailureOf(report));
    }
  }
  std::ostringstream object;
  WriteRunObject(object, address, links, {}, failures);
  return std::move(object).str();
}

std::string JsonText(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brevimo
