// RunShell: the single-instance rule, the choice between window and browser
// mode, and the main loop.
//
// Both modes run a GApplication on the main thread. With a session bus it
// owns the instance identifier on D-Bus: a later start becomes a "remote"
// instance whose command line GApplication sends to the first one (the
// "command-line" signal there) before it exits. Without a session bus the
// application is not unique and InstanceLock does the same job.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "logger/logger.h"
#include "platform/open.h"
#include "shell/browser/browser_shell.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#ifdef VELKOR_HAVE_WEBKIT
#include "shell/gtk/window_shell.h"
#endif

namespace velkor::desktop {

namespace {

// Lives on RunShell()'s stack. The signal handlers, the lock's listener and the window's onClosed
// all hold its address, so the main loop must have ended before it goes.
struct RunState {
  const ShellOptions* options = nullptr;
  ShellHooks* hooks = nullptr;
  GApplication* app = nullptr;
  // Set by the first command line handled here. It stays false in a process whose command line
  // went to another instance.
  bool started = false;
  // Set when browser mode fails to start; RunShell() returns it after the loop ends.
  std::optional<Error> error;
  std::unique_ptr<BrowserShell> browser;
#ifdef VELKOR_HAVE_WEBKIT
  std::unique_ptr<WindowShell> window;
#endif
};

bool sessionBusAvailable() {
  GError* err = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (c == nullptr) {
    if (err != nullptr) g_error_free(err);
    return false;
  }
  g_object_unref(c);
  return true;
}

void secondInstance(RunState* st, std::vector<std::string> args, std::string cwd) {
  if (st->hooks->secondInstance) st->hooks->secondInstance(args, cwd);
}

bool startBrowser(RunState* st) {
  st->browser = std::make_unique<BrowserShell>(*st->hooks);
  // On failure the start-up hook is skipped, and startPrimary() releases its hold so that the loop
  // can end.
  if (auto r = st->browser->start(); !r) {
    st->error = r.error();
    return false;
  }
  if (st->hooks->startup) st->hooks->startup(*st->browser);
  const std::string address = st->browser->address();
  logger::Infof("Browser mode listening on http://127.0.0.1:{}", st->browser->port());
  // The address carries the run's token: it goes to the terminal, never to the log.
  std::cout << "Velkor is running in browser mode. Open this address in your browser:\n" << address << "\n";
  std::cout.flush();
  const char* noOpen = std::getenv("VELKOR_NO_BROWSER");
  // An empty VELKOR_NO_BROWSER counts as unset. A failure to open is ignored because the address
  // is already on the terminal.
  if (noOpen == nullptr || *noOpen == '\0') (void)platform::openURL(address);
  return true;
}

// The first instance's own start: pick the mode and open it.
void startPrimary(RunState* st) {
  // Without this hold the application would exit as soon as the command line was handled. The
  // release comes from the closed window or a failed browser start; running browser mode keeps it
  // until a quit.
  g_application_hold(st->app);
#ifdef VELKOR_HAVE_WEBKIT
  if (!st->options->browser) {
    st->window = WindowShell::create(*st->options, *st->hooks, [st] { g_application_release(st->app); });
    if (st->window) {
      st->window->start();
      return;
    }
    logger::Info("No display available, starting in browser mode");
  }
#endif
  if (!startBrowser(st)) g_application_release(st->app);
}

int onCommandLine(GApplication*, GApplicationCommandLine* cl, gpointer data) {
  auto* st = static_cast<RunState*>(data);
  if (!st->started) {
    st->started = true;
    startPrimary(st);
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> args;
  // Index 0 is the program name, so "velkor", "a" is passed on as just "a".
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cl);
  secondInstance(st, std::move(args), cwd != nullptr ? cwd : "");
  return 0;
}

gboolean onQuitSignal(gpointer data) {
  auto* st = static_cast<RunState*>(data);
  logger::Info("Stop requested by signal");
#ifdef VELKOR_HAVE_WEBKIT
  if (st->window) {
    // Closing goes through the beforeClose hook, which may refuse. The source is kept, so another
    // signal asks again.
    st->window->close();
    return G_SOURCE_CONTINUE;
  }
#endif
  g_application_quit(st->app);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> RunShell(const ShellOptions& options, ShellHooks& hooks) {
  RunState st;
  st.options = &options;
  st.hooks = &hooks;

  const bool bus = sessionBusAvailable();
  std::unique_ptr<InstanceLock> lock;
  std::filesystem::path lockDir;
  if (!bus) {
    auto dir = InstanceLock::defaultDir();
    if (dir) {
      lockDir = *dir;
      auto l = InstanceLock::acquire(lockDir, options.instanceID);
      if (!l) {
        // Failing to get the lock does not stop the program; it starts without the single-instance
        // rule.
        logger::Warn("Single-instance lock unavailable: " + l.error().message());
      } else if (!*l) {
        // A null lock without an error means another instance holds it, so this process hands over
        // its arguments and directory and ends here.
        char buf[4096];
        std::string cwd = ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
        return InstanceLock::handOver(lockDir, options.instanceID, options.args, cwd);
      } else {
        lock = std::move(*l);
      }
    }
  }

  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // Without a bus GApplication cannot look for another instance, so it is told not to try.
  if (!bus) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  st.app = g_application_new(options.instanceID.c_str(), flags);
  g_signal_connect(st.app, "command-line", G_CALLBACK(onCommandLine), &st);
  if (lock) {
    auto r = lock->listen([&st](std::vector<std::string> args, std::string cwd) {
      // Over to the main thread, where the other hooks run too.
      struct Msg {
        RunState* st;
        std::vector<std::string> args;
        std::string cwd;
      };
      // The listener's arguments move into a heap message, which the destroy notify deletes after
      // the callback.
      auto* m = new Msg{&st, std::move(args), std::move(cwd)};
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* msg = static_cast<Msg*>(p);
            // A message that arrives before this instance's own start is dropped, as the hooks are
            // not ready.
            if (msg->st->started) secondInstance(msg->st, std::move(msg->args), std::move(msg->cwd));
            return G_SOURCE_REMOVE;
          },
          m, [](gpointer p) { delete static_cast<Msg*>(p); });
    });
    if (!r) logger::Warn("Single-instance socket unavailable: " + r.error().message());
  }
  guint sigInt = g_unix_signal_add(SIGINT, onQuitSignal, &st);
  guint sigTerm = g_unix_signal_add(SIGTERM, onQuitSignal, &st);

  std::vector<std::string> argvStore;
  argvStore.push_back("velkor");
  for (const auto& a : options.args) argvStore.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken only after argvStore is complete, since a growing vector may move its
  // strings and leave them dangling. The closing null is not counted in argc.
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(st.app, static_cast<int>(argvStore.size()), argv.data());

  g_source_remove(sigInt);
  g_source_remove(sigTerm);
  // Skipped when the command line went to another instance or the start failed, as there is
  // nothing to shut down.
  if (st.started && !st.error) {
    // In window mode the hook already ran on "delete-event". Here the loop has ended, so a refusal
    // has no effect.
    if (hooks.beforeClose && st.browser) (void)hooks.beforeClose();
    if (st.browser) st.browser->stop();
    if (hooks.shutdown) hooks.shutdown();
  }
  lock.reset();
  g_object_unref(st.app);
  if (st.error) return fail(*st.error);
  // Once this instance has started, the loop's exit status is ignored.
  if (status != 0 && !st.started) return fail(fmt::format("the application shell ended with status {}", status));
  return {};
}

}  // namespace velkor::desktop
