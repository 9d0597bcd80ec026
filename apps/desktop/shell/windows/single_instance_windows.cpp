#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <optional>

#include "logger/logger.h"
#include "platform/win32.h"
#include "shell/instance_message.h"
#include "shell/windows/single_instance_windows.h"

namespace velkor::desktop {

namespace {

using platform::win32::narrow;
using platform::win32::widen;
using platform::win32::windowsError;

constexpr DWORD kReadTimeoutMs = 2000;
constexpr DWORD kBufferSize = 64 * 1024;
constexpr char kAccepted = '1';

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user a token belongs to, as text.
Result<std::wstring> tokenUser(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return fail(windowsError("failed to read the user of a token", GetLastError()));
  std::unique_ptr<BYTE[]> buf(new BYTE[size]);
  if (!GetTokenInformation(token, TokenUser, buf.get(), size, &size)) {
    return fail(windowsError("failed to read the user of a token", GetLastError()));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &text)) {
    return fail(windowsError("failed to read the user of a token", GetLastError()));
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The user another process runs as.
Result<std::wstring> processUser(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return fail(windowsError("failed to open the other process", GetLastError()));
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) {
    return fail(windowsError("failed to read the other process's user", GetLastError()));
  }
  Handle token(raw);
  return tokenUser(token.get());
}

bool validID(const std::string& id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A security descriptor that grants everything to the user and nothing to
// anybody else (a protected DACL: nothing is inherited).
class UserOnlySecurity {
 public:
  static Result<std::unique_ptr<UserOnlySecurity>> create() {
    auto sid = currentUserSid();
    if (!sid) return fail(sid.error());
    const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      return fail(windowsError("failed to build a security descriptor", GetLastError()));
    }
    return std::unique_ptr<UserOnlySecurity>(new UserOnlySecurity(sd));
  }
  ~UserOnlySecurity() { LocalFree(attributes_.lpSecurityDescriptor); }
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit UserOnlySecurity(PSECURITY_DESCRIPTOR sd) : attributes_{sizeof(SECURITY_ATTRIBUTES), sd, FALSE} {}
  SECURITY_ATTRIBUTES attributes_;
};

// Waits for an overlapped operation on `h`, at most `ms`, and gives up
// early when `stop` is set. The number of bytes moved, or the error code.
struct IoResult {
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
};
IoResult finish(HANDLE h, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD ms) {
  IoResult r;
  if (started) {
    if (!GetOverlappedResult(h, &ov, &r.bytes, FALSE)) r.error = GetLastError();
    return r;
  }
  r.error = GetLastError();
  if (r.error != ERROR_IO_PENDING) return r;
  HANDLE waits[2] = {ov.hEvent, stop};
  DWORD w = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, ms);
  if (w != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    GetOverlappedResult(h, &ov, &r.bytes, TRUE);
    r.error = w == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
    return r;
  }
  r.error = GetOverlappedResult(h, &ov, &r.bytes, FALSE) ? ERROR_SUCCESS : GetLastError();
  return r;
}

// The user at the other end of the pipe, as the server sees it: the
// client's own token through impersonation, else the token of the
// process the system names as the client.
Result<std::wstring> clientUser(HANDLE pipe) {
  if (ImpersonateNamedPipeClient(pipe)) {
    HANDLE raw = nullptr;
    const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
    const DWORD err = GetLastError();
    RevertToSelf();
    if (opened) {
      Handle token(raw);
      return tokenUser(token.get());
    }
    logger::Debugf("Single-instance pipe: no client token ({})", err);
  }
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) {
    return fail(windowsError("failed to identify the pipe's client", GetLastError()));
  }
  return processUser(pid);
}

}  // namespace

Result<std::wstring> currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return fail(windowsError("failed to read the current user", GetLastError()));
  }
  Handle token(raw);
  return tokenUser(token.get());
}

Result<std::wstring> InstanceLock::mutexName(const std::string& id) {
  if (!validID(id)) return fail("invalid single-instance identifier: " + id, ErrorKind::InvalidArgument);
  auto sid = currentUserSid();
  if (!sid) return fail(sid.error());
  return L"Local\\" + widen(id) + L"-" + *sid;
}

Result<std::wstring> InstanceLock::pipeName(const std::string& id) {
  if (!validID(id)) return fail("invalid single-instance identifier: " + id, ErrorKind::InvalidArgument);
  auto sid = currentUserSid();
  if (!sid) return fail(sid.error());
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
  return L"\\\\.\\pipe\\" + widen(id) + L"-" + *sid + L"-" + std::to_wstring(session);
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& id) {
  auto name = mutexName(id);
  if (!name) return fail(name.error());
  auto security = UserOnlySecurity::create();
  if (!security) return fail(security.error());
  HANDLE m = CreateMutexW((*security)->attributes(), FALSE, name->c_str());
  const DWORD err = GetLastError();
  if (m == nullptr) {
    // Denied: a mutex of this name that is not ours (only another user of
    // this session can have made it).
    return fail(windowsError("failed to create the single-instance mutex", err));
  }
  if (err == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return std::unique_ptr<InstanceLock>();
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(m, id));
}

Result<void> InstanceLock::handOver(const std::string& id, const std::vector<std::string>& args,
                                    const std::string& cwd) {
  auto name = pipeName(id);
  if (!name) return fail(name.error());
  auto self = currentUserSid();
  if (!self) return fail(self.error());
  auto data = encodeInstanceMessage({args, cwd});
  if (!data) return fail(data.error());

  // The first instance may hold the mutex but not listen yet.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    // Identification only: the server may learn who is calling, not act as us.
    Handle pipe(CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.get() == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PIPE_BUSY) {
        return fail(windowsError("failed to reach the running instance", err));
      }
      if (std::chrono::steady_clock::now() >= end) return fail("the running instance does not answer");
      if (err == ERROR_PIPE_BUSY) {
        WaitNamedPipeW(name->c_str(), 500);
      } else {
        Sleep(100);
      }
      continue;
    }
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &serverPid)) {
      return fail(windowsError("failed to identify the running instance", GetLastError()));
    }
    auto serverUser = processUser(serverPid);
    if (!serverUser) return fail(serverUser.error());
    if (*serverUser != *self) return fail("the single-instance pipe belongs to another user");
    // This start is the user's latest action: let the running instance bring
    // its window to the front.
    AllowSetForegroundWindow(serverPid);
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
    DWORD n = 0;
    if (!WriteFile(pipe.get(), data->data(), static_cast<DWORD>(data->size()), &n, nullptr) ||
        n != data->size()) {
      return fail(windowsError("failed to hand the arguments to the running instance", GetLastError()));
    }
    char ack = 0;
    if (!ReadFile(pipe.get(), &ack, 1, &n, nullptr) || n != 1 || ack != kAccepted) {
      return fail("the running instance did not take the arguments");
    }
    return {};
  }
}

InstanceLock::~InstanceLock() {
  if (thread_.joinable()) {
    SetEvent(stop_);
    thread_.join();
  }
  for (HANDLE h : {pipe_, stop_, io_, mutex_}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

Result<void> InstanceLock::listen(Handler handler) {
  auto name = pipeName(id_);
  if (!name) return fail(name.error());
  auto security = UserOnlySecurity::create();
  if (!security) return fail(security.error());
  // One instance of the pipe, made by us first (or not at all): a pipe of
  // this name that exists already is someone else's.
  HANDLE p = CreateNamedPipeW(
      name->c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize,
      kBufferSize, 0, (*security)->attributes());
  if (p == INVALID_HANDLE_VALUE)
    return fail(windowsError("failed to create the single-instance pipe", GetLastError()));
  pipe_ = p;
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_ == nullptr || io_ == nullptr)
    return fail(windowsError("failed to create an event", GetLastError()));
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void InstanceLock::serve() {
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = io_;
    ResetEvent(io_);
    const BOOL started = ConnectNamedPipe(pipe_, &ov);
    IoResult r = finish(pipe_, ov, started, stop_, INFINITE);
    if (r.error == ERROR_OPERATION_ABORTED) return;  // stopping
    if (r.error != ERROR_SUCCESS && r.error != ERROR_PIPE_CONNECTED) {
      // A client that came and went before we looked: the pipe is free again.
      DisconnectNamedPipe(pipe_);
      if (WaitForSingleObject(stop_, 10) == WAIT_OBJECT_0) return;
      continue;
    }
    serveClient();
    DisconnectNamedPipe(pipe_);
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
  }
}

void InstanceLock::serveClient() {
  // One message, at most kMaxInstanceMessage: a longer one ends the read
  // with ERROR_MORE_DATA and is refused.
  std::string buf(kMaxInstanceMessage + 1, '\0');
  OVERLAPPED ov{};
  ov.hEvent = io_;
  ResetEvent(io_);
  const BOOL started = ReadFile(pipe_, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov);
  IoResult r = finish(pipe_, ov, started, stop_, kReadTimeoutMs);
  if (r.error == ERROR_MORE_DATA) {
    logger::Warn("Ignoring an oversized message on the single-instance pipe");
    return;
  }
  if (r.error != ERROR_SUCCESS) return;
  buf.resize(r.bytes);

  auto self = currentUserSid();
  auto client = clientUser(pipe_);
  if (!self || !client || *client != *self) {
    logger::Warn("Ignoring a message on the single-instance pipe from another user");
    return;
  }
  auto message = decodeInstanceMessage(buf);
  if (!message) {
    logger::Warn("Ignoring a malformed message on the single-instance pipe");
    return;
  }
  ov = OVERLAPPED{};
  ov.hEvent = io_;
  ResetEvent(io_);
  const BOOL wrote = WriteFile(pipe_, &kAccepted, 1, nullptr, &ov);
  if (finish(pipe_, ov, wrote, stop_, kReadTimeoutMs).error != ERROR_SUCCESS) return;
  handler_(std::move(message->args), std::move(message->cwd));
  // Disconnecting discards what the client has not read yet: wait until it
  // has taken the answer and closed its end (the read then fails).
  char c;
  ov = OVERLAPPED{};
  ov.hEvent = io_;
  ResetEvent(io_);
  const BOOL got = ReadFile(pipe_, &c, 1, nullptr, &ov);
  finish(pipe_, ov, got, stop_, kReadTimeoutMs);
}

}  // namespace velkor::desktop
