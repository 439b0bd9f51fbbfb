// TaskbarProgress: a run's progress on the window's taskbar button (ITaskbarList3, Windows 7 and
// later).
//
// The taskbar's interface is taken when the taskbar says the window's button exists (the
// registered message "TaskbarButtonCreated", sent again after Explorer restarts), and the
// progress shown so far goes onto it then. Before that, or where the taskbar offers no interface
// (Wine's may not), Show only keeps the count and nothing fails. Progress is the normal state with
// `done` of `total` filled; total 0 takes it away. GUI thread only; COM must be initialised on it
// for the taskbar's own interface.
#pragma once

#include <shobjidl.h>
#include <windows.h>

#include <functional>

namespace brevimo::winui {

class TaskbarProgress {
 public:
  // Makes the taskbar's interface: a new reference, or nullptr when there is none.
  using Factory = std::function<ITaskbarList3*()>;

  TaskbarProgress();  // the shell's taskbar (CLSID_TaskbarList)
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  // The registered message by which the taskbar says a window's button exists.
  static UINT ButtonCreatedMessage();

  // For tests: another taskbar.
  void SetFactory(Factory factory) { factory_ = std::move(factory); }
  // The button of `window` exists (again): takes the taskbar's interface anew and shows on it
  // the progress kept.
  void ButtonCreated(HWND window);
  // `done` of `total` on `window`'s button; total 0 takes the progress away.
  void Show(HWND window, int done, int total);
  // Lets the taskbar's interface go (the window is going).
  void Release();

 private:
  void Apply(HWND window);

  Factory factory_;
  ITaskbarList3* taskbar_ = nullptr;
  int done_ = 0;
  int total_ = 0;
};

}  // namespace brevimo::winui
