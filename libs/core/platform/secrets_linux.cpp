// Secret protection on Linux: AES-256-GCM with a per-user key that lives in
// the Secret Service when one is running and otherwise in a 0600 key file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#ifdef VELKOR_HAVE_LIBSECRET
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "platform/shared_library.h"
#endif

#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"
#include "platform/secrets.h"

namespace velkor::platform {

namespace {

constexpr const char* kKeyFileName = "secret.key";
using Key = crypto::AesKey;
constexpr size_t kKeyLen = std::tuple_size_v<Key>;

// Writes two lowercase digits per byte, high half first, so 0xAF becomes "af".
std::string toHex(const Key& k) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : k) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Reads keys from both the key file and the Secret Service. Trailing blanks and line ends are
// dropped first, since createKeyFile ends its text with a newline; what remains must be exactly 64
// hex digits of either case, or there is no key.
std::optional<Key> fromHex(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  if (s.size() != kKeyLen * 2) return std::nullopt;
  Key k{};
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < kKeyLen; ++i) {
    int hi = val(s[2 * i]), lo = val(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "af", hi is 10 and lo is 15, giving 10 * 16 + 15 = 175, which is 0xAF.
    k[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return k;
}

Result<Key> randomKey() {
  Key k{};
  if (auto r = crypto::randomBytes(k); !r) return failWrap("could not generate a random key: ", r.error());
  return k;
}

// ---- key file ----

std::filesystem::path keyFilePath(const std::filesystem::path& dir) { return dir / kKeyFileName; }

Result<std::optional<Key>> readKeyFile(const std::filesystem::path& dir) {
  auto text = fs::readFile(keyFilePath(dir));
  if (!text) {
    if (text.error().is(ErrorKind::NotFound)) return std::optional<Key>{};
    return fail(text.error());
  }
  auto k = fromHex(*text);
  if (!k) return fail("secret key file is damaged: " + text::quoted(keyFilePath(dir)), ErrorKind::Parse);
  return std::optional<Key>(*k);
}

// Creates the key file without ever replacing one: the key is written to a
// private temporary file that is then hard-linked to its name, so two
// processes racing here end up using the same key.
Result<Key> createKeyFile(const std::filesystem::path& dir) {
  auto key = randomKey();
  if (!key) return fail(key.error());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The temporary file sits in the target folder because a hard link cannot cross file systems.
  std::string tmpl = (dir / ".secret.key.tmp-XXXXXX").string();
  // mkstemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
  // buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return fail(systemError("create key file in " + dir.string(), errno));
  std::string hex = toHex(*key) + "\n";
  // A short write counts as failure. fsync comes before the link, so the final name is not given
  // to a key whose bytes are still unflushed.
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) &&
            ::fsync(fd) == 0;
  // Saved here because close and unlink may overwrite errno.
  int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(buf.data());
    return fail(systemError("write key file in " + dir.string(), err));
  }
  // link fails with EEXIST when the name is taken, whereas rename would replace the key already
  // there.
  int rc = ::link(buf.data(), keyFilePath(dir).c_str());
  err = errno;
  ::unlink(buf.data());
  if (rc != 0) {
    if (err == EEXIST) {
      // Another process linked its key first. Its key is returned and the one made here is
      // dropped; otherwise values sealed by the two processes would need different keys.
      auto existing = readKeyFile(dir);
      if (!existing) return fail(existing.error());
      if (*existing) return **existing;
    }
    return fail(systemError("create key file " + keyFilePath(dir).string(), err));
  }
  return *key;
}

// ---- Secret Service ----

#ifdef VELKOR_HAVE_LIBSECRET
// libsecret and the GLib libraries below it are opened on first use rather
// than linked: most runs of the programs never touch a protected value, and
// loading that tree costs every start several milliseconds. Only the headers
// are used at build time; a machine without libsecret falls back to the key
// file.
struct SecretLib {
  // decltype takes the function types from the headers without using the symbols, so these members
  // create no link-time dependency.
  decltype(&g_bus_get_sync) busGetSync = nullptr;
  decltype(&g_dbus_connection_call_sync) callSync = nullptr;
  decltype(&g_variant_new) variantNew = nullptr;
  decltype(&g_variant_get) variantGet = nullptr;
  decltype(&g_variant_unref) variantUnref = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;
  decltype(&secret_password_lookup_sync) lookupSync = nullptr;
  decltype(&secret_password_store_sync) storeSync = nullptr;
  decltype(&secret_password_free) passwordFree = nullptr;
};

// The loaded library, or null when it is not installed. Looking up in
// libsecret's handle also finds the functions of the libraries it depends on
// (GLib, GObject, GIO).
const SecretLib* secretLib() {
  return platform::loadOnce<SecretLib>("libsecret-1.so.0", [](platform::SharedLibrary& lib, SecretLib& l) {
    lib.bind(l.busGetSync, "g_bus_get_sync")
        .bind(l.callSync, "g_dbus_connection_call_sync")
        .bind(l.variantNew, "g_variant_new")
        .bind(l.variantGet, "g_variant_get")
        .bind(l.variantUnref, "g_variant_unref")
        .bind(l.errorFree, "g_error_free")
        .bind(l.objectUnref, "g_object_unref")
        .bind(l.lookupSync, "secret_password_lookup_sync")
        .bind(l.storeSync, "secret_password_store_sync")
        .bind(l.passwordFree, "secret_password_free");
  });
}

const SecretSchema* keySchema() {
  // The schema name and the "folder" attribute together identify an entry, so changing either
  // would leave stored keys unfound. The entry with a null name ends the attribute list.
  static const SecretSchema schema = {"org.velkor.SettingsKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// True when a session bus is reachable and a Secret Service owns its name.
// Checked once per process: starting one later needs a restart.
bool secretServiceRunning() {
  static const bool running = [] {
    // Without a bus address the answer is no before the library is even loaded.
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr == nullptr || *addr == '\0') return false;
    const SecretLib* lib = secretLib();
    if (lib == nullptr) return false;
    GError* error = nullptr;
    GDBusConnection* bus = lib->busGetSync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      if (error) lib->errorFree(error);
      return false;
    }
    // The type string by hand: G_VARIANT_TYPE may call into GLib.
    GVariant* reply = lib->callSync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        lib->variantNew("(s)", "org.freedesktop.secrets"), reinterpret_cast<const GVariantType*>("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    // Stays false when the call fails or exceeds its 2000 ms limit, so an unresponsive bus leads
    // to the key file.
    bool owned = false;
    if (reply != nullptr) {
      gboolean b = FALSE;
      lib->variantGet(reply, "(b)", &b);
      owned = b != FALSE;
      lib->variantUnref(reply);
    }
    if (error) lib->errorFree(error);
    lib->objectUnref(bus);
    return owned;
  }();
  return running;
}

// Both run only after secretServiceRunning() said yes, so the library is there.
std::optional<Key> lookupServiceKey(const std::filesystem::path& dir) {
  const SecretLib* lib = secretLib();
  if (lib == nullptr) return std::nullopt;
  GError* error = nullptr;
  // The folder path is matched as text, so lookup and store must be given the same spelling. Null
  // means either no entry or an error, and both are reported as no key.
  gchar* pw = lib->lookupSync(keySchema(), nullptr, &error, "folder", dir.c_str(), nullptr);
  if (error) lib->errorFree(error);
  if (pw == nullptr) return std::nullopt;
  // Decoded into its own array before the password text is freed.
  auto k = fromHex(pw);
  lib->passwordFree(pw);
  return k;
}

bool storeServiceKey(const std::filesystem::path& dir, const Key& k) {
  const SecretLib* lib = secretLib();
  if (lib == nullptr) return false;
  GError* error = nullptr;
  std::string hex = toHex(k);
  // The attribute list must match the one in lookupServiceKey and end with a null pointer. On
  // failure the caller falls back to the key file.
  gboolean ok = lib->storeSync(keySchema(), SECRET_COLLECTION_DEFAULT, "Velkor settings key", hex.c_str(), nullptr,
                               &error, "folder", dir.c_str(), nullptr);
  if (error) lib->errorFree(error);
  return ok != FALSE;
}
#else
bool secretServiceRunning() { return false; }
std::optional<Key> lookupServiceKey(const std::filesystem::path&) { return std::nullopt; }
bool storeServiceKey(const std::filesystem::path&, const Key&) { return false; }
#endif

// Every key that may have sealed values of this folder, the preferred first.
Result<std::vector<Key>> existingKeys(const std::filesystem::path& dir) {
  // Order matters: keyForSealing takes the front key, and unprotectSecret tries them from first to
  // last.
  std::vector<Key> keys;
  if (secretServiceRunning()) {
    if (auto k = lookupServiceKey(dir)) keys.push_back(*k);
  }
  // The file is read even when the service supplied a key, since values may have been sealed with
  // the file's key while no service was running.
  auto fileKey = readKeyFile(dir);
  if (!fileKey) {
    // A bad key file is an error only when it leaves no key at all; with a service key in hand,
    // work goes on.
    if (keys.empty()) return fail(fileKey.error());
  } else if (*fileKey) {
    keys.push_back(**fileKey);
  }
  return keys;
}

// Reuses an existing key where there is one, so that earlier values and new ones share it. A new
// key goes to the Secret Service if that accepts it, and otherwise to the key file.
Result<Key> keyForSealing(const std::filesystem::path& dir) {
  auto keys = existingKeys(dir);
  if (!keys) return fail(keys.error());
  if (!keys->empty()) return keys->front();
  if (secretServiceRunning()) {
    auto k = randomKey();
    if (!k) return fail(k.error());
    if (storeServiceKey(dir, *k)) return *k;
  }
  return createKeyFile(dir);
}

constexpr std::string_view kAad = "velkor-protected:v1";

}  // namespace

// Looks at the prefix alone, so a damaged value still counts as protected and fails later in
// unprotectSecret.
bool isProtectedSecret(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

Result<std::string> protectSecret(std::string_view plain, const std::filesystem::path& keyDir) {
  if (plain.empty()) return std::string();
  auto key = keyForSealing(keyDir);
  if (!key) return failWrap("could not protect secret: ", key.error());
  auto blob = crypto::sealAes256Gcm(*key, kAad, plain);
  if (!blob) return failWrap("could not protect secret: ", blob.error());
  auto text = crypto::base64Encode(*blob);
  if (!text) return failWrap("could not protect secret: ", text.error());
  return std::string(kProtectedPrefix) + *text;
}

Result<std::string> unprotectSecret(std::string_view stored, const std::filesystem::path& keyDir) {
  if (!isProtectedSecret(stored)) return std::string(stored);
  auto blob = crypto::base64Decode(stored.substr(kProtectedPrefix.size()));
  if (!blob) {
    if (blob.error().is(ErrorKind::Parse)) return fail("protected value is damaged", ErrorKind::Parse);
    return failWrap("could not unprotect secret: ", blob.error());
  }
  auto keys = existingKeys(keyDir);
  if (!keys) return failWrap("could not unprotect secret: ", keys.error());
  for (const Key& k : *keys) {
    auto plain = crypto::openAes256Gcm(k, kAad, *blob);
    if (plain) return *plain;
    // Another key may open it; only a missing library ends the search.
    if (plain.error().is(ErrorKind::Unsupported)) return failWrap("could not unprotect secret: ", plain.error());
  }
  return fail("could not unprotect secret: no matching key", ErrorKind::PermissionDenied);
}

}  // namespace velkor::platform
