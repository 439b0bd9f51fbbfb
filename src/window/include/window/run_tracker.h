// RunTracker: the bookkeeping of the runs one window performs.
//
// A click during a run's wait starts a newer run on the same thread; the older run stops as soon
// as its wait returns, so the output box holds the newer run's lines only. Closing the window
// stops every run. A run whose result stands (the newest, with the window still open) and that
// gave no line is the one that shows the no-link message.
#pragma once

#include <cstdint>

namespace brevimo::window {

class RunTracker {
 public:
  using Ticket = std::uint64_t;

  // A new run begins; every run begun before it is superseded.
  Ticket Begin() {
    ++runsInProgress_;
    return ++newest_;
  }
  // Whether the run must stop now: it was superseded or the window closed.
  bool StopRequested(Ticket ticket) const { return closed_ || ticket != newest_; }
  // The run has returned after appending `lines` lines; true when it should say that no service
  // gave a link (it is the newest run, the window is open and there was no line).
  bool End(Ticket ticket, int lines) {
    --runsInProgress_;
    return lines == 0 && !StopRequested(ticket);
  }
  void Close() { closed_ = true; }

  bool IsClosed() const { return closed_; }
  int RunsInProgress() const { return runsInProgress_; }
  // A busy cursor is shown while a run is in progress in an open window.
  bool Busy() const { return runsInProgress_ > 0 && !closed_; }

 private:
  Ticket newest_ = 0;
  int runsInProgress_ = 0;
  bool closed_ = false;
};

}  // namespace brevimo::window
