// The speech engine on Windows: SAPI 5 through its COM interfaces alone (mingw-w64 has sapi.h but
// not the sphelper.h helpers). Compiled only there.
#ifdef _WIN32
// mmreg.h and sapi.h use windows.h's types.
// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <sapi.h>
// clang-format on

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "speech/engines/speech_engine_factory.h"
#include "speech/engines/utterance_files.h"
#include "util/errors.h"
#include "util/utf16_win.h"

namespace sk {
namespace {

std::string hresultText(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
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

template <typename T>
HRESULT createInstance(REFCLSID type, REFIID interfaceId, ComPtr<T>& out) {
  T* raw = nullptr;
  const HRESULT hr =
      ::CoCreateInstance(type, nullptr, CLSCTX_ALL, interfaceId, reinterpret_cast<void**>(&raw));
  if (SUCCEEDED(hr)) out.reset(raw);
  return hr;
}

// SPDFID_WaveFormatEx, the format kind of a stream described by a WAVEFORMATEX (sphelper.h's).
constexpr GUID kWaveFormatExId = {
    0xC31ADBAE, 0x527F, 0x4FF5, {0xA2, 0x30, 0xF6, 0x2B, 0xB6, 0x1F, 0xF7, 0x0C}};

// The utterance files hold 16-bit mono PCM, as the other engines write them.
WAVEFORMATEX pcmFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 22050;
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  return format;
}

// Chat text is never read as SAPI XML: a viewer must not be able to steer the engine.
// Without SPF_ASYNC, Speak returns once the text is spoken.
constexpr DWORD kSpeakFlags = SPF_DEFAULT | SPF_IS_NOT_XML;

class SapiEngine final : public BotSpeechEngine {
 public:
  SapiEngine() {
    // The multithreaded apartment: speech is asked for from threads other than this one, and
    // SAPI's voice serves any thread of it.
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE: COM was already set up on this thread; it still needs its CoUninitialize.
    comStarted_ = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
      throw StartupError("Could not create the speech engine: COM error " + hresultText(hr));
    }
    hr = createInstance(CLSID_SpVoice, IID_ISpVoice, voice_);
    if (FAILED(hr)) {
      if (comStarted_) ::CoUninitialize();
      throw StartupError("Could not create the speech engine: SAPI error " + hresultText(hr));
    }
  }

  ~SapiEngine() override {
    voice_.reset();
    if (comStarted_) ::CoUninitialize();
  }

  void setOutputDirectory(const std::string& dir) override {
    files_.emplace(std::filesystem::u8path(dir));
  }

  // A voice token by its registry id, as SpGetTokenFromId would make it.
  void setVoice(const std::string& voiceId) override {
    ComPtr<ISpObjectToken> token;
    HRESULT hr = createInstance(CLSID_SpObjectToken, IID_ISpObjectToken, token);
    if (SUCCEEDED(hr)) hr = token->SetId(nullptr, widen(voiceId).c_str(), FALSE);
    if (FAILED(hr)) throw SpeechFailure("No SAPI voice " + voiceId + " (" + hresultText(hr) + ")");
    hr = voice_->SetVoice(token.get());
    if (FAILED(hr)) {
      throw SpeechFailure("Could not select the SAPI voice " + voiceId + " (" + hresultText(hr) +
                          ")");
    }
  }

  // Binds the output now and speaks an empty text into it, so that a system whose speech cannot
  // work fails here, before the stream, and not at the first line.
  void open() override {
    if (files_) {
      const std::filesystem::path probe = files_->pendingSoundPath();
      HRESULT hr = speakIntoFile(L"", probe);
      std::error_code ignored;
      std::filesystem::remove(probe, ignored);
      if (FAILED(hr))
        throw SpeechFailure("Could not speak into a file: SAPI error " + hresultText(hr));
      return;
    }
    ComPtr<ISpAudio> audio;  // the default sound output device
    HRESULT hr = createInstance(CLSID_SpMMAudioOut, IID_ISpAudio, audio);
    if (FAILED(hr)) throw SpeechFailure("No sound output device: SAPI error " + hresultText(hr));
    hr = voice_->SetOutput(audio.get(), TRUE);
    if (FAILED(hr)) throw SpeechFailure("Could not open the sound output: " + hresultText(hr));
    hr = voice_->Speak(L"", kSpeakFlags, nullptr);
    if (FAILED(hr)) throw SpeechFailure("Could not speak: SAPI error " + hresultText(hr));
  }

  void speak(const std::string& text) override {
    const std::wstring wide = widen(text);
    if (!files_) {
      HRESULT hr = voice_->Speak(wide.c_str(), kSpeakFlags, nullptr);
      if (FAILED(hr)) throw SpeechFailure("Could not speak: SAPI error " + hresultText(hr));
      return;
    }
    HRESULT hr = speakIntoFile(wide, files_->pendingSoundPath());
    if (FAILED(hr))
      throw SpeechFailure("Could not speak into a file: SAPI error " + hresultText(hr));
    files_->commit(text);
  }

 private:
  // Speaks `text` into a new .wav at `path` (16-bit mono PCM), then sends the voice back to no
  // output. The first failure, or S_OK.
  HRESULT speakIntoFile(const std::wstring& text, const std::filesystem::path& path) {
    ComPtr<ISpStream> stream;
    HRESULT hr = createInstance(CLSID_SpStream, IID_ISpStream, stream);
    const WAVEFORMATEX format = pcmFormat();
    if (SUCCEEDED(hr)) {
      hr = stream->BindToFile(path.wstring().c_str(), SPFM_CREATE_ALWAYS, &kWaveFormatExId, &format,
                              0);
    }
    if (FAILED(hr)) return hr;
    hr = voice_->SetOutput(stream.get(), TRUE);
    if (SUCCEEDED(hr)) hr = voice_->Speak(text.c_str(), kSpeakFlags, nullptr);
    voice_->SetOutput(nullptr, TRUE);
    const HRESULT closed = stream->Close();
    return FAILED(hr) ? hr : closed;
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
