/*
 * Finds an embedded web file by its exact name and picks a Content-Type from the name's ending,
 * matched case-sensitively.
 */
#include "control/server/web_assets.h"

namespace sk {

const WebAsset* findWebAsset(std::string_view name) {
  for (const WebAsset& asset : webAssets())
    if (asset.name == name) return &asset;
  return nullptr;
}

std::string_view contentTypeFor(std::string_view name) {
  const auto ends = [&](std::string_view ext) {
    // The size test must come first: for a name shorter than the extension the subtraction would
    // wrap round and substr would throw.
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json; charset=utf-8";
  if (ends(".txt") || ends(".md")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace sk
