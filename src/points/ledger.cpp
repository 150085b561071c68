/*
 * Adds points to balances, prices gifts and writes the points file. A gift event is priced by its
 * code and then goes through the same credit step as other earnings. Locking is split: crediting
 * leaves ledgerLock to its caller, while the save helper takes it itself.
 */
#include "points/ledger.h"

#include <mutex>

#include "core/points_file.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

void credit(Ledger& ledger, const std::string& key, std::int64_t amount) {
  std::int64_t* balance = ledger.find(key);
  if (balance == nullptr) {
    // A new entry starts at the amount itself, so a negative amount creates a negative balance.
    ledger.set(key, amount);
    return;
  }
  std::optional<std::int64_t> sum = checkedAdd(*balance, amount);
  if (!sum) throw OverflowFailure("A balance cannot hold that many points");
  *balance = *sum;
}

void lockAndSavePoints(BotState& state, StateFiles& files) {
  std::scoped_lock lock(state.ledgerLock);
  files.save(kPointsFile, state);
}

std::optional<std::int64_t> giftPointsFor(const Settings& settings, std::string_view giftCode) {
  if (giftCode == "LEMON") return settings.pointsForLemon;
  if (giftCode == "ICE_CREAM") return settings.pointsForIceCream;
  if (giftCode == "DIAMOND") return settings.pointsForDiamond;
  if (giftCode == "NINJAGHINI") return settings.pointsForNinjaghini;
  if (giftCode == "NINJET") return settings.pointsForNinjet;
  return std::nullopt;
}

void giftPoints(BotState& state, const ChatEvent& event, Services& services) {
  if (!event.gift) return;
  std::optional<std::int64_t> earned = giftPointsFor(state.settings, *event.gift);
  if (!earned) return;
  // Credited before the console line, so an overflow throws before any points are reported as
  // received.
  credit(state.points, userKey(event.sender), *earned);
  services.console.line(consoleSafe(event.sender) + " received " + wholeNumberText(*earned) +
                        " for donating a " + consoleSafe(*event.gift));
}

}  // namespace sk
