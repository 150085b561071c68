// The feed's data frames, in the shape the live service sends them.
#pragma once

#include <string>

namespace sim {

// A ChatText ("Message") from a viewer with the given display name.
std::string chatTextFrame(const std::string& displayName, const std::string& text);
// A ChatGift ("Gift") of one item with the given code (LEMON, ICE_CREAM, ...).
std::string giftFrame(const std::string& displayName, const std::string& gift);

std::string lowerAscii(std::string text);

}  // namespace sim
