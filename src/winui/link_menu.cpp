#include "winui/link_menu.h"

#include <commctrl.h>

#include "window/history_window.h"
#include "winui/wide_text.h"

namespace brevimo::winui {
namespace {

// Above every id the standard items use (messages below WM_USER).
constexpr UINT kFirstLinkCommand = 0x8100;

// The caption of the item `command` in the edit box's menu of user32, if it is there.
std::optional<std::wstring> EditMenuCaption(HMENU editMenu, UINT command) {
  if (editMenu == nullptr) return std::nullopt;
  wchar_t caption[128] = {};
  const int length = GetMenuStringW(editMenu, command, caption, 128, MF_BYCOMMAND);
  if (length <= 0) return std::nullopt;
  return std::wstring(caption, static_cast<std::size_t>(length));
}

EditMenuCaptions ReadSystemCaptions() {
  EditMenuCaptions captions{L"&Copy", L"Select &All"};
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return captions;
  HMENU resource = LoadMenuW(user32, MAKEINTRESOURCEW(1));
  if (resource == nullptr) resource = LoadMenuW(user32, L"EDITMENU");
  if (resource == nullptr) return captions;
  const HMENU items = GetSubMenu(resource, 0);
  if (auto copy = EditMenuCaption(items, kCopySelectionCommand)) captions.copy = std::move(*copy);
  if (auto all = EditMenuCaption(items, kSelectAllCommand)) captions.selectAll = std::move(*all);
  DestroyMenu(resource);
  return captions;
}

}  // namespace

const EditMenuCaptions& SystemEditMenuCaptions() {
  static const EditMenuCaptions captions = ReadSystemCaptions();
  return captions;
}

UINT LinkMenuCommand(window::LinkAction action) {
  return kFirstLinkCommand + static_cast<UINT>(action);
}

std::optional<window::LinkAction> LinkActionOfCommand(UINT command) {
  for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
    if (LinkMenuCommand(item.action) == command) return item.action;
  }
  return std::nullopt;
}

HMENU BuildLinkMenu(const LinkMenuState& state) {
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  const auto grayedUnless = [](bool enabled) { return enabled ? MF_ENABLED : MF_GRAYED; };
  for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
    const bool enabled = window::LinkItemEnabled(item, state.onLink, state.anyLink);
    AppendMenuW(menu, MF_STRING | grayedUnless(enabled), LinkMenuCommand(item.action),
                Utf8ToWide(item.caption).c_str());
  }
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kHistoryCommand, Utf8ToWide(window::kHistoryMenuCaption).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  const EditMenuCaptions& captions = SystemEditMenuCaptions();
  AppendMenuW(menu, MF_STRING | grayedUnless(state.hasSelection), kCopySelectionCommand,
              captions.copy.c_str());
  AppendMenuW(menu, MF_STRING | grayedUnless(state.hasText), kSelectAllCommand,
              captions.selectAll.c_str());
  return menu;
}

HMENU BuildRowLinkMenu(bool onLink) {
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
    if (!item.needsLink) continue;
    AppendMenuW(menu, MF_STRING | (onLink ? MF_ENABLED : MF_GRAYED), LinkMenuCommand(item.action),
                Utf8ToWide(item.caption).c_str());
  }
  return menu;
}

std::optional<LRESULT> MenuKeyFallback::Filter(HWND control, UINT message, WPARAM wParam,
                                               LPARAM lParam, HWND target) {
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_APPS) menuShown_ = false;
      break;
    case WM_KEYUP:
      if (wParam == VK_APPS) {
        const LRESULT result = DefSubclassProc(control, message, wParam, lParam);
        if (!menuShown_) {
          SendMessageW(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control), -1);
        }
        return result;
      }
      break;
    case WM_CONTEXTMENU:
      menuShown_ = true;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace brevimo::winui
