#pragma once
// Fakes of the seams for unit tests: they sit behind the same interfaces as production code.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bot_speech_engine.h"
#include "core/bot_state.h"
#include "core/chat_line.h"
#include "core/console.h"
#include "core/seams.h"
#include "core/services.h"
#include "core/state_files.h"
#include "util/errors.h"

namespace sk::test {

// Records every post; failNext/failAll make posts throw PostFailure.
class RecordingChatSink : public ChatSink {
 public:
  void sendMessage(const std::string& text) override;
  // Recorded like any post; false for the posts the service is to refuse.
  bool deliver(const std::string& text) override;
  std::vector<std::string> posts() const;
  void clear();
  int failNext = 0;      // the next N posts fail
  bool failAll = false;  // every post fails
  int refuseNext = 0;    // the service refuses the next N posts (deliver says so; nothing throws)
  // Called as each post is made.
  std::function<void(const std::string& text)> onSend;

 private:
  mutable std::mutex mutex_;  // guards posts_ and the fail counters
  std::vector<std::string> posts_;
};

// A console whose output is kept in memory.
class CapturingConsole : public Console {
 public:
  CapturingConsole() : Console(nullptr) {}
  std::string text();  // flushes, then returns everything written so far
  std::vector<std::string> lines();
  std::string written();  // what has been written so far, without flushing

 protected:
  void write(std::string_view bytes) override;

 private:
  std::mutex mutex_;  // guards out_
  std::string out_;
};

// Outcomes are scripted; running out of script fails the test loudly.
class ScriptedRandom : public Random {
 public:
  int coin() override;
  std::size_t pick(std::size_t n) override;
  std::deque<int> coins;
  std::deque<std::size_t> picks;
  std::vector<std::size_t> pickRanges;  // the n of each pick() call
};

struct Transfer {
  std::string to;
  TokenAmount amount;
  std::string symbol;
  std::string memo;
};

class RecordingWallet : public TokenWallet {
 public:
  void transfer(const std::string& to, const TokenAmount& amount, const std::string& symbol,
                const std::string& memo) override;
  // Answers as a node would from what it applied: expired while transactionsExpired, else
  // alreadyApplied for a transaction it applied, else applies it now (recorded in transfers).
  ResendOutcome resend(const SignedTransfer& transfer) override;
  std::vector<Transfer> transfers;  // the transfers applied, in order
  // Called before each transfer or resend is recorded; may throw TransferFailure.
  std::function<void(const std::string& to)> failWhen;
  // A transfer to an account for which loseAnswerWhen is true throws TransferOutcomeUnknown after
  // being applied (lostAnswerApplied) or before reaching the node (not).
  std::function<bool(const std::string& to)> loseAnswerWhen;
  bool lostAnswerApplied = true;
  bool transactionsExpired = false;
  std::vector<SignedTransfer> resent;  // every resend() call's argument

 private:
  std::map<std::string, Transfer> signed_;  // by SignedTransfer::transaction
  std::set<std::string> applied_;
};

class RecordingSpeech : public BotSpeechEngine {
 public:
  void setVoice(const std::string& voiceId) override;
  void speak(const std::string& text) override;
  void setOutputDirectory(const std::string& dir) override;
  void open() override;
  std::vector<std::string> spoken;
  std::vector<std::string> voices;
  std::vector<std::string> setup;  // "output <dir>" and "open", in the order called
  bool failSpeak = false;
  std::string speakFailure = "speech failed (test)";  // the reason when failSpeak
  bool failVoice = false;
  std::optional<std::string> openFailure;  // open() throws SpeechFailure with this reason
  std::function<void(const std::string& text)> onSpeak;  // called as each utterance begins
};

// Ticks run instantly; each tick calls onTick (if set) and counts.
class ManualTicker : public Ticker {
 public:
  void sleepTick() override;
  std::function<void()> onTick;
  long ticks = 0;
};

// A feed that plays back scripted events; each entry may instead throw FeedFailure.
class ScriptedFeed : public ChatFeed {
 public:
  void connect() override;
  ChatEvent receive() override;
  bool hasPending() override { return !events.empty(); }
  std::deque<std::function<ChatEvent()>> events;
  int connects = 0;
  int failConnects = 0;  // the next N connects throw FeedFailure
  void push(ChatEvent e) {
    events.push_back([e] { return e; });
  }
  void pushFailure(std::string what) {
    events.push_back([what]() -> ChatEvent { throw FeedFailure(what); });
  }
};

ChatEvent textEvent(std::string sender, std::string text);
ChatEvent giftEvent(std::string sender, std::string gift);

// An HTTP client that answers from a script and records every request as it was made. Without
// an answer for it, a request fails as one that gets no answer does (HttpFailure).
class ScriptedHttp : public HttpClient {
 public:
  struct Request {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<HttpHeader> headers;  // a GET sends none of its own
    std::string body;
  };
  // May throw HttpFailure, as a request that gets no answer does.
  using Script = std::function<HttpResponse(const Request&)>;

  HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                    const std::string& body) override;
  HttpResponse get(const std::string& url) override;

  // Every request from now on gets this answer, or fails with this transport failure.
  void answerWith(HttpResponse response);
  void failWith(const std::string& failure);
  std::vector<std::string> urls() const;

  std::map<std::string, HttpResponse> byUrl;  // fixed answers, looked up first
  Script script;                              // answers any other request
  std::vector<Request> requests;

 private:
  HttpResponse answer(Request request);
};

// A temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;
  // The names of the files in the folder, sorted.
  std::vector<std::string> fileNames() const;

 private:
  std::filesystem::path path_;
};

// A ready-made BotState with the fakes wired into Services; state files live in a TempDir.
struct Fixture {
  Fixture();
  BotState state;
  TempDir dir;
  RecordingChatSink chat;
  CapturingConsole console;
  StateFiles files;
  ScriptedRandom random;
  RecordingWallet wallet;
  RecordingSpeech speech;
  Services services;

  // `sender` says `text` in chat and `handler` (a dispatch row's handler) answers it, as the
  // event loop would call it.
  template <typename Handler>
  void say(Handler&& handler, const std::string& sender, const std::string& text) {
    handler(state, ChatLine::make(text, sender), services);
  }
};

}  // namespace sk::test
