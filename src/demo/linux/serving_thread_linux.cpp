#include <pthread.h>
#include <sched.h>

#include "../serving_thread.h"

namespace brevimo {

void YieldToRunningThreadsOnWakeUp(std::thread& thread) {
  const sched_param priority{};  // SCHED_BATCH takes priority 0, without privileges
  pthread_setschedparam(thread.native_handle(), SCHED_BATCH, &priority);
}

}  // namespace brevimo
