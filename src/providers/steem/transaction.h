#pragma once
// A Steem transaction holding one custom_json operation: its binary form (what is signed), its
// digest and its JSON form (what is broadcast).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/steem/digests.h"

namespace sk::steem {

struct CustomJsonOperation {
  std::vector<std::string> requiredAuths;
  std::vector<std::string> requiredPostingAuths;
  std::string id;
  std::string json;
};

struct Transaction {
  std::uint16_t refBlockNum = 0;
  std::uint32_t refBlockPrefix = 0;
  std::uint32_t expiration = 0;  // seconds since the epoch, UTC
  CustomJsonOperation operation;
};

// u16/u32 little-endian, LEB128 lengths and counts, custom_json as operation 18, no extensions.
std::string serialize(const Transaction& tx);
// SHA-256 over the chain id (32 zero bytes) followed by the serialized transaction.
Sha256 transactionDigest(const Transaction& tx);
// The signed transaction as the node's broadcast call takes it.
std::string transactionJson(const Transaction& tx, const std::string& signatureHex);

// The custom_json payload of a Steem Engine token transfer, written compactly:
// {"contractName":"tokens","contractAction":"transfer","contractPayload":{"symbol":…,"to":…,
// "quantity":…,"memo":…}}
std::string tokenTransferJson(std::string_view symbol, std::string_view to,
                              std::string_view quantity, std::string_view memo);

// "YYYY-MM-DDTHH:MM:SS" (UTC) to seconds since the epoch and back.
std::optional<std::uint32_t> parseChainTime(std::string_view text);
std::string chainTimeText(std::uint32_t seconds);

// The reference block fields taken from a head block: its number's low 16 bits and bytes 4..7 of
// its id read as a little-endian u32. nullopt when the id is not at least 8 bytes of hex.
std::optional<std::uint32_t> refBlockPrefixOf(std::string_view headBlockIdHex);

}  // namespace sk::steem
