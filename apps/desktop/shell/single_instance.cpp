/*
 * A start takes an exclusive file lock; the winner binds a Unix socket next to the lock file and
 * serves it from one background thread. A start that finds the lock taken connects to that socket,
 * writes one encoded message and waits for the connection to close. The end of the stream marks
 * the end of a message, so no length is sent. acquire must come before listen, because listen
 * deletes the socket file it finds and only the holder of the lock may do that. The destructor
 * stops the thread through a pipe and gives up the lock last.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "logger/logger.h"
#include "platform/paths.h"
#include "shell/instance_message.h"

namespace velkor::desktop {

namespace {

Result<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The terminating zero needs a byte too, hence >= and not >. On Linux, where sun_path has 108
  // bytes, a path of 107 bytes fits and one of 108 is refused.
  if (s.size() >= sizeof(addr.sun_path)) return fail("single-instance socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data, so the loop goes on from off. MSG_NOSIGNAL turns a peer
    // that has gone away into an error return; without it SIGPIPE could end the process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads until the peer closes, at most kMaxInstanceMessage bytes, giving up after 2 s.
std::optional<std::string> readAll(int fd) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buf[4096];
  for (;;) {
    // The rest is worked out anew in each round, so the 2 s cover the whole message and a peer
    // that sends byte by byte cannot stretch them. The test below also keeps a negative timeout
    // from poll, which would wait without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The peer has shut down its writing side: the only way out that returns data. A peer that
    // sends nothing yields an empty string, which is left to the decoder.
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxInstanceMessage) return std::nullopt;
  }
}

}  // namespace

Result<std::filesystem::path> InstanceLock::defaultDir() {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt != '\0') return std::filesystem::path(rt);
  auto cfg = platform::userConfigDir();
  if (!cfg) return fail("no folder for the single-instance lock");
  return *cfg / "Velkor";
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& dir, const std::string& id) {
  std::error_code ec;
  // An error is not looked at here: if the folder is missing, open fails below and reports it.
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path lockPath = dir / (id + ".lock");
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(systemError("failed to open " + lockPath.string(), errno));
  // The kernel drops this lock when the last descriptor of the open file is closed, also after a
  // crash, so a lock file left on disk blocks nobody. O_CLOEXEC above matters for the same reason:
  // a program started from here would otherwise inherit the descriptor and keep the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return fail(systemError("failed to lock " + lockPath.string(), err));
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd, dir / (id + ".sock")));
}

Result<void> InstanceLock::handOver(const std::filesystem::path& dir, const std::string& id,
                                    const std::vector<std::string>& args, const std::string& cwd) {
  auto addr = socketAddress(dir / (id + ".sock"));
  if (!addr) return fail(addr.error());
  auto encoded = encodeInstanceMessage({args, cwd});
  if (!encoded) return fail(encoded.error());
  const std::string& data = *encoded;
  // The first instance may hold the lock but not listen yet.
  for (int attempt = 0; attempt < 30; ++attempt) {
    // Each attempt gets a new socket, since the state of one whose connect failed is unspecified.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(systemError("failed to create socket", errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      bool ok = writeAll(fd, data);
      ::shutdown(fd, SHUT_WR);
      // Wait for the first instance to take it (it closes the connection).
      char c;
      // serve sends nothing back, so this read blocks until it closes the connection. It does so
      // before it calls the handler: success here does not mean that the handler has run.
      while (ok && ::read(fd, &c, 1) > 0) {
      }
      ::close(fd);
      if (!ok) return fail("failed to hand the arguments to the running instance");
      return {};
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("the running instance does not answer");
}

InstanceLock::~InstanceLock() {
  // thread_ is set last in listen, so after a failed listen there is nothing to wake or join.
  if (thread_) {
    char c = 'x';
    (void)!::write(wakeFds_[1], &c, 1);
    // The join comes before any close because serve still polls these descriptors. It also waits
    // for a running handler, so the handler must not destroy this object itself.
    thread_->join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    std::error_code ec;
    // Done while the lock is still held. After its release a new first instance could already have
    // bound its own socket at this path, and that one would be deleted.
    std::filesystem::remove(socketPath_, ec);
  }
  for (int fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lockFd_);  // releases the lock
}

Result<void> InstanceLock::listen(Handler handler) {
  auto addr = socketAddress(socketPath_);
  if (!addr) return fail(addr.error());
  // A socket left by a crashed instance: the lock is ours, so it is stale.
  std::error_code ec;
  std::filesystem::remove(socketPath_, ec);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail(systemError("failed to create socket", errno));
  // Only this user may connect.
  mode_t old = ::umask(0177);
  int rc = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  ::umask(old);
  if (rc != 0 || ::listen(listenFd_, 8) != 0) {
    return fail(systemError("failed to listen on " + socketPath_.string(), errno));
  }
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) return fail(systemError("failed to create pipe", errno));
  // Set before the thread starts, because serve reads handler_ without a lock.
  handler_ = std::move(handler);
  thread_ = std::make_unique<std::thread>([this] { serve(); });
  return {};
}

void InstanceLock::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the listening socket, so a connection that arrives
    // together with the shutdown is not served.
    if (r < 0 || (fds[1].revents & POLLIN) != 0) return;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Connections are served one after another; the others wait in the listen queue. This one is
    // closed before the handler runs, so the later start can exit without waiting for the
    // handler's work.
    auto data = readAll(c);
    ::close(c);
    if (!data) continue;
    auto msg = decodeInstanceMessage(*data);
    if (!msg) {
      logger::Warn("Ignoring a malformed message on the single-instance socket");
      continue;
    }
    handler_(std::move(msg->args), std::move(msg->cwd));
  }
}

}  // namespace velkor::desktop
