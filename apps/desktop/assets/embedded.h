// The files of the page compiled into the program. The definitions are
// generated at build time (assets/embed_assets.cmake) from the front-end
// build, or from the diagnostic page when there is no front end.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkor::desktop {

struct EmbeddedAsset {
  std::string_view path;  // "index.html", "assets/index-3f2a.js"
  std::string_view data;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;
extern const bool kEmbeddedIsDiagnosticPage;

}  // namespace velkor::desktop
