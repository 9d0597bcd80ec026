// velkor-cli's text in a console window: UTF-8 shows as the characters it
// encodes (bytes that are no UTF-8 as U+FFFD), also when a character's bytes
// arrive in two writes; redirected output keeps its bytes.
// The pseudo console arrived with Windows 10 1809.
#define NTDDI_VERSION 0x0A000006
#include "support.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>


namespace velkor::platform {
namespace {

namespace stdfs = std::filesystem;
using wintest::TempDir;

std::wstring self() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

TEST(Console, Utf8TextShowsAsItsCharactersInAConsole) {
  TempDir d;
  const stdfs::path report = d / "shown.txt";
  std::wstring cmd = L"\"" + self() + L"\" --console-child \"" + report.native() + L"\"";
  // A console of its own: a pseudo console, which needs no display.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &sa, 0));
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &sa, 0));
  HPCON pc = nullptr;
  if (FAILED(CreatePseudoConsole(COORD{80, 25}, inRead, outWrite, 0, &pc))) GTEST_SKIP() << "no pseudo console";
  CloseHandle(inRead);
  CloseHandle(outWrite);
  // Whatever the console sends its terminal is read and dropped, so it never blocks.
  std::thread drain([outRead] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(outRead, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
  });
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrs(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, pc, sizeof pc, nullptr, nullptr));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = list;
  // Not this program's standard handles: the child's are the pseudo console's.
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                                      nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD status = 1;
  if (started) {
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  DeleteProcThreadAttributeList(list);
  ClosePseudoConsole(pc);
  CloseHandle(inWrite);
  drain.join();
  CloseHandle(outRead);
  ASSERT_TRUE(started);
  ASSERT_EQ(status, 0u);
  std::ifstream in(report, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::wstring shown(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(shown.data(), bytes.data(), shown.size() * sizeof(wchar_t));
  while (!shown.empty() && shown.back() == L' ') shown.pop_back();  // the rest of the line
  EXPECT_EQ(wintest::utf8(shown), wintest::utf8(L"65001\nZo\u00eb \u2713 \u03a9 \ufffd|"));
}

TEST(Console, RedirectedOutputKeepsItsBytes) {
  auto out = wintest::run(L"\"" + self() + L"\" --console-child unused");
  EXPECT_EQ(out.status, 0u);
  EXPECT_EQ(out.text, "Zo\xC3\xAB \xE2\x9C\x93 \xCE\xA9 \xFF|");
}

}  // namespace
}  // namespace velkor::platform
