// A server on 127.0.0.1 (random port) that accepts every connection, reads
// the request and never answers it: what a client sees of a host whose
// service hangs. Requests whose path starts with one of the `answered`
// prefixes get a quick "404 Not Found" instead, so a test can mix stalled
// and answered requests. Connections are held open until the object goes.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkor::testing {

// The few socket calls, in their BSD and Winsock forms.
namespace stalled_socket {
#if defined(_WIN32)
using Fd = SOCKET;
constexpr Fd kNone = INVALID_SOCKET;
// Winsock needs WSAStartup before any other socket call. The function-local static runs it once,
// on the first socket made, however many servers a test creates.
inline Fd listenSocket() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  return ::socket(AF_INET, SOCK_STREAM, 0);
}
inline Fd acceptFrom(Fd s) { return ::accept(s, nullptr, nullptr); }
inline int pollAll(std::vector<WSAPOLLFD>& fds, int ms) { return ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms); }
inline long receive(Fd s, char* buf, size_t n) { return ::recv(s, buf, static_cast<int>(n), 0); }
inline void sendAll(Fd s, std::string_view b) { (void)::send(s, b.data(), static_cast<int>(b.size()), 0); }
inline void closeFd(Fd s) { ::closesocket(s); }
using PollFd = WSAPOLLFD;
#else
using Fd = int;
constexpr Fd kNone = -1;
inline Fd listenSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
// Close-on-exec keeps the descriptor out of programs a test starts. A child that inherited it
// would hold the connection open after the server object is gone.
inline Fd acceptFrom(Fd s) { return ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC); }
inline int pollAll(std::vector<pollfd>& fds, int ms) { return ::poll(fds.data(), fds.size(), ms); }
inline long receive(Fd s, char* buf, size_t n) { return ::read(s, buf, n); }
// The extra "!" uses the result of write: GCC can still warn about an ignored result when it is
// only cast to void.
inline void sendAll(Fd s, std::string_view b) { (void)!::write(s, b.data(), b.size()); }
inline void closeFd(Fd s) { ::close(s); }
using PollFd = pollfd;
#endif
}  // namespace stalled_socket

class StalledServer {
 public:
  // Binds and listens before the thread starts, so a client can connect as soon as the constructor
  // returns, and port_ is final before anyone reads it.
  explicit StalledServer(std::vector<std::string> answered = {}) : answered_(std::move(answered)) {
    listen_ = stalled_socket::listenSocket();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    // Port 0 above let the system choose a free port, and getsockname reads back which one it was.
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, which looks at it at least after each 50 ms poll,
  // and the join must come before open_ is read, because the thread appends to it without a lock.
  ~StalledServer() {
    stop_ = true;
    thread_.join();
    for (auto fd : open_) stalled_socket::closeFd(fd);
    stalled_socket::closeFd(listen_);
  }
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Counts connections, not requests: a client that connects and sends nothing is counted too.
  int accepted() const { return accepted_.load(); }

 private:
  struct Conn {
    stalled_socket::Fd fd;
    std::string request;
    // Set once the header has been read in full or the client has closed; from then on the loop
    // asks for no more input from this connection.
    bool done = false;
  };

  void serve() {
    std::vector<Conn> conns;
    while (!stop_) {
      // The list is rebuilt each round with the listener at index 0, so the connection conns[i]
      // sits at fds[i + 1].
      std::vector<stalled_socket::PollFd> fds{{listen_, POLLIN, 0}};
      for (const auto& c : conns) fds.push_back({c.fd, static_cast<short>(c.done ? 0 : POLLIN), 0});
      if (stalled_socket::pollAll(fds, 50) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        auto fd = stalled_socket::acceptFrom(listen_);
        if (fd != stalled_socket::kNone) {
          ++accepted_;
          open_.push_back(fd);
          conns.push_back({fd, {}});
        }
      }
      // The bound is the size of fds, not of conns: a connection accepted in this round has no
      // poll result yet and is read in the next one.
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        Conn& c = conns[i - 1];
        char buf[4096];
        long n = stalled_socket::receive(c.fd, buf, sizeof buf);
        if (n <= 0) {
          c.done = true;  // closed by the client; kept until the end
          continue;
        }
        c.request.append(buf, static_cast<size_t>(n));
        // The blank line that ends the header may arrive split over several reads, so the search
        // covers everything received so far and not just the last piece.
        if (c.request.find("\r\n\r\n") == std::string::npos) continue;
        c.done = true;
        if (answeredPath(c.request)) {
          static constexpr std::string_view k404 =
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          stalled_socket::sendAll(c.fd, k404);
        }
        // Otherwise: never a byte.
      }
    }
  }

  bool answeredPath(const std::string& request) const {
    size_t sp = request.find(' ');
    if (sp == std::string::npos) return false;
    // For "GET /a/b HTTP/1.1" the spaces are at 3 and 8, so this takes 8 - 3 - 1 = 4 characters
    // from index 4: "/a/b". Without a second space the length is huge and substr stops at the end
    // of the text.
    std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    for (const auto& p : answered_) {
      if (path.starts_with(p)) return true;
    }
    return false;
  }

  std::vector<std::string> answered_;
  stalled_socket::Fd listen_ = stalled_socket::kNone;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  // Holds each accepted descriptor until the destructor, even when the client has closed its side,
  // so that each is closed exactly once. Only the thread touches it before the join.
  std::vector<stalled_socket::Fd> open_;
  std::thread thread_;
};

}  // namespace velkor::testing
