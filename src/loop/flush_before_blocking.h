#pragma once
// The streamer reads the chat on the console, so a chat line must show before anything it causes
// can hold the main thread up. The console batches its lines (it writes when no frame is waiting,
// or at 64 KB); this view of Services writes that batch out just before each call that can block:
// a chat post, an HTTP request, a token transfer, speech. A flood of plain lines makes none of
// these calls and keeps its batching.
#include "core/seams.h"
#include "core/services.h"

namespace sk {

class FlushBeforeBlocking {
 public:
  explicit FlushBeforeBlocking(Services& inner);
  FlushBeforeBlocking(const FlushBeforeBlocking&) = delete;
  FlushBeforeBlocking& operator=(const FlushBeforeBlocking&) = delete;

  // The same services; the blocking ones flush the console first. Absent ones stay absent.
  Services& services() { return services_; }

 private:
  class Chat final : public ChatSink {
   public:
    Chat(ChatSink& inner, Console& console) : inner_(inner), console_(console) {}
    void sendMessage(const std::string& text) override;
    bool deliver(const std::string& text) override;
    void sendTracked(const std::string& text, PostDelivered delivered) override;
    bool runDelivered() override { return inner_.runDelivered(); }

   private:
    ChatSink& inner_;
    Console& console_;
  };

  class Http final : public HttpClient {
   public:
    Http(HttpClient* inner, Console& console) : inner_(inner), console_(console) {}
    HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                      const std::string& body) override;
    HttpResponse get(const std::string& url) override;

   private:
    HttpClient* inner_;
    Console& console_;
  };

  class Wallet final : public TokenWallet {
   public:
    Wallet(TokenWallet* inner, Console& console) : inner_(inner), console_(console) {}
    void transfer(const std::string& to, const TokenAmount& amount, const std::string& symbol,
                  const std::string& memo) override;
    ResendOutcome resend(const SignedTransfer& transfer) override;

   private:
    TokenWallet* inner_;
    Console& console_;
  };

  class Speech final : public SpeechEngine {
   public:
    Speech(SpeechEngine* inner, Console& console) : inner_(inner), console_(console) {}
    void setVoice(const std::string& voiceId) override;
    void speak(const std::string& text) override;

   private:
    SpeechEngine* inner_;
    Console& console_;
  };

  Chat chat_;
  Http http_;
  Wallet wallet_;
  Speech speech_;
  Services services_;
};

}  // namespace sk
