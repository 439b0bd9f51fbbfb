#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "brevimo/version.h"
#include "cli/cli_text.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"
#include "text/codepage.h"

namespace brevimo {
namespace {

constexpr const char* kProgram = "brevimo-cli";
constexpr const char* kClearLine = "\r\033[K";
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
constexpr int kUsageStatus = 2;
constexpr int kInputOutputStatus = 3;
constexpr int kMaxJobs = 64;

enum class OutputMode { Text, Raw, Json };

struct CliOptions {
  std::string configFile;
  OutputMode mode = OutputMode::Text;
  bool parallel = false;
  int jobs = 1;  // addresses in flight at once
  std::optional<double> timeoutSeconds;
  bool verbose = false;
  bool listServices = false;
  std::vector<std::string> addresses;
};

// Standard output, written piece by piece and flushed at once; after the first failed write it
// takes nothing more and keeps the reason.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) {}

  bool failed() const { return failed_; }
  int errorNumber() const { return errorNumber_; }
  std::ostream& stream() { return out_; }

  void Write(std::string_view bytes) {
    Put(bytes);
    Flush();
  }
  // Hands the bytes to the stream's buffer, for a later Flush.
  void Put(std::string_view bytes) {
    if (failed_) return;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Flushes what stream() took and notes a failure.
  void Flush() {
    if (failed_) return;
    errno = 0;
    out_.flush();
    if (!out_) {
      failed_ = true;
      errorNumber_ = errno;
    }
  }

 private:
  std::ostream& out_;
  bool failed_ = false;
  int errorNumber_ = 0;
};

constexpr const char* kWriteFailed = "cannot write to standard output";

// Writes "brevimo-cli: WHAT: the system's reason" and returns the status of an I/O error.
int IoError(std::ostream& err, const char* what, int errorNumber) {
  err << kProgram << ": " << what
      << (errorNumber != 0 ? std::string(": ") + std::strerror(errorNumber) : "") << "\n"
      << std::flush;
  return kInputOutputStatus;
}

std::string_view WithoutLineEnd(std::string_view line) {
  if (line.ends_with("\r\n")) line.remove_suffix(2);
  return line;
}

// Drops the CR of every CR LF, in place.
std::string ToLf(std::string text) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
  return text;
}

// One appended piece of the output box (a line ending in CR LF) as text: UTF-8 with an LF line
// end; on a terminal every control byte inside is shown escaped.
std::string TextLine(std::string_view appended, bool terminal) {
  // Off a terminal the CR LF is converted with the rest and made an LF in place: a line of tens
  // of MiB is then never copied again to add its line end.
  if (!terminal) return ToLf(Cp936ToUtf8(appended));
  const std::string_view body = WithoutLineEnd(appended);
  std::string text = EscapeControls(Cp936ToUtf8(body));
  if (body.size() != appended.size()) text += '\n';
  return text;
}

// The window of a command-line run: the input box holds the address; the output box is
// standard output, each appended line written out at once (text and raw; JSON is made from the
// run's reports).
// `beforeWrite` runs before each line goes out: it wipes the progress display, which may share
// the terminal with standard output.
class StreamWindow final : public WindowOperations {
 public:
  StreamWindow(const std::string& input, OutputMode mode, bool terminal, Output& out,
               std::function<void()> beforeWrite)
      : input_(input),
        mode_(mode),
        terminal_(terminal),
        out_(out),
        beforeWrite_(std::move(beforeWrite)) {}
  std::string ReadInputBox() override { return input_; }
  void ClearOutputBox() override {}
  void AppendToOutputBox(std::string_view text) override {
    if (mode_ == OutputMode::Json) return;
    beforeWrite_();
    out_.Write(mode_ == OutputMode::Raw ? std::string(text) : TextLine(text, terminal_));
  }

 private:
  const std::string& input_;
  OutputMode mode_;
  bool terminal_;
  Output& out_;
  std::function<void()> beforeWrite_;
};

// "3", or "13 (example)" for a service whose name is not its position.
std::string ServiceLabel(int service, const std::string& name) {
  const std::string number = std::to_string(service);
  return name.empty() || name == number ? number : number + " (" + Label(name) + ")";
}

struct Failure {
  int service;
  std::string name;
  std::string reason;  // as the run states it: "connection stalled"
  FailureKind kind;    // what the summary counts: "timed out"
};

// Keeps each failed service's reason, and the links when `keepLinks` (JSON output); writes the
// outcomes (--verbose) and the progress display to stderr.
class CliObserver final : public RunObserver {
 public:
  CliObserver(const Catalogue& catalogue, std::ostream& err, bool verbose, bool progress,
              bool keepLinks)
      : catalogue_(catalogue),
        err_(err),
        verbose_(verbose),
        progress_(progress),
        keepLinks_(keepLinks) {}

  void ServiceStarted(int service) override {
    if (!progress_) return;
    const ServiceEntry& entry = catalogue_[service - 1];
    const std::string named =
        entry.name == std::to_string(service) ? std::string() : " " + Label(entry.name);
    err_ << kClearLine << "[" << service << "/" << catalogue_.size() << "] asking service "
         << service << named << " (" << Label(entry.host) << ") ..." << std::flush;
  }

  void ServiceFinished(const ServiceReport& report) override {
    if (report.outcome == ServiceOutcome::LineAppended) {
      if (keepLinks_) links_.push_back(report);
    } else {
      failures_.push_back({report.service, report.name, FailureText(report), report.failure});
    }
    if (!verbose_) return;
    if (progress_) err_ << kClearLine;
    err_ << "service " << ServiceLabel(report.service, report.name) << ": " << Describe(report)
         << "\n"
         << std::flush;
  }

  // Wipes the progress display (until the next service starts).
  void EndRun() {
    if (progress_) err_ << kClearLine << std::flush;
  }

  std::vector<ServiceReport>& links() { return links_; }
  const std::vector<Failure>& failures() const { return failures_; }

 private:
  static std::string Describe(const ServiceReport& report) {
    const std::string status =
        report.status != 0 ? " (HTTP " + std::to_string(report.status) + ")" : " (no answer)";
    if (report.outcome != ServiceOutcome::LineAppended) return Label(FailureText(report)) + status;
    return "link " + EscapeControls(Cp936ToUtf8(WithoutLineEnd(report.line))) + status;
  }

  const Catalogue& catalogue_;
  std::ostream& err_;
  bool verbose_;
  bool progress_;
  bool keepLinks_;
  std::vector<ServiceReport> links_;
  std::vector<Failure> failures_;
};

// "7 timed out, 5 connect refused": the kinds of failure counted, the most frequent first.
std::string CountedReasons(const std::vector<Failure>& failures) {
  std::vector<std::pair<FailureKind, int>> counts;
  for (const Failure& failure : failures) {
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& c) { return c.first == failure.kind; });
    if (it == counts.end()) {
      counts.emplace_back(failure.kind, 1);
    } else {
      ++it->second;
    }
  }
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (const auto& [kind, count] : counts) {
    text +=
        (text.empty() ? "" : ", ") + std::to_string(count) + " " + std::string(FailureName(kind));
  }
  return text;
}

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteJson(Output& out, const std::string& address, CliObserver& observer) {
  std::ostream& stream = out.stream();
  // Bytes that are not UTF-8 would become U+FFFD; addresses are checked before they run.
  stream << "{\"address\": " << JsonText(address) << ", \"links\": [";
  bool first = true;
  for (ServiceReport& report : observer.links()) {
    // A link may be tens of MiB: it is streamed out rather than copied into a dump. It comes
    // from Cp936ToUtf8, so it is valid UTF-8 and the strict writer serves.
    nlohmann::json link = Cp936ToUtf8(WithoutLineEnd(report.line));
    std::string().swap(report.line);
    stream << (first ? "" : ", ") << "{\"service\": " << report.service << ", \"link\": " << link
           << ", \"name\": " << JsonText(report.name) << "}";
    first = false;
  }
  stream << "], \"failures\": [";
  first = true;
  for (const Failure& failure : observer.failures()) {
    stream << (first ? "" : ", ") << "{\"service\": " << failure.service
           << ", \"reason\": " << JsonText(failure.reason)
           << ", \"name\": " << JsonText(failure.name) << "}";
    first = false;
  }
  stream << "]}\n";
  out.Flush();
}

// What one address's run wrote: to standard output (through `out`) and to standard error.
struct RunOutput {
  Output& out;
  std::ostream& err;
};

// One address's run, as one invocation does it (header line, run, JSON object, the no-link
// message). Safe to run on several threads at once, each with its own RunOutput; Start and
// Finish split a parallel run in two, so that one thread can keep several addresses in flight.
class AddressRun {
 public:
  // What one address's run needs from its header line to its last line.
  class Pending {
   public:
    Pending(const AddressRun& owner, const std::string& address, int index, bool header,
            RunOutput to)
        : address_(address),
          to_(to),
          observer_(owner.catalogue_, to.err, owner.options_.verbose, owner.progress_,
                    owner.options_.mode == OutputMode::Json),
          window_(address, owner.options_.mode, owner.environment_.stdoutIsTerminal, to.out,
                  [this] { observer_.EndRun(); }),
          run_(owner.run_) {
      const OutputMode mode = owner.options_.mode;
      if (owner.options_.verbose && header) to.err << "# " << Label(address) << "\n";
      if (mode == OutputMode::Raw && index > 0) to.out.Write("\r\n");
      if (mode == OutputMode::Text && header) to.out.Write("# " + EscapeControls(address) + "\n");
      run_.observer = &observer_;
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

   private:
    friend class AddressRun;
    std::string address_;
    RunOutput to_;
    CliObserver observer_;
    StreamWindow window_;
    RunOptions run_;
    std::optional<StartedRun> started_;
  };

  AddressRun(const Catalogue& catalogue, const CliOptions& options, const RunOptions& run,
             const CliEnvironment& environment, bool progress)
      : catalogue_(catalogue),
        options_(options),
        run_(run),
        environment_(environment),
        progress_(progress) {}

  // `index`: the address's place in the invocation (0 for the first); `header`: whether runs
  // are labelled. Returns whether the run gave a line.
  bool operator()(const std::string& address, int index, bool header, RunOutput to) const {
    Pending pending(*this, address, index, header, to);
    return End(pending, RunShortening(catalogue_, pending.window_, pending.run_));
  }

  // Writes the header and starts every request of a parallel run; returns at once.
  std::unique_ptr<Pending> Start(const std::string& address, int index, bool header,
                                 RunOutput to) const {
    auto pending = std::make_unique<Pending>(*this, address, index, header, to);
    pending->started_.emplace(catalogue_, pending->window_, pending->run_);
    return pending;
  }

  // Waits for a started run's lines; returns whether it gave one.
  bool Finish(Pending& pending) const { return End(pending, pending.started_->Finish()); }

 private:
  bool End(Pending& pending, int lines) const {
    pending.observer_.EndRun();
    Output& out = pending.to_.out;
    if (out.failed()) return true;
    if (options_.mode == OutputMode::Json) WriteJson(out, pending.address_, pending.observer_);
    if (lines > 0) return true;
    const std::string reasons = CountedReasons(pending.observer_.failures());
    pending.to_.err << kProgram << ": no link for '" << Label(pending.address_) << "'"
                    << (reasons.empty() ? "" : ": " + reasons) << "\n"
                    << std::flush;
    return false;
  }

  const Catalogue& catalogue_;
  const CliOptions& options_;
  const RunOptions& run_;
  const CliEnvironment& environment_;
  bool progress_;
};

// An address run by a job thread, its output held until the runs before it are written. A job
// that is never run holds only a message (a refused input line).
struct Job {
  std::string address;
  int index = 0;
  std::ostringstream outText;
  std::ostringstream errText;
  Output out{outText};
  bool gotLine = true;
  std::unique_ptr<AddressRun::Pending> pending;  // between a pipelined run's start and finish
  bool done = false;                             // guarded by JobThreads' lock
};

// The threads that run the jobs of --jobs N, started as they are first needed and kept for the
// whole invocation: each thread's exchanges keep their connections open for its next address.
// Each thread keeps up to `perThread` jobs started and finishes the oldest first: while it waits
// for that one's answers, the requests of the others it started move on too, on the same thread.
class JobThreads {
 public:
  struct Steps {
    std::function<void(Job&)> start;   // returns at once when perThread > 1
    std::function<void(Job&)> finish;  // waits for what start began
  };
  struct Layout {
    std::size_t threads;    // at most
    std::size_t perThread;  // jobs each keeps started
  };
  JobThreads(Layout layout, Steps steps)
      : most_(layout.threads), perThread_(layout.perThread), steps_(std::move(steps)) {}
  ~JobThreads() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  void Add(Job& job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
      if (threads_.size() < most_ && idle_ < queue_.size())
        threads_.emplace_back([this] { Serve(); });
    }
    work_.notify_one();
  }

  void WaitFor(const Job& job) {
    std::unique_lock lock(mutex_);
    awaited_ = &job;
    done_.wait(lock, [&job] { return job.done; });
    awaited_ = nullptr;
  }

 private:
  void Serve() {
    std::deque<Job*> started;  // this thread's, oldest first
    std::unique_lock lock(mutex_);
    for (;;) {
      while (started.size() < perThread_ && !queue_.empty()) {
        Job& job = *queue_.front();
        queue_.pop_front();
        lock.unlock();
        steps_.start(job);
        lock.lock();
        started.push_back(&job);
      }
      if (started.empty()) {
        ++idle_;
        work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        continue;
      }
      Job& job = *started.front();
      started.pop_front();
      lock.unlock();
      steps_.finish(job);
      lock.lock();
      job.done = true;
      if (&job == awaited_) done_.notify_one();  // the others are not waited for yet
    }
  }

  const std::size_t most_;
  const std::size_t perThread_;
  const Steps steps_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Job*> queue_;
  const Job* awaited_ = nullptr;  // the job WaitFor sleeps on
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The runs of one invocation, each written out as it goes. With --jobs N up to N addresses run
// at once (see Layout); their output is written whole and in input order, each address's as
// soon as it and every address before it are done.
class Session {
 public:
  Session(const Catalogue& catalogue, const Settings& settings, const CliOptions& options,
          bool headers, Output& out, std::ostream& err, const CliEnvironment& environment)
      : options_(options),
        headers_(headers),
        out_(out),
        err_(err),
        shorten_(catalogue, options, run_, environment,
                 environment.stderrIsTerminal && options.jobs == 1),
        threads_(Layout(options), JobSteps()) {
    if (options.timeoutSeconds) {
      const auto limit = std::chrono::milliseconds(
          std::max<long long>(1, std::llround(*options.timeoutSeconds * 1000.0)));
      run_.limits.connectTimeout = limit;
      run_.limits.stallTimeout = limit;
      run_.limits.waitLimit = limit;
    }
    run_.parallel = options.parallel;
    run_.extraCaPem = settings.tlsCaPem;
    run_.stopRequested = [this] { return stopped_.load(); };
  }
  ~Session() { Drain(0); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool stopped() const { return out_.failed(); }

  void Shorten(const std::string& address) {
    const int index = runs_++;
    if (options_.jobs == 1) {
      if (!shorten_(address, index, headers_, {out_, err_})) everyAddressGotLine_ = false;
      stopped_ = out_.failed();
      return;
    }
    DrainWhenFull();
    auto job = std::make_unique<Job>();
    job->address = address;
    job->index = index;
    threads_.Add(*job);
    inFlight_.push_back(std::move(job));
  }

  // An input line that cannot be an address: a message, and the invocation fails.
  void Refuse(const std::string& message) {
    auto job = std::make_unique<Job>();
    job->errText << kProgram << ": " << message << "\n";
    job->gotLine = false;
    job->done = true;
    inFlight_.push_back(std::move(job));
    DrainWhenFull();
  }

  int Finish() {
    Drain(0);
    if (out_.failed()) return IoError(err_, kWriteFailed, out_.errorNumber());
    return everyAddressGotLine_ ? 0 : 1;
  }

 private:
  // With --parallel the N addresses of --jobs N are shared out among one thread per core, each
  // keeping its share in flight: a thread drives many transfers where it waits, and the client
  // still gets every core when answers come faster than one thread can take them. Else N
  // threads run one address each.
  static JobThreads::Layout Layout(const CliOptions& options) {
    const auto jobs = static_cast<std::size_t>(options.jobs);
    if (!options.parallel) return {jobs, 1};
    const std::size_t threads =
        std::min<std::size_t>(jobs, std::max(1u, std::thread::hardware_concurrency()));
    return {threads, (jobs + threads - 1) / threads};
  }

  // With --parallel each thread keeps several jobs started and finishes the oldest first; else
  // each of N threads runs one job at a time from start to end.
  JobThreads::Steps JobSteps() {
    if (!options_.parallel) {
      return {[this](Job& job) {
                job.gotLine = shorten_(job.address, job.index, headers_, {job.out, job.errText});
              },
              [](Job&) {}};
    }
    return {
        [this](Job& job) {
          job.pending = shorten_.Start(job.address, job.index, headers_, {job.out, job.errText});
        },
        [this](Job& job) {
          job.gotLine = shorten_.Finish(*job.pending);
          job.pending.reset();
        }};
  }

  // The jobs read ahead of the oldest one not yet written out: once there are more than 2N - 1,
  // the oldest are written out until N - 1 are left. The threads find the next addresses waiting
  // as they finish one (a pipelined thread keeps N in flight), and this thread sleeps once for
  // every N addresses written, not once for each. Without jobs (--jobs 1) a refused line's
  // message is written at once.
  void DrainWhenFull() {
    const auto jobs = static_cast<std::size_t>(options_.jobs);
    if (inFlight_.size() > (jobs == 1 ? 0 : 2 * jobs - 1)) Drain(jobs - 1);
  }

  // Writes out the oldest jobs until at most `keep` are left, their lines flushed together (and
  // before a job's messages). It waits for the newest of them first: the ones before it are
  // mostly done by then.
  void Drain(std::size_t keep) {
    if (inFlight_.size() <= keep) return;
    threads_.WaitFor(*inFlight_[inFlight_.size() - keep - 1]);
    while (inFlight_.size() > keep) {
      Job& job = *inFlight_.front();
      threads_.WaitFor(job);
      const std::string_view messages = job.errText.view();
      out_.Put(job.outText.view());
      if (!messages.empty()) out_.Flush();
      if (!out_.failed()) {  // after a failed write, what the stopped runs said goes nowhere
        err_ << messages << std::flush;
        if (!job.gotLine) everyAddressGotLine_ = false;
      }
      inFlight_.pop_front();
    }
    out_.Flush();
    if (out_.failed()) stopped_ = true;  // the runs still going end at their next wait
  }

  const CliOptions& options_;
  bool headers_;
  Output& out_;
  std::ostream& err_;
  RunOptions run_;
  AddressRun shorten_;
  std::atomic<bool> stopped_{false};
  std::deque<std::unique_ptr<Job>> inFlight_;  // declared before threads_: outlives them
  JobThreads threads_;
  int runs_ = 0;
  bool everyAddressGotLine_ = true;
};

// Runs each address of standard input as soon as its line is read. Returns the exit status.
int ShortenStandardInput(std::istream& in, Session& session, std::ostream& err) {
  AddressReader reader(in, kMaxLineBytes);
  std::string line;
  for (;;) {
    const AddressReader::Status status = reader.Next(line);
    const std::string where = "line " + std::to_string(reader.lineNumber());
    if (status == AddressReader::Status::kEnd) break;
    if (status == AddressReader::Status::kError) {
      return IoError(err, "cannot read standard input", reader.errorNumber());
    }
    if (status == AddressReader::Status::kTooLong) {
      session.Refuse(where + " is longer than 1 MiB; skipped");
      continue;
    }
    if (line.find_first_not_of(" \t\f\v") == std::string::npos) continue;
    if (!IsValidUtf8(line)) {
      session.Refuse(where + " is not valid UTF-8; skipped");
      continue;
    }
    session.Shorten(line);
    if (session.stopped()) break;
  }
  return session.Finish();
}

// "3  example  POST  https://sho.rt.example/api?u={url}": one line per service a run asks.
std::string ServiceList(const Catalogue& catalogue) {
  std::string text;
  for (const ServiceEntry& entry : catalogue) {
    text += std::to_string(entry.number) + "  " + EscapeControls(entry.name) + "  " +
            (entry.method == HttpMethod::Post ? "POST" : "GET") + "  " +
            EscapeControls(entry.urlText) + "\n";
  }
  return text;
}

std::string Usage(const CLI::App& app) {
  std::ostringstream text;
  text << "Usage: " << kProgram
       << " [--config FILE] [--raw | --json] [--parallel] [--jobs N] [--timeout SECONDS]\n"
          "                   [--verbose] [ADDRESS ...]\n"
          "       "
       << kProgram
       << " [--config FILE] --list-services\n"
          "Asks URL-shortening services (the twelve built-in ones, unless the settings file\n"
          "says otherwise) to shorten each ADDRESS and prints the short links, one per line.\n"
          "Without ADDRESS, reads addresses from standard input, one a line.\n\n"
       << app.help("", CLI::AppFormatMode::Sub)
       << "\nExit status: 0 when every address got at least one link, 1 when one got none,\n"
          "2 for a usage or settings error, 3 when standard input could not be read or\n"
          "standard output could not be written.\n";
  return text.str();
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
  return kUsageStatus;
}

// Writes `text` to standard output; 0, or 3 with a message when the write failed.
int WriteAll(Output& out, std::ostream& err, const std::string& text) {
  out.Write(text);
  return out.failed() ? IoError(err, kWriteFailed, out.errorNumber()) : 0;
}

// FILE of --config as a path: the argument's bytes as they are on POSIX; on Windows, where the
// arguments reach RunCli as UTF-8, the UTF-16 name they spell (a plain std::string would be read
// in the ANSI code page). Empty when they spell none there: bytes that are not UTF-8 either fail
// to convert or, for an encoded lone surrogate, fail to convert back.
std::optional<std::filesystem::path> ConfigPath(const std::string& file) {
  const std::u8string name(file.begin(), file.end());
  try {
    std::filesystem::path path(name);
    if (path.u8string() == name) return path;
  } catch (const std::filesystem::filesystem_error&) {
  }
  return std::nullopt;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, const CliEnvironment& environment) {
  CliOptions cli;
  bool version = false, raw = false, json = false;
  double timeoutSeconds = 0;
  CLI::App app("", kProgram);
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_flag("--version", version, "show the version and exit");
  app.add_option("--config", cli.configFile,
                 "read the settings from FILE (default: $XDG_CONFIG_HOME/brevimo/brevimo.ini or "
                 "~/.config/brevimo/brevimo.ini, when present)")
      ->type_name("FILE");
  app.add_flag("--raw", raw,
               "print the output box's bytes exactly (code page 936, CR LF); an empty line "
               "(CR LF) between the runs of several addresses");
  app.add_flag("--json", json, "print one JSON object a line per address");
  app.add_flag("--parallel", cli.parallel,
               "ask the services at once (one request per host at a time)");
  app.add_option("-j,--jobs", cli.jobs,
                 "shorten up to N addresses at once; each address's lines are still written "
                 "together and in input order (default 1)")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxJobs));
  app.add_flag("--list-services", cli.listServices,
               "print the services a run asks, in order (position, name, method, URL), and exit");
  CLI::Option* timeoutOption =
      app.add_option("--timeout", timeoutSeconds,
                     "give up on a service after this long without progress (default 90)")
          ->type_name("SECONDS");
  app.add_flag("-v,--verbose", cli.verbose,
               "write each service's outcome or reason and HTTP status to standard error");
  CLI::Option* addressOption =
      app.add_option("address", cli.addresses, "the addresses to shorten")->type_name("ADDRESS");

  Output output(out);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return WriteAll(output, err, Usage(app));
  } catch (const CLI::ParseError& e) {
    return UsageError(err, e.what());
  }
  if (version) return WriteAll(output, err, std::string(kProgram) + " " + kVersion + "\n");
  if (raw && json) return UsageError(err, "--raw and --json cannot be used together");
  cli.mode = raw ? OutputMode::Raw : json ? OutputMode::Json : OutputMode::Text;
  if (timeoutOption->count() > 0) {
    if (!std::isfinite(timeoutSeconds) || timeoutSeconds <= 0 || timeoutSeconds > 86400) {
      return UsageError(err, "--timeout needs a number of seconds above 0 (at most 86400)");
    }
    cli.timeoutSeconds = timeoutSeconds;
  }
  for (std::size_t i = 0; i < cli.addresses.size(); ++i) {
    if (!IsValidUtf8(cli.addresses[i])) {
      return UsageError(err, "address " + std::to_string(i + 1) + " is not valid UTF-8");
    }
  }

  const std::optional<std::filesystem::path> configPath = ConfigPath(cli.configFile);
  if (!configPath) return UsageError(err, "--config FILE is not valid UTF-8");
  const SettingsLoad load =
      !cli.configFile.empty()
          ? LoadSettings(*configPath, true)
          : LoadSettings(environment.defaultSettingsPath.value_or(DefaultSettingsPath()), false);
  if (!load.error.empty()) {
    err << kProgram << ": " << load.error << "\n";
    return kUsageStatus;
  }
  const Catalogue catalogue = BuildCatalogue(load.settings);
  if (cli.listServices) return WriteAll(output, err, ServiceList(catalogue));

  // From standard input the number of addresses is not known ahead: every run gets its header.
  const bool fromInput = addressOption->count() == 0;
  Session session(catalogue, load.settings, cli, fromInput || cli.addresses.size() > 1, output, err,
                  environment);
  if (fromInput) return ShortenStandardInput(in, session, err);
  for (const std::string& address : cli.addresses) {
    session.Shorten(address);
    if (session.stopped()) break;
  }
  return session.Finish();
}

}  // namespace brevimo
