// The single-instance rule without a session bus: a lock file and a Unix
// socket in $XDG_RUNTIME_DIR (else the configuration folder "Velkor"). The
// first start holds the lock and listens on the socket; a later start finds
// the lock taken, sends its arguments and working directory over the socket
// and exits. (With a session bus, GApplication does the same over D-Bus; see
// shell/run.cpp.)
#pragma once

#include <filesystem>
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

  // Tries to become the first instance. Holds the lock on success; null (and
  // no error) when another instance holds it.
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& dir, const std::string& id);
  // Hands the arguments to the instance holding the lock (retrying while it
  // is still starting up, up to about 3 s).
  static Result<void> handOver(const std::filesystem::path& dir, const std::string& id,
                               const std::vector<std::string>& args, const std::string& cwd);
  // The folder for the lock and socket.
  static Result<std::filesystem::path> defaultDir();

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts listening; `handler` runs on a background thread for each later start.
  Result<void> listen(Handler handler);

 private:
  InstanceLock(int lockFd, std::filesystem::path socketPath) : lockFd_(lockFd), socketPath_(std::move(socketPath)) {}
  void serve();

  int lockFd_;
  std::filesystem::path socketPath_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  Handler handler_;
  std::unique_ptr<std::thread> thread_;
};

}  // namespace velkor::desktop
