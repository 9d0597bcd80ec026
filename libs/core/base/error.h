// Error values used throughout Velkor: a message, a small kind and an optional
// wrapped cause. Operations return Result<T> (std::expected<T, Error>); no
// exception crosses a module boundary.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

enum class ErrorKind {
  Other,
  NotFound,          // a file, folder, addon, task ... does not exist
  AlreadyExists,
  InvalidArgument,   // validation of caller input failed
  Cancelled,         // the operation's context was cancelled ("context canceled")
  DeadlineExceeded,  // the operation's context ran out of time
  PermissionDenied,
  Io,                // reading or writing a file failed
  Network,           // a transport failure talking to a server
  Http,              // a server answered with an unexpected status
  Parse,             // malformed JSON, CSV, XML, manifest, archive ...
  Unsupported,
  TooLarge,          // an input over the size, depth or count limit of what reads it
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
      : message_(std::move(message)), kind_(kind) {}

  // The full text: for a wrapping error the step prefix followed by the cause's text.
  const std::string& message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  ErrorKind kind() const { return kind_; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error in its cause chain has the kind.
  bool is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }
  // The innermost error of the chain.
  const Error& root() const {
    const Error* e = this;
    while (e->cause() != nullptr) e = e->cause();
    return *e;
  }

  // An error whose text is `prefix` + cause.message() and whose cause is `cause`.
  static Error wrap(std::string_view prefix, Error cause, ErrorKind kind = ErrorKind::Other) {
    Error e(std::string(prefix) + cause.message_, kind);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }
  // An error with an explicit text that still keeps `cause` reachable.
  static Error withCause(std::string message, Error cause, ErrorKind kind = ErrorKind::Other) {
    Error e(std::move(message), kind);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthands for returning failures: `return fail("store not initialized");`
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
// `return failWrap("failed to download addon: ", r.error());`
inline std::unexpected<Error> failWrap(std::string_view prefix, Error cause,
                                       ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error::wrap(prefix, std::move(cause), kind));
}

// A formatted error: errorf(ErrorKind::NotFound, "addon not found: {}", id).
template <class... Args>
Error errorf(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...), kind);
}
template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...), ErrorKind::Other);
}

// An error from a std::error_code of the standard library, e.g. from std::filesystem:
// "open /x/y: No such file or directory". ENOENT maps to NotFound.
Error systemError(std::string_view what, const std::error_code& ec);
Error systemError(std::string_view what, int errnum);

}  // namespace velkor

template <>
struct fmt::formatter<velkor::Error> : fmt::formatter<std::string_view> {
  auto format(const velkor::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
