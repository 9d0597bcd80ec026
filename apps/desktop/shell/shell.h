// The application shell: what shows the page and carries calls and events
// between it and the backend. Two implementations: the GTK window with
// WebKitGTK (shell/gtk) and the browser mode, a loopback web server for a
// browser of the user's choice (shell/browser). The backend sees only this
// interface; the page sees the same bridge in both (docs/bridge.md).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velkor::desktop {

// One event for the page: {"name": ..., "data": ...}. No `data` means the
// event carries no value (the key is left out); a null `data` is an absent
// value (written as null).
struct Event {
  std::string name;
  std::optional<json::Json> data;
};
json::Json toJSON(const Event& e);

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
};

enum class Theme { System, Light, Dark };

enum class DialogKind { Folder, OpenFile, SaveFile };

struct FileFilter {
  std::string name;                   // "JSON files (*.json)"
  std::vector<std::string> patterns;  // "*.json"
};

struct DialogOptions {
  std::string title;
  std::string defaultDirectory;  // empty: the toolkit's choice
  std::string defaultFilename;   // save dialogs
  std::vector<FileFilter> filters;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // "window" or "browser".
  virtual std::string mode() const = 0;
  // Whether dialogs are the toolkit's own (otherwise the page asks for a typed path).
  virtual bool nativeDialogs() const = 0;

  // Sends an event to the page. Any thread; never blocks on the page.
  virtual void emit(const Event& event) = 0;

  // The window (no-ops in browser mode). Any thread.
  virtual void setSize(int width, int height) = 0;
  virtual void setPosition(int x, int y) = 0;
  virtual void maximise() = 0;
  // The window's current size, position and state; none without a window.
  virtual std::optional<WindowGeometry> geometry() = 0;
  // Un-minimises the window, shows it and brings it to the front.
  virtual void showAndRaise() = 0;
  virtual void setTheme(Theme theme) = 0;

  // A folder, open or save dialog. `typed` is the path the user typed in the
  // page (browser mode). The chosen path, or empty text when cancelled.
  // Called from a worker thread; waits for the user.
  virtual Result<std::string> dialog(DialogKind kind, const DialogOptions& options,
                                     const std::optional<std::string>& typed) = 0;

  // Opens a web link (http/https only) in the user's browser, or an existing
  // folder in the file manager.
  virtual Result<void> openURL(const std::string& url) = 0;
  virtual Result<void> openFolder(const std::string& path) = 0;
};

// The reply to one request; `malformed` when the request was not a valid call.
struct CallReply {
  json::Json reply;
  bool malformed = false;
};

// What the shell calls in the backend.
struct ShellHooks {
  // Once, on the main thread, when the shell is ready (before the page loads).
  std::function<void(Shell& shell)> startup;
  // The user closes the window; false keeps it open.
  std::function<bool()> beforeClose;
  // The shell stops.
  std::function<void()> shutdown;
  // A second start of the program handed over its arguments (without the
  // program's path) and working directory. Main thread.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> secondInstance;
  // A request of the page ({"id","method","args"}) to its reply. Runs on a
  // worker thread, never the main thread; several may run at once.
  std::function<CallReply(const json::Json& request)> call;
};

struct ShellOptions {
  std::string title = "Velkor Addon Manager";
  int width = 1024;
  int height = 768;
  int minWidth = 900;
  int minHeight = 600;
  // Background colour (red, green, blue, alpha 0..255).
  int background[4] = {255, 255, 255, 0};
  // Single-instance identifier (reverse-domain form ending in ".desktop").
  std::string instanceID;
  // Browser mode even when a display is available.
  bool browser = false;
  // The shell writes its own messages through the program's logger.
  bool useProgramLogger = true;
  // The program's arguments without its own path (handed over to a running instance).
  std::vector<std::string> args;
};

// Runs the shell until it stops: hands the arguments to a running instance
// and returns at once, or opens the window (browser mode when asked for or
// when no display can be opened) and runs until it is closed.
Result<void> RunShell(const ShellOptions& options, ShellHooks& hooks);

}  // namespace velkor::desktop
