// The speech engine on Windows: SAPI 5 through ISpVoice. Compiled only there.
#ifdef _WIN32
#include <sapi.h>
#include <sphelper.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "speech/engines/speech_engine_factory.h"
#include "speech/engines/utterance_files.h"

namespace sk {
namespace {

std::string hresultText(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) throw SpeechFailure("The text is not valid UTF-8");
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Releases a COM interface when it leaves scope.
template <typename T>
struct ComRelease {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

class SapiEngine final : public BotSpeechEngine {
 public:
  SapiEngine() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE: COM was already set up on this thread; it still needs its CoUninitialize.
    comStarted_ = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
      throw StartupError("Could not create the speech engine: COM error " + hresultText(hr));
    }
    ISpVoice* voice = nullptr;
    hr = CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice,
                          reinterpret_cast<void**>(&voice));
    if (FAILED(hr)) {
      if (comStarted_) CoUninitialize();
      throw StartupError("Could not create the speech engine: SAPI error " + hresultText(hr));
    }
    voice_.reset(voice);
  }

  ~SapiEngine() override {
    voice_.reset();
    if (comStarted_) CoUninitialize();
  }

  void setOutputDirectory(const std::string& dir) override {
    files_.emplace(std::filesystem::u8path(dir));
  }

  void setVoice(const std::string& voiceId) override {
    ISpObjectToken* token = nullptr;
    HRESULT hr = SpGetTokenFromId(widen(voiceId).c_str(), &token);
    if (FAILED(hr)) throw SpeechFailure("No SAPI voice " + voiceId + " (" + hresultText(hr) + ")");
    ComPtr<ISpObjectToken> held(token);
    hr = voice_->SetVoice(token);
    if (FAILED(hr)) throw SpeechFailure("Could not select the SAPI voice " + voiceId);
  }

  // Binds the default audio output now: SAPI would otherwise look for it at the first line.
  void open() override {
    if (files_) return;  // the folder was proved writable when it was chosen
    ISpAudio* rawAudio = nullptr;
    HRESULT hr = SpCreateDefaultObjectFromCategoryId(SPCAT_AUDIOOUT, &rawAudio);
    if (FAILED(hr)) throw SpeechFailure("No sound output device: SAPI error " + hresultText(hr));
    ComPtr<ISpAudio> audio(rawAudio);
    hr = voice_->SetOutput(audio.get(), TRUE);
    if (FAILED(hr)) throw SpeechFailure("Could not open the sound output: " + hresultText(hr));
  }

  void speak(const std::string& text) override {
    // Chat text is never read as SAPI XML: a viewer must not be able to steer the engine.
    const DWORD flags = SPF_DEFAULT | SPF_IS_NOT_XML;  // SPF_DEFAULT: wait until spoken
    const std::wstring wide = widen(text);
    if (!files_) {
      HRESULT hr = voice_->Speak(wide.c_str(), flags, nullptr);
      if (FAILED(hr)) throw SpeechFailure("Could not speak: SAPI error " + hresultText(hr));
      return;
    }
    speakToFile(wide, text, flags);
  }

 private:
  void speakToFile(const std::wstring& wide, const std::string& text, DWORD flags) {
    CSpStreamFormat format;
    HRESULT hr = format.AssignFormat(SPSF_22kHz16BitMono);
    ISpStream* rawStream = nullptr;
    const std::wstring path = files_->pendingSoundPath().wstring();
    if (SUCCEEDED(hr)) {
      hr = SPBindToFile(path.c_str(), SPFM_CREATE_ALWAYS, &rawStream, &format.FormatId(),
                        format.WaveFormatExPtr());
    }
    if (FAILED(hr)) throw SpeechFailure("Could not open a sound file: " + hresultText(hr));
    ComPtr<ISpStream> stream(rawStream);
    hr = voice_->SetOutput(stream.get(), TRUE);
    if (SUCCEEDED(hr)) hr = voice_->Speak(wide.c_str(), flags, nullptr);
    voice_->SetOutput(nullptr, TRUE);
    HRESULT closed = stream->Close();
    if (FAILED(hr) || FAILED(closed)) {
      throw SpeechFailure("Could not speak into a file: SAPI error " +
                          hresultText(FAILED(hr) ? hr : closed));
    }
    files_->commit(text);
  }

  bool comStarted_ = false;
  ComPtr<ISpVoice> voice_;
  std::optional<UtteranceFiles> files_;
};

}  // namespace

std::unique_ptr<BotSpeechEngine> createSapiEngine() {
  return std::make_unique<SapiEngine>();
}

}  // namespace sk
#endif
