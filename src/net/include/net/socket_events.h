// Lets a thread's own event loop drive the exchanges started on that thread (the libcurl
// backend; the WinHTTP backend runs each exchange on a worker thread and needs none of this).
//
// Without it, a thread's exchanges make progress while the thread waits in BlockingWaiter. A
// window's thread waits in its own event loop instead: it hands this seam a SocketEvents, which
// watches the sockets and the one timer the exchanges ask for and reports back through
// OnExchangeSocket and OnExchangeTimer, on the same thread. No polling: the loop sleeps until a
// socket is ready or the timer is due.
//
// - Watch(socket, want): from now on report `socket` when ready for what `want` holds (kRead,
//   kWrite or both); kNone stops watching it. A socket may be asked for again with another want.
// - SetTimer(ms): call OnExchangeTimer once, `ms` milliseconds from now (0: as soon as the loop
//   is free), replacing the timer set before; -1 cancels it.
// The calls come on the thread that installed the events, from inside DriveExchangesFrom,
// OnExchangeSocket, OnExchangeTimer and StartHttpRequest.
#pragma once

#include <cstdint>

namespace brevimo {

class SocketEvents {
 public:
  enum Want { kNone = 0, kRead = 1, kWrite = 2 };
  virtual ~SocketEvents() = default;
  virtual void Watch(std::intptr_t socket, int want) = 0;
  virtual void SetTimer(long milliseconds) = 0;
};

// Makes this thread's event loop drive its exchanges through `events`, which must outlive every
// exchange of the thread (in practice: the thread); nullptr goes back to BlockingWaiter alone.
// BlockingWaiter still works on such a thread.
void DriveExchangesFrom(SocketEvents* events);
// `ready`: kRead, kWrite or both.
void OnExchangeSocket(std::intptr_t socket, int ready);
void OnExchangeTimer();

}  // namespace brevimo
