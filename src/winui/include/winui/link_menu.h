// The output box's context menu on Windows: the model's link items (window/link_actions.h), a
// separator, then the edit box's standard "copy" and "select all" under the system's own
// captions. Those come from the edit box's menu in user32's resources (Windows keeps it as menu
// 1, Wine as "EDITMENU"), found by the items' command ids (WM_COPY, EM_SETSEL); English captions
// serve where neither is there.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "window/link_actions.h"

namespace brevimo::winui {

// The command ids of the standard items: the messages that do what they say to the box.
inline constexpr UINT kCopySelectionCommand = WM_COPY;
inline constexpr UINT kSelectAllCommand = EM_SETSEL;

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
// The command id of a link item, and the item of a command id (none for the standard items).
UINT LinkMenuCommand(window::LinkAction action);
std::optional<window::LinkAction> LinkActionOfCommand(UINT command);

}  // namespace brevimo::winui
