#include "support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <variant>

#include "store/file_env.h"
#include "util/text.h"

namespace sk::test {

HttpResponse ScriptedHttp::post(const std::string& url, const std::vector<HttpHeader>& headers,
                                const std::string& body) {
  return answer({"POST", url, headers, body});
}

HttpResponse ScriptedHttp::get(const std::string& url) {
  return answer({"GET", url, {}, ""});
}

// The request is recorded before an answer is sought, so failed requests show up too. A fixed
// answer for the URL wins over the script. `made` refers into `requests`, so a script that sends
// another request through this client must not use its argument afterwards: the vector may have
// moved.
HttpResponse ScriptedHttp::answer(Request request) {
  requests.push_back(std::move(request));
  const Request& made = requests.back();
  if (auto fixed = byUrl.find(made.url); fixed != byUrl.end()) return fixed->second;
  if (script) return script(made);
  throw HttpFailure("no answer from " + made.url);
}

// Shares the `script` slot with failWith, so the later call wins; entries in byUrl still come
// first.
void ScriptedHttp::answerWith(HttpResponse response) {
  script = [response](const Request&) { return response; };
}

void ScriptedHttp::failWith(const std::string& failure) {
  script = [failure](const Request&) -> HttpResponse { throw HttpFailure(failure); };
}

std::vector<std::string> ScriptedHttp::urls() const {
  std::vector<std::string> out;
  for (const Request& request : requests) out.push_back(request.url);
  return out;
}

void RecordingChatSink::sendMessage(const std::string& text) {
  // Called without the lock, so the hook may call posts(), which takes the same non-recursive
  // mutex. It sees the list without the current post.
  if (onSend) onSend(text);
  std::lock_guard lock(mutex_);
  // With failNext = 2, two posts throw unrecorded and the third is kept. A post that fails because
  // of failAll uses up failNext as well.
  if (failAll || failNext > 0) {
    if (failNext > 0) --failNext;
    throw PostFailure("post failed (test)");
  }
  posts_.push_back(text);
}
bool RecordingChatSink::deliver(const std::string& text) {
  // sendMessage locks for itself, so the lock below is taken only after it returns. If it throws,
  // refuseNext is not used up.
  sendMessage(text);
  std::lock_guard lock(mutex_);
  if (refuseNext <= 0) return true;
  --refuseNext;
  return false;
}
std::vector<std::string> RecordingChatSink::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}
void RecordingChatSink::clear() {
  std::lock_guard lock(mutex_);
  posts_.clear();
}

std::string CapturingConsole::text() {
  // Must come before the lock: write() takes the same mutex, so a flush that writes on this thread
  // would deadlock.
  flush();
  std::lock_guard lock(mutex_);
  return out_;
}
std::vector<std::string> CapturingConsole::lines() {
  std::string all = text();
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Keeps an unfinished last line. "a\n\nb" gives "a", "" and "b", while a final newline adds no
  // empty entry.
  if (!cur.empty()) out.push_back(cur);
  return out;
}
std::string CapturingConsole::written() {
  std::lock_guard lock(mutex_);
  return out_;
}
void CapturingConsole::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  out_.append(bytes);
}

int ScriptedRandom::coin() {
  if (coins.empty()) {
    ADD_FAILURE() << "unscripted coin flip";
    return 1;
  }
  int c = coins.front();
  coins.pop_front();
  return c;
}
// The scripted value is returned without being compared with n, so a test must script one below n.
// The range is recorded even when the script has run out.
std::size_t ScriptedRandom::pick(std::size_t n) {
  pickRanges.push_back(n);
  if (picks.empty()) {
    ADD_FAILURE() << "unscripted pick";
    return 0;
  }
  std::size_t p = picks.front();
  picks.pop_front();
  return p;
}

// Ends in one of three ways: failWhen throws and nothing is recorded, the transfer is applied, or
// the answer is lost and the caller gets a signed transfer to pass to resend().
void RecordingWallet::transfer(const std::string& to, const TokenAmount& amount,
                               const std::string& symbol, const std::string& memo) {
  if (failWhen) failWhen(to);
  Transfer made{to, amount, symbol, memo};
  if (!loseAnswerWhen || !loseAnswerWhen(to)) {
    transfers.push_back(std::move(made));
    return;
  }
  std::string quantity = std::holds_alternative<double>(amount)
                             ? fractionText(std::get<double>(amount))
                             : std::get<std::string>(amount);
  // Entries are never erased from signed_, so the size gives each lost transfer a new id: tx-1,
  // then tx-2.
  SignedTransfer sent{to, quantity + " " + symbol, "tx-" + std::to_string(signed_.size() + 1)};
  // Kept by copy because `made` may be moved from below; resend() needs it to apply the transfer
  // later.
  signed_[sent.transaction] = made;
  if (lostAnswerApplied) {
    applied_.insert(sent.transaction);
    transfers.push_back(std::move(made));
  }
  throw TransferOutcomeUnknown("no answer (test)", std::move(sent));
}

ResendOutcome RecordingWallet::resend(const SignedTransfer& transfer) {
  resent.push_back(transfer);
  if (failWhen) failWhen(transfer.to);
  auto known = signed_.find(transfer.transaction);
  if (known == signed_.end()) throw TransferFailure("resend of a transaction never signed (test)");
  // Asked before applied_, so a transaction that was in fact applied also reports expired.
  if (transactionsExpired) return ResendOutcome::expired;
  // The insert both tests and marks. If tx-1 was lost before being applied, the first resend
  // applies it and the second reports alreadyApplied, leaving one entry in transfers.
  if (!applied_.insert(transfer.transaction).second) return ResendOutcome::alreadyApplied;
  transfers.push_back(known->second);
  return ResendOutcome::applied;
}

void RecordingSpeech::setVoice(const std::string& voiceId) {
  if (failVoice) throw SpeechFailure("voice failed (test)");
  voices.push_back(voiceId);
}
void RecordingSpeech::speak(const std::string& text) {
  // Runs even for an utterance that then fails; `spoken` holds only those that succeeded.
  if (onSpeak) onSpeak(text);
  if (failSpeak) throw SpeechFailure(speakFailure);
  spoken.push_back(text);
}
void RecordingSpeech::setOutputDirectory(const std::string& dir) {
  setup.push_back("output " + dir);
}
void RecordingSpeech::open() {
  // Recorded before a possible failure, so a test can see that open() was tried.
  setup.push_back("open");
  if (openFailure) throw SpeechFailure(*openFailure);
}

void ManualTicker::sleepTick() {
  // Counted before the hook, so onTick sees 1 on the first tick.
  ++ticks;
  if (onTick) onTick();
}

void ScriptedFeed::connect() {
  // Failed attempts count too: with failConnects = 2, the connect that succeeds is number 3.
  ++connects;
  if (failConnects > 0) {
    --failConnects;
    throw FeedFailure("connection refused (test)");
  }
}
ChatEvent ScriptedFeed::receive() {
  if (events.empty()) throw FeedFailure("script ended (test)");
  auto next = events.front();
  // Taken off the queue before it is called, so an entry that throws is used up and the next
  // receive() moves on.
  events.pop_front();
  return next();
}

ChatEvent textEvent(std::string sender, std::string text) {
  ChatEvent e;
  e.sender = std::move(sender);
  e.text = std::move(text);
  return e;
}
ChatEvent giftEvent(std::string sender, std::string gift) {
  ChatEvent e;
  e.sender = std::move(sender);
  e.gift = std::move(gift);
  return e;
}

TempDir::TempDir() {
  std::random_device rd;
  // The process id and random number keep test programs running side by side, and several folders
  // in one program, apart.
  path_ = std::filesystem::temp_directory_path() /
          ("sk-test-" + std::to_string(systemFileEnv().processId()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}
TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away rights on the folder, and without them its content could not be
  // deleted. The error codes keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}
std::vector<std::string> TempDir::fileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string.
std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(file(name), std::ios::binary);
  out << content;
}

Fixture::Fixture()
    : files(dir.path().string(), console), services{chat,    console, files,  random,
                                                    nullptr, &wallet, &speech} {
  state.settings.pointsSystemName = "Points";
  state.settings.opList = {"op"};
}

}  // namespace sk::test
