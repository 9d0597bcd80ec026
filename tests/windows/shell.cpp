// Opening folders and links with their default handler, and the toast.
//
// The handlers are this test program itself (see main.cpp), registered per
// user for the "Folder" class and the http and https schemes, so nothing
// starts a real file manager or browser, and what the shell hands over is
// checked exactly.
#include "support.h"

#include <cstdio>

#include "notify/notify.h"
#include "platform/open.h"
#include "platform/paths.h"

namespace velkor::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using wintest::TempDir;

// Registers this program as the "open" handler of `cls`, recording into
// `record`; the earlier command comes back afterwards. The handler goes into
// HKEY_CLASSES_ROOT: wine's shell reads classes only there (Windows merges
// the per-user classes into it).
class RecordingHandler {
 public:
  RecordingHandler(const std::wstring& cls, const stdfs::path& record) : key_(cls + L"\\shell\\open\\command") {
    auto self = executablePath();
    const std::wstring command =
        L"\"" + self.value_or(stdfs::path()).native() + L"\" --record-open \"" + record.native() + L"\" \"%1\"";
    ok_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr) ==
          ERROR_SUCCESS;
    if (!ok_) return;
    wchar_t buf[2048];
    DWORD size = sizeof buf, type = 0;
    if (RegQueryValueExW(h_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ && size >= sizeof(wchar_t)) {
      old_ = std::wstring(buf, size / sizeof(wchar_t) - 1);
    }
    ok_ = set(command);
  }
  ~RecordingHandler() {
    if (h_ == nullptr) return;
    if (old_) {
      set(*old_);
    } else {
      RegDeleteValueW(h_, nullptr);
    }
    RegCloseKey(h_);
  }
  RecordingHandler(const RecordingHandler&) = delete;
  RecordingHandler& operator=(const RecordingHandler&) = delete;
  bool ok() const { return ok_; }

 private:
  bool set(const std::wstring& v) {
    return RegSetValueExW(h_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  std::wstring key_;
  HKEY h_ = nullptr;
  std::optional<std::wstring> old_;
  bool ok_ = false;
};

std::string utf8File(const std::optional<std::string>& raw) {
  if (!raw) return "(nothing recorded)";
  std::wstring w(reinterpret_cast<const wchar_t*>(raw->data()), raw->size() / sizeof(wchar_t));
  return wintest::utf8(w);
}

TEST(Open, FoldersGoToTheFolderHandler) {
  TempDir d;
  const stdfs::path folder = d / u8"AddOns Zo\u00eb";
  stdfs::create_directories(folder);
  RecordingHandler handler(L"Folder", d / "folder.txt");
  ASSERT_TRUE(handler.ok());
  // Wine's own folder handler talks DDE to its explorer; without that entry
  // the command above is used, as on Windows. (The prefix is the test run's own.)
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Folder\\shell\\open\\ddeexec");
  }
  ASSERT_OK(openFolder(folder));
  EXPECT_EQ(utf8File(wintest::waitForFile(d / "folder.txt", 10s)), wintest::utf8(folder.native()));
}

TEST(Open, LinksGoToTheirSchemesHandler) {
  TempDir d;
  RecordingHandler https(L"https", d / "https.txt");
  RecordingHandler http(L"http", d / "http.txt");
  ASSERT_TRUE(https.ok() && http.ok());
  const std::string link = "https://www.esoui.com/downloads/info7-LibAddonMenu.html?a=1&b=%20x#top";
  ASSERT_OK(openURL(link));
  EXPECT_EQ(utf8File(wintest::waitForFile(d / "https.txt", 10s)), link);
  ASSERT_OK(openURL("HTTP://127.0.0.1:9/console"));
  EXPECT_EQ(utf8File(wintest::waitForFile(d / "http.txt", 10s)), "HTTP://127.0.0.1:9/console");
}

TEST(Open, RefusesWhatWouldRunOrIsMissing) {
  TempDir d;
  auto missing = openFolder(d / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound)) << missing.error().message();

  // A file is not opened: a program or script among the addon files would run.
  const stdfs::path script = d / "install.bat";
  FILE* f = _wfopen(script.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fputs("echo hello\r\n", f);
  fclose(f);
  auto file = openFolder(script);
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().is(ErrorKind::InvalidArgument));

  for (const char* bad : {"", "file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe", "javascript:alert(1)",
                          "velkor://install/123", "ms-settings:", "https://host/a b", "https://host/\"x\"",
                          "https://host/\r\nx", "httpsx://host"}) {
    auto r = openURL(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::InvalidArgument)) << bad;
  }
}

// Wine has no toast service: Send must come back (with an error) rather
// than crash or hang; on Windows it shows the toast. Either way the
// application id is registered for the user.
TEST(Notify, SendReturnsAndRegistersTheApplicationId) {
  const std::string title = "Task Completed";
  const std::string body = "Install <LibAddonMenu> & \"Zo\xC3\xAB's\" addon\x01";
  auto r = notify::Send(title, body);
  if (!r) {
    std::printf("notify::Send answered: %s\n", r.error().message().c_str());
    EXPECT_TRUE(r.error().message().starts_with("could not show notification: ")) << r.error().message();
  }
  EXPECT_EQ(wintest::regString(L"Software\\Classes\\AppUserModelId\\Velkor", L"DisplayName"), L"Velkor");
}

}  // namespace
}  // namespace velkor::platform
