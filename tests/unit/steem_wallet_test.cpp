// The Steem Engine wallet against a scripted node and engine: what it reads, what it refuses
// before broadcasting, and the transaction it signs.
#include "providers/steem/steem_wallet.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

using nlohmann::json;

// The same key as kSignerWif in the crypto test. The signature expected in the first wallet test
// was made with it, so the two must change together.
constexpr const char* kWif = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3";

// Answers JSON-RPC calls by method from settable state; the requests are recorded as made.
class FakeSteemHttp : public test::ScriptedHttp {
 public:
  FakeSteemHttp() {
    // The script holds this object's address. A copy would carry a script that still answers from
    // the original's state, which is why copying is deleted below.
    script = [this](const Request& request) { return call(request); };
  }
  FakeSteemHttp(const FakeSteemHttp&) = delete;
  FakeSteemHttp& operator=(const FakeSteemHttp&) = delete;

  json body(std::size_t i) const { return json::parse(requests.at(i).body); }
  // The text is kept unparsed because a resend has to match the first broadcast character by
  // character, and parsing would hide differences in spacing or key order.
  std::vector<std::string> rawBroadcasts() const {  // request bodies as sent
    std::vector<std::string> out;
    for (std::size_t i = 0; i < requests.size(); ++i)
      if (body(i)["method"] == "condenser_api.broadcast_transaction_synchronous")
        out.push_back(requests[i].body);
    return out;
  }
  // A broadcast has the signed transaction as its first parameter; these are the parsed
  // transactions in the order sent.
  std::vector<json> broadcasts() const {
    std::vector<json> out;
    for (const auto& raw : rawBroadcasts()) out.push_back(json::parse(raw)["params"][0]);
    return out;
  }
  int countOf(const std::string& table) const {
    int n = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const json request = body(i);
      // Adds 1 for each match. The method must be tested first: a broadcast has an array as its
      // params, and asking that for a table by name would throw.
      n += request["method"] == "findOne" && request["params"]["table"] == table;
    }
    return n;
  }

  // A negative value makes the engine answer null, as for a token it does not know.
  int precision = 8;
  // Null stands for an account with no balance row, which differs from a row holding zero.
  json balance = "1000.00000000";
  std::uint64_t headBlockNumber = 34294 + 65536;  // only the low 16 bits are the reference
  // Has to agree with headBlockNumber: 0x000185f6 is 99830, that is 34294 + 65536. The next four
  // bytes, 85abf4dc, give the reference prefix 3707022213.
  std::string headBlockId = "000185f685abf4dc1111111111111111111111111";
  // One minute before the expiration that the tests expect.
  std::string headTime = "2016-04-06T08:28:27";
  std::string broadcastError;
  bool unreachable = false;
  // When set, answers broadcasts instead (and may throw HttpFailure).
  std::function<HttpResponse(const json& request)> onBroadcast;

 private:
  // Serves both the engine and the node, told apart by the RPC method and not by the URL. A method
  // not handled here gets an answer with neither result nor error.
  HttpResponse call(const Request& made) {
    if (made.method != "POST") return {404, ""};
    if (unreachable) throw HttpFailure("connection refused");
    const json request = json::parse(made.body);
    std::string method = request["method"];
    json answer = {{"jsonrpc", "2.0"}, {"id", request["id"]}};
    if (method == "findOne" && request["params"]["table"] == "tokens") {
      answer["result"] = precision < 0 ? json(nullptr) : json{{"precision", precision}};
    } else if (method == "findOne" && request["params"]["table"] == "balances") {
      answer["result"] = balance.is_null() ? balance : json{{"balance", balance}};
    } else if (method == "condenser_api.get_dynamic_global_properties") {
      answer["result"] = {{"head_block_number", headBlockNumber},
                          {"head_block_id", headBlockId},
                          {"time", headTime}};
    } else if (method == "condenser_api.broadcast_transaction_synchronous") {
      // Comes before broadcastError, so a test that sets onBroadcast decides the whole answer,
      // including its HTTP status.
      if (onBroadcast) return onBroadcast(request);
      if (!broadcastError.empty()) {
        answer["error"] = {{"code", -32000}, {"message", broadcastError}};
      } else {
        answer["result"] = {{"id", "abc"}, {"block_num", 1}};
      }
    }
    return {200, answer.dump()};
  }
};

// GoogleTest builds a new fixture for each test, so settings and recorded requests do not carry
// over. Each call of wallet() creates another wallet, so a test about what a wallet remembers
// between transfers has to keep one in a variable.
struct WalletTest : ::testing::Test {
  WalletTest() {
    // Nothing connects to these; FakeSteemHttp answers in their place. The paths differ so that a
    // test can see which service a request was meant for.
    endpoints.steemNode = "http://127.0.0.1:9/steem";
    endpoints.steemEngineApi = "http://127.0.0.1:9/steem-engine";
  }
  std::unique_ptr<TokenWallet> wallet(const std::string& account = "alice") {
    return createSteemWallet(kWif, account, http, endpoints);
  }
  FakeSteemHttp http;
  Endpoints endpoints;
};

TEST_F(WalletTest, SignsTheEngineTransferOfThePublishedVector) {
  // Needed to reach the expected bytes: at 3 decimals the amount 1 becomes 1.000, while the
  // default of 8 would change the signed text and the signature.
  http.precision = 3;
  http.balance = "10.000";
  wallet()->transfer("bob", std::string("1"), "ENG", "test");

  // The four are the token, the balance, the head block and the broadcast, in that order. Stops
  // the test on another count, because the lines below go by index.
  ASSERT_EQ(http.requests.size(), 4u);
  EXPECT_EQ(http.requests[0].url, "http://127.0.0.1:9/steem-engine/contracts");
  EXPECT_EQ(http.body(0)["params"],
            json::parse(R"({"contract":"tokens","table":"tokens","query":{"symbol":"ENG"}})"));
  EXPECT_EQ(
      http.body(1)["params"],
      json::parse(
          R"({"contract":"tokens","table":"balances","query":{"account":"alice","symbol":"ENG"}})"));
  EXPECT_EQ(http.requests[2].url, "http://127.0.0.1:9/steem");
  EXPECT_EQ(http.body(3)["jsonrpc"], "2.0");

  json tx = http.broadcasts().at(0);
  EXPECT_EQ(tx["ref_block_num"], 34294);
  EXPECT_EQ(tx["ref_block_prefix"], 3707022213u);
  EXPECT_EQ(tx["expiration"], "2016-04-06T08:29:27");
  // The inner json field is a string, so its key order and spacing are compared exactly. They have
  // to be, because this text is part of the signed bytes.
  EXPECT_EQ(tx["operations"],
            json::parse(R"([["custom_json",{"required_auths":["alice"],"required_posting_auths":[],
              "id":"ssc-mainnet1","json":"{\"contractName\":\"tokens\",\"contractAction\":\"transfer\",\"contractPayload\":{\"symbol\":\"ENG\",\"to\":\"bob\",\"quantity\":\"1.000\",\"memo\":\"test\"}}"}]])"));
  EXPECT_EQ(tx["extensions"], json::array());
  // The same signature as in the crypto test: the wallet has built, from the node's answers, the
  // transaction that engTransfer sets by hand.
  EXPECT_EQ(tx["signatures"],
            json::array({"1f18391727b1537b6a54853b10dce1d39810b7fc77c15a780eda5933729c218a5518ed"
                         "4048fd4de4cba111320aff2ca3fd4cf217bc1e3b7d3a45434a965a39ebea"}));
}

TEST_F(WalletTest, PrecisionIsReadOnceAndTheBalanceBeforeEachTransfer) {
  // One wallet for both transfers, since the precision is remembered by the wallet. The balance
  // must be read again because it can change between transfers.
  auto w = wallet();
  w->transfer("bob", 0.1, "BASED", "Thanks for the Lemon!");
  w->transfer("carol", 1.0, "BASED", "Thanks for the Ice Cream!");
  EXPECT_EQ(http.countOf("tokens"), 1);
  EXPECT_EQ(http.countOf("balances"), 2);
  auto sent = http.broadcasts();
  ASSERT_EQ(sent.size(), 2u);
  // An operation is a pair of name and body, so index 1 is the body. Its json field is JSON text
  // inside JSON and has to be parsed a second time.
  json payload = json::parse(sent[0]["operations"][0][1]["json"].get<std::string>());
  EXPECT_EQ(payload["contractPayload"]["quantity"], "0.10000000");
  EXPECT_EQ(payload["contractPayload"]["memo"], "Thanks for the Lemon!");
}

// Two lemons in one block are two rewards, not one transaction and a duplicate.
TEST_F(WalletTest, IdenticalTransfersOnOneBlockAreDistinctTransactions) {
  auto w = wallet();
  w->transfer("bob", 0.1, "BASED", "Thanks for the Lemon!");
  w->transfer("bob", 0.1, "BASED", "Thanks for the Lemon!");
  auto sent = http.broadcasts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["expiration"], "2016-04-06T08:29:27");
  // The head block has not moved, so everything else in the second transfer is equal. One more
  // second of expiration changes the digest, and with it the signature.
  EXPECT_EQ(sent[1]["expiration"], "2016-04-06T08:29:28");
  EXPECT_NE(sent[0]["signatures"], sent[1]["signatures"]);

  // A new head block starts again from its own time.
  http.headBlockNumber += 1;
  // Sixteen digits are enough, as the reference prefix ends with the eighth byte. The number and
  // the id move on together, to 0x85f7 in the low 16 bits.
  http.headBlockId = "000185f799999999";
  http.headTime = "2016-04-06T08:28:30";
  w->transfer("bob", 0.1, "BASED", "Thanks for the Lemon!");
  // One minute after the new head time, with no extra seconds carried over from the block before.
  EXPECT_EQ(http.broadcasts().at(2)["expiration"], "2016-04-06T08:29:30");
}

TEST_F(WalletTest, RefusalsComeBeforeAnythingIsBroadcast) {
  // Each setUp changes one thing in an otherwise working fake, so the refusal can be traced to it.
  // The fake's default precision is 8, which makes the nine decimals of 1.123456789 one too many.
  struct Case {
    const char* name;
    std::function<void(FakeSteemHttp&)> setUp;
    TokenAmount amount;
    std::string message;  // part of the description
  } cases[] = {
      {"balance too small", [](FakeSteemHttp& h) { h.balance = "0.05000000"; }, 0.1,
       "not enough BASED: have 0.05000000, need 0.10000000"},
      {"never held the token", [](FakeSteemHttp& h) { h.balance = nullptr; }, 0.1,
       "not enough BASED: have 0, need 0.10000000"},
      {"rounds to zero", [](FakeSteemHttp&) {}, 1e-9, "zero"},
      {"prize finer than the token", [](FakeSteemHttp&) {}, std::string("1.123456789"),
       "1.123456789"},
      {"prize not a number", [](FakeSteemHttp&) {}, std::string("abc"), "abc"},
      {"unknown token", [](FakeSteemHttp& h) { h.precision = -1; }, 1.0, "BASED"},
      {"engine unreachable", [](FakeSteemHttp& h) { h.unreachable = true; }, 1.0,
       "connection refused"},
  };
  for (const auto& c : cases) {
    // A new fake and a new wallet for each case: a precision remembered from an earlier case would
    // hide the unknown token. This http shadows the one in the fixture.
    FakeSteemHttp http;
    c.setUp(http);
    auto w = createSteemWallet(kWif, "alice", http, endpoints);
    try {
      w->transfer("bob", c.amount, "BASED", "memo");
      ADD_FAILURE() << c.name << ": transfer made";
    } catch (const TransferFailure& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
    // Reads may have been made before the refusal; only a broadcast is ruled out.
    EXPECT_TRUE(http.broadcasts().empty()) << c.name;
  }
}

TEST_F(WalletTest, NodeRefusalCarriesTheNodesMessageAndNoSecret) {
  http.broadcastError = "missing required active authority: Missing Active Authority alice";
  try {
    wallet()->transfer("bob", 1.0, "BASED", "memo");
    FAIL() << "refused broadcast reported as made";
  } catch (const TransferFailure& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("missing required active authority"), std::string::npos) << what;
    // Ten characters from inside the key, so that quoting even a part of it would be noticed.
    EXPECT_EQ(what.find(std::string(kWif).substr(5, 10)), std::string::npos);
  }
}

// How the node's steemd answers a transaction it already holds, and one that has expired.
json nodeError(const std::string& message, const std::string& name) {
  // For an assert_exception the data carries only the general words Assert Exception, and the real
  // reason stands in the outer message and in the stack's format. Other exceptions repeat their
  // message here.
  json data = {{"name", name},
               {"message", name == "assert_exception" ? std::string("Assert Exception") : message},
               {"stack", json::array({json{{"format", message}}})}};
  json error = {{"code", -32003}, {"message", message}, {"data", data}};
  return {{"jsonrpc", "2.0"}, {"id", 1}, {"error", error}};
}
// The name assert_exception does not say which check failed, so a duplicate can only be recognized
// by its message. An expired transaction has an exception name of its own.
const json kDuplicate = nodeError("Duplicate transaction check failed", "assert_exception");
const json kExpired =
    nodeError("transaction expiration exception", "transaction_expiration_exception");

HttpResponse answer(long status, const json& body) {
  return {status, body.dump()};
}
// Sends the body as it is, for answers that are not JSON. Callers have to write std::string(...),
// because a bare literal converts equally well to json and to std::string and the call would be
// ambiguous.
HttpResponse answer(long status, const std::string& body) {
  return {status, body};
}
// With expired set, the answer still has the form of a success, with an id and no error; only the
// flag tells that no block took the transaction.
json result(bool expired = false) {
  return {{"jsonrpc", "2.0"},
          {"id", 1},
          {"result", {{"id", "abc"}, {"block_num", 1}, {"trx_num", 0}, {"expired", expired}}}};
}

using Broadcast = std::function<HttpResponse(const json&)>;

// Only the node's own refusal proves a transfer was not made; any other failure after sending
// leaves it unknown, with the exact transaction kept to be sent again.
TEST_F(WalletTest, OnlyTheNodesRefusalRulesOutThatTheTransferWasMade) {
  // When unknown is true, transfer must throw TransferOutcomeUnknown, otherwise a plain
  // TransferFailure. The two error answers differ in form: the node's carries data with an
  // exception name, the gateway's only a code and a message.
  struct Case {
    const char* name;
    Broadcast node;
    bool unknown;
  } cases[] = {
      {"node refusal",
       [](const json&) {
         return answer(200,
                       nodeError("missing required active authority", "tx_missing_active_auth"));
       },
       false},
      {"time limit", [](const json&) -> HttpResponse { throw HttpFailure("Timeout was reached"); },
       true},
      {"bad gateway", [](const json&) { return answer(502, std::string("<html>502</html>")); },
       true},
      {"not JSON", [](const json&) { return answer(200, std::string("<html>oops</html>")); }, true},
      {"no result",
       [](const json&) {
         return answer(200, json{{"jsonrpc", "2.0"}, {"id", 1}});
       },
       true},
      {"gateway's own error",
       [](const json&) {
         return answer(200,
                       json{{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"error", {{"code", 1100}, {"message", "Upstream response error"}}}});
       },
       true},
      {"expired before a block took it", [](const json&) { return answer(200, result(true)); },
       true},
  };
  for (const auto& c : cases) {
    FakeSteemHttp http;
    http.onBroadcast = c.node;
    auto w = createSteemWallet(kWif, "alice", http, endpoints);
    try {
      w->transfer("bob", 1.0, "BASED", "memo");
      ADD_FAILURE() << c.name << ": reported as made";
    } catch (const TransferOutcomeUnknown& e) {
      EXPECT_TRUE(c.unknown) << c.name << ": " << e.what();
      EXPECT_EQ(e.transfer.to, "bob") << c.name;
      EXPECT_EQ(e.transfer.quantity, "1.00000000 BASED") << c.name;
      // The very text that was sent, so that sending it again cannot make another transaction.
      EXPECT_NE(http.rawBroadcasts().at(0).find("[" + e.transfer.transaction + "]"),
                std::string::npos)
          << c.name;
      EXPECT_EQ(json::parse(e.transfer.transaction), http.broadcasts().at(0)) << c.name;
      std::string what = e.what();
      EXPECT_NE(what.find("may have been made"), std::string::npos) << c.name << ": " << what;
      // Skips the two digits of the header byte and looks for the next 20 bytes of the signature,
      // which must not show up in the error text.
      std::string signature = http.broadcasts().at(0)["signatures"][0];
      EXPECT_EQ(what.find(signature.substr(2, 40)), std::string::npos) << c.name;
    } catch (const TransferFailure& e) {
      EXPECT_FALSE(c.unknown) << c.name << ": " << e.what();
    }
  }
}

// Sending the kept transaction again, unchanged, tells what became of it.
TEST_F(WalletTest, ResendingTheKeptTransactionSettlesIt) {
  struct Case {
    const char* name;
    Broadcast node;
    std::optional<ResendOutcome> outcome;  // nullopt: still unsettled (throws)
  } cases[] = {
      {"taken now", [](const json&) { return answer(200, result()); }, ResendOutcome::applied},
      {"duplicate", [](const json&) { return answer(200, kDuplicate); },
       ResendOutcome::alreadyApplied},
      {"expired", [](const json&) { return answer(200, kExpired); }, ResendOutcome::expired},
      {"other refusal",
       [](const json&) { return answer(200, nodeError("plugin exception", "plugin_exception")); },
       std::nullopt},
      {"no answer again", [](const json&) { return answer(502, std::string("bad gateway")); },
       std::nullopt},
      {"gateway error naming a duplicate",
       [](const json&) {
         return answer(200,
                       json{{"jsonrpc", "2.0"},
                            {"id", 1},
                            {"error", {{"code", 1000}, {"message", "duplicate transaction"}}}});
       },
       std::nullopt},
      {"expired before a block took it", [](const json&) { return answer(200, result(true)); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakeSteemHttp http;
    // The first broadcast always fails without an answer, which leaves the transfer unknown and
    // yields the transaction to keep. The case's own answer is put in place only for the resend.
    http.onBroadcast = [](const json&) -> HttpResponse { throw HttpFailure("connection reset"); };
    auto w = createSteemWallet(kWif, "alice", http, endpoints);
    std::optional<SignedTransfer> kept;
    try {
      w->transfer("bob", 2.5, "BASED", "Airdropppppp");
    } catch (const TransferOutcomeUnknown& e) {
      kept = e.transfer;
    }
    // If transfer had returned normally, or had failed in another way, there would be nothing to
    // resend; stopping here keeps the dereference below valid.
    ASSERT_TRUE(kept) << c.name;
    std::size_t requestsBefore = http.requests.size();
    http.onBroadcast = c.node;
    try {
      ResendOutcome outcome = w->resend(*kept);
      // Compared as an optional, so that an outcome returned where a throw was expected does not
      // match nullopt and fails.
      EXPECT_EQ(std::optional<ResendOutcome>(outcome), c.outcome) << c.name;
    } catch (const TransferFailure& e) {
      EXPECT_FALSE(c.outcome) << c.name << ": " << e.what();
      // An unsettled resend must still tell which payment is open: 2.5 at 8 decimals, with the
      // token and the receiver.
      EXPECT_NE(std::string(e.what()).find("2.50000000 BASED to bob"), std::string::npos)
          << c.name << ": " << e.what();
    }
    // One request: the identical transaction, neither signed again nor checked against a balance.
    ASSERT_EQ(http.requests.size(), requestsBefore + 1) << c.name;
    // One from the transfer and one from the resend.
    ASSERT_EQ(http.rawBroadcasts().size(), 2u) << c.name;
    EXPECT_EQ(http.rawBroadcasts()[1], http.rawBroadcasts()[0]) << c.name;
  }
}

TEST_F(WalletTest, AccountNamesAndMemosAreEscapedNotPasted) {
  // The text passes through two levels of JSON, the payload and the request around it, so quotes
  // and backslashes are escaped twice and must come back unchanged. The two hex bytes are one
  // UTF-8 letter; the space after them also ends the hex escape, which would otherwise take in any
  // hex digits that follow.
  wallet()->transfer("bo\"b", 1.0, "BASED", "caf\xc3\xa9 \\ \"quoted\"");
  json payload =
      json::parse(http.broadcasts().at(0)["operations"][0][1]["json"].get<std::string>());
  EXPECT_EQ(payload["contractPayload"]["to"], "bo\"b");
  EXPECT_EQ(payload["contractPayload"]["memo"], "caf\xc3\xa9 \\ \"quoted\"");
}

TEST(SteemWalletKey, UndecodableKeyStopsTheStartUpWithoutShowingIt) {
  FakeSteemHttp http;
  // Changes only the last character, and x is in the base58 alphabet, so the text keeps its length
  // and fails on the checksum.
  std::string key = std::string(kWif).substr(0, 50) + "x";
  try {
    createSteemWallet(key, "alice", http, Endpoints{});
    FAIL() << "accepted a bad key";
  } catch (const StartupError& e) {
    // These twelve characters come from the unchanged part, so finding them would mean that real
    // key text was shown.
    EXPECT_EQ(std::string(e.what()).find(key.substr(3, 12)), std::string::npos) << e.what();
  }
  // The key is checked when the wallet is created, before either service is asked for anything.
  EXPECT_TRUE(http.requests.empty());
}

}  // namespace
}  // namespace sk
