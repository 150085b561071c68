#pragma once
// The files under web/, embedded into the binary at build time (cmake/embed_web.cmake).
#include <span>
#include <string_view>

namespace sk {

struct WebAsset {
  std::string_view name;  // path under web/, e.g. "dashboard.js"
  std::string_view body;
};

std::span<const WebAsset> webAssets();

// The asset of that name, or nullptr.
const WebAsset* findWebAsset(std::string_view name);
// The Content-Type for a file name, by its extension.
std::string_view contentTypeFor(std::string_view name);

}  // namespace sk
