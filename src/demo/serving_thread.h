// How a serving thread of the demo services asks to be scheduled. Each platform's part is in its
// own folder.
//
// A serving thread is woken by a request and answers it in a moment. On a machine with few cores
// the client that sent the request is usually still busy (a batch keeps dozens of requests in
// flight), so the woken thread should wait for a free core rather than take the client's: the
// answers then go out in bursts, and neither side is switched out for every request. The share
// of the processor stays the same.
#pragma once

#include <thread>

namespace brevimo {

// Asks that `thread`, once woken, never preempt the thread running on its core. Linux: the
// SCHED_BATCH policy. Elsewhere: nothing. A refusal changes nothing and is not an error.
void YieldToRunningThreadsOnWakeUp(std::thread& thread);

}  // namespace brevimo
