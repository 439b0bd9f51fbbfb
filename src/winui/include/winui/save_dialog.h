// The save-file dialog of the window's "save as" buttons (a QR code's PNG, the history's CSV).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevimo::winui {

// GetSaveFileNameW over `owner`, suggesting `suggested`, with one filter: `filterCaption`
// (UTF-8) for "*.`extension`"; `extension` is added when none is typed, and the overwrite question
// is asked. None when the user cancelled.
std::optional<std::filesystem::path> AskSaveFileOfType(HWND owner, const std::wstring& suggested,
                                                       std::string_view filterCaption,
                                                       const std::wstring& extension);

}  // namespace brevimo::winui
