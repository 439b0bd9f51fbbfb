// RunningUnderWine: true when a Windows test program runs under Wine rather than on Windows.
// Wine's WinHTTP differs from Windows' in a few places; the tests that meet one say what Wine
// does and skip only there.
#pragma once

namespace brevimo::test {

bool RunningUnderWine();

}  // namespace brevimo::test
