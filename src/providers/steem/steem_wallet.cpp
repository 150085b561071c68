/*
 * Transfers tokens from one account by signing a transaction locally and broadcasting it through a
 * Steem node. transferLocked gets the precision and balance from the Steem Engine API and the
 * reference block from the node, then builds, signs and sends. A clear refusal ends in
 * TransferFailure; an unclear outcome raises TransferOutcomeUnknown with the SignedTransfer, the
 * type that resend broadcasts again unchanged. transfer and resend both hold mutex_ throughout,
 * network calls included, so a second caller waits for the first.
 */
#include "providers/steem/steem_wallet.h"

#include <map>
#include <mutex>
#include <optional>

#include "providers/steem/json_rpc.h"
#include "providers/steem/private_key.h"
#include "providers/steem/quantity.h"
#include "providers/steem/transaction.h"
#include "util/errors.h"
#include "util/json_text.h"
#include "util/text.h"

namespace sk {
namespace {

using nlohmann::json;

constexpr const char* kSidechainId = "ssc-mainnet1";
// Counted from the head block's time, not from the local clock.
constexpr std::uint32_t kExpirySeconds = 60;

struct ReferenceBlock {
  std::uint16_t num = 0;
  std::uint32_t prefix = 0;
  std::uint32_t headTime = 0;
  // headTime is left out: num and prefix are what go into the transaction.
  bool operator==(const ReferenceBlock& o) const { return num == o.num && prefix == o.prefix; }
};

// Lets "/contracts" be appended with a single slash, whether or not the setting ends in one.
std::string withoutTrailingSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// An empty account leaves that filter out, as the tokens table is looked up by symbol alone.
std::string findOneParams(std::string_view table, std::string_view account,
                          std::string_view symbol) {
  JsonWriter w;
  w.beginObject();
  w.key("contract").value("tokens");
  w.key("table").value(table);
  w.key("query").beginObject();
  if (!account.empty()) w.key("account").value(account);
  w.key("symbol").value(symbol);
  w.endObject();
  w.endObject();
  return w.take();
}

class SteemWallet : public TokenWallet {
 public:
  SteemWallet(steem::PrivateKey key, std::string account, HttpClient& http,
              const Endpoints& endpoints)
      : key_(std::move(key)),
        account_(std::move(account)),
        http_(http),
        nodeUrl_(endpoints.steemNode),
        contractsUrl_(withoutTrailingSlash(endpoints.steemEngineApi) + "/contracts") {}

  void transfer(const std::string& to, const TokenAmount& amount, const std::string& symbol,
                const std::string& memo) override {
    std::lock_guard lock(mutex_);
    try {
      transferLocked(to, amount, symbol, memo);
    } catch (const TransferFailure&) {
      // Caught first so that its message is not wrapped by the handler below.
      throw;
    } catch (const std::exception& e) {
      throw TransferFailure(std::string("the transfer could not be made: ") + e.what());
    }
  }

  // The identical transaction keeps its id, and the node refuses an id it has already applied
  // until the transaction expires: the refusal is the proof that the first sending was applied.
  ResendOutcome resend(const SignedTransfer& sent) override {
    std::lock_guard lock(mutex_);
    // Sends the stored text as it is; building or signing anew could give a different id and allow
    // a second payment.
    steem::RpcAnswer answer = broadcast(sent.transaction);
    std::string what = "the transfer of " + sent.quantity + " to " + sent.to;
    switch (answer.kind) {
      case steem::RpcAnswer::Kind::result:
        // Expiry inside a result proves nothing either way, so it is not returned as
        // ResendOutcome::expired.
        if (reportsExpired(answer.value)) {
          throw TransferFailure("the Steem node let " + what + " expire when it was sent again");
        }
        return ResendOutcome::applied;
      case steem::RpcAnswer::Kind::error:
        // A gateway's error skips the text search and ends in the throw below, as does a refusal
        // with other texts.
        if (steem::isNodeRefusal(answer.value)) {
          // Lower case lets one search text match any capitalisation.
          std::string texts = lowerCase(steem::errorTexts(answer.value));
          if (texts.find("duplicate transaction") != std::string::npos) {
            return ResendOutcome::alreadyApplied;
          }
          if (texts.find("transaction_expiration_exception") != std::string::npos ||
              texts.find("transaction expiration exception") != std::string::npos) {
            return ResendOutcome::expired;
          }
        }
        break;
      case steem::RpcAnswer::Kind::noAnswer:
        break;
    }
    throw TransferFailure(answer.description + "; " + what + " is still unconfirmed");
  }

 private:
  void transferLocked(const std::string& to, const TokenAmount& amount, const std::string& symbol,
                      const std::string& memo) {
    // Quantity and balance are settled before anything is signed, so a failure in these steps
    // leaves nothing sent.
    std::string quantity = steem::quantityText(amount, precisionOf(symbol), symbol);
    std::string balance = balanceOf(symbol);
    // An equal balance is enough: "5" covers a quantity of "5.000".
    if (steem::decimalLess(balance, quantity)) {
      throw TransferFailure("not enough " + symbol + ": have " + balance + ", need " + quantity);
    }
    steem::Transaction tx;
    // Fetched after the lookups above, so their delay does not use up the 60 seconds.
    ReferenceBlock ref = referenceBlock();
    tx.refBlockNum = ref.num;
    tx.refBlockPrefix = ref.prefix;
    tx.expiration = expirationFor(ref);
    tx.operation.requiredAuths = {account_};
    tx.operation.id = kSidechainId;
    tx.operation.json = steem::tokenTransferJson(symbol, to, quantity, memo);
    steem::CompactSignature signature = key_.sign(steem::transactionDigest(tx));
    // Keeps the exact signed text, which resend needs if the outcome is unclear.
    SignedTransfer sent{to, quantity + " " + symbol,
                        steem::transactionJson(tx, steem::hexText(signature))};
    steem::RpcAnswer answer = broadcast(sent.transaction);
    if (answer.kind == steem::RpcAnswer::Kind::result && !reportsExpired(answer.value)) return;
    // Only the node's own refusal proves that nothing was applied.
    if (answer.kind == steem::RpcAnswer::Kind::error && steem::isNodeRefusal(answer.value)) {
      throw TransferFailure(answer.description);
    }
    // sendJsonRpc leaves description empty for a result, so it is filled here before the message
    // is built.
    if (answer.kind == steem::RpcAnswer::Kind::result) {
      answer.description = "the Steem node reports the transaction expired before a block took it";
    }
    // Built before sent is moved into the exception, because it reads sent.quantity.
    std::string what = answer.description + "; the transfer of " + sent.quantity + " to " + to +
                       " may have been made";
    throw TransferOutcomeUnknown(what, std::move(sent));
  }

  // The brackets make the transaction the single entry of the params array.
  steem::RpcAnswer broadcast(const std::string& transactionJson) {
    return steem::sendJsonRpc(http_, nodeUrl_, "condenser_api.broadcast_transaction_synchronous",
                              "[" + transactionJson + "]", "the Steem node");
  }

  // A synchronous broadcast answers "expired" when the node saw no block take the transaction in
  // time. That is the node's view of its chain, not a refusal, so it proves nothing either way.
  static bool reportsExpired(const json& result) {
    if (!result.is_object()) return false;
    auto expired = result.find("expired");
    return expired != result.end() && expired->is_boolean() && expired->get<bool>();
  }

  // The token's precision does not change, so it is read once per run.
  int precisionOf(const std::string& symbol) {
    auto known = precision_.find(symbol);
    if (known != precision_.end()) return known->second;
    json token = steem::callJsonRpc(http_, contractsUrl_, "findOne",
                                    findOneParams("tokens", "", symbol), "Steem Engine");
    if (!token.is_object() || !token.contains("precision") ||
        !token["precision"].is_number_integer()) {
      throw TransferFailure("Steem Engine knows no token " + symbol);
    }
    int precision = token["precision"].get<int>();
    // Stored only after the lookup succeeded, so a failed one is tried again. quantityText tests
    // the range at every use.
    precision_[symbol] = precision;
    return precision;
  }

  // Read afresh for each transfer, since balances change. The isPlainDecimal test is what
  // decimalLess requires of its input.
  std::string balanceOf(const std::string& symbol) {
    json row = steem::callJsonRpc(http_, contractsUrl_, "findOne",
                                  findOneParams("balances", account_, symbol), "Steem Engine");
    if (row.is_null()) return "0";  // the account never held the token
    if (!row.is_object() || !row.contains("balance") || !row["balance"].is_string() ||
        !steem::isPlainDecimal(row["balance"].get<std::string>())) {
      throw TransferFailure("Steem Engine gave no readable " + symbol + " balance");
    }
    return row["balance"].get<std::string>();
  }

  ReferenceBlock referenceBlock() {
    json props = steem::callJsonRpc(http_, nodeUrl_, "condenser_api.get_dynamic_global_properties",
                                    "[]", "the Steem node");
    ReferenceBlock ref;
    // Both stay empty when a property is missing or has the wrong type, so one test below covers
    // these cases and unreadable texts.
    std::optional<std::uint32_t> prefix, time;
    if (props.is_object() && props.contains("head_block_number") &&
        props["head_block_number"].is_number_unsigned() && props.contains("head_block_id") &&
        props["head_block_id"].is_string() && props.contains("time") && props["time"].is_string()) {
      // Keeps the low 16 bits: block 70000 gives 4464.
      ref.num =
          static_cast<std::uint16_t>(props["head_block_number"].get<std::uint64_t>() & 0xffff);
      prefix = steem::refBlockPrefixOf(props["head_block_id"].get<std::string>());
      time = steem::parseChainTime(props["time"].get<std::string>());
    }
    if (!prefix || !time) throw TransferFailure("the Steem node gave unreadable block properties");
    ref.prefix = *prefix;
    ref.headTime = *time;
    return ref;
  }

  // Two identical transfers made on the same reference block would be one transaction to the
  // node (a duplicate); stepping the expiration by a second keeps them apart.
  std::uint32_t expirationFor(const ReferenceBlock& ref) {
    // With a head time of 1000, the first transfer expires at 1060 and the next two on the same
    // block at 1061 and 1062. A new reference block starts again at its head time plus 60.
    std::uint32_t expiration = ref.headTime + kExpirySeconds;
    if (lastRef_ && *lastRef_ == ref && lastExpiration_ >= expiration) {
      expiration = lastExpiration_ + 1;
    }
    // Recorded before the broadcast, so a transfer that fails still uses up its second.
    lastRef_ = ref;
    lastExpiration_ = expiration;
    return expiration;
  }

  // One transfer or resend at a time; guards precision_, lastRef_ and lastExpiration_.
  std::mutex mutex_;
  steem::PrivateKey key_;
  std::string account_;
  // Held by reference, so the client must outlive the wallet.
  HttpClient& http_;
  std::string nodeUrl_;
  std::string contractsUrl_;
  std::map<std::string, int> precision_;
  std::optional<ReferenceBlock> lastRef_;
  std::uint32_t lastExpiration_ = 0;
};

}  // namespace

std::unique_ptr<TokenWallet> createSteemWallet(const std::string& activeKey,
                                               const std::string& steemUsername, HttpClient& http,
                                               const Endpoints& endpoints) {
  // A bad key throws StartupError here, before a wallet exists.
  steem::PrivateKey key = steem::PrivateKey::fromWif(activeKey);
  return std::make_unique<SteemWallet>(std::move(key), steemUsername, http, endpoints);
}

}  // namespace sk
