// The single-instance rule on Windows, in the same shape as on Linux
// (shell/single_instance.h): the first start owns a named mutex and listens
// on a named pipe; a later start finds the mutex taken, sends its arguments
// and working folder over the pipe (one message, shell/windows/
// instance_message.h) and exits.
//
// Both objects are the user's own: the mutex lives in the session's local
// namespace ("Local\...") and the pipe's name carries the user's SID and the session, so
// another user (or the same user in another session) has instances of its
// own. Names alone keep nobody out, so both objects carry a security
// descriptor that grants access to the user's SID only; the pipe refuses
// remote clients, the server checks that a client runs as the same user
// before it reads its message, and a client checks the same of the server
// before it sends one (a pipe of that name made first by someone else is
// not answered).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace velkor::desktop {

class InstanceLock {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Tries to become the first instance for `id` (letters, digits, '.', '-',
  // '_'). Holds the mutex on success; null (and no error) when another
  // instance of the same user holds it.
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::string& id);
  // Hands the arguments to the instance holding the lock (retrying while it
  // is still starting up, up to about 3 s).
  static Result<void> handOver(const std::string& id, const std::vector<std::string>& args,
                               const std::string& cwd);

  // The objects' names: "Local\<id>-<SID>" and "\\.\pipe\<id>-<SID>-<session>".
  static Result<std::wstring> mutexName(const std::string& id);
  static Result<std::wstring> pipeName(const std::string& id);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts listening; `handler` runs on a background thread for each
  // accepted message. Fails when the pipe exists already (someone else made
  // it first).
  Result<void> listen(Handler handler);

 private:
  InstanceLock(void* mutex, std::string id) : mutex_(mutex), id_(std::move(id)) {}
  void serve();
  void serveClient();

  void* mutex_;
  std::string id_;
  void* pipe_ = nullptr;
  void* stop_ = nullptr;  // event: the destructor ends the server thread
  void* io_ = nullptr;    // event for the pipe's overlapped operations
  Handler handler_;
  std::thread thread_;
};

// The current user's SID as text ("S-1-5-21-...").
Result<std::wstring> currentUserSid();

}  // namespace velkor::desktop
