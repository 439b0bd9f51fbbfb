#include "winui/save_dialog.h"

#include <commdlg.h>

#include <algorithm>

#include "winui/wide_text.h"

namespace brevimo::winui {

std::optional<std::filesystem::path> AskSaveFileOfType(HWND owner, const std::wstring& suggested,
                                                       std::string_view filterCaption,
                                                       const std::wstring& extension) {
  std::wstring file = suggested;
  file.resize(std::max<std::size_t>(file.size() + 1, 32768), L'\0');
  // The filter: pairs of caption and pattern, each ending in NUL, the list in a second NUL.
  std::wstring filter = Utf8ToWide(filterCaption);
  filter.push_back(L'\0');
  filter += L"*." + extension;
  filter.push_back(L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();  // the string's own NUL ends the list
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrDefExt = extension.c_str();
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::filesystem::path(file.c_str());
}

}  // namespace brevimo::winui
