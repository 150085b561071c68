#pragma once
// The points ledger's one earning operation and the points paid for gifts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "core/bot_state.h"
#include "core/seams.h"
#include "core/services.h"
#include "core/state_files.h"

namespace sk {

// Adds amount to key's balance, creating it (at the end of the ledger order) when there is none.
// The caller holds ledgerLock. Throws OverflowFailure when the sum leaves the 64-bit range; the
// ledger is then unchanged.
void credit(Ledger& ledger, const std::string& key, std::int64_t amount);

// Writes points.txt, taking ledgerLock for the write; the caller must not hold it. For handlers,
// which release the lock before they post their answer and save after it.
void lockAndSavePoints(BotState& state, StateFiles& files);

// The points one gift of this code earns; nullopt for codes the table does not list (exact case).
std::optional<std::int64_t> giftPointsFor(const Settings& settings, std::string_view giftCode);

// Credits the sender of a gift event with its points and reports it on the console. Called by the
// gift stage with ledgerLock held; the gift stage saves the ledger afterwards.
void giftPoints(BotState& state, const ChatEvent& event, Services& services);

}  // namespace sk
