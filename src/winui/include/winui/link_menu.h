// The output box's context menu on Windows: the model's link items (window/link_actions.h), a
// separator, the history window's item (kHistoryMenuCaption), a separator, then the edit box's
// standard "copy" and "select all" under the system's own captions. Those come from the edit box's
// menu in user32's resources (Windows keeps it as menu 1, Wine as "EDITMENU"), found by the items'
// command ids (WM_COPY, EM_SETSEL); English captions serve where neither is there.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "window/link_actions.h"

namespace brevimo::winui {

// The command ids of the standard items: the messages that do what they say to the box.
inline constexpr UINT kCopySelectionCommand = WM_COPY;
inline constexpr UINT kSelectAllCommand = EM_SETSEL;
// The command id of "历史记录…", above the link items'.
inline constexpr UINT kHistoryCommand = 0x8180;

struct EditMenuCaptions {
  std::wstring copy;
  std::wstring selectAll;
};
// The system's captions, read once.
const EditMenuCaptions& SystemEditMenuCaptions();

// What the menu's enabled states depend on.
struct LinkMenuState {
  bool onLink = false;        // the line under the pointer (or the caret) holds a link
  bool anyLink = false;       // some line of the box does
  bool hasSelection = false;  // the box has text selected
  bool hasText = false;       // the box is not empty
};

// A new popup menu (the caller destroys it): items the state does not allow are grayed.
HMENU BuildLinkMenu(const LinkMenuState& state);
// The menu of a row of the history window (the caller destroys it): the link items that act on
// one link, grayed unless the row holds one (`onLink`).
HMENU BuildRowLinkMenu(bool onLink);
// The command id of a link item, and the item of a command id (none for the standard items).
UINT LinkMenuCommand(window::LinkAction action);
std::optional<window::LinkAction> LinkActionOfCommand(UINT command);

// The menu key on a subclassed control: Windows makes WM_CONTEXTMENU of its release, Wine leaves
// that to the window and sends none. Given each message of the control's subclass procedure
// first, Filter asks `target` for the menu (WM_CONTEXTMENU from `control`, lParam -1, as from
// the keyboard) on a release of the key that brought no menu of its own; it returns the
// message's result when it handled the message, none when the procedure goes on with it.
class MenuKeyFallback {
 public:
  std::optional<LRESULT> Filter(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                HWND target);

 private:
  bool menuShown_ = false;  // the key's press has opened the menu already
};

}  // namespace brevimo::winui
