// Published Steem test vectors: key texts, transaction bytes, digest and signature.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "providers/steem/base58.h"
#include "providers/steem/private_key.h"
#include "providers/steem/transaction.h"
#include "util/errors.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer by these macros, Clang through __has_feature. That test sits in a
// nested #if because a compiler without __has_feature could not parse it in a combined condition.
#define SK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SK_SANITIZED 1
#endif
#endif
#ifndef SK_SANITIZED
// Defined in every build, as 0 or 1, so it can be tested by value with #if.
#define SK_SANITIZED 0
#endif

namespace sk::steem {
namespace {

// Takes two digits at a time, so 2099 gives 0x20 and 0x99. A single digit left at the end is
// dropped.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string hexOf(const std::string& bytes) {
  return hexText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

constexpr const char* kKeyHex = "20991828d456b389d0768ed7fb69bf26b9bb87208dd699ef49f10481c20d3e18";
constexpr const char* kKeyWif = "5J4eFhjREJA7hKG6KcvHofHMXyGQZCDpQE463PAaKo9xXY6UDPq";
constexpr const char* kKeyPublic = "STM7jDPoMwyjVH5obFmqzFNp4Ffp7G2nvC7FKFkrMBpo7Sy4uq5Mj";

constexpr const char* kSignerWif = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3";

// The transfer behind the byte, digest and signature checks below. The wallet test must arrive at
// the same transaction from its fake node, so a changed field here breaks the expected values
// there as well.
Transaction engTransfer() {
  Transaction tx;
  tx.refBlockNum = 34294;
  tx.refBlockPrefix = 3707022213u;
  tx.expiration = *parseChainTime("2016-04-06T08:29:27");
  tx.operation.requiredAuths = {"alice"};
  tx.operation.id = "ssc-mainnet1";
  tx.operation.json = tokenTransferJson("ENG", "bob", "1.000", "test");
  return tx;
}

TEST(SteemKey, HexWifAndPublicKeyAgree) {
  auto raw = fromHex(kKeyHex);
  EXPECT_EQ(encodeWif(raw.data()), kKeyWif);
  EXPECT_EQ(PrivateKey::fromWif(kKeyWif).publicKeyText(), kKeyPublic);
}

TEST(SteemKey, BadWifIsAStartupErrorThatNeverShowsTheKey) {
  std::string flippedChecksum = kKeyWif;
  // Both letters are in the base58 alphabet and the last one is the lowest digit. The text still
  // decodes, and q turned into r only adds one to the number, which lands in the checksum at the
  // end.
  flippedChecksum.back() = flippedChecksum.back() == 'q' ? 'r' : 'q';
  // The same key bytes under version 0x81 instead of 0x80, with a correct checksum.
  auto versioned = base58Decode(kKeyWif);
  ASSERT_TRUE(versioned);
  std::vector<std::uint8_t> raw(versioned->data(), versioned->data() + versioned->size());
  raw[0] = 0x81;
  // The decoded key is 1 version byte, 32 key bytes and 4 checksum bytes. The checksum covers the
  // first 33 and is stored from index 33; without renewing it, this case would stop at the
  // checksum and never reach the version check.
  Sha256 check = doubleSha256(raw.data(), 33);
  std::copy(check.begin(), check.begin() + 4, raw.begin() + 33);
  std::string wrongVersion = base58Encode(raw);

  struct Case {
    std::string wif;
    std::string fault;
  } cases[] = {
      {flippedChecksum, "checksum"},
      {wrongVersion, "version"},
      {std::string(kKeyWif).substr(0, 40), "length"},
      {std::string(kKeyWif) + "0", "base58"},  // '0' is not in the alphabet
      {"", "length"},
  };
  for (const auto& c : cases) {
    try {
      PrivateKey::fromWif(c.wif);
      ADD_FAILURE() << "accepted a bad key (" << c.fault << ")";
    } catch (const StartupError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.fault), std::string::npos) << what;
      // Looks for eight characters from inside the key, so a partly quoted key is caught too. The
      // size check also keeps substr from throwing on the empty text.
      if (c.wif.size() > 8) {
        EXPECT_EQ(what.find(c.wif.substr(4, 8)), std::string::npos) << "key text in: " << what;
      }
    }
  }
}

TEST(SteemTransaction, FollowOperationSerializes) {
  Transaction tx;
  tx.refBlockNum = 19297;
  tx.refBlockPrefix = 1608085982u;
  tx.expiration = *parseChainTime("2016-03-23T22:41:21");
  tx.operation.requiredAuths = {"alice"};
  tx.operation.id = "follow";
  tx.operation.json = R"({"foo":"bar"})";
  // Numbers go out low byte first: 19297 is 0x4b61 and the text starts with 614b. Strings carry
  // their length in front, so follow is written as 06 and then its six characters.
  EXPECT_EQ(hexOf(serialize(tx)),
            "614bde71d95f911bf35601120105616c6963650006666f6c6c6f770d7b22666f6f223a22626172227d0"
            "0");
}

TEST(SteemTransaction, EngineTransferBytesDigestAndFirstSignature) {
  Transaction tx = engTransfer();
  EXPECT_EQ(
      hexOf(serialize(tx)),
      "f68585abf4dce7c8045701120105616c696365000c7373632d6d61696e6e65743184017b22636f6e74726163744e"
      "616d65223a22746f6b656e73222c22636f6e7472616374416374696f6e223a227472616e73666572222c22636f6e"
      "74726163745061796c6f6164223a7b2273796d626f6c223a22454e47222c22746f223a22626f62222c227175616e"
      "74697479223a22312e303030222c226d656d6f223a2274657374227d7d00");
  Sha256 digest = transactionDigest(tx);
  EXPECT_EQ(hexText(digest), "5b3328d2bfb8b65c1a088cd196d2ba56124012341f6f69cb73dce42c008c582b");
  // Comparing with one fixed signature works only while signing is deterministic: the same key and
  // digest must give the same bytes each time.
  EXPECT_EQ(hexText(PrivateKey::fromWif(kSignerWif).sign(digest)),
            "1f18391727b1537b6a54853b10dce1d39810b7fc77c15a780eda5933729c218a5518ed4048fd4de4cba111"
            "320aff2ca3fd4cf217bc1e3b7d3a45434a965a39ebea");
}

TEST(SteemTransaction, SignaturesAreCanonicalAcrossManyDigests) {
  PrivateKey key = PrivateKey::fromWif(kSignerWif);
  Transaction tx = engTransfer();
  for (std::uint32_t i = 0; i < 200; ++i) {
    // Each round needs a new digest, because whether a signature comes out canonical depends on
    // the digest being signed.
    tx.expiration += 1;
    CompactSignature sig = key.sign(transactionDigest(tx));
    ASSERT_TRUE(isCanonical(sig.data() + 1)) << i;
    // The first byte is the recovery header: 27, plus 4 for a compressed public key, plus a
    // recovery id from 0 to 3, hence 31 to 34. The signature proper starts one byte later.
    ASSERT_TRUE(sig[0] >= 31 && sig[0] <= 34);
  }
}

TEST(SteemTransaction, ChainTimeRoundTripsAndRejectsNonsense) {
  // The edges are the epoch itself, a leap day, the first second that no longer fits a signed
  // 32-bit number, and a date well beyond it. The assertion below tests that a value is present,
  // so the epoch's 0 passes.
  for (const char* text : {"1970-01-01T00:00:00", "2016-02-29T23:59:59", "2038-01-19T03:14:08",
                           "2100-12-31T12:00:00"}) {
    auto seconds = parseChainTime(text);
    ASSERT_TRUE(seconds) << text;
    EXPECT_EQ(chainTimeText(*seconds), text);
  }
  EXPECT_EQ(parseChainTime("2016-04-06T08:29:27.000"), parseChainTime("2016-04-06T08:29:27"));
  for (const char* text : {"", "2016-04-06 08:29:27", "2016-13-06T08:29:27", "20x6-04-06T08:29:27",
                           "1969-12-31T23:59:59"}) {
    EXPECT_FALSE(parseChainTime(text)) << text;
  }
}

TEST(SteemTransaction, RefBlockPrefixIsBytesFourToSevenLittleEndian) {
  // The second group of eight digits, 85abf4dc, read low byte first is 0xdcf4ab85, or 3707022213.
  // An id that ends before byte 7, or has a non-hex digit in those bytes, gives no value.
  EXPECT_EQ(refBlockPrefixOf("000085f685abf4dc0000000000000000"), 3707022213u);
  EXPECT_FALSE(refBlockPrefixOf("000085f685ab"));
  EXPECT_FALSE(refBlockPrefixOf("000085f6zzabf4dc"));
}

// Signing must stay far below a millisecond: a draw signs once per entrant while chat waits.
TEST(SteemTransaction, SigningOneTransferTakesUnderAMillisecond) {
  PrivateKey key = PrivateKey::fromWif(kSignerWif);
  Transaction tx = engTransfer();
  constexpr int kRounds = 200;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    tx.expiration += 1;
    CompactSignature sig = key.sign(transactionDigest(tx));
    ASSERT_NE(sig[0], 0);
  }
  // The average per signature in whole microseconds, rounded down: a total of 199999 us over 200
  // rounds gives 999 and passes.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - begin)
                    .count() /
                kRounds;
  // Printed before the skip below, so a sanitizer run shows its figure too.
  std::printf("signing one transfer: %lld us\n", static_cast<long long>(micros));
#if SK_SANITIZED
  GTEST_SKIP() << "timing under a sanitizer says nothing about the release build";
#else
  EXPECT_LT(micros, 1000);
#endif
}

}  // namespace
}  // namespace sk::steem
