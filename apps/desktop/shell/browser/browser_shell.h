// Browser mode: the page is served by a web server on 127.0.0.1 (random
// port) and shown by the user's own browser.
//
//   GET  /?token=<token>   sets the cookie velkor_token (HttpOnly,
//                          SameSite=Strict) and redirects to / so the token
//                          leaves the address bar
//   GET  /<file>           the page's files
//   POST /api/call         one bridge request -> its reply (400 when malformed)
//   POST /api/log          {"level","message"}: a line of the page into the log
//   GET  /api/events       the events as server-sent events, ": ping" every 15 s
//
// Every request must carry the per-run token (cookie, or the header
// X-Velkor-Token), a Host of 127.0.0.1:<port> or localhost:<port> and, when
// it has one, an Origin of the same address; otherwise it is answered 403
// before any handler runs. This keeps other web sites (cross-site requests,
// DNS rebinding) and other local users' browsers away from the bridge.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace velkor::desktop {

class BrowserShell : public Shell {
 public:
  // `hooks.call` answers the page's requests.
  explicit BrowserShell(ShellHooks& hooks);
  ~BrowserShell() override;

  // Binds 127.0.0.1 on a free port and serves on background threads.
  Result<void> start();
  // Ends every event stream and stops the server. Idempotent.
  void stop();

  // Reports the number of open event streams each time it changes (a page
  // connected, or its connection ended), in order, on the server's threads.
  // `ping` is how often an idle stream is written to, which is also how soon
  // a connection the browser dropped is noticed (default 15 s).
  void watchStreams(std::function<void(int open)> observer,
                    std::chrono::milliseconds ping = std::chrono::seconds(15));

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string address() const;

  std::string mode() const override { return "browser"; }
  bool nativeDialogs() const override { return false; }
  void emit(const Event& event) override;
  void setSize(int, int) override {}
  void setPosition(int, int) override {}
  void maximise() override {}
  std::optional<WindowGeometry> geometry() override { return std::nullopt; }
  void showAndRaise() override {}
  void setTheme(Theme) override {}
  Result<std::string> dialog(DialogKind kind, const DialogOptions& options,
                             const std::optional<std::string>& typed) override;
  Result<void> openURL(const std::string& url) override;
  Result<void> openFolder(const std::string& path) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new random token: 32 bytes from the system's random source, as hex.
std::string newToken();

}  // namespace velkor::desktop
