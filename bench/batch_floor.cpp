// The floor of a batch: the requests brevimo-cli makes for COUNT addresses (example.com/batch/0,
// example.com/batch/1, ..., as bench/cli_batch_speed.sh feeds the program), made by one bare
// libcurl multi handle instead. Connections are kept alive and reused, at most --per-host of them
// to one server (Brevimo's own limit per host), with a fixed number of transfers in flight on
// reused easy handles; an answer's body is collected and nothing more is done with it.
//
// Each request is the one the shortening run sends: the service catalogue built from the settings
// file, RequestInput for the address, then PlanRequest (URL, method, header lines, body), with
// "Expect:" added as the libcurl driver does. An address's twelve requests are planned when its
// first one is due, so memory stays flat; the time spent planning is shown apart. Redirects are
// followed as the driver follows them (libcurl, at most HttpLimits::maxRedirects hops).
//
//   brevimo_batch_floor --config demo.ini [--count 10000] [--in-flight 96] [--per-host 4]
//
// Prints the requests done, the failures (a libcurl error, a status outside 2xx or an empty
// answer), the connections opened, the redirects followed, wall seconds and requests per second.
// Exit status: 0 when every request got an answer, 1 when one failed, 2 for a usage or settings
// error.
#include <curl/curl.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "net/request_plan.h"
#include "settings/settings.h"
#include "shortening/catalogue.h"
#include "shortening/shortening_run.h"

namespace {

using namespace brevimo;
using Clock = std::chrono::steady_clock;

struct FloorOptions {
  std::string config;
  long count = 10000;
  int inFlight = 96;
  int perHost = 4;
};

struct Tally {
  long done = 0;
  long failures = 0;
  long connections = 0;
  long redirects = 0;
  Clock::duration planning{};
};

// Counts a failure and says why, for the first few.
void NoteFailure(Tally& tally, long address, int service, const std::string& why) {
  if (++tally.failures <= 10)
    std::cerr << "address " << address << ", service " << service << ": " << why << "\n";
}

// The requests in the order the batch makes them: address by address, each address's services
// in catalogue order.
class RequestSource {
 public:
  RequestSource(const Catalogue& catalogue, long count, Tally& tally)
      : catalogue_(catalogue), count_(count), tally_(tally) {}

  // The next request's plan, with its address and service for messages; false when all are out.
  bool Next(RequestPlan& plan, long& address, int& service) {
    for (;;) {
      if (next_ == planned_.size()) {
        if (address_ == count_) return false;
        PlanAddress();
      }
      Planned& p = planned_[next_++];
      address = address_ - 1;
      service = p.service;
      if (p.error.empty()) {
        plan = std::move(p.plan);
        return true;
      }
      ++tally_.done;
      NoteFailure(tally_, address, service, p.error);
    }
  }

 private:
  struct Planned {
    int service = 0;
    RequestPlan plan;
    std::string error;  // empty when the request can be sent
  };

  void PlanAddress() {
    const Clock::time_point start = Clock::now();
    const std::string address = "example.com/batch/" + std::to_string(address_++);
    planned_.resize(catalogue_.size());
    for (std::size_t i = 0; i < catalogue_.size(); ++i) {
      Planned& p = planned_[i];
      p.service = catalogue_[i].number;
      auto plan = PlanRequest(RequestInput(catalogue_[i], address).value());
      if (plan) {
        p.plan = std::move(*plan);
        p.error.clear();
      } else {
        p.error = plan.error().message;
      }
    }
    next_ = 0;
    tally_.planning += Clock::now() - start;
  }

  const Catalogue& catalogue_;
  long count_;
  Tally& tally_;
  long address_ = 0;
  std::vector<Planned> planned_;
  std::size_t next_ = 0;
};

size_t CollectBody(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

// One easy handle, reused for transfer after transfer; the plan it holds keeps the URL, header
// lines and body alive while libcurl sends them.
struct Slot {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  RequestPlan plan;
  std::string answer;
  long address = 0;
  int service = 0;
};

// The options every transfer of a handle shares.
void SetUpHandle(Slot& slot) {
  CURL* h = slot.easy;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(HttpLimits{}.maxRedirects));
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &slot.answer);
}

// Points the handle at the slot's plan and hands it to the multi handle.
void Start(CURLM* multi, Slot& slot) {
  CURL* h = slot.easy;
  curl_slist_free_all(slot.headers);
  slot.headers = nullptr;
  for (const std::string& line : slot.plan.headers)
    slot.headers = curl_slist_append(slot.headers, line.c_str());
  slot.headers = curl_slist_append(slot.headers, "Expect:");
  slot.answer.clear();
  curl_easy_setopt(h, CURLOPT_URL, slot.plan.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, slot.headers);
  if (slot.plan.SendsBody()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(slot.plan.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, slot.plan.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_multi_add_handle(multi, h);
}

// Counts a finished transfer and, when it failed, why.
void Finish(const Slot& slot, CURLcode code, Tally& tally) {
  long status = 0, connects = 0, redirects = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(slot.easy, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(slot.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  ++tally.done;
  tally.connections += connects;
  tally.redirects += redirects;
  if (code != CURLE_OK) {
    NoteFailure(tally, slot.address, slot.service, curl_easy_strerror(code));
  } else if (status < 200 || status > 299 || slot.answer.empty()) {
    NoteFailure(tally, slot.address, slot.service,
                "HTTP " + std::to_string(status) + (slot.answer.empty() ? ", empty answer" : ""));
  }
}

// Runs every request of the batch with `inFlight` transfers at a time.
void RunBatch(CURLM* multi, RequestSource& source, int inFlight, Tally& tally) {
  std::vector<Slot> slots(static_cast<std::size_t>(inFlight));
  int running = 0;
  for (Slot& slot : slots) {
    slot.easy = curl_easy_init();
    SetUpHandle(slot);
    curl_easy_setopt(slot.easy, CURLOPT_PRIVATE, &slot);
    if (source.Next(slot.plan, slot.address, slot.service)) {
      Start(multi, slot);
      ++running;
    }
  }
  while (running > 0) {
    int active = 0;
    curl_multi_perform(multi, &active);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, slot->easy);
      --running;
      Finish(*slot, code, tally);
      if (source.Next(slot->plan, slot->address, slot->service)) {
        Start(multi, *slot);
        ++running;
      }
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (Slot& slot : slots) {
    curl_easy_cleanup(slot.easy);
    curl_slist_free_all(slot.headers);
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(const FloorOptions& options, std::size_t services, const Tally& tally,
            Clock::duration wall) {
  const double seconds = Seconds(wall);
  std::printf("%ld addresses x %zu services, %d in flight, at most %d connections per server\n",
              options.count, services, options.inFlight, options.perHost);
  std::printf("requests: %ld\n", tally.done);
  std::printf("failures: %ld\n", tally.failures);
  std::printf("connections opened: %ld\n", tally.connections);
  std::printf("redirects followed: %ld\n", tally.redirects);
  std::printf("wall seconds: %.3f (planning the requests: %.3f)\n", seconds,
              Seconds(tally.planning));
  std::printf("requests/s: %.0f\n", seconds > 0 ? static_cast<double>(tally.done) / seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  FloorOptions options;
  CLI::App app{"The bare libcurl floor of a brevimo-cli batch against the same services"};
  app.add_option("--config", options.config, "settings file naming the services")->required();
  app.add_option("--count", options.count, "addresses (default 10000)")
      ->check(CLI::Range(1L, 100000000L));
  app.add_option("--in-flight", options.inFlight, "transfers at once (default 96)")
      ->check(CLI::Range(1, 10000));
  app.add_option("--per-host", options.perHost, "connections per server (default 4)")
      ->check(CLI::Range(1, 1000));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  const SettingsLoad load = LoadSettings(options.config, true);
  if (!load) {
    std::cerr << "brevimo_batch_floor: " << load.error() << "\n";
    return 2;
  }
  const Catalogue catalogue = BuildCatalogue(*load);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options.perHost));
  Tally tally;
  RequestSource source(catalogue, options.count, tally);
  const Clock::time_point start = Clock::now();
  RunBatch(multi, source, options.inFlight, tally);
  const Clock::duration wall = Clock::now() - start;
  curl_multi_cleanup(multi);
  curl_global_cleanup();

  Report(options, catalogue.size(), tally, wall);
  return tally.failures == 0 ? 0 : 1;
}
