/*
 * Loads espeak-ng at run time and hands out its functions as a table of pointers, so the program
 * starts without the library being present. The first call of espeakLibrary() opens it and later
 * calls share the result; espeakDataFolder() finds the voice data separately, without loading
 * anything.
 */
#ifndef _WIN32
#include "speech/engines/espeak_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "util/errors.h"

namespace sk {
namespace {

template <typename Function>
void resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  // Stops at the first missing function, so a table that is returned has no null pointers.
  if (function == nullptr) throw SpeechFailure(std::string("espeak-ng lacks the function ") + name);
}

EspeakLibrary open() {
  // RTLD_NOW makes unresolved symbols fail here, not in the middle of speaking.
  void* handle = ::dlopen(SK_ESPEAK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    throw SpeechFailure(std::string("Could not load espeak-ng: ") +
                        (why ? why : SK_ESPEAK_LIBRARY));
  }
  EspeakLibrary library{};
  resolve(handle, "espeak_ng_InitializePath", library.initializePath);
  resolve(handle, "espeak_ng_Initialize", library.initialize);
  resolve(handle, "espeak_ng_ClearErrorContext", library.clearErrorContext);
  resolve(handle, "espeak_ng_GetStatusCodeMessage", library.statusCodeMessage);
  resolve(handle, "espeak_SetSynthCallback", library.setSynthCallback);
  resolve(handle, "espeak_ng_InitializeOutput", library.initializeOutput);
  resolve(handle, "espeak_ng_SetVoiceByName", library.setVoiceByName);
  resolve(handle, "espeak_ng_Synthesize", library.synthesize);
  resolve(handle, "espeak_ng_GetSampleRate", library.sampleRate);
  return library;  // the handle stays open: espeak-ng keeps its state inside
}

}  // namespace

const EspeakLibrary& espeakLibrary() {
  static std::mutex mutex;  // guards library: opened by the first caller, again after a failure
  static std::optional<EspeakLibrary> library;
  std::lock_guard lock(mutex);
  if (!library) library = open();  // a failure is tried again at the next line
  // The reference stays valid after the lock is released, since a filled table is never replaced.
  return *library;
}

std::string espeakDataFolder() {
  const char* env = std::getenv("ESPEAK_DATA_PATH");
  if (env == nullptr) return SK_ESPEAK_DATA_DIR;
  // With ESPEAK_DATA_PATH=/opt/voices this gives /opt/voices/espeak-ng-data if that folder exists,
  // otherwise /opt/voices itself, unchecked.
  const std::filesystem::path inside = std::filesystem::path(env) / "espeak-ng-data";
  std::error_code error;
  return std::filesystem::is_directory(inside, error) ? inside.string() : std::string(env);
}

}  // namespace sk
#endif
