/*
 * Serves page files by relative path and names their media types. loadAsset strips leading
 * slashes, turns an empty path into index.html and refuses anything safeRelative rejects, then
 * reads either the override folder or the embedded table. mimeTypeFor works from the name alone,
 * so it answers for files that do not exist too.
 */
#include "assets/assets.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/embedded.h"

namespace velkor::desktop {

namespace {

// Rejects empty segments, ".", ".." and back-slashes: the path must stay
// below the asset root whatever the page asks for.
bool safeRelative(std::string_view path) {
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // The "<=" gives a trailing slash one more round: for "css/" start becomes 4, equal to the size,
  // and the empty last segment is rejected. An empty path fails the same way.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> readFromFolder(const std::filesystem::path& root, std::string_view rel) {
  std::filesystem::path p = root / std::filesystem::path(std::string(rel));
  std::error_code ec;
  // Folders and missing files end here as not found; the error_code overload keeps file system
  // errors from throwing.
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::optional<std::string> loadAsset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string rel = path.empty() ? "index.html" : std::string(path);
  if (!safeRelative(rel)) return std::nullopt;
  // Once the variable is set and not empty, the folder's answer is final: a file missing there is
  // not looked up in the embedded table.
  if (const char* dir = std::getenv("VELKOR_ASSETS_DIR"); dir != nullptr && *dir != '\0') {
    return readFromFolder(dir, rel);
  }
  for (size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    if (kEmbeddedAssets[i].path == rel) return std::string(kEmbeddedAssets[i].data);
  }
  return std::nullopt;
}

std::string mimeTypeFor(std::string_view path) {
  // Only the text after the last dot counts, so "app.min.js" gives "js". Without a dot the
  // extension stays empty, matches no entry and ends as application/octet-stream.
  auto dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},           {"svg", "image/svg+xml"},
      {"png", "image/png"},                   {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                 {"gif", "image/gif"},
      {"webp", "image/webp"},                 {"ico", "image/x-icon"},
      {"woff", "font/woff"},                  {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},                    {"txt", "text/plain; charset=utf-8"},
      {"map", "application/json"},            {"wasm", "application/wasm"},
  };
  for (const auto& [e, t] : types) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

bool embeddedIsDiagnosticPage() { return kEmbeddedIsDiagnosticPage; }

}  // namespace velkor::desktop
