// The page's files: the embedded front-end build (generated into the binary
// at build time), or the files of the folder $VELKOR_ASSETS_DIR names, for
// front-end development.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor::desktop {

// The contents of the page file at `path` (relative, "/" separated, no
// leading "/"; "" means "index.html"). None for unknown files and for paths
// that would leave the asset folder.
std::optional<std::string> loadAsset(std::string_view path);

// The media type for a file name, by extension ("text/html; charset=utf-8", ...).
std::string mimeTypeFor(std::string_view path);

// True when the embedded assets are the diagnostic page (no front-end build).
bool embeddedIsDiagnosticPage();

}  // namespace velkor::desktop
