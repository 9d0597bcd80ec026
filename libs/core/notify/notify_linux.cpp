// Notifications on Linux through libnotify (the desktop's notification
// service over D-Bus). Builds without libnotify answer an error.
#include "notify/notify.h"

#include <string>

#ifdef VELKOR_HAVE_LIBNOTIFY
#include <libnotify/notify.h>

#include <mutex>
#endif

namespace velkor::notify {

#ifdef VELKOR_HAVE_LIBNOTIFY

Result<void> Send(std::string_view title, std::string_view body) {
  // libnotify keeps one process-wide connection: set it up once.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = notify_init(std::string(AppID).c_str()) != FALSE; });
  if (!ready) return fail("failed to initialize notifications");
  NotifyNotification* n = notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
  if (n == nullptr) return fail("failed to create notification");
  GError* err = nullptr;
  gboolean shown = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!shown) {
    std::string why = err != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return fail("failed to show notification: " + why);
  }
  return {};
}

#else

Result<void> Send(std::string_view, std::string_view) {
  return fail("notifications are not available in this build", ErrorKind::Unsupported);
}

#endif

}  // namespace velkor::notify
