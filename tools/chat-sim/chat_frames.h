// The feed's data frames, in the shape the live service sends them.
#pragma once

#include <string>
#include <vector>

namespace sim {

// What the service says about a sender beside the name, on every element that has a sender.
struct SenderStanding {
  std::string roomRole = "Member";  // "Owner", "Moderator" or "Member"
  std::string role = "None";        // the account's standing on the service: "None", "Bot", "Staff"
  bool subscribing = false;
};

// A frame and the id of the element it carries, for a caller that must name it later.
struct IdentifiedFrame {
  std::string id;
  std::string text;
};

// A ChatText ("Message") from a viewer with the given display name.
IdentifiedFrame chatText(const std::string& displayName, const std::string& text,
                         const SenderStanding& standing = {});
std::string chatTextFrame(const std::string& displayName, const std::string& text);
// A ChatGift ("Gift") of one item with the given code (LEMON, ICE_CREAM, ...).
std::string giftFrame(const std::string& displayName, const std::string& gift);

// Channel events. The sender of a ban is the banned viewer, of a moderator change the viewer who
// gains or loses the standing.
std::string followFrame(const std::string& displayName);
std::string subscriptionFrame(const std::string& displayName, long long months);
std::string hostFrame(const std::string& displayName, long long viewers);
std::string deletionFrame(const std::vector<std::string>& ids);
std::string banFrame(const std::string& displayName);
std::string moderatorFrame(const std::string& displayName, bool add);
std::string chatModeFrame(const std::string& mode);

std::string lowerAscii(std::string text);

}  // namespace sim
