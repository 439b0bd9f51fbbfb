// brevimo.exe's resources as Windows reads them: the version information, the icon in the sizes
// the shell asks for, and the manifest; and the scaling of the window's geometry by DPI.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "brevimo/version.h"
#include "winui/dpi.h"
#include "winui/wide_text.h"

namespace brevimo::winui {
namespace {

// brevimo.exe in the build tree, found from this test program's own folder.
std::wstring WindowProgram() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder + L"..\\..\\src\\winui\\brevimo.exe";
}

std::wstring VersionString(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(WindowProgramResources, VersionInformationCarriesTheProjectVersion) {
  const std::wstring program = WindowProgram();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << WideToUtf8(program);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, kVersion);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(VersionString(block, L"ProductVersion"), Utf8ToWide(kVersion));
  EXPECT_EQ(VersionString(block, L"FileVersion"), Utf8ToWide(kVersion));
  EXPECT_EQ(VersionString(block, L"ProductName"), L"Brevimo");
  EXPECT_EQ(VersionString(block, L"OriginalFilename"), L"brevimo.exe");
}

class WindowProgramModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(WindowProgram().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(WindowProgramModule, IconComesInEverySizeTheShellAsksFor) {
  for (int size : {16, 20, 24, 32, 48, 64, 256}) {
    SCOPED_TRACE(size);
    const auto icon = static_cast<HICON>(
        LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmHeight, size);
    EXPECT_EQ(bitmap.bmBitsPixel, 32);  // with an alpha channel
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST_F(WindowProgramModule, ManifestAsksForCommonControls6AndPerMonitorDpi) {
  const HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr);
  const HGLOBAL loaded = LoadResource(module_, resource);
  const std::string_view manifest(static_cast<const char*>(LockResource(loaded)),
                                  SizeofResource(module_, resource));
  for (std::string_view part :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>", "level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(part), std::string_view::npos) << part;
  }
}

TEST(DpiScaling, RectanglesScaleByTheirEdges) {
  struct Case {
    int dpi;
    window::Rect at96;
    window::Rect scaled;
  };
  const Case cases[] = {
      {96, {12, 8, 50, 21}, {12, 8, 50, 21}},
      {120, {12, 8, 50, 21}, {15, 10, 63, 26}},  // right 77.5 -> 78, bottom 36.25 -> 36
      {144, {12, 8, 50, 21}, {18, 12, 75, 32}},  // bottom 43.5 rounds up to 44
      {192, {0, 0, 376, 512}, {0, 0, 752, 1024}},
      {144, {1, 1, 1, 1}, {2, 2, 1, 1}},  // left 1.5 -> 2, right 3: a pixel stays a pixel
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaleToDpi(c.at96, c.dpi), c.scaled) << c.dpi;
  }
  // Neighbours stay neighbours at any DPI: the right edge of one is the left edge of the next.
  for (int dpi : {96, 110, 120, 144, 168, 192, 240}) {
    const window::Rect left = ScaleToDpi({7, 0, 33, 10}, dpi);
    const window::Rect right = ScaleToDpi({40, 0, 19, 10}, dpi);
    EXPECT_EQ(left.left + left.width, right.left) << dpi;
  }
}

}  // namespace
}  // namespace brevimo::winui
