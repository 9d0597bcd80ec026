#include "base/error.h"

#include "base/text.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velkor {

namespace {
// Codes without a case of their own, such as a full disk, fall through to Io.
ErrorKind kindOf(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return ErrorKind::NotFound;
  }
  if (ec == std::errc::file_exists) return ErrorKind::AlreadyExists;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return ErrorKind::PermissionDenied;
  }
  return ErrorKind::Io;
}
}  // namespace

Error systemError(std::string_view what, const std::error_code& ec) {
  // `what` names the step and the path it failed on ("mkdir /a/b"); a path
  // nested thousands of levels deep is cut to its start and its end.
  std::string text = text::quoted(what);
  if (!text.empty()) text += ": ";
  // A file another program holds open without sharing it (Windows: the
  // game, or a client that keeps a SavedVariables file open).
  if (ec == std::errc::device_or_resource_busy) {
    text += "in use by another program";
  } else {
    text += ec.message();
  }
  return Error(std::move(text), kindOf(ec));
}

Error systemError(std::string_view what, int errnum) {
  return systemError(what, std::error_code(errnum, std::generic_category()));
}

}  // namespace velkor
