// The WinHTTP driver's one exchange, run to its end on the calling worker thread
// (worker_threads.cpp); it writes nothing outside the returned value.
#pragma once

#include "exchange.h"

namespace brevimo {

HttpResult PerformOnWorker(PendingExchange& exchange, RequestPlan plan);

}  // namespace brevimo
