#include "../serving_thread.h"

namespace brevimo {

// Windows has no scheduling class that only gives up wake-up preemption: its background mode
// lowers the thread's I/O priority as well, so the thread is left as it is.
void YieldToRunningThreadsOnWakeUp(std::thread&) {}

}  // namespace brevimo
