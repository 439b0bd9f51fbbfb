#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/cli_text.h"
#include "shortening/input_encoding.h"
#include "shortening/shortening_run.h"
#include "text/utf8.h"

namespace brevimo::cli {
namespace {

constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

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
                    owner.options_.mode == OutputMode::Json || owner.history_ != nullptr,
                    {owner.qrFolder_, index + 1}),
          window_(address, owner.options_.mode, owner.environment_.stdoutIsTerminal,
                  owner.options_.qr, to.out, [this] { observer_.EndRun(); }),
          run_(owner.run_) {
      const OutputMode mode = owner.options_.mode;
      if (owner.options_.verbose && header) to.err << "# " << Label(address) << "\n";
      if (mode == OutputMode::Raw && index > 0) to.out.Write("\r\n");
      if (mode == OutputMode::Text && header)
        to.out.Write("# " + utf8::EscapeControls(address) + "\n");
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
             const CliEnvironment& environment, bool progress, QrFolder* qrFolder,
             RunHistory* history)
      : catalogue_(catalogue),
        options_(options),
        run_(run),
        environment_(environment),
        progress_(progress),
        qrFolder_(qrFolder),
        history_(history) {}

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
    if (out.failed() || (qrFolder_ != nullptr && qrFolder_->failed())) return true;
    const bool json = options_.mode == OutputMode::Json;
    if (history_ != nullptr) {
      // The history keeps the object --json prints: made once, for both.
      std::ostringstream object;
      WriteJson(object, pending.address_, pending.observer_);
      const std::string text = std::move(object).str();
      if (json) out.Write(text + "\n");
      history_->Record(text, pending.to_.err);
    } else if (json) {
      WriteJson(out.stream(), pending.address_, pending.observer_);
      out.Write("\n");
    }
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
  QrFolder* qrFolder_;
  RunHistory* history_;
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
          bool headers, Output& out, std::ostream& err, const CliEnvironment& environment,
          QrFolder* qrFolder, RunHistory* history)
      : options_(options),
        headers_(headers),
        out_(out),
        err_(err),
        qrFolder_(qrFolder),
        shorten_(catalogue, options, run_, environment,
                 environment.stderrIsTerminal && options.jobs == 1, qrFolder, history),
        threads_(Layout(options), JobSteps()) {
    run_ = RunOptionsFor(settings, options);
    // The invocation's own pacing and pauses: the process's, for a program that runs one
    // invocation, and a fresh start for each invocation of a caller that runs several.
    run_.limiter = &limiter_;
    run_.stopRequested = [this] { return stopped_.load() || QrFailed(); };
  }
  ~Session() { Drain(0); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool stopped() const { return out_.failed() || QrFailed(); }

  void Shorten(const std::string& address) {
    const int index = runs_++;
    if (options_.jobs == 1) {
      if (!shorten_(address, index, headers_, {out_, err_})) everyAddressGotLine_ = false;
      stopped_ = stopped();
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
    if (QrFailed()) {
      const QrFileError failure = *qrFolder_->failure();
      return IoError(err_, ("cannot write " + Label(failure.message)).c_str(), failure.errorNumber);
    }
    return everyAddressGotLine_ ? 0 : 1;
  }

 private:
  bool QrFailed() const { return qrFolder_ != nullptr && qrFolder_->failed(); }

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
    if (stopped()) stopped_ = true;  // the runs still going end at their next wait
  }

  const CliOptions& options_;
  bool headers_;
  Output& out_;
  std::ostream& err_;
  QrFolder* qrFolder_;
  ServiceLimiter limiter_;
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
    if (!utf8::IsValid(line)) {
      session.Refuse(where + " is not valid UTF-8; skipped");
      continue;
    }
    if (TrimInput(line).empty()) continue;  // ideographic spaces only: a blank line too
    session.Shorten(line);
    if (session.stopped()) break;
  }
  return session.Finish();
}

}  // namespace

RunOptions RunOptionsFor(const Settings& settings, const CliOptions& options) {
  RunOptions run;
  if (options.timeoutSeconds) {
    const auto limit = std::chrono::milliseconds(
        std::max<long long>(1, std::llround(*options.timeoutSeconds * 1000.0)));
    run.limits.connectTimeout = limit;
    run.limits.stallTimeout = limit;
    run.limits.waitLimit = limit;
  }
  run.parallel = options.parallel;
  run.checkLinks = settings.checkLinks && !options.noCheck;
  run.extraCaPem = settings.tlsCaPem;
  run.proxy = settings.proxy;
  return run;
}

int ShortenAddresses(const Catalogue& catalogue, const Settings& settings,
                     const CliOptions& options, Output& out, std::istream& in, std::ostream& err,
                     const CliEnvironment& environment, QrFolder* qrFolder, RunHistory* history) {
  // From standard input the number of addresses is not known ahead: every run gets its header.
  Session session(catalogue, settings, options, options.fromInput || options.addresses.size() > 1,
                  out, err, environment, qrFolder, history);
  if (options.fromInput) return ShortenStandardInput(in, session, err);
  for (const std::string& address : options.addresses) {
    session.Shorten(address);
    if (session.stopped()) break;
  }
  return session.Finish();
}

}  // namespace brevimo::cli
