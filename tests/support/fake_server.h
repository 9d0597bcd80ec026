// An in-process HTTP server on 127.0.0.1 with a random port, for tests that
// talk to fake versions of the services Velkor uses.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace velkor::testing {

class FakeServer {
 public:
  // Each connection serves one request: a kept-alive connection would hold
  // stop() for the server's whole keep-alive time.
  FakeServer() { server_.set_keep_alive_max_count(1); }
  ~FakeServer() { stop(); }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Register handlers on this before start().
  httplib::Server& server() { return server_; }

  // Binds to 127.0.0.1 on a free port and serves on a background thread.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace velkor::testing
