// Protection of stored secrets (passwords, tokens, API keys) for the current
// user. A protected value is text that can sit in a settings file: it starts
// with kProtectedPrefix, so a value written by hand in the clear can be told
// apart and is taken as it stands.
//
// Linux: the value is sealed with AES-256-GCM. The 256-bit key lives in the
// Secret Service (through libsecret) when one is running, otherwise in the
// file "secret.key" (permission bits 0600) in the given key folder.
// Windows: the per-user data-protection service (DPAPI).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::platform {

inline constexpr std::string_view kProtectedPrefix = "velkor-protected:v1:";

// True when `stored` is in protected form.
bool isProtectedSecret(std::string_view stored);

// Protects `plain`; the result starts with kProtectedPrefix. The empty text
// stays empty. `keyDir` is the folder whose key is used (and created).
Result<std::string> protectSecret(std::string_view plain, const std::filesystem::path& keyDir);

// Returns the plain value of a protected text; a text without the prefix is
// returned as it stands.
Result<std::string> unprotectSecret(std::string_view stored, const std::filesystem::path& keyDir);

}  // namespace velkor::platform
