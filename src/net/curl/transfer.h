// One exchange as a libcurl transfer: the easy handle set up from the exchange's plan, and what
// its callbacks write. http_request_curl.cpp makes it and reads its result; transfer_loop.cpp
// drives it in the multi handle of the thread that started it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer_steps.h"
#include "exchange.h"
#include "net/request_plan.h"

namespace brevimo {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Header lines as libcurl reads them (CURLOPT_HTTPHEADER only reads the list it is given): list
// nodes in one buffer of this object, pointing at texts that outlive it (the plan's lines), so
// that a request's lines cost one allocation rather than two for each line.
class HeaderList {
 public:
  HeaderList() = default;
  explicit HeaderList(std::size_t expected) { nodes_.reserve(expected); }
  void Add(const char* line) { nodes_.push_back(curl_slist{const_cast<char*>(line), nullptr}); }
  // The list, linked as it now stands.
  curl_slist* get();

 private:
  std::vector<curl_slist> nodes_;
};

// The easy handle of an ended transfer, kept for the next one: making one costs more than the
// rest of a loopback exchange's client-side set-up. It stays attached to the shared cookie store
// when its transfer used it, since most next transfers do too.
struct SpareHandle {
  EasyHandle easy;
  bool cookies = false;  // attached to the cookie store
};

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  // Sets the transfer up, on `spare` when it holds a handle; `failure` says why when the result
  // is null (out of memory).
  static std::unique_ptr<Transfer> Make(std::shared_ptr<PendingExchange> exchange, RequestPlan plan,
                                        SpareHandle spare, HttpResult& failure);
  // Takes the easy handle out of an ended transfer for the next one, which sets every option of
  // its own (see SetOptions), so none is left over.
  SpareHandle Recycle();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_.get(); }
  PendingExchange& exchange() const { return *exchange_; }
  const std::shared_ptr<PendingExchange>& shared() const { return exchange_; }
  const std::string& server() const { return server_; }

  // When the transfer counts as stalled: no byte sent or received for the stall time once
  // connected; Clock::time_point::max() before the connection stands. Progress is taken note of
  // by Stalled, which the loop calls after every round.
  Clock::time_point StallDeadline() const;
  // Notes the progress since the last call as made at `now`; true (and remembered, for the
  // result) once the stall deadline has passed.
  bool Stalled(Clock::time_point now);

  // The exchange's result, once libcurl ended the transfer with `code`.
  HttpResult Result(CURLcode code);

  // For the callbacks, which get the transfer as their user pointer.
  void Progress() { moved_ = true; }  // read the clock once per round, not per callback
  void OnConnected() {
    connected_ = true;
    Progress();
  }
  bool cancelled() const { return exchange_->cancelled.load(std::memory_order_relaxed); }

  std::string body;
  AnswerHead head;  // of the current (in the end: final) answer
  curl_off_t lastDown = -1, lastUp = -1;
  std::atomic<bool> turnGranted{false};  // set by the server's turns while the transfer waits
  // Why the transfer was ended from our side, when it was.
  bool bodyCapped = false;
  std::optional<HttpError> headerCapped;  // the header block passed a cap (HeaderCapError)
  AnswerShare share;                      // what `body` drew from the process's answer budget
  bool overBudget = false;                // the budget refused the body's next bytes
  std::optional<AddressRefusal> refusedRedirect;

 private:
  explicit Transfer(std::shared_ptr<PendingExchange> exchange, RequestPlan plan);
  HttpError ErrorOf(CURLcode code, bool redirecting) const;

  std::shared_ptr<PendingExchange> exchange_;
  RequestPlan plan_;  // the body is sent from here, uncopied
  std::string server_;
  HeaderList headers_;
  std::shared_ptr<const std::string> caBlob_;
  bool cookies_ = false;  // easy_ is attached to the cookie store
  bool connected_ = false;
  bool stalled_ = false;
  bool moved_ = false;
  Clock::time_point lastProgress_ = Clock::now();
  EasyHandle easy_;  // last: cleaned up first, before what its options point to
};

}  // namespace brevimo
