// brevimo-cli.exe started as Windows starts a program: the command line as UTF-16, standard
// output and error as pipes. What only the entry point does is checked here; the outputs
// themselves are the end-to-end check's (program_test.sh).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

namespace brevimo {
namespace {

struct ProgramResult {
  DWORD status = 0;
  std::string out;
  std::string err;
};

std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  for (DWORD n = 0; ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0;) {
    text.append(buffer, n);
  }
  return text;
}

// Runs brevimo-cli.exe with `arguments` (the command line after the program's name, UTF-16,
// taken as it is) and standard input empty.
ProgramResult RunProgram(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  const std::string program = BREVIMO_CLI_BINARY;  // a path of the build tree, in ASCII
  std::wstring commandLine =
      L"\"" + std::wstring(program.begin(), program.end()) + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  ProgramResult result;
  const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  EXPECT_TRUE(started) << GetLastError();
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nul);
  if (started) {
    std::thread errReader([&] { result.err = ReadAll(errRead); });
    result.out = ReadAll(outRead);
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

TEST(WindowsProgram, ALoneSurrogateInAnAddressIsRefusedNotReplaced) {
  // U+D800 without its partner: Windows passes it on as it is; it must not become '?' or U+FFFD
  // and be shortened as another address.
  const ProgramResult result = RunProgram(L"a.example \"b\xD800.example\"");
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "brevimo-cli: address 2 is not valid UTF-8\nTry 'brevimo-cli --help'.\n");
}

TEST(WindowsProgram, OutputIsBytesWithLineFeedsOnAPipe) {
  const ProgramResult help = RunProgram(L"--help");
  EXPECT_EQ(help.status, 0u);
  EXPECT_TRUE(help.out.starts_with("Usage: brevimo-cli [--config FILE]")) << help.out;
  EXPECT_EQ(help.out.find('\r'), std::string::npos) << "no CR put before LF";

  // An argument outside the ANSI code page reaches the program as the characters typed.
  const ProgramResult option = RunProgram(L"--\u8DEF\u5F84 x");
  EXPECT_EQ(option.status, 2u);
  EXPECT_NE(option.err.find("--路径"), std::string::npos) << option.err;
}

}  // namespace
}  // namespace brevimo
