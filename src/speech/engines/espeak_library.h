#pragma once
// espeak-ng, opened with dlopen() only when speech is on. Linking it would load it and its sound
// stack (PulseAudio, ALSA, X11, codecs) into every run at start-up, speech or not.
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <string>

namespace sk {

struct EspeakLibrary {
  decltype(&espeak_ng_InitializePath) initializePath;
  decltype(&espeak_ng_Initialize) initialize;
  decltype(&espeak_ng_ClearErrorContext) clearErrorContext;
  decltype(&espeak_ng_GetStatusCodeMessage) statusCodeMessage;
  decltype(&espeak_SetSynthCallback) setSynthCallback;
  decltype(&espeak_ng_InitializeOutput) initializeOutput;
  decltype(&espeak_ng_SetVoiceByName) setVoiceByName;
  decltype(&espeak_ng_Synthesize) synthesize;
  decltype(&espeak_ng_GetSampleRate) sampleRate;
};

// The library, opened once per process and kept until exit; throws SpeechFailure when it cannot
// be opened or lacks a function.
const EspeakLibrary& espeakLibrary();

// The data folder espeak-ng reads: ESPEAK_DATA_PATH as espeak-ng itself takes it (its
// espeak-ng-data subfolder when there is one, else the folder itself), else the folder built in.
std::string espeakDataFolder();

}  // namespace sk
