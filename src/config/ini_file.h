#pragma once
// The config.ini dialect: [section] lines, "key = value" or "key: value", keys matched without
// case, sections with case, comments only on their own line ("#" or ";"), values continued on lines
// indented more than their key, "%%" and "%(key)s" interpolation within the section, and strict
// duplicates. A section named DEFAULT supplies its keys to every other section.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/file_env.h"

namespace sk {

class IniFile {
 public:
  // A (section, key) pair that get() or find() was asked for, spelled as the asker spelled it.
  using KeyAsked = std::pair<std::string, std::string>;

  // Parse text; throws ConfigError naming the line ("config.ini line 7: ...") on a dialect error.
  static IniFile parse(std::string_view text, std::string_view fileName = "config.ini");
  // Read a file; a file that cannot be opened reads as a file with no sections.
  static IniFile load(const std::string& path, FileEnv& env = systemFileEnv());

  bool hasSection(const std::string& section) const;
  // The interpolated value; throws ConfigError naming the section or key when missing, or the key
  // when its interpolation fails.
  std::string get(const std::string& section, const std::string& key) const;
  std::optional<std::string> find(const std::string& section, const std::string& key) const;

  // Why load() found no file to read ("No such file or directory"); nullopt when it read one.
  const std::optional<std::string>& readFailure() const { return readFailure_; }

  // From now on every get() and find() adds the pair it was asked for to `into` (nullptr stops
  // it), whether or not the file holds it; the answers are unchanged. Copies of this file record
  // into the same set. Off unless asked for (then a null test per read): the docs test
  // (tests/unit/config_and_state_docs_test.cpp) learns from it which keys the readers read.
  void recordKeysAsked(std::set<KeyAsked>* into) { keysAsked_ = into; }

 private:
  struct Section {
    std::map<std::string, std::string> values;  // lower-cased key -> raw value
  };
  std::string interpolate(const std::string& section, const std::string& raw, int depth) const;
  const std::string* rawValue(const std::string& section, const std::string& lowerKey) const;
  std::string failure(const std::string& section, const std::string& key,
                      std::string_view what) const;
  std::map<std::string, Section> sections_;
  std::string fileName_ = "config.ini";  // named in every error
  std::optional<std::string> readFailure_;
  std::set<KeyAsked>* keysAsked_ = nullptr;
};

}  // namespace sk
