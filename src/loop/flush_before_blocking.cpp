/*
 * Hands chat posts, HTTP requests, token transfers and speech on to the given services, writing
 * the console's batched lines out first. The constructor builds one Services from these wrappers
 * and the original console, files, random source and clock, so code given that view needs no flush
 * of its own. Results and exceptions pass through unchanged.
 */
#include "loop/flush_before_blocking.h"

#include <utility>

namespace sk {

// The wrappers must be built before services_, which refers to them, so their declaration order
// matters. A null client, wallet or engine stays null in the view, which keeps a wrapper with a
// null inner_ out of reach.
FlushBeforeBlocking::FlushBeforeBlocking(Services& inner)
    : chat_(inner.chat, inner.console),
      http_(inner.http, inner.console),
      wallet_(inner.wallet, inner.console),
      speech_(inner.speech, inner.console),
      services_{chat_,
                inner.console,
                inner.files,
                inner.random,
                inner.http ? &http_ : nullptr,
                inner.wallet ? &wallet_ : nullptr,
                inner.speech ? &speech_ : nullptr,
                inner.wallClockMs} {}

void FlushBeforeBlocking::Chat::sendMessage(const std::string& text) {
  console_.flush();
  inner_.sendMessage(text);
}

bool FlushBeforeBlocking::Chat::deliver(const std::string& text) {
  console_.flush();
  return inner_.deliver(text);
}

void FlushBeforeBlocking::Chat::sendTracked(const std::string& text, PostDelivered delivered) {
  console_.flush();
  inner_.sendTracked(text, std::move(delivered));
}

HttpResponse FlushBeforeBlocking::Http::post(const std::string& url,
                                             const std::vector<HttpHeader>& headers,
                                             const std::string& body) {
  console_.flush();
  return inner_->post(url, headers, body);
}

HttpResponse FlushBeforeBlocking::Http::get(const std::string& url) {
  console_.flush();
  return inner_->get(url);
}

void FlushBeforeBlocking::Wallet::transfer(const std::string& to, const TokenAmount& amount,
                                           const std::string& symbol, const std::string& memo) {
  console_.flush();
  inner_->transfer(to, amount, symbol, memo);
}

ResendOutcome FlushBeforeBlocking::Wallet::resend(const SignedTransfer& transfer) {
  console_.flush();
  return inner_->resend(transfer);
}

// Passed on without a flush: the batch stays until speak() or another flushing call.
void FlushBeforeBlocking::Speech::setVoice(const std::string& voiceId) {
  inner_->setVoice(voiceId);
}

void FlushBeforeBlocking::Speech::speak(const std::string& text) {
  console_.flush();
  inner_->speak(text);
}

}  // namespace sk
