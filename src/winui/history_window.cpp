/*
 * Shows the link history in a window of its own: a search box, a list, a count line and three
 * buttons. User actions go from HandleMessage to the presenter, which holds the rows; RowsChanged
 * then brings the list and the count line up to date. The list is virtual: it stores no text and
 * asks HandleNotify for each cell it draws. hwnd_ tells whether the window exists: WindowProc sets
 * it on WM_NCCREATE, WM_NCDESTROY clears it, and Show can then create the window afresh.
 */
#include "winui/history_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <utility>

#include "window/link_actions.h"
#include "winui/link_menu.h"
#include "winui/owned_window.h"
#include "winui/save_dialog.h"
#include "winui/wide_text.h"

namespace brevimo::winui {
namespace {

constexpr wchar_t kHistoryWindowClass[] = L"BrevimoHistoryWindow";
constexpr DWORD kHistoryWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// The list's subclass.
constexpr UINT_PTR kListSubclass = 1;

// The layout at 96 dpi: the client area the window opens with and the least it shrinks to,
// margins around everything, the search box above the list, the count line and the buttons in
// a row below it.
constexpr int kClientWidth = 780;
constexpr int kClientHeight = 460;
constexpr int kMinClientWidth = 480;
constexpr int kMinClientHeight = 240;
constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kSearchHeight = 23;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 8;

struct Button {
  int id;
  std::string_view caption;
  int width;  // at 96 dpi
};
// In order from left to right, which is also the order in which Tab reaches them.
constexpr std::array<Button, 3> kButtons = {{{kHistoryExportId, window::kExportCsvCaption, 96},
                                             {kHistoryClearId, window::kClearHistoryCaption, 104},
                                             {kHistoryCloseId, window::kCloseCaption, 84}}};

// The columns' widths at 96 dpi, in the order of window::HistoryColumn; the time's is measured
// on kTimeSample in the list's font instead.
constexpr std::array<int, window::kHistoryColumnCount> kColumnWidths = {0, 250, 64, 220, 56};
constexpr wchar_t kTimeSample[] = L"2026-12-18 19:02:03";

// For a child window, the menu parameter of CreateWindowExW carries the control's id.
HMENU ChildId(int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); }

}  // namespace

// The presenter and the callbacks below hold this object's address, so it has to stay where it was
// constructed.
HistoryWindow::HistoryWindow(window::MainPresenter& main)
    : presenter_(*this, main, "\r\n"), askCsvFile_(&AskSaveCsvFile) {
  showMessage_ = [this](const std::wstring& text, bool warning) {
    MessageBoxW(hwnd_, text.c_str(), Utf8ToWide(window::kHistoryTitle).c_str(),
                MB_OK | (warning ? MB_ICONWARNING : MB_ICONINFORMATION));
  };
  // The second button is the default, so pressing Enter at once answers No.
  askYesNo_ = [this](const std::wstring& question) {
    return MessageBoxW(hwnd_, question.c_str(), Utf8ToWide(window::kHistoryTitle).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
  };
  // TPM_RETURNCMD makes the call return the chosen command, or 0 when the menu is dismissed,
  // instead of sending WM_COMMAND.
  trackMenu_ = [this](HMENU menu, POINT at) {
    return static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, at.x,
        at.y, hwnd_, nullptr));
  };
}

// Destroying the window here lets WM_NCDESTROY reach the presenter while the members are still
// alive.
HistoryWindow::~HistoryWindow() { Close(); }

bool HistoryWindow::Show(HWND owner) {
  if (hwnd_ == nullptr) {
    if (!Create(owner)) return false;
    // Create makes the window with no size, because its dpi is known only once it exists; the real
    // frame is worked out here.
    const SIZE frame = FrameSize(ScaleToDpi(kClientWidth, dpi_), ScaleToDpi(kClientHeight, dpi_),
                                 kHistoryWindowStyle, dpi_);
    const POINT at = CentredOver(owner, frame);
    SetWindowPos(hwnd_, nullptr, at.x, at.y, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetFocus(Item(kHistorySearchId));
  } else {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    ShowWindow(hwnd_, SW_SHOW);
  }
  SetForegroundWindow(hwnd_);
  // Reloads on every call, so showing a window that is already open also refreshes its rows.
  presenter_.Reload();
  return true;
}

void HistoryWindow::Close() {
  // WM_NCDESTROY clears hwnd_ during this call, so a second Close does nothing.
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

bool HistoryWindow::Create(HWND owner) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
  if (!RegisterOwnedWindowClass(instance, kHistoryWindowClass, &HistoryWindow::WindowProc))
    return false;
  CreateWindowExW(0, kHistoryWindowClass, Utf8ToWide(window::kHistoryTitle).c_str(),
                  kHistoryWindowStyle, 0, 0, 0, 0, owner, nullptr, instance, this);
  // The result of CreateWindowExW is not needed: WindowProc has already set hwnd_, and has cleared
  // it again if creation failed after that.
  if (hwnd_ == nullptr) return false;
  // The owner's icons in the title bar and the task switcher.
  for (const auto& [kind, index] : {std::pair{ICON_BIG, GCLP_HICON}, {ICON_SMALL, GCLP_HICONSM}}) {
    if (const LONG_PTR icon = GetClassLongPtrW(owner, index); icon != 0) {
      SendMessageW(hwnd_, WM_SETICON, kind, icon);
    }
  }
  dpi_ = WindowDpi(hwnd_);
  font_ = GuiFont(dpi_);
  constexpr DWORD child = WS_CHILD | WS_VISIBLE;
  // Created in the order Tab steps through them.
  const HWND search =
      CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", child | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL,
                      0, 0, 0, 0, hwnd_, ChildId(kHistorySearchId), instance, nullptr);
  // The cue shows while the box is empty, focused or not.
  SendMessageW(search, EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(Utf8ToWide(window::kHistorySearchCue).c_str()));
  // LVS_OWNERDATA makes the list virtual: it knows only a row count and requests texts with
  // LVN_GETDISPINFOW, so a large history is not copied into it.
  const HWND list = CreateWindowExW(
      WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
      child | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, 0,
      0, hwnd_, ChildId(kHistoryListId), instance, nullptr);
  if (search == nullptr || list == nullptr) {
    DestroyWindow(hwnd_);
    return false;
  }
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  for (int column = 0; column < window::kHistoryColumnCount; ++column) {
    std::wstring caption = Utf8ToWide(window::kHistoryColumnCaptions[column]);
    LVCOLUMNW item{};
    item.mask = LVCF_TEXT | LVCF_SUBITEM | LVCF_WIDTH;
    item.pszText = caption.data();
    item.iSubItem = column;
    item.cx = 0;  // SizeColumns gives the width
    SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&item));
  }
  // The object's address travels as the subclass data, which is how ListProc finds it.
  SetWindowSubclass(list, &HistoryWindow::ListProc, kListSubclass,
                    reinterpret_cast<DWORD_PTR>(this));
  CreateWindowExW(0, L"STATIC", L"", child | SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0, 0, 0, 0,
                  hwnd_, ChildId(kHistoryCountId), instance, nullptr);
  for (const Button& button : kButtons) {
    CreateWindowExW(0, L"BUTTON", Utf8ToWide(button.caption).c_str(),
                    child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, hwnd_, ChildId(button.id),
                    instance, nullptr);
  }
  // LayOut comes first because it gives the list its font, which SizeColumns needs to measure the
  // time column.
  LayOut();
  SizeColumns();
  return true;
}

void HistoryWindow::LayOut() {
  if (hwnd_ == nullptr) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  const int height = client.bottom;
  const int margin = ScaleToDpi(kMargin, dpi_);
  const int gap = ScaleToDpi(kGap, dpi_);
  const int searchHeight = ScaleToDpi(kSearchHeight, dpi_);
  const int buttonHeight = ScaleToDpi(kButtonHeight, dpi_);
  const int buttonGap = ScaleToDpi(kButtonGap, dpi_);

  const auto place = [this](int id, int left, int top, int w, int h) {
    const HWND control = GetDlgItem(hwnd_, id);
    // WM_SIZE can arrive while the window is being created, before the controls exist.
    if (control == nullptr) return;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), FALSE);
    SetWindowPos(control, nullptr, left, top, std::max(w, 0), std::max(h, 0),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(control, nullptr, TRUE);
  };
  place(kHistorySearchId, margin, margin, width - 2 * margin, searchHeight);
  // With the opening client area of 780 by 460 at 96 dpi, the buttons start at 460 - 12 - 25 = 423
  // and the list at 12 + 23 + 8 = 43, which leaves the list 423 - 8 - 43 = 372 high.
  const int buttonsTop = height - margin - buttonHeight;
  const int listTop = margin + searchHeight + gap;
  place(kHistoryListId, margin, listTop, width - 2 * margin, buttonsTop - gap - listTop);
  // The buttons from the right edge leftwards; the count line takes what is left of the row.
  int left = width - margin;
  // Going on with a width of 780, Close lands at 684, Clear at 572 and Export at 468. That leaves
  // left at 460, so the count line is 460 - 12 = 448 wide.
  for (auto button = kButtons.rbegin(); button != kButtons.rend(); ++button) {
    const int buttonWidth = ScaleToDpi(button->width, dpi_);
    left -= buttonWidth;
    place(button->id, left, buttonsTop, buttonWidth, buttonHeight);
    left -= buttonGap;
  }
  place(kHistoryCountId, margin, buttonsTop, left - margin, buttonHeight);
}

void HistoryWindow::SizeColumns() {
  const HWND list = Item(kHistoryListId);
  if (list == nullptr) return;
  for (int column = 0; column < window::kHistoryColumnCount; ++column) {
    int width = ScaleToDpi(kColumnWidths[column], dpi_);
    // The table holds 0 for this column, so its width comes from the sample text and follows the
    // font.
    if (column == static_cast<int>(window::HistoryColumn::kTime)) {
      // The text's width in the list's font, with the cell's padding on both sides.
      width = static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0,
                                            reinterpret_cast<LPARAM>(kTimeSample))) +
              ScaleToDpi(16, dpi_);
    }
    SendMessageW(list, LVM_SETCOLUMNWIDTH, column, width);
  }
}

void HistoryWindow::RowsChanged() {
  // Without a window there is nothing to update.
  if (hwnd_ == nullptr) return;
  const window::HistoryList& rows = presenter_.List();
  const HWND list = Item(kHistoryListId);
  // Other rows: no selection carries over, and the list starts at the top again. Only the
  // selected and the focused row are told (a single selection): the list's "every item" form
  // visits each row (under Wine, hundreds of milliseconds for 300,000 rows). The new count goes
  // in with the list's drawing off, so that its scroll bar is worked out once.
  for (const UINT which : {LVNI_SELECTED, LVNI_FOCUSED}) {
    // Starting from -1 searches from the first row; the answer is -1 when no row has the state.
    // This runs before the new count is set, while the list still knows the old rows.
    const auto row =
        static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), which));
    if (row >= 0) ListView_SetItemState(list, row, 0, LVIS_SELECTED | LVIS_FOCUSED);
  }
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  // The flag keeps the list from repainting for the new count; InvalidateRect below asks for one
  // full repaint instead.
  SendMessageW(list, LVM_SETITEMCOUNT, rows.RowCount(), LVSICF_NOINVALIDATEALL);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  if (rows.RowCount() > 0) ListView_EnsureVisible(list, 0, FALSE);
  InvalidateRect(list, nullptr, TRUE);
  SetWindowTextW(Item(kHistoryCountId),
                 Utf8ToWide(window::HistoryCountText(rows.ShownEntries(), rows.TotalEntries(),
                                                     !rows.FilterText().empty()))
                     .c_str());
}

bool HistoryWindow::AskYesNo(const std::string& question) {
  // With no callback set, the answer is no.
  return askYesNo_ && askYesNo_(Utf8ToWide(question));
}

std::optional<std::filesystem::path> HistoryWindow::AskCsvFile(const std::string& name) {
  // A missing callback gives the same result as having no file chosen.
  if (!askCsvFile_) return std::nullopt;
  return askCsvFile_(hwnd_, Utf8ToWide(name));
}

void HistoryWindow::ShowMessage(const std::string& text, bool warning) {
  if (hwnd_ != nullptr && showMessage_) showMessage_(Utf8ToWide(text), warning);
}

bool HistoryWindow::PreTranslate(const MSG& msg) {
  // Messages for other windows are left to the caller. For its own, the window gets dialog keys
  // such as Tab.
  if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  // IsDialogMessageW takes a pointer to a message that is not const, so it gets a copy.
  MSG copy = msg;
  return IsDialogMessageW(hwnd_, &copy) != FALSE;
}

int HistoryWindow::RowAt(POINT at) const {
  // The point is in the list's client coordinates. A point beside or below the rows gives -1,
  // which ShowRowMenu ignores.
  LVHITTESTINFO hit{};
  hit.pt = at;
  const auto row = static_cast<int>(
      SendMessageW(Item(kHistoryListId), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  return (hit.flags & LVHT_ONITEM) != 0 ? row : -1;
}

int HistoryWindow::SelectedRow() const {
  return static_cast<int>(
      SendMessageW(Item(kHistoryListId), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void HistoryWindow::ShowRowMenu(POINT at, int row) {
  // The sign is tested before the cast, since -1 as std::size_t would be a huge number.
  if (row < 0 || static_cast<std::size_t>(row) >= presenter_.List().RowCount()) return;
  const HMENU menu = BuildRowLinkMenu(presenter_.List().LinkAt(row).has_value());
  if (menu == nullptr) return;
  const UINT command = trackMenu_(menu, at);
  // The command is already a plain number, so the menu can go before the action runs.
  DestroyMenu(menu);
  if (const auto action = LinkActionOfCommand(command)) presenter_.OnLinkAction(*action, row);
}

LRESULT CALLBACK HistoryWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<HistoryWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The object's address comes from the last argument of CreateWindowExW and is stored for all
  // later messages.
  if (message == WM_NCCREATE) {
    self = static_cast<HistoryWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, and others may follow after
  // the pointer is cleared; both get the default handling.
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT HistoryWindow::HandleNotify(const NMHDR& header) {
  if (header.idFrom != kHistoryListId) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      // The list asks for the text of a cell it draws, and only then.
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(const_cast<NMHDR&>(header)).item;
      if ((item.mask & LVIF_TEXT) == 0 || item.pszText == nullptr || item.cchTextMax <= 0) break;
      const window::HistoryList& rows = presenter_.List();
      cell_.clear();
      // A row or column outside the current data gives an empty cell.
      if (item.iItem >= 0 && static_cast<std::size_t>(item.iItem) < rows.RowCount() &&
          item.iSubItem >= 0 && item.iSubItem < window::kHistoryColumnCount) {
        cell_ = Utf8ToWide(rows.Cell(static_cast<std::size_t>(item.iItem),
                                     static_cast<window::HistoryColumn>(item.iSubItem)));
      }
      // The list owns the buffer. Longer text is cut to cchTextMax characters, the terminator
      // included.
      lstrcpynW(item.pszText, cell_.c_str(), item.cchTextMax);
      break;
    }
    case LVN_ODFINDITEMW:
      return -1;  // typing in the list finds nothing: the search box does that
    case NM_DBLCLK: {
      const int row = reinterpret_cast<const NMITEMACTIVATE&>(header).iItem;
      // A double click on the empty area reports row -1 and is ignored.
      if (row >= 0) presenter_.OnRowDoubleClicked(static_cast<std::size_t>(row));
      break;
    }
    default:
      break;
  }
  return 0;
}

LRESULT HistoryWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Kept in a local variable because WM_NCDESTROY clears hwnd_ and still has to pass the handle
  // on.
  const HWND hwnd = hwnd_;
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kHistorySearchId && HIWORD(wParam) == EN_CHANGE) {
        presenter_.OnSearchChanged(WideToUtf8(WindowText(Item(kHistorySearchId))));
        return 0;
      }
      // BN_CLICKED is 0, so the IDOK command that Enter produces also passes this test and ends in
      // the default case.
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kHistoryExportId:
            presenter_.OnExportClicked();
            return 0;
          case kHistoryClearId:
            presenter_.OnClearClicked();
            return 0;
          case kHistoryCloseId:
            Close();
            return 0;
          default:
            return 0;  // IDOK: Enter starts nothing
        }
      }
      break;
    case WM_NOTIFY:
      return HandleNotify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_CONTEXTMENU: {
      const HWND list = Item(kHistoryListId);
      if (reinterpret_cast<HWND>(wParam) != list) break;
      if (lParam == -1) {  // from the keyboard: on the selected row, below its start
        const int row = SelectedRow();
        if (row < 0) return 0;
        // Scrolls the row into view first, so that the menu opens beside a visible row.
        ListView_EnsureVisible(list, row, FALSE);
        RECT rect{};
        // LVM_GETITEMRECT reads from rect.left which part of the row is wanted, then overwrites
        // the rectangle.
        rect.left = LVIR_LABEL;
        SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
        POINT at{rect.left, rect.bottom};
        ClientToScreen(list, &at);
        ShowRowMenu(at, row);
      } else {
        // These macros keep the sign, which matters on a monitor left of or above the primary one,
        // where screen coordinates are negative. The menu takes screen coordinates, while RowAt
        // needs client ones.
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        POINT client = at;
        ScreenToClient(list, &client);
        const int row = RowAt(client);
        if (row >= 0) {
          // A right click selects its row first, so the highlighted row is the one the menu acts
          // on.
          ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED,
                                LVIS_SELECTED | LVIS_FOCUSED);
        }
        ShowRowMenu(at, row);
      }
      return 0;
    }
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_GETMINMAXINFO: {
      // The tracking limit counts the frame, so the least client size is converted to an outer
      // size.
      const SIZE least = FrameSize(ScaleToDpi(kMinClientWidth, dpi_),
                                   ScaleToDpi(kMinClientHeight, dpi_), kHistoryWindowStyle, dpi_);
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back to the search box when the window is activated without one inside.
      if (LOWORD(wParam) != WA_INACTIVE) {
        const HWND focused = GetFocus();
        if (focused == nullptr || !IsChild(hwnd, focused)) SetFocus(Item(kHistorySearchId));
        // Returning here skips the default handling, which would move the focus to the window
        // itself.
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      // The old font lives until the end of this case, because the controls still use it until
      // LayOut gives them the new one.
      const GuiFont previous = std::exchange(font_, GuiFont(dpi_));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // Called directly because SetWindowPos brings a WM_SIZE only when the size changes, while
      // the new font and scale must be applied in any case. SizeColumns then measures with the new
      // font.
      LayOut();
      SizeColumns();
      return 0;
    }
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // Cleared before OnClosed, so a call back from the presenter finds no window and does
      // nothing.
      hwnd_ = nullptr;
      // The list (tens of MiB for a large history) is let go with the window.
      presenter_.OnClosed();
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK HistoryWindow::ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<HistoryWindow*>(data);
  // The filter sees each message first; when it returns a value, that is the result and the list
  // never gets the message.
  if (const auto handled = self->menuKey_.Filter(hwnd, message, wParam, lParam, self->hwnd_)) {
    return *handled;
  }
  // A subclass has to be removed before its window is gone, and this is the last message the list
  // receives.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &HistoryWindow::ListProc, kListSubclass);
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

std::optional<std::filesystem::path> AskSaveCsvFile(HWND owner, const std::wstring& suggested) {
  return AskSaveFileOfType(owner, suggested, window::kCsvFilter, L"csv");
}

}  // namespace brevimo::winui
