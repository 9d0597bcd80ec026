// Desktop notifications (the toast shown when a queued task finishes).
//
// Windows: a toast through the Windows Runtime's ToastNotificationManager for
// the application id "Velkor", registered per user below
// HKEY_CURRENT_USER\Software\Classes\AppUserModelId\Velkor so that an
// unpackaged program may show toasts. Every toast option but the two texts
// (icon, actions, audio, duration) keeps its default.
#pragma once

#include <string_view>

#include "base/error.h"

namespace velkor::notify {

inline constexpr std::string_view AppID = "Velkor";

// Shows a notification with a title and a body. A system without a
// notification service answers an error; callers ignore it, a toast that
// cannot be shown is no reason to fail anything.
Result<void> Send(std::string_view title, std::string_view body);

}  // namespace velkor::notify
