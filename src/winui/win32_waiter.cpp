#include "winui/win32_waiter.h"

#include <memory>

namespace brevimo::winui {

bool DispatchQueuedMessages(const MessageFilter& filter, const std::function<bool()>& stop) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (!filter || !filter(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (stop && stop()) break;
  }
  return true;
}

void Win32Waiter::DispatchUntil(Completion& completion,
                                std::optional<std::chrono::milliseconds> limit) {
  // A manual-reset event stays set, so a wake that comes while a nested wait runs is not lost.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    completion.WaitFor(limit.value_or(std::chrono::hours(24)));
    return;
  }
  // Once RemoveWake has returned the wake neither runs nor will run, so the handle may close.
  const Completion::WakeId wakeId = completion.AddWake([event] { SetEvent(event); });
  WaitOnEvent(event, completion, limit);
  completion.RemoveWake(wakeId);
  CloseHandle(event);
}

bool Win32Waiter::WaitOnEvent(HANDLE event, Completion& completion,
                              std::optional<std::chrono::milliseconds> limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  const auto stop = [this, &completion] { return IsAbandoned() || completion.IsSignalled(); };
  while (!IsAbandoned()) {
    DWORD timeout = INFINITE;
    if (limit) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
    }
    // MWMO_INPUTAVAILABLE: messages already queued but not yet seen also wake the wait.
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(1, &event, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) return true;
    if (woken == WAIT_OBJECT_0 + 1) {
      if (!DispatchQueuedMessages(filter_, stop)) Abandon();  // the program is ending
      if (completion.IsSignalled()) return true;
      continue;
    }
    if (woken == WAIT_TIMEOUT) continue;  // the deadline is checked above
    return completion.WaitFor(
        limit ? std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())
              : std::chrono::hours(24));  // WAIT_FAILED: sleep instead
  }
  return false;
}

}  // namespace brevimo::winui
