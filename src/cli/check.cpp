#include "check.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "shortening/shortening_run.h"
#include "text/utf8.h"

namespace brevimo::cli {
namespace {

// What one service's check found.
struct Checked {
  ServiceReport report;
  std::chrono::milliseconds elapsed{0};
};

// The window of one service's check: the test address in, its one line kept.
class CheckWindow final : public WindowOperations {
 public:
  std::string ReadInputBox() override { return kCheckAddress; }
  void ClearOutputBox() override {}
  void AppendToOutputBox(std::string_view) override {}
  void AppendLine(std::string_view, Encoding) override {}  // the report has the line
};

class KeepReport final : public RunObserver {
 public:
  explicit KeepReport(ServiceReport& report) : report_(report) {}
  void ServiceFinished(const ServiceReport& report) override { report_ = report; }

 private:
  ServiceReport& report_;
};

// Asks `entry` alone, on the calling thread, and times it.
Checked CheckOne(const ServiceEntry& entry, RunOptions run) {
  Checked checked;
  KeepReport keep(checked.report);
  run.observer = &keep;
  run.parallel = false;
  CheckWindow window;
  const auto start = std::chrono::steady_clock::now();
  RunShortening(Catalogue{entry}, window, run);
  checked.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  checked.report.service = entry.number;  // the run numbers its one service 1
  checked.report.name = entry.name;
  return checked;
}

std::string Line(const Checked& c, OutputMode mode) {
  const ServiceReport& r = c.report;
  const bool ok = r.outcome == ServiceOutcome::LineAppended;
  if (mode == OutputMode::Json) {
    const std::string head =
        "{\"service\": " + std::to_string(r.service) + ", \"name\": " + JsonText(r.name);
    if (!ok) return head + ", \"ok\": false, \"reason\": " + JsonText(FailureText(r)) + "}\n";
    return head + ", \"ok\": true, \"link\": " + JsonText(LinkText(r)) +
           ", \"ms\": " + std::to_string(c.elapsed.count()) + "}\n";
  }
  const std::string name = utf8::EscapeControls(r.name);
  if (!ok) return name + "  failed  " + utf8::EscapeControls(FailureText(r)) + "\n";
  return name + "  ok  " + utf8::EscapeControls(LinkText(r)) + "  " +
         std::to_string(c.elapsed.count()) + " ms\n";
}

}  // namespace

int CheckServices(const Catalogue& catalogue, const Settings& settings, const CliOptions& options,
                  Output& out, std::ostream& err) {
  ServiceLimiter limiter;  // the invocation's own (batch.cpp)
  RunOptions run = RunOptionsFor(settings, options);
  run.limiter = &limiter;
  std::vector<Checked> results(catalogue.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(catalogue.size());
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = CheckOne(catalogue[i], run); });
    }
  }
  bool allGaveALink = true;
  std::string text;
  for (const Checked& checked : results) {
    allGaveALink = allGaveALink && checked.report.outcome == ServiceOutcome::LineAppended;
    text += Line(checked, options.mode);
  }
  if (const int status = WriteAll(out, err, text); status != 0) return status;
  return allGaveALink ? 0 : 1;
}

}  // namespace brevimo::cli
