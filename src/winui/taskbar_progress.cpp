/*
 * Shows progress on a window's taskbar button. Show stores the numbers and Apply passes them to
 * the taskbar object, which exists only after ButtonCreated; progress set earlier is therefore
 * kept and applied then.
 */
#include "winui/taskbar_progress.h"

#include <utility>

namespace brevimo::winui {

TaskbarProgress::TaskbarProgress()
    : factory_([]() -> ITaskbarList3* {
        ITaskbarList3* taskbar = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar)))) {
          return nullptr;
        }
        if (FAILED(taskbar->HrInit())) {
          taskbar->Release();
          return nullptr;
        }
        return taskbar;
      }) {}

TaskbarProgress::~TaskbarProgress() { Release(); }

UINT TaskbarProgress::ButtonCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

// To be called when the window receives ButtonCreatedMessage, which can come again when the
// taskbar is recreated, so the old object is released first.
void TaskbarProgress::ButtonCreated(HWND window) {
  Release();
  if (factory_) taskbar_ = factory_();
  if (done_ != 0 || total_ != 0) Apply(window);
}

void TaskbarProgress::Show(HWND window, int done, int total) {
  // A total of zero or less clears both numbers, which Apply turns into no progress.
  done_ = total > 0 ? done : 0;
  total_ = total > 0 ? total : 0;
  Apply(window);
}

void TaskbarProgress::Release() {
  // The member is null before the COM release, so a repeated call does nothing.
  if (taskbar_ != nullptr) std::exchange(taskbar_, nullptr)->Release();
}

void TaskbarProgress::Apply(HWND window) {
  if (taskbar_ == nullptr || window == nullptr) return;
  if (total_ == 0) {
    taskbar_->SetProgressState(window, TBPF_NOPROGRESS);
    return;
  }
  taskbar_->SetProgressState(window, TBPF_NORMAL);
  taskbar_->SetProgressValue(window, static_cast<ULONGLONG>(done_), static_cast<ULONGLONG>(total_));
}

}  // namespace brevimo::winui
