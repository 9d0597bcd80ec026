// Pieces shared by the desktop tests: a shell that records what the backend
// asks of it, and a child process of the built program with its output
// captured.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

// POSIX leaves it to the program to declare environ. Child reads it to build the environment it
// passes on.
extern char** environ;

namespace velkor::testing {

// Records every event and window call; dialogs answer `dialogAnswer`.
class RecordingShell : public desktop::Shell {
 public:
  std::string mode() const override { return "window"; }
  bool nativeDialogs() const override { return true; }
  // Events may come from other threads, so events is guarded by mu. The window calls below write
  // to calls without the lock; read that list when no other thread is using the shell.
  void emit(const desktop::Event& e) override {
    std::lock_guard lock(mu);
    events.push_back(e);
    cv.notify_all();
  }
  void setSize(int w, int h) override { calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void setPosition(int x, int y) override {
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void maximise() override { calls.push_back("maximise"); }
  std::optional<desktop::WindowGeometry> geometry() override { return geometryAnswer; }
  void showAndRaise() override { calls.push_back("show"); }
  void setTheme(desktop::Theme t) override {
    // Any value other than Dark or Light is recorded as "theme system".
    calls.push_back(t == desktop::Theme::Dark ? "theme dark" : t == desktop::Theme::Light ? "theme light" : "theme system");
  }
  Result<std::string> dialog(desktop::DialogKind, const desktop::DialogOptions& o,
                             const std::optional<std::string>& typed) override {
    // The typed path is added only when one was given, so a test can tell "dialog t" from "dialog
    // t typed=/x".
    calls.push_back("dialog " + o.title + (typed ? " typed=" + *typed : ""));
    return dialogAnswer;
  }
  Result<void> openURL(const std::string& url) override {
    calls.push_back("url " + url);
    return {};
  }
  Result<void> openFolder(const std::string& path) override {
    calls.push_back("folder " + path);
    return {};
  }

  // The events of one name.
  std::vector<desktop::Event> named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<desktop::Event> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits until an event of the name arrived.
  bool waitFor(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    // The whole record is searched, so an event that arrived before the call counts too.
    return cv.wait_for(lock, timeout, [&] {
      for (const auto& e : events) {
        if (e.name == name) return true;
      }
      return false;
    });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<desktop::Event> events;
  std::vector<std::string> calls;
  std::optional<desktop::WindowGeometry> geometryAnswer;
  Result<std::string> dialogAnswer = std::string("/picked");
};

// A child process with standard output and error captured into one text.
class Child {
 public:
  // `env` entries "NAME=value" replace or extend the test's environment;
  // "NAME=" with nothing after the "=" removes the variable.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envs;
    // An inherited variable is copied only if no entry of env has the same name. With HOME=/a
    // inherited and HOME=/b in env, the child sees /b alone.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      std::string name = kv.substr(0, kv.find('='));
      bool replaced = false;
      for (const auto& o : env) {
        if (o.substr(0, o.find('=')) == name) replaced = true;
      }
      if (!replaced) envs.push_back(kv);
    }
    for (const auto& o : env) {
      // The inherited entry was already dropped by the loop above, so leaving out "NAME=" here
      // makes the variable unset, not empty.
      if (o.back() != '=') envs.push_back(o);
    }
    std::vector<char*> cenv, cargv;
    // The pointers lead into the strings of envs and args, so neither list may change until the
    // spawn is done. Both arrays must end with a null pointer.
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output and errors share the pipe's write end, which keeps them in one text. Standard input
    // is /dev/null, so a child that reads gets end of file at once.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. On failure pid_
    // stays -1, started() is false and the other methods have nothing to wait for or signal.
    if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's write end is closed by now, so read reports end of file once no process holds
    // the pipe's write end any more. That ends the loop.
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        out_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
    });
  }
  ~Child() {
    // The child has to end first: while it runs, the reader is blocked on the pipe and the join
    // would not return.
    stop();
    if (reader_.joinable()) reader_.join();
  }
  // The object owns a process, and its thread holds a pointer to it, so it must not be copied.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  std::string output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  // Waits until the output contains `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos; });
  }
  // Waits for the exit; the status, or -1 when it did not end in time (it is killed then).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms without blocking, so the timeout can be kept. If there is no child, or it
    // was already reaped, the loop is skipped and the answer is -1.
    while (pid_ > 0) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        // Joining the reader first means that output() is complete when the status is returned.
        if (reader_.joinable()) reader_.join();
        // Death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (std::chrono::steady_clock::now() > until) {
        stop();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void signal(int sig) {
    // The check matters: kill with -1 would signal all processes the user may signal.
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Asks the program to stop (SIGTERM), then kills it after 10 s.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // 1000 rounds of 10 ms make the ten seconds. A child that ends in time is reaped here, and
    // pid_ goes back to -1 so that its number is not used again.
    for (int i = 0; i < 1000; ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
};

}  // namespace velkor::testing
