// The desktop program's Windows shell (apps/desktop/shell/windows): the Edge
// window and its fallback, command-line quoting, the single-instance mutex
// and pipe, the dialogs' answers file and the notification-area icon.
//
// Edge is the stand-in velkor_shell_helper.exe (built beside this program)
// copied under the name msedge.exe: it records its arguments and fetches
// the address it was given from a one-request server of the test's own.
// Winsock 2 must come before <windows.h> (this file is built without the
// precompiled one).
#include <winsock2.h>

#include "support.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/win32.h"
#include "shell/windows/command_line.h"
#include "shell/windows/dialogs_windows.h"
#include "shell/windows/edge_shell_windows.h"
#include "shell/windows/edge_windows.h"
#include "shell/instance_message.h"
#include "shell/windows/run_windows.h"
#include "shell/windows/single_instance_windows.h"
#include "shell/windows/tray_windows.h"

namespace velkor::logger {
// Declared here by hand because the tests below read the log back:
// RefusesMessagesOfTheWrongShapeOrSize searches these lines for what the pipe server reported. The
// signature must stay the same as that of the definition, or the program does not link.
std::vector<std::string> loggedLines();
}

namespace velkor::desktop {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using platform::win32::narrow;
using platform::win32::widen;
using wintest::TempDir;

// The helper is looked for beside the running test program, whatever the current directory is. If
// the program's own path is unknown, the folder is empty and the bare file name is left, which
// then resolves against the current directory.
stdfs::path helperProgram() {
  auto self = platform::executablePath();
  return self.value_or(stdfs::path()).parent_path() / L"velkor_shell_helper.exe";
}

// Places the stand-in as <folder>\msedge.exe.
stdfs::path placeEdge(const stdfs::path& folder) {
  // Folders that exist already are no error here, and the copy below overwrites, so the same place
  // can be filled again by a later test.
  stdfs::create_directories(folder);
  const stdfs::path edge = folder / L"msedge.exe";
  stdfs::copy_file(helperProgram(), edge, stdfs::copy_options::overwrite_existing);
  return edge;
}

// The App Paths entry for msedge.exe below `root`, removed again at the end.
class AppPathsEntry {
 public:
  // `view`: 0, or KEY_WOW64_32KEY for the 32-bit programs' view.
  AppPathsEntry(HKEY root, const std::wstring& value, REGSAM view = 0) : root_(root), view_(view) {
    HKEY h = nullptr;
    // RegCreateKeyExW opens the key if it is there already and creates it otherwise. `view` goes
    // in with the access rights because that is how Windows selects the 32-bit or 64-bit side of
    // the registry.
    ok_ = RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &h, nullptr) ==
          ERROR_SUCCESS;
    if (!ok_) return;
    // The null value name is the key's default value, where App Paths keeps the program's full
    // path. The size is in bytes and includes the closing null: a path of 20 characters is stored
    // as 42 bytes.
    ok_ = RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(h);
  }
  ~AppPathsEntry() {
    HKEY h = nullptr;
    // The parent key is opened, since a key is deleted by its name below an open one. The view
    // must be the one used for creating, or the deletion would look on the other side of the
    // registry.
    if (RegOpenKeyExW(root_, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths", 0,
                      KEY_ALL_ACCESS | view_, &h) == ERROR_SUCCESS) {
      RegDeleteTreeW(h, L"msedge.exe");
      // The result is not looked at, so it does not matter if the tree deletion above has already
      // taken the key away.
      RegDeleteKeyExW(h, L"msedge.exe", view_, 0);
      RegCloseKey(h);
    }
  }
  // The destructor removes the key, so a copy going out of scope would take the entry away while
  // the other object still stands for it. The tests therefore build entries in place, with
  // emplace.
  AppPathsEntry(const AppPathsEntry&) = delete;
  AppPathsEntry& operator=(const AppPathsEntry&) = delete;
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  HKEY root_;
  REGSAM view_;
  bool ok_ = false;
};

// Each case sets up to three registry entries and asks for the program they lead to. The entries
// live in optionals inside the loop body, so they are removed at the end of a round and the next
// case starts without them.
TEST(EdgeFinder, AppPathsOfTheUserBeforeTheMachine) {
  TempDir d;
  const stdfs::path user = placeEdge(d / L"User Edge Zo\u00eb");
  const stdfs::path machine = placeEdge(d / L"Machine Edge");
  const stdfs::path missing = d / L"Gone" / L"msedge.exe";
  // With no folders to search, a result can come from the registry alone.
  const windows::EdgeSearch registryOnly{.appPaths = true, .folders = {}};
  struct Case {
    const char* name;
    // An empty optional means that no entry is made in that place; `found` left empty means that
    // the search must come back with nothing.
    std::optional<std::wstring> user, machine, machine32;
    std::optional<stdfs::path> found;
  };
  // Two real copies in different folders let a case tell which entry won. The stale case names a
  // file that was never made, so the search has to check that the file exists and go on to the
  // machine's 32-bit entry.
  const Case cases[] = {
      {"user only", user.native(), std::nullopt, std::nullopt, user},
      {"machine only, quoted", std::nullopt, L"\"" + machine.native() + L"\"", std::nullopt, machine},
      {"machine, 32-bit view", std::nullopt, std::nullopt, machine.native(), machine},
      {"both: the user's wins", user.native(), machine.native(), std::nullopt, user},
      {"the user's is stale", missing.native(), std::nullopt, machine.native(), machine},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<AppPathsEntry> u, m, m32;
    if (c.user) u.emplace(HKEY_CURRENT_USER, *c.user);
    if (c.machine) m.emplace(HKEY_LOCAL_MACHINE, *c.machine);
    if (c.machine32) m32.emplace(HKEY_LOCAL_MACHINE, *c.machine32, KEY_WOW64_32KEY);
    // A machine entry can fail for lack of rights. That stops the test here, rather than showing
    // up below as a wrong search result.
    ASSERT_TRUE((!u || u->ok()) && (!m || m->ok()) && (!m32 || m32->ok()));
    EXPECT_EQ(windows::findEdge(registryOnly), c.found);
  }
}

TEST(EdgeFinder, ProgramFilesFoldersInOrder) {
  // Wine has no Edge: the machine's own search finds nothing...
  EXPECT_EQ(windows::findEdge(windows::defaultEdgeSearch()), std::nullopt);

  // ...until it is where the installer puts it.
  const windows::EdgeSearch search = windows::defaultEdgeSearch();
  // The checks below index into the list, so its length is asserted first.
  ASSERT_EQ(search.folders.size(), 3u);
  const stdfs::path installed = search.folders[0] / L"Microsoft" / L"Edge" / L"Application";
  const stdfs::path edge = placeEdge(installed);
  EXPECT_EQ(windows::findEdge(search), edge);
  wintest::removeTree(LR"(\\?\)" + (search.folders[0] / L"Microsoft" / L"Edge").native());

  TempDir d;
  const stdfs::path second = placeEdge(d / L"B" / L"Microsoft" / L"Edge" / L"Application");
  // This makes msedge.exe itself a directory, in the folder that is searched first. A search that
  // asks merely whether the path exists would stop at A; the expected answer is the real file
  // below B.
  stdfs::create_directories(d / L"A" / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe" / L"folder");
  EXPECT_EQ(windows::findEdge({.appPaths = false, .folders = {d / L"A", d / L"B"}}), second)
      << "a folder named msedge.exe is no program";
}

// A server for one request on 127.0.0.1: answers "200 hello" and keeps the
// request's first line.
class OneRequestServer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect at once,
  // even before the thread has reached accept: the system holds the connection in the queue.
  OneRequestServer() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed address leaves the port at 0, which lets the system choose a free one.
    // getsockname then reads back which it was, so tests do not collide over a fixed port number.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] {
      SOCKET c = accept(listener_, nullptr, nullptr);
      // accept fails when the destructor closes the listener, which is how the thread ends if no
      // request ever came.
      if (c == INVALID_SOCKET) return;
      std::string req;
      char buf[1024];
      // TCP may deliver the request in several parts, so reading goes on until the blank line that
      // ends the headers. A client that closes early, or an error, ends the loop with what has
      // arrived.
      while (req.find("\r\n\r\n") == std::string::npos) {
        int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        // If no line end arrived, find gives npos and substr keeps the whole text.
        requestLine_ = req.substr(0, req.find("\r\n"));
      }
      // Content-Length must match the body, the five bytes of "hello"; the header tells the client
      // where the answer ends.
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
      send(c, reply.data(), static_cast<int>(reply.size()), 0);
      shutdown(c, SD_SEND);
      closesocket(c);
    });
  }
  ~OneRequestServer() {
    // The order matters: closing the listener releases a thread still waiting in accept, join then
    // waits for it, and WSACleanup comes last because the thread uses its sockets until its end.
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  int port() const { return port_; }
  // Returns an empty text until a request has been read; the copy is made under the lock because
  // the server's thread writes the line.
  std::string requestLine() {
    std::lock_guard lock(mu_);
    return requestLine_;
  }

 private:
  SOCKET listener_;
  int port_ = 0;
  // Started in the constructor's body and not in an initializer, so the mutex and the text
  // declared after it exist before the thread touches them.
  std::thread thread_;
  std::mutex mu_;
  std::string requestLine_;
};

// A line end at the very end of the text adds no empty last entry: "a\nb\n" gives two lines. A
// carriage return would stay part of its line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(EdgeWindow, StartsEdgeInAppModeWithAProfileOfItsOwn) {
  TempDir d;
  const stdfs::path edge = placeEdge(d / L"Program Files" / L"Edge \u00c5");
  AppPathsEntry entry(HKEY_CURRENT_USER, edge.native());
  ASSERT_TRUE(entry.ok());
  const stdfs::path record = d / L"edge.txt";
  wintest::ScopedEnv env(L"VELKOR_FAKE_EDGE_RECORD", record.native());
  // A profile folder with blanks, non-ASCII letters and the back-slash that
  // a careless quoting would turn into an escaped closing quote.
  const stdfs::path profile = d / L"Zo\u00eb Str\u00f6m" / L"Velkor Edge\\";
  OneRequestServer server;
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/?token=0123abcd";

  auto opened = windows::openAppWindow(address, {.appPaths = true, .folders = {}}, profile);
  ASSERT_OK(opened);
  EXPECT_EQ(opened->route, windows::WindowRoute::Edge);
  EXPECT_EQ(opened->edge, edge);
  auto recorded = wintest::waitForFile(record, 20s);
  ASSERT_TRUE(recorded) << "the stand-in did not run";
  // The whole list is compared, so an additional, missing or reordered argument fails too. The
  // profile's last back-slash has to come through unchanged, and the last line shows that the
  // address led to the server's answer.
  EXPECT_EQ(lines(*recorded), (std::vector<std::string>{
                                  "--app=" + address,
                                  "--user-data-dir=" + wintest::utf8(profile.native()),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "fetched 200 hello",
                              }));
  EXPECT_EQ(server.requestLine(), "GET /?token=0123abcd HTTP/1.1");
  // Nothing in the test made this folder, so opening the window has to have done it.
  EXPECT_TRUE(stdfs::is_directory(profile));
}

TEST(EdgeWindow, WithoutEdgeTheDefaultBrowserOpensTheAddress) {
  TempDir d;
  // The default browser is this test program, recording what the shell
  // hands it (main.cpp); wine's shell reads classes from HKEY_CLASSES_ROOT.
  const stdfs::path record = d / L"browser.txt";
  auto self = platform::executablePath();
  ASSERT_OK(self);
  // The shell puts the address in place of %1. The quotes around it keep an address in one
  // argument.
  const std::wstring command =
      L"\"" + self->native() + L"\" --record-open \"" + record.native() + L"\" \"%1\"";
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  wchar_t old[2048];
  DWORD oldSize = sizeof old;
  // What the class held before is kept, so that it can be put back once the address has been
  // opened. The size is counted in bytes, as the registry counts it, and is reused as it is when
  // writing the value back.
  const bool hadOld =
      RegQueryValueExW(h, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &oldSize) == ERROR_SUCCESS;
  RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));

  const std::string address = "http://127.0.0.1:9/?token=feed";
  // The temporary folder holds no Edge and the registry is not asked, so the search has nothing to
  // find and the fallback is taken.
  auto opened = windows::openAppWindow(address, {.appPaths = false, .folders = {d.path()}}, d / L"profile");
  // The old command is put back, or the new one deleted, before the first assertion on the result:
  // a failed assertion leaves the function at once and would leave this program registered as the
  // browser.
  if (hadOld) {
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old), oldSize);
  } else {
    RegDeleteValueW(h, nullptr);
  }
  RegCloseKey(h);
  ASSERT_OK(opened);
  EXPECT_EQ(opened->route, windows::WindowRoute::DefaultBrowser);
  auto raw = wintest::waitForFile(record, 20s);
  ASSERT_TRUE(raw) << "the default browser was not asked";
  // The record holds UTF-16, so the number of bytes is halved to get the number of characters.
  EXPECT_EQ(wintest::utf8(std::wstring(reinterpret_cast<const wchar_t*>(raw->data()), raw->size() / 2)),
            address);
  EXPECT_FALSE(stdfs::exists(d / L"profile")) << "no Edge profile without Edge";
}

// The quoting against the system's own splitting.
TEST(CommandLine, RoundTripsThroughCommandLineToArgvW) {
  // The hard cases are back-slashes before a quote, which Windows reads as escapes. For example,
  // an argument ending in "blank \" needs quotes for its blank, and the back-slash must then be
  // doubled, or it would turn the closing quote into a literal one. The empty argument needs a
  // pair of quotes to exist at all.
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      "a \"quoted\" word",
      "trailing\\",
      "trailing blank \\",
      "C:\\Users\\Zo\xC3\xAB Str\xC3\xB6m\\AppData\\Local\\Velkor\\Edge\\",
      "back\\\\slashes\\\\\"and quote",
      "\"",
      "\\\"",
      "--app=http://127.0.0.1:5000/?token=ab&x=\"y\"",
  };
  const std::string line = windows::commandLine("C:\\Program Files\\Velkor\\velkor.exe", args);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(widen(line).c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < argc; ++i) got.push_back(narrow(argv[i]));
  // CommandLineToArgvW returns the array and its texts as one block, so this single call frees
  // them all. It comes after the copies into `got` have been made.
  LocalFree(argv);
  ASSERT_FALSE(got.empty());
  // The program's name is checked apart from the arguments because Windows splits it by simpler
  // rules, in which a back-slash does not escape a quote.
  EXPECT_EQ(got.front(), "C:\\Program Files\\Velkor\\velkor.exe");
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), args) << line;
}

// ---- single instance ----

std::string uniqueID() {
  // The process number keeps parallel runs of the program apart and the counter keeps its tests
  // apart: in process 1234 the first two names end in "1234-1" and "1234-2". A shared name would
  // make one test's lock look like another's running instance.
  static int n = 0;
  return "test.velkor." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
}

// The handler's calls, safe to read from the test's thread.
struct Received {
  // Guards `messages`, which the listening side fills while the test reads it. get() hands out a
  // copy, so a test can look through it without holding the lock.
  std::mutex mu;
  std::vector<InstanceMessage> messages;
  void add(std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(mu);
    messages.push_back({std::move(args), std::move(cwd)});
  }
  std::vector<InstanceMessage> get() {
    std::lock_guard lock(mu);
    return messages;
  }
  // Returns as soon as at least `count` messages are there, so it cannot show that there was just
  // one. Tests that need this wait a little longer and then compare the exact number.
  bool waitFor(size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (get().size() >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST(SingleInstance, TheSecondStartHandsOverItsArgumentsOnce) {
  const std::string id = uniqueID();
  auto first = InstanceLock::acquire(id);
  ASSERT_OK(first);
  ASSERT_NE(*first, nullptr);
  auto again = InstanceLock::acquire(id);
  // A running instance is no error: acquire succeeds and hands back a null pointer. Callers
  // therefore have to check both the result and the pointer before they use the lock.
  ASSERT_OK(again);
  EXPECT_EQ(*again, nullptr) << "a second owner of the same instance";

  Received got;
  ASSERT_OK(
      (*first)->listen([&](std::vector<std::string> a, std::string cwd) { got.add(std::move(a), cwd); }));
  // The second start is a real process of its own, as it would be on a user's machine. The last
  // argument has a blank and a non-ASCII letter, so it shows that both the quoting and the
  // conversion to UTF-8 keep it whole.
  const std::wstring command = L"\"" + helperProgram().native() + L"\" --hand-over " + widen(id) +
                               L" --log-level debug velkor://install/1234 \"velkor://list/Zo\u00eb x\"";
  const wintest::Output out = wintest::run(command);
  EXPECT_EQ(out.status, 0u) << out.text;
  ASSERT_TRUE(got.waitFor(1, 5s));
  // Leaves time for a message delivered twice to show up; without the wait the count below could
  // be read too early.
  std::this_thread::sleep_for(300ms);
  const auto messages = got.get();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, (std::vector<std::string>{"--log-level", "debug", "velkor://install/1234",
                                                        "velkor://list/Zo\xC3\xAB x"}));
  EXPECT_FALSE(messages[0].cwd.empty());

  // Once the first instance has ended, the next start is the first again.
  first->reset();
  const wintest::Output later =
      wintest::run(L"\"" + helperProgram().native() + L"\" --hand-over " + widen(id));
  // The helper's exit status tells the two outcomes apart: 0 above, when its arguments were taken
  // over, and 3 here, when no other instance holds the name any more.
  EXPECT_EQ(later.status, 3u) << later.text;
}

// A client that sends `data` as one message; whether the server accepted it.
bool sendRaw(const std::wstring& pipe, const std::string& data) {
  HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The server may be busy with another client, or between two of them, so a failed open waits up
  // to three seconds and is tried once more.
  if (h == INVALID_HANDLE_VALUE) {
    WaitNamedPipeW(pipe.c_str(), 3000);
    h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  // A client's end starts in byte mode; this switches its reading to whole messages.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
  DWORD n = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
  char ack = 0;
  // Only a single byte '1' counts as accepted. If the server closes the pipe without an answer,
  // the read fails and the message counts as refused, and so does one that could not be written.
  const bool accepted = ReadFile(h, &ack, 1, &n, nullptr) && n == 1 && ack == '1';
  CloseHandle(h);
  return accepted;
}

TEST(SingleInstance, RefusesMessagesOfTheWrongShapeOrSize) {
  const std::string id = uniqueID();
  auto lock = InstanceLock::acquire(id);
  ASSERT_OK(lock);
  ASSERT_NE(*lock, nullptr);
  Received got;
  ASSERT_OK(
      (*lock)->listen([&](std::vector<std::string> a, std::string cwd) { got.add(std::move(a), cwd); }));
  auto pipe = InstanceLock::pipeName(id);
  ASSERT_OK(pipe);

  // Apart from its length this is a well-formed message: the run of x alone is as long as the
  // limit, and the text around it takes it over. Only the size can be the reason for refusing it.
  const std::string oversized =
      "{\"args\":[\"velkor://" + std::string(kMaxInstanceMessage, 'x') + "\"],\"cwd\":\"\"}";
  // The bad messages are, in order: no JSON at all, `args` as a text and not a list, a number
  // inside the list, a missing `cwd`, and the one that is too long.
  for (const std::string& bad :
       {std::string("velkor://install/1"), std::string("{\"args\":\"velkor://x\",\"cwd\":\"\"}"),
        std::string("{\"args\":[1],\"cwd\":\"C:\\\\\"}"), std::string("{\"args\":[]}"), oversized}) {
    EXPECT_FALSE(sendRaw(*pipe, bad)) << bad.substr(0, 60);
  }
  // The server is still there for a good one.
  EXPECT_TRUE(sendRaw(*pipe, "{\"args\":[\"velkor://install/7\"],\"cwd\":\"C:\\\\\"}"));
  ASSERT_TRUE(got.waitFor(1, 5s));
  std::this_thread::sleep_for(200ms);
  // Exactly one message, the good one, may have reached the handler: being refused at the pipe
  // must also mean not being passed on.
  ASSERT_EQ(got.get().size(), 1u);
  EXPECT_EQ(got.get()[0].args, std::vector<std::string>{"velkor://install/7"});
  bool loggedOversize = false, loggedMalformed = false;
  for (const std::string& l : logger::loggedLines()) {
    loggedOversize |= l.find("oversized message on the single-instance pipe") != std::string::npos;
    loggedMalformed |= l.find("malformed message on the single-instance pipe") != std::string::npos;
  }
  EXPECT_TRUE(loggedOversize && loggedMalformed);
}

// The DACL of a kernel object: each entry's type and SID.
std::vector<std::pair<int, std::wstring>> daclOf(HANDLE h, bool* isProtected) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::vector<std::pair<int, std::wstring>> out;
  if (GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &sd) != ERROR_SUCCESS) {
    // An entry that no real list contains, so the comparison in the caller fails and shows why.
    // `isProtected` keeps the caller's value then.
    return {{-1, L"GetSecurityInfo failed"}};
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // The protected flag means that the list takes no entries over from a parent object, so what is
  // read here is not widened by inheritance.
  GetSecurityDescriptorControl(sd, &control, &revision);
  *isProtected = (control & SE_DACL_PROTECTED) != 0;
  // An object without a DACL, which Windows opens to everyone, comes out as an empty list. That
  // does not equal the one entry the caller expects, so it fails the comparison.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    wchar_t* sid = nullptr;
    std::wstring text;
    // The SID is read just from "allowed" entries, whose layout the cast relies on. Any other kind
    // is still listed with its type and an empty text, so it cannot go unnoticed.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
        ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
      text = sid;
      LocalFree(sid);
    }
    out.emplace_back(header->AceType, text);
  }
  // `dacl` points into this descriptor, so it may be freed only after the last entry has been
  // read.
  LocalFree(sd);
  return out;
}

TEST(SingleInstance, MutexAndPipeAreTheUsersOnly) {
  const std::string id = uniqueID();
  auto sid = currentUserSid();
  ASSERT_OK(sid);
  ASSERT_TRUE(sid->starts_with(L"S-1-"));
  auto mutexName = InstanceLock::mutexName(id);
  auto pipeName = InstanceLock::pipeName(id);
  ASSERT_OK(mutexName);
  ASSERT_OK(pipeName);
  // "Local\" puts the mutex into the names of the user's session, and the SID in both names keeps
  // the instances of different users apart.
  EXPECT_TRUE(mutexName->starts_with(L"Local\\") && mutexName->find(*sid) != std::wstring::npos);
  EXPECT_TRUE(pipeName->starts_with(L"\\\\.\\pipe\\") && pipeName->find(*sid) != std::wstring::npos);
  // A back-slash separates namespaces in the names of Windows objects, so an id that contains one
  // is refused before a name is built from it.
  EXPECT_FALSE(InstanceLock::acquire("bad\\name").has_value());

  // A pipe of that name made first by someone else is not served.
  {
    HANDLE squatter =
        CreateNamedPipeW(pipeName->c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    // The mutex is not affected by the foreign pipe, so the lock itself is still granted; it is
    // listen that has to fail. The lock ends with this block, and so the same id can be acquired
    // afresh below.
    auto lock = InstanceLock::acquire(id);
    ASSERT_OK(lock);
    ASSERT_NE(*lock, nullptr);
    EXPECT_FALSE((*lock)->listen([](std::vector<std::string>, std::string) {}).has_value());
    CloseHandle(squatter);
  }

  auto lock = InstanceLock::acquire(id);
  ASSERT_OK(lock);
  ASSERT_NE(*lock, nullptr);
  ASSERT_OK((*lock)->listen([](std::vector<std::string>, std::string) {}));
  // One entry, allowing the user, is the whole expected list: a further entry for administrators
  // or the system would fail the comparison as well.
  const std::vector<std::pair<int, std::wstring>> onlyUser = {{ACCESS_ALLOWED_ACE_TYPE, *sid}};

  // READ_CONTROL is the right that reading the DACL needs. Opening the objects by name, as another
  // process would, also shows that the names returned above are the ones in use.
  HANDLE m = OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, mutexName->c_str());
  ASSERT_NE(m, nullptr);
  bool isProtected = false;
  EXPECT_EQ(daclOf(m, &isProtected), onlyUser);
  EXPECT_TRUE(isProtected);
  CloseHandle(m);

  HANDLE p =
      CreateFileW(pipeName->c_str(), READ_CONTROL | GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(p, INVALID_HANDLE_VALUE) << GetLastError();
  isProtected = false;
  EXPECT_EQ(daclOf(p, &isProtected), onlyUser);
  EXPECT_TRUE(isProtected);
  CloseHandle(p);
}

// ---- dialogs ----

TEST(Dialogs, AnswersComeFromTheFileInOrder) {
  TempDir d;
  const stdfs::path answers = d / L"Antw\u00f6rten.txt";
  {
    FILE* f = _wfopen(answers.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    // Three answers, the second empty, with both kinds of line end: the carriage return must not
    // become part of a path.
    fputs("C:\\Users\\Zo\xC3\xAB\\AddOns\r\n\r\nC:\\Export\\addons.json\n", f);
    fclose(f);
  }
  wintest::ScopedEnv env(L"VELKOR_DIALOG_ANSWERS", answers.native());
  auto folder = windows::showDialog(DialogKind::Folder, {.title = "Select AddOns folder"});
  ASSERT_OK(folder);
  EXPECT_EQ(*folder, "C:\\Users\\Zo\xC3\xAB\\AddOns");
  auto cancelled = windows::showDialog(DialogKind::OpenFile, {});
  ASSERT_OK(cancelled);
  EXPECT_EQ(*cancelled, "") << "an empty line is a cancelled dialog";
  auto saved = windows::showDialog(DialogKind::SaveFile, {.defaultFilename = "addons.json"});
  ASSERT_OK(saved);
  EXPECT_EQ(*saved, "C:\\Export\\addons.json");
  // The fourth call finds the file used up. That is an error and not an empty answer, so a test
  // that asks once too often is not taken for a cancelled dialog.
  auto none = windows::showDialog(DialogKind::Folder, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no dialog answer left");
}

TEST(Dialogs, FileTypesForTheDialog) {
  const auto specs = windows::filterSpecs({
      {"JSON files (*.json)", {"*.json"}},
      {"", {"*.xml", "", "*.XML"}},
      {"Nothing", {}},
      {"Zo\xC3\xAB's lists", {"*.txt"}},
  });
  // Four filters go in and three come out: the one without patterns is dropped, as is the empty
  // pattern inside the second. "*.xml" and "*.XML" both stay as patterns, joined by a semicolon,
  // while the name shows the spelling once.
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].name, L"JSON files (*.json)");
  EXPECT_EQ(specs[0].patterns, L"*.json");
  EXPECT_EQ(specs[1].name, L"*.xml") << "a filter without a name shows its pattern";
  EXPECT_EQ(specs[1].patterns, L"*.xml;*.XML");
  EXPECT_EQ(specs[2].name, L"Zo\u00eb's lists");
}

// ---- notification area and application id ----

// What the hidden window does with the messages of the icon and its menu.
// (Wine without a display makes no windows, so the window itself is not
// made here: TrayIcon::create answers an error then.)
TEST(Tray, MessagesOfTheIconAndTheMenu) {
  using windows::TrayAction;
  struct Case {
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
    TrayAction action;
  };
  // In the icon messages the low half of lparam is the event and the high half the icon's number,
  // here 1, so the action must be chosen from the low half alone. An unknown menu command, such as
  // 99, does nothing.
  const Case cases[] = {
      {WM_COMMAND, windows::kTrayOpen, 0, TrayAction::Open},
      {WM_COMMAND, windows::kTrayQuit, 0, TrayAction::Quit},
      {WM_COMMAND, 99, 0, TrayAction::None},
      {windows::kTrayCallback, 0, MAKELPARAM(NIN_SELECT, 1), TrayAction::Open},
      {windows::kTrayCallback, 0, MAKELPARAM(NIN_KEYSELECT, 1), TrayAction::Open},
      {windows::kTrayCallback, 0, MAKELPARAM(WM_CONTEXTMENU, 1), TrayAction::Menu},
      // Version 4 sends the plain mouse messages besides: they do nothing,
      // or one click would open twice.
      {windows::kTrayCallback, 0, MAKELPARAM(WM_LBUTTONUP, 1), TrayAction::None},
      {windows::kTrayCallback, 0, MAKELPARAM(WM_RBUTTONUP, 1), TrayAction::None},
      {WM_MOUSEMOVE, 0, 0, TrayAction::None},
      // What the installer sends a running Velkor before it replaces it.
      {WM_CLOSE, 0, 0, TrayAction::Quit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows::trayAction(c.msg, c.wparam, c.lparam), c.action)
        << c.msg << " " << c.wparam << " " << c.lparam;
  }
  // Either outcome passes, since a window may not be possible here; the real window is tested in
  // TheHiddenWindowTicksAndQuitsTheLoop.
  auto icon = windows::TrayIcon::create({});
  if (!icon) std::printf("no notification-area window here: %s\n", icon.error().message().c_str());
}

TEST(Tray, TheApplicationIdIsTheToasts) {
  ASSERT_OK(windows::setAppUserModelID());
  // Wine takes the id but cannot give it back; Windows does.
  wchar_t* id = nullptr;
  if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&id))) {
    EXPECT_STREQ(id, L"Velkor");
    // The system allocates the text and leaves it to the caller to free.
    CoTaskMemFree(id);
  }
}

// ---- the run ----

// The page's side as the run sees it: a shell that keeps the events, and a
// server whose stream reports the test makes.
class FakePage : public Shell, public windows::PageServer {
 public:
  explicit FakePage(std::string address) : address_(std::move(address)) {}
  // Mode and nativeDialogs answer differently from the shell that the run is expected to hand to
  // its startup hook, so a test can tell whether the hook got this page or the shell around it.
  std::string mode() const override { return "browser"; }
  bool nativeDialogs() const override { return false; }
  void emit(const Event& e) override {
    std::lock_guard lock(mu);
    events.push_back(e.name);
  }
  void setSize(int, int) override {}
  void setPosition(int, int) override {}
  void maximise() override {}
  std::optional<WindowGeometry> geometry() override { return std::nullopt; }
  void showAndRaise() override {}
  void setTheme(Theme) override {}
  Result<std::string> dialog(DialogKind, const DialogOptions&, const std::optional<std::string>&) override {
    // An error here makes it visible if a dialog is passed on to the page and not shown by the
    // system.
    return fail("the page's own dialogs must not be used");
  }
  Result<void> openURL(const std::string&) override { return {}; }
  Result<void> openFolder(const std::string&) override { return {}; }

  Result<void> start() override {
    note("start");
    return {};
  }
  void stop() override { note("stop"); }
  std::string address() const override { return address_; }
  void watchStreams(std::function<void(int)> observer, std::chrono::milliseconds) override {
    std::lock_guard lock(mu);
    observer_ = std::move(observer);
  }
  Shell& shell() override { return *this; }

  // A page's stream opens or ends.
  void streams(int open) {
    // The observer is copied under the lock but called without it: the call may lead back into
    // emit or note, which take the same mutex, and a std::mutex must not be locked twice by one
    // thread.
    std::function<void(int)> o;
    {
      std::lock_guard lock(mu);
      o = observer_;
    }
    if (o) o(open);
  }
  void note(const std::string& step) {
    std::lock_guard lock(mu);
    steps.push_back(step);
  }
  std::vector<std::string> stepsSoFar() {
    std::lock_guard lock(mu);
    return steps;
  }

  std::mutex mu;
  std::vector<std::string> events, steps;

 private:
  std::string address_;
  std::function<void(int)> observer_;
};

TEST(WindowsRun, OpensTheWindowHandsOverAndEndsWhenThePageIsGone) {
  TempDir d;
  placeEdge(d / L"Programs" / L"Microsoft" / L"Edge" / L"Application");
  const stdfs::path record = d / L"edge.txt";
  wintest::ScopedEnv env(L"VELKOR_FAKE_EDGE_RECORD", record.native());
  OneRequestServer server;
  FakePage page("http://127.0.0.1:" + std::to_string(server.port()) + "/?token=run");
  // The grace time is how long the program waits for a page to come back after its last stream has
  // ended; the pauses further down are chosen around these 300 ms.
  windows::WindowsRunSettings settings{
      .search = {.appPaths = false, .folders = {d / L"Programs"}}, .profile = d / L"profile", .grace = 300ms};
  ShellOptions options;
  options.instanceID = uniqueID();
  Received handedOver;
  // Atomic because startup sets it on the run's thread, while the hand-over may be reported on
  // another one.
  std::atomic<Shell*> shell = nullptr;
  ShellHooks hooks;
  hooks.startup = [&](Shell& s) {
    page.note("startup " + s.mode() + (s.nativeDialogs() ? " with native dialogs" : ""));
    shell = &s;
  };
  hooks.beforeClose = [&] {
    page.note("beforeClose");
    return true;
  };
  hooks.shutdown = [&] { page.note("shutdown"); };
  hooks.secondInstance = [&](const std::vector<std::string>& a, const std::string& cwd) {
    handedOver.add(a, cwd);
    shell.load()->emit({"velkor-uri", json::Json(a.back())});
  };

  std::atomic<bool> done = false;
  Result<void> result;
  // runWindowsShell returns only when the program ends, so it gets a thread of its own while the
  // test plays the page and the second start. `result` is read after the join.
  std::thread run([&] {
    result = windows::runWindowsShell(options, hooks, page, settings);
    done = true;
  });
  auto recorded = wintest::waitForFile(record, 20s);
  ASSERT_TRUE(recorded) << "no window opened";
  EXPECT_EQ(lines(*recorded).front(), "--app=" + page.address());

  const wintest::Output second = wintest::run(L"\"" + helperProgram().native() + L"\" --hand-over " +
                                              widen(options.instanceID) + L" velkor://install/55");
  EXPECT_EQ(second.status, 0u) << second.text;
  ASSERT_TRUE(handedOver.waitFor(1, 5s));
  EXPECT_EQ(handedOver.get()[0].args, std::vector<std::string>{"velkor://install/55"});

  // The page ends its stream and is back after 100 ms, inside the 300 ms of grace. The 600 ms that
  // follow are longer than the grace time, so an end that was still pending from the first close
  // would have happened by then.
  page.streams(1);
  page.streams(0);
  std::this_thread::sleep_for(100ms);
  page.streams(1);  // a reload, back within the grace time
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(done.load()) << "a page that came back keeps the program";
  page.streams(0);
  // Polls for up to 5 seconds (500 times 10 ms), far beyond the grace time, and goes on as soon as
  // the run has ended.
  for (int i = 0; i < 500 && !done.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(done.load()) << "the program did not end after its page went";
  run.join();
  ASSERT_OK(result);
  // The order is part of the check: the page's server starts before the startup hook and stops
  // before the shutdown hook, and beforeClose is asked ahead of both. Its answer true lets the run
  // end.
  EXPECT_EQ(page.stepsSoFar(), (std::vector<std::string>{"start", "startup window with native dialogs",
                                                         "beforeClose", "stop", "shutdown"}));
  std::lock_guard lock(page.mu);
  EXPECT_EQ(page.events, std::vector<std::string>{"velkor-uri"});
}

TEST(EdgeShell, OpensTheWindowAgainOnlyWithoutAPage) {
  TempDir d;
  placeEdge(d / L"Programs" / L"Microsoft" / L"Edge" / L"Application");
  const stdfs::path record = d / L"edge.txt";
  wintest::ScopedEnv env(L"VELKOR_FAKE_EDGE_RECORD", record.native());
  FakePage page("http://127.0.0.1:9/?token=again");
  windows::EdgeShell shell(page, page.address(), {.appPaths = false, .folders = {d / L"Programs"}},
                           d / L"profile");
  // "Open Velkor" while the page is open: no second window.
  shell.streamsChanged(1);
  shell.showAndRaise();
  std::this_thread::sleep_for(1s);  // time enough for a stand-in to start
  EXPECT_FALSE(stdfs::exists(record));
  // ...and after it was closed: the window comes back.
  shell.streamsChanged(0);
  shell.showAndRaise();
  auto recorded = wintest::waitForFile(record, 20s);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(lines(*recorded).front(), "--app=http://127.0.0.1:9/?token=again");
  // Asked again while that window's page is still on its way: no second one.
  stdfs::remove(record);
  shell.showAndRaise();
  std::this_thread::sleep_for(1s);  // time enough for a stand-in to start
  EXPECT_FALSE(stdfs::exists(record));

  // Events go to the page; dialogs are the system's (here: the answers file).
  shell.emit({"queue-update", json::Json::array()});
  {
    std::lock_guard lock(page.mu);
    EXPECT_EQ(page.events, std::vector<std::string>{"queue-update"});
  }
  const stdfs::path answers = d / L"answers.txt";
  FILE* f = _wfopen(answers.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fputs("C:\\AddOns\n", f);
  fclose(f);
  wintest::ScopedEnv answersEnv(L"VELKOR_DIALOG_ANSWERS", answers.native());
  // The third argument is the path a user would have typed in browser mode. The answers file names
  // another folder, so the result shows which of the two was used.
  auto chosen = shell.dialog(DialogKind::Folder, {.title = "Select AddOns folder"}, std::string("typed"));
  ASSERT_OK(chosen);
  EXPECT_EQ(*chosen, "C:\\AddOns") << "the typed path of browser mode is not used";
}

// Whether windows must be possible here (VELKOR_TEST_WINDOWS_REQUIRED is set
// by scripts/test-windows-desktop, whose prefix has a graphics driver).
bool windowsRequired() {
  // A variable that is set but empty counts as not set.
  const char* v = std::getenv("VELKOR_TEST_WINDOWS_REQUIRED");
  return v != nullptr && *v != '\0';
}

// A window like Edge's of the page: the class of Chromium's top-level
// windows and the page's title. Null when this wine has no graphics driver
// (scripts/test-windows-desktop's prefix has the null driver).
HWND makePageLikeWindow(int x, int y, int width, int height) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Chrome_WidgetWin_1";
  RegisterClassExW(&wc);  // fails harmlessly when registered already
  HWND h = CreateWindowExW(0, L"Chrome_WidgetWin_1", L"Velkor", WS_OVERLAPPEDWINDOW, x, y, width, height,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Shown in its normal state, neither minimised nor maximised, so that the position and size
  // given here are the ones a test can expect to read back.
  if (h != nullptr) ShowWindow(h, SW_SHOWNORMAL);
  return h;
}

TEST(EdgeShell, KeepsTheGeometryOfThePageWindowItLastSawAndAsksEdgeForTheWantedOne) {
  TempDir d;
  FakePage page("http://127.0.0.1:9/?token=geometry");
  placeEdge(d / L"Programs" / L"Microsoft" / L"Edge" / L"Application");
  const stdfs::path record = d / L"edge.txt";
  wintest::ScopedEnv env(L"VELKOR_FAKE_EDGE_RECORD", record.native());
  windows::EdgeShell shell(page, page.address(), {.appPaths = false, .folders = {d / L"Programs"}},
                           d / L"profile");
  // The configuration's geometry, given at start, goes to Edge.
  shell.setSize(1100, 700);
  shell.setPosition(40, 30);
  ASSERT_OK(shell.openWindow());
  auto recorded = wintest::waitForFile(record, 20s);
  ASSERT_TRUE(recorded);
  const auto args = lines(*recorded);
  EXPECT_NE(std::find(args.begin(), args.end(), "--window-size=1100,700"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--window-position=40,30"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "--start-maximized"), args.end());

  EXPECT_FALSE(shell.geometry()) << "nothing seen yet";
  HWND w = makePageLikeWindow(120, 80, 1000, 650);
  if (w == nullptr) {
    // FAIL and GTEST_SKIP both leave the function. Where windows are required their absence is a
    // failure, so a broken setup cannot pass as a skipped test.
    if (windowsRequired()) FAIL() << "no window could be made";
    GTEST_SKIP() << "this wine has no graphics driver (no window can be made)";
  }
  shell.rememberGeometry();
  auto g = shell.geometry();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1000);
  EXPECT_EQ(g->height, 650);
  EXPECT_EQ(g->x, 120);
  EXPECT_EQ(g->y, 80);
  EXPECT_FALSE(g->maximized);
  // Once the window is gone (the page was closed), the last one seen stays.
  DestroyWindow(w);
  // The search finds no window now, and that must not overwrite what was remembered before.
  shell.rememberGeometry();
  g = shell.geometry();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1000);
}

TEST(Tray, TheHiddenWindowTicksAndQuitsTheLoop) {
  std::atomic<int> ticks{0};
  std::atomic<bool> quit{false};
  auto icon = windows::TrayIcon::create({.open = {}, .quit = [&] { quit = true; }, .tick = [&] { ++ticks; }});
  if (!icon && !windowsRequired()) {
    GTEST_SKIP() << "this wine has no graphics driver: " << icon.error().message();
  }
  ASSERT_OK(icon);
  HWND hwnd = (*icon)->window();
  ASSERT_NE(hwnd, nullptr);
  // Another program's WM_CLOSE is "Quit"; the loop ends on requestQuit.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  std::thread stopper([&] {
    // One tick period and a further 1.5 seconds, so at least one tick falls due before the loop is
    // told to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(windows::kTrayTickMs) + 1500ms);
    (*icon)->requestQuit();
  });
  // Has to run on the thread that made the icon, since Windows delivers a window's messages to the
  // thread that created it. The WM_CLOSE posted above waits in the queue until then, and its quit
  // hook just sets a flag, so the loop keeps running for the ticks.
  windows::runMessageLoop();
  // The thread uses `icon`, so it must have ended before the icon goes out of scope.
  stopper.join();
  EXPECT_TRUE(quit);
  EXPECT_GE(ticks.load(), 1);
}

TEST(WindowsRun, ALaterStartHandsOverAndReturns) {
  const std::string id = uniqueID();
  auto first = InstanceLock::acquire(id);
  ASSERT_OK(first);
  Received got;
  ASSERT_OK(
      (*first)->listen([&](std::vector<std::string> a, std::string cwd) { got.add(std::move(a), cwd); }));
  FakePage page("http://127.0.0.1:9/?token=x");
  ShellOptions options;
  options.instanceID = id;
  options.args = {"--log-level", "debug", "velkor://list/abc"};
  ShellHooks hooks;
  hooks.startup = [&](Shell&) { page.note("startup"); };
  // Called without a thread of its own: the lock is held above, so the call hands its arguments
  // over and returns. The settings can stay empty because no window is opened on this path.
  ASSERT_OK(windows::runWindowsShell(options, hooks, page, {}));
  ASSERT_TRUE(got.waitFor(1, 5s));
  EXPECT_EQ(got.get()[0].args, options.args);
  EXPECT_EQ(page.stepsSoFar(), std::vector<std::string>{}) << "a later start starts nothing";
}

}  // namespace
}  // namespace velkor::desktop
