// Arbitrary bytes as config.ini: reading either gives values or a ConfigError, nothing else. The
// keys read are the ones the seed files use, so interpolation and DEFAULT are exercised too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/ini_file.h"
#include "util/errors.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sk::IniFile ini;
  try {
    ini = sk::IniFile::parse(text);
  } catch (const sk::ConfigError&) {
    return 0;
  }
  for (const char* section : {"s", "variables", "DEFAULT", "a"}) {
    for (const char* key : {"k", "a", "b", "opList", "url"}) {
      try {
        if (auto value = ini.find(section, key); value && !sk::isValidUtf8(*value))
          __builtin_trap();
      } catch (const sk::ConfigError&) {
      }
    }
  }
  return 0;
}
