#include "shell/gtk/window_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <future>
#include <thread>

#include "assets/assets.h"
#include "bridge/method_table.h"
#include "logger/logger.h"
#include "platform/open.h"
#include "platform/own_env.h"
#include "shell/dialog_answers.h"

namespace velkor::desktop {

namespace {

constexpr const char* kPageURI = "app://velkor/index.html";

// Runs `f` on the main thread: at once when called there, else soon (queued).
void onMain(std::function<void()> f) {
  // The thread that runs the main loop owns the default context, so ownership stands for "this is
  // the main thread".
  if (g_main_context_is_owner(g_main_context_default())) {
    f();
    return;
  }
  // The closure has to outlive this call, so it moves to the heap. The destroy notify at the end
  // deletes it once the source is removed.
  auto* fn = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Removing the source makes the closure run once; otherwise the loop would call it again
        // and again.
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `f` on the main thread and waits for its value.
template <class T>
T onMainWait(std::function<T()> f) {
  // Queuing and then waiting on the main thread would deadlock, because the blocked thread is the
  // one that has to run the task.
  if (g_main_context_is_owner(g_main_context_default())) return f();
  // std::function needs a copyable closure and a promise can only be moved, so the closure holds
  // it through a shared_ptr.
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  onMain([f = std::move(f), done] { done->set_value(f()); });
  return result.get();
}

// The time since the process started, for the first-paint log line.
std::chrono::milliseconds sinceProcessStart() {
  static const auto start = std::chrono::steady_clock::now();
  (void)start;
  // /proc/self/stat field 22 is the start time in clock ticks since boot.
  FILE* f = std::fopen("/proc/self/stat", "r");
  // The first number in this file is the seconds since boot, the same origin as the start time in
  // the stat file, so the two can be subtracted.
  FILE* u = std::fopen("/proc/uptime", "r");
  long long ticks = 0;
  double uptime = 0;
  bool ok = false;
  if (f != nullptr && u != nullptr) {
    char buf[2048];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    // Field 2 is the command name in parentheses and may itself contain spaces or ')'. Counting
    // therefore starts after the last ')' in the line.
    const char* p = std::strrchr(buf, ')');
    if (p != nullptr) {
      // The space right after ')' raises the count to 3, with field 3 starting at the next
      // character. When the count reaches 22, c + 1 is the first digit of the start time.
      int field = 2;
      for (const char* c = p + 1; *c != '\0'; ++c) {
        if (*c == ' ') {
          ++field;
          if (field == 22) {
            ticks = std::atoll(c + 1);
            ok = true;
            break;
          }
        }
      }
    }
    ok = ok && std::fscanf(u, "%lf", &uptime) == 1;
  }
  if (f != nullptr) std::fclose(f);
  if (u != nullptr) std::fclose(u);
  // Zero stands for "unknown" when either file could not be read or parsed.
  if (!ok) return std::chrono::milliseconds(0);
  // For example, 5000 ticks at 100 ticks per second is a start at 50 s; with an uptime of 51.5 s
  // the result is 1500 ms.
  double startSec = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return std::chrono::milliseconds(static_cast<long long>((uptime - startSec) * 1000));
}

// Parsing runs with exceptions off, so bad JSON gives a discarded value that fails the object
// check. Entries without a string "message" are dropped silently, while a missing or non-string
// "level" counts as "info".
void logFromPage(const std::string& text) {
  json::Json entry = json::Json::parse(text, nullptr, false);
  if (!entry.is_object() || !entry.contains("message") || !entry["message"].is_string()) return;
  std::string level = entry.contains("level") && entry["level"].is_string() ? entry["level"].get<std::string>() : "info";
  logger::log(logger::parseLevel(level), "Page: " + entry["message"].get<std::string>());
}

// GLib's and GTK's own messages into the program's log.
void forwardGLibLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  // The level is a bit mask that can also carry flags such as the fatal one, so the bits are
  // tested with & from the most severe down. Whatever matches no test, debug messages included,
  // stays at Debug.
  logger::Level l = logger::Level::Debug;
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    l = logger::Level::Error;
  } else if ((level & G_LOG_LEVEL_WARNING) != 0) {
    l = logger::Level::Warn;
  } else if ((level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    l = logger::Level::Info;
  }
  logger::log(l, std::string(domain != nullptr ? domain : "gtk") + ": " + (message != nullptr ? message : ""));
}

}  // namespace

// The state behind the window. Signal handlers and queued closures hold it as a raw pointer, and
// its GTK members are used on the main thread only.
struct WindowShell::Impl {
  ShellOptions options;
  ShellHooks* hooks = nullptr;
  std::function<void()> onClosed;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // null once the window is gone
  WebKitUserContentManager* content = nullptr;
  // Read once in start(), before setTheme() can overwrite the same GTK property; setTheme() goes
  // back to it when the theme is neither Dark nor Light.
  gboolean systemPrefersDark = FALSE;
  // The paint script is injected into each document the view loads, so a reload reports again;
  // only the first report is logged.
  bool firstPaintLogged = false;
  // Empty when no screenshot was asked for; start() then installs no signal handler.
  std::string screenshotPath;
  // The GLib source id, 0 while there is none. The destructor removes the source, because its
  // callback holds a pointer to this object.
  guint screenshotSignal = 0;

  // Main thread only. No callback is passed, so the script's result and any exception it throws
  // are dropped.
  void evaluate(const std::string& script) {
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // A call of the page: on a worker thread, the reply back on the main thread.
  void onCall(std::string text) {
    // The thread keeps its own copy of the handler (and with it the backend):
    // a slow call may still run when the window has closed and the shell is gone.
    std::thread([this, call = hooks->call, text = std::move(text)] {
      // The non-throwing parse matters here: an exception that escaped this thread would end the
      // whole process.
      json::Json request = json::Json::parse(text, nullptr, false);
      CallReply r;
      if (request.is_discarded()) {
        r.reply = {{"error", "malformed request: not JSON"}};
        r.malformed = true;
      } else {
        r = call(request);
      }
      // A malformed request whose reply has no "id" is only logged, while one with an "id" is
      // still answered. Text that is not JSON always ends here, since the reply built above holds
      // just "error".
      if (r.malformed && !r.reply.contains("id")) {
        logger::Warn("Malformed bridge request: " + r.reply.value("error", ""));
        return;
      }
      // The && makes the script do nothing while the page has not defined the function. The JSON
      // is placed in the script as a literal, so the page receives an object and need not parse a
      // string.
      std::string script = "window.__velkorReply && window.__velkorReply(" + dumpJSON(r.reply) + ");";
      onMain([this, script = std::move(script)] { evaluate(script); });
    }).detach();
  }

  // The snapshot is asynchronous: this returns at once and the callback writes the PNG from a
  // later turn of the main loop. It covers only the visible part of the page.
  void snapshot() {
    if (view == nullptr || screenshotPath.empty()) return;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          GError* err = nullptr;
          // The finish call hands over a surface that has to be destroyed here, or returns null
          // and sets err, which has to be freed.
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
          if (surface == nullptr) {
            logger::Warn(std::string("Screenshot failed: ") + (err != nullptr ? err->message : "unknown error"));
            if (err != nullptr) g_error_free(err);
            return;
          }
          cairo_status_t st = cairo_surface_write_to_png(surface, self->screenshotPath.c_str());
          cairo_surface_destroy(surface);
          if (st == CAIRO_STATUS_SUCCESS) {
            logger::Infof("Screenshot written to {}", self->screenshotPath);
          } else {
            logger::Warnf("Screenshot could not be written to {}", self->screenshotPath);
          }
        },
        this);
  }
};

namespace {

void serveAppScheme(WebKitURISchemeRequest* request, gpointer) {
  // app://velkor/<path>; nothing else is served.
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  std::string u = uri != nullptr ? uri : "";
  std::string path = webkit_uri_scheme_request_get_path(request) != nullptr ? webkit_uri_scheme_request_get_path(request) : "";
  std::optional<std::string> body;
  if (u.starts_with("app://velkor/") || u == "app://velkor") body = loadAsset(path);
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const std::string mime = mimeTypeFor(path.empty() || path == "/" ? "index.html" : path);
  // GBytes points into this heap string without copying it. WebKit may still read the stream after
  // this function returns, so the string is deleted only when the last reference to the bytes
  // goes.
  auto* copy = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // Without a charset in the type: WebKit takes it from the stream's response.
  std::string type = mime.substr(0, mime.find(';'));
  // A type of "text/html; charset=utf-8" has been cut to "text/html"; without a ';' the whole text
  // is kept, because find() then returns npos.
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type.c_str());
  // These drop only the references made here; the request holds the stream, and the stream holds
  // the bytes, for as long as they are needed.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Returning FALSE leaves the decision to WebKit's default, and TRUE says it was made here.
// Response decisions are not looked at and take the default.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) != nullptr ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with("app://velkor/")) return FALSE;
  // Everything else leaves the window: web links open in the user's browser.
  webkit_policy_decision_ignore(decision);
  if (uri.starts_with("http://") || uri.starts_with("https://")) {
    if (auto r = platform::openURL(uri); !r) logger::Warn("Failed to open link: " + r.error().message());
  }
  return TRUE;
}

}  // namespace

std::unique_ptr<WindowShell> WindowShell::create(const ShellOptions& options, ShellHooks& hooks,
                                                 std::function<void()> onClosed) {
  // Unlike gtk_init(), this returns false instead of ending the process when there is no display,
  // which lets the caller fall back to browser mode.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // The options are copied but the hooks are kept by address, so the caller's object has to
  // outlive the window.
  impl->hooks = &hooks;
  impl->onClosed = std::move(onClosed);
  if (options.useProgramLogger) {
    // The last entry is not a terminator: the loop visits it too, and a null domain installs the
    // handler for messages that name no domain.
    static const char* const domains[] = {"Gtk", "Gdk", "GLib", "GLib-GObject", "GLib-GIO", "WebKit", nullptr};
    for (const char* domain : domains) {
      // GLib picks a handler only if its mask covers all bits of the message, so the fatal flag
      // has to be included for fatal messages to arrive.
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), forwardGLibLog,
                        nullptr);
    }
  }
  if (const char* shot = std::getenv("VELKOR_SCREENSHOT"); shot != nullptr && *shot != '\0') {
    impl->screenshotPath = shot;
  }
  return std::unique_ptr<WindowShell>(new WindowShell(std::move(impl)));
}

void WindowShell::prepareEnvironment() {
  // The page is drawn without GPU compositing (see start()), so the DMA-BUF
  // renderer only adds a GL context in this process that copies finished
  // frames: with shared-memory frames drawn by cairo the program needs ~4.5 MB
  // less (heap and Mesa's driver code), and the page looks the same.
  platform::setOwnEnv("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // JavaScriptCore compiles a function once it has run "warm" enough; by
  // default that is so early that most of the page's start-up code (run a
  // few times, then never again) is compiled: ~7 MB of machine code and its
  // data in the web process. Ten times the threshold keeps that code in the
  // interpreter, while code that runs hot (filtering and sorting thousands
  // of entries) still reaches the compiler and runs as fast as before.
  // Turning the compiler off instead saves ~10 MB but makes such code more
  // than twice as slow.
  platform::setOwnEnv("JSC_thresholdForJITAfterWarmUp", "5000");
}

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Destroying the window runs the "destroy" handler, which still uses Impl and calls onClosed;
// impl_ is released only after this body. If the user has already closed the window, the pointer
// is null and nothing is destroyed twice.
WindowShell::~WindowShell() {
  if (impl_->screenshotSignal != 0) g_source_remove(impl_->screenshotSignal);
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

void WindowShell::start() {
  Impl* d = impl_.get();
  const ShellOptions& o = d->options;

  GtkSettings* gs = gtk_settings_get_default();
  g_object_get(gs, "gtk-application-prefer-dark-theme", &d->systemPrefersDark, nullptr);

  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d->window), o.width, o.height);
  GdkGeometry hints{};
  hints.min_width = o.minWidth;
  hints.min_height = o.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(d->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // A transparent background needs a visual with alpha where the screen has one.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(d->window))) {
    gtk_widget_set_visual(d->window, rgba);
    gtk_widget_set_app_paintable(d->window, TRUE);
  }

  // Ephemeral: the page is embedded and keeps nothing in WebKit's storage,
  // so the network process opens no disk cache or databases (~2.5 MB less,
  // and no WebKit folders in the user's cache).
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // One local page, no browsing: the smallest caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "app", serveAppScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  d->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(d->content, "velkor");
  webkit_user_content_manager_register_script_message_handler(d->content, "velkorLog");
  webkit_user_content_manager_register_script_message_handler(d->content, "velkorShell");
  g_signal_connect(d->content, "script-message-received::velkor",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     JSCValue* v = webkit_javascript_result_get_js_value(r);
                     gchar* s = jsc_value_to_string(v);
                     self->onCall(s != nullptr ? s : "");
                     g_free(s);
                   }),
                   d);
  g_signal_connect(d->content, "script-message-received::velkorLog",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                     JSCValue* v = webkit_javascript_result_get_js_value(r);
                     gchar* s = jsc_value_to_string(v);
                     logFromPage(s != nullptr ? s : "");
                     g_free(s);
                   }),
                   nullptr);
  g_signal_connect(d->content, "script-message-received::velkorShell",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (self->firstPaintLogged) return;
                     self->firstPaintLogged = true;
                     logger::Infof("First paint of the window after {} ms", sinceProcessStart().count());
                   }),
                   d);
  // Tells the shell when the page's first frame is on screen.
  WebKitUserScript* paint = webkit_user_script_new(
      "requestAnimationFrame(() => requestAnimationFrame(() => "
      "window.webkit.messageHandlers.velkorShell.postMessage('first-paint')));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(d->content, paint);
  webkit_user_script_unref(paint);

  d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         d->content, nullptr));
  g_object_unref(context);
  GdkRGBA bg{o.background[0] / 255.0, o.background[1] / 255.0, o.background[2] / 255.0, o.background[3] / 255.0};
  webkit_web_view_set_background_color(d->view, &bg);
  WebKitSettings* settings = webkit_web_view_get_settings(d->view);
  // The page is a plain document: drawing it without GPU compositing starts
  // faster and needs much less memory (no GL context in the web process).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("VELKOR_DEVTOOLS") != nullptr);
  g_signal_connect(d->view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  // No context menu of the browser (reload, back) in the program's window.
  g_signal_connect(d->view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
                     return static_cast<gboolean>(std::getenv("VELKOR_DEVTOOLS") == nullptr);
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(d->window), GTK_WIDGET(d->view));

  g_signal_connect(d->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<Impl*>(data);
                     bool close = !self->hooks->beforeClose || self->hooks->beforeClose();
                     return close ? FALSE : TRUE;
                   }),
                   d);
  g_signal_connect(d->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->view = nullptr;
                     self->window = nullptr;
                     if (self->onClosed) self->onClosed();
                   }),
                   d);
  if (!d->screenshotPath.empty()) {
    d->screenshotSignal = g_unix_signal_add(
        SIGUSR1,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->snapshot();
          return G_SOURCE_CONTINUE;
        },
        d);
  }

  // The window exists: start-up (which may size and place it), then the page.
  if (d->hooks->startup) d->hooks->startup(*this);
  webkit_web_view_load_uri(d->view, kPageURI);
  gtk_widget_show_all(d->window);
}

void WindowShell::close() {
  onMain([d = impl_.get()] {
    // This sends a "delete-event" like the close button does, so the beforeClose hook can still
    // refuse and leave the window open.
    if (d->window != nullptr) gtk_window_close(GTK_WINDOW(d->window));
  });
}

void WindowShell::emit(const Event& event) {
  // The event is turned into text on the calling thread, so the queued closure does not refer to
  // the caller's object.
  std::string script = "window.__velkorEvent && window.__velkorEvent(" + dumpJSON(toJSON(event)) + ");";
  onMain([d = impl_.get(), script = std::move(script)] { d->evaluate(script); });
}

void WindowShell::setSize(int width, int height) {
  onMain([d = impl_.get(), width, height] {
    if (d->window != nullptr) gtk_window_resize(GTK_WINDOW(d->window), width, height);
  });
}

void WindowShell::setPosition(int x, int y) {
  onMain([d = impl_.get(), x, y] {
    if (d->window != nullptr) gtk_window_move(GTK_WINDOW(d->window), x, y);
  });
}

void WindowShell::maximise() {
  onMain([d = impl_.get()] {
    if (d->window != nullptr) gtk_window_maximize(GTK_WINDOW(d->window));
  });
}

std::optional<WindowGeometry> WindowShell::geometry() {
  // All values are read in one main-thread task, so they belong to the same moment. The result is
  // empty before start() and after the window is gone.
  return onMainWait<std::optional<WindowGeometry>>([d = impl_.get()]() -> std::optional<WindowGeometry> {
    if (d->window == nullptr) return std::nullopt;
    WindowGeometry g;
    gtk_window_get_size(GTK_WINDOW(d->window), &g.width, &g.height);
    gtk_window_get_position(GTK_WINDOW(d->window), &g.x, &g.y);
    g.maximized = gtk_window_is_maximized(GTK_WINDOW(d->window)) != FALSE;
    return g;
  });
}

void WindowShell::showAndRaise() {
  onMain([d = impl_.get()] {
    if (d->window == nullptr) return;
    // Each call undoes a different state: minimised, hidden, and behind other windows.
    gtk_window_deiconify(GTK_WINDOW(d->window));
    gtk_widget_show(d->window);
    gtk_window_present(GTK_WINDOW(d->window));
  });
}

void WindowShell::setTheme(Theme theme) {
  onMain([d = impl_.get(), theme] {
    // Dark gives TRUE and Light gives FALSE; any other theme takes the preference saved in
    // start(), so switching back from Dark restores the system's choice.
    gboolean dark = theme == Theme::Dark ? TRUE : theme == Theme::Light ? FALSE : d->systemPrefersDark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  });
}

Result<std::string> WindowShell::dialog(DialogKind kind, const DialogOptions& options,
                                        const std::optional<std::string>&) {
  // Checked before the thread and the window, so scripted answers work from any thread and without
  // an open window.
  if (dialogAnswersConfigured()) return nextDialogAnswer();
  // The wait at the end would block the very loop that has to show the dialog and deliver its
  // response.
  if (g_main_context_is_owner(g_main_context_default())) {
    return fail("dialogs cannot be opened from the main thread");
  }
  // The dialog lives on the main thread; this worker waits for the answer.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto result = answer->get_future();
  // The options are captured by copy. Every way through the task has to set the promise, or the
  // worker would wait in result.get() for good.
  onMain([d = impl_.get(), kind, options, answer] {
    if (d->window == nullptr) {
      answer->set_value(fail("the window is closed"));
      return;
    }
    GtkFileChooserAction action = kind == DialogKind::Folder     ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : kind == DialogKind::SaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = kind == DialogKind::Folder ? "_Select" : kind == DialogKind::SaveFile ? "_Save" : "_Open";
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(options.title.c_str(), GTK_WINDOW(d->window), action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    if (!options.defaultDirectory.empty()) gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
    if (kind == DialogKind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.defaultFilename.empty()) gtk_file_chooser_set_current_name(chooser, options.defaultFilename.c_str());
    }
    for (const FileFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    // A signal handler gets only a raw pointer, so the shared_ptr is put on the heap; the response
    // handler deletes it.
    auto* holder = new std::shared_ptr<std::promise<Result<std::string>>>(answer);
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* nd, gint response, gpointer data) {
                       auto* p = static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data);
                       std::string path;
                       // Cancelling or closing the dialog leaves the path empty, the same
                       // "cancelled" answer that an empty line gives in the answers file.
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(nd));
                         if (name != nullptr) path = name;
                         g_free(name);
                       }
                       (*p)->set_value(path);
                       // The response ends the dialog's life: the holder goes first, then the
                       // reference from gtk_file_chooser_native_new().
                       delete p;
                       g_object_unref(nd);
                     }),
                     holder);
    // This returns at once and the main loop keeps running, so the page stays live while the
    // dialog is open.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  });
  // Blocks the worker until the user responds; there is no time limit.
  return result.get();
}

Result<void> WindowShell::openURL(const std::string& url) { return platform::openURL(url); }
Result<void> WindowShell::openFolder(const std::string& path) { return platform::openFolder(path); }

}  // namespace velkor::desktop
