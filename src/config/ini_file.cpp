/*
 * Turns ini text into sections of raw strings and answers reads from them. parse() walks the lines
 * once, gathering a value in PendingValue until a line indented no deeper than its key, or the end
 * of the text, closes it; load() fetches the text through FileEnv and passes it on. References
 * with % stay unresolved in the stored values and are worked out at each read, so a broken one
 * surfaces when its key is asked for. get() builds on find() and turns an absent value into a
 * ConfigError.
 */
#include "config/ini_file.h"

#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

// Ends a key that refers to itself, such as a = %(a)s, with an error instead of endless recursion.
constexpr int kMaxInterpolationDepth = 10;
constexpr std::string_view kDefaultSection = "DEFAULT";

// Indentation in characters: a value continues on lines indented more than its key.
std::size_t indentOf(std::string_view line, std::string_view trimmed) {
  // trimmed has to be a view into line, because the indentation is the distance between their data
  // pointers.
  std::string_view lead = line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()));
  std::size_t count = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts a character of
  // several bytes once.
  for (unsigned char c : lead)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Collects the lines of the value being read and stores it once it ends.
struct PendingValue {
  // Null while no value is being read; active() relies on that.
  std::map<std::string, std::string>* values = nullptr;
  std::string key;
  // Views into the text given to parse(); finish() copies them into an owned string.
  std::vector<std::string_view> pieces;

  bool active() const { return values != nullptr; }
  // Does nothing without a value in progress, so parse() may call it before any key or section
  // line. Blank lines at the end are dropped, those in between stay. The first piece is kept even
  // when empty: "opList =" with bob on the next line is stored as "\nbob".
  void finish() {
    if (!active()) return;
    while (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i) joined.push_back('\n');
      joined.append(pieces[i]);
    }
    (*values)[key] = std::move(joined);
    values = nullptr;
    pieces.clear();
  }
};

}  // namespace

IniFile IniFile::parse(std::string_view text, std::string_view fileName) {
  IniFile ini;
  ini.fileName_ = std::string(fileName);
  auto fail = [&](std::size_t lineNo, const std::string& what) {
    throw ConfigError(ini.fileName_ + " line " + std::to_string(lineNo) + ": " + what);
  };

  // Editors on Windows may start a UTF-8 file with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::vector<std::string_view> lines = splitLines(text);
  Section* current = nullptr;
  std::string currentName;
  PendingValue pending;
  std::size_t keyIndent = 0;

  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::size_t lineNo = index + 1;
    std::string_view line = lines[index];
    if (!isValidUtf8(line)) fail(lineNo, "not UTF-8 text");
    std::string_view trimmed = trimSpace(line);
    // Comments are skipped before the pending value is looked at, so one inside a continued value
    // neither ends it nor becomes part of it.
    if (!trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';')) continue;
    if (trimmed.empty()) {
      if (pending.active()) pending.pieces.push_back({});
      continue;
    }
    std::size_t indent = indentOf(line, trimmed);
    // This test precedes the section and key rules: a deeper line such as "a = b" under a key is
    // more of that key's value.
    if (pending.active() && indent > keyIndent) {
      pending.pieces.push_back(trimmed);
      continue;
    }
    pending.finish();
    keyIndent = indent;

    // The size test refuses "[]", which then goes on to the key rules and fails there.
    if (trimmed.size() > 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      currentName = std::string(trimmed.substr(1, trimmed.size() - 2));
      auto [it, added] = ini.sections_.try_emplace(currentName);
      if (!added) fail(lineNo, "section [" + currentName + "] given twice");
      current = &it->second;
      continue;
    }
    if (current == nullptr) fail(lineNo, "a key line before the first [section]");
    // The first of the two marks separates, so "a = b:c" gives the value "b:c" and "a:b=c" gives
    // "b=c".
    std::size_t separator = trimmed.find_first_of("=:");
    if (separator == std::string_view::npos)
      fail(lineNo, "not a [section], key = value or comment line");
    std::string_view name = trimSpace(trimmed.substr(0, separator));
    if (name.empty()) fail(lineNo, "a value without a key name");
    std::string key = lowerCase(name);
    if (current->values.count(key))
      fail(lineNo, "key " + std::string(name) + " given twice in section [" + currentName + "]");
    current->values[key];  // claims the key while its value is read
    pending.values = &current->values;
    pending.key = std::move(key);
    pending.pieces.push_back(trimSpace(trimmed.substr(separator + 1)));
  }
  // The last value has no following line to close it.
  pending.finish();
  return ini;
}

IniFile IniFile::load(const std::string& path, FileEnv& env) {
  std::string text;
  // A folder or an unreadable file is treated like a file that cannot be opened.
  if (FileStatus status = env.readWhole(path, text); !status.ok()) {
    // The failure is kept in readFailure() rather than thrown; a later get() then reports a
    // missing section.
    IniFile empty;
    empty.fileName_ = path;
    empty.readFailure_ = status.why;
    return empty;
  }
  return parse(text, path);
}

bool IniFile::hasSection(const std::string& section) const {
  return sections_.count(section) != 0;
}

const std::string* IniFile::rawValue(const std::string& section,
                                     const std::string& lowerKey) const {
  // The section's own key wins over the one in DEFAULT. The pointer returned leads into the stored
  // map.
  for (const std::string_view name : {std::string_view(section), kDefaultSection}) {
    auto sec = sections_.find(std::string(name));
    if (sec == sections_.end()) continue;
    auto it = sec->second.values.find(lowerKey);
    if (it != sec->second.values.end()) return &it->second;
  }
  return nullptr;
}

std::string IniFile::failure(const std::string& section, const std::string& key,
                             std::string_view what) const {
  // Names only: a value may be a secret and never appears in an error.
  return "Cannot read key " + key + " in section [" + section + "] of " + fileName_ + ": " +
         std::string(what);
}

std::optional<std::string> IniFile::find(const std::string& section, const std::string& key) const {
  if (keysAsked_ != nullptr) keysAsked_->emplace(section, key);
  // DEFAULT adds keys to sections that exist; it does not answer for a section the file lacks.
  if (!hasSection(section)) return std::nullopt;
  const std::string* raw = rawValue(section, lowerCase(key));
  if (raw == nullptr) return std::nullopt;
  try {
    return interpolate(section, *raw, 1);
  } catch (const ConfigError& e) {
    throw ConfigError(failure(section, key, e.what()));
  }
}

std::string IniFile::get(const std::string& section, const std::string& key) const {
  // Recorded here as well because the next line may throw before find() is reached; the set keeps
  // a repeated pair once.
  if (keysAsked_ != nullptr) keysAsked_->emplace(section, key);
  if (!hasSection(section)) throw ConfigError("Missing section [" + section + "] in " + fileName_);
  std::optional<std::string> value = find(section, key);
  if (!value)
    throw ConfigError("Missing key " + key + " in section [" + section + "] of " + fileName_);
  return *value;
}

// Throws ConfigError with the reason only; find() adds the section and key.
std::string IniFile::interpolate(const std::string& section, const std::string& raw,
                                 int depth) const {
  // Copies plain text up to each '%' and then resolves what follows: with name = bob, "50%% of
  // %(name)s" becomes "50% of bob".
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t percent = raw.find('%', i);
    if (percent == std::string::npos) {
      out.append(raw, i);
      break;
    }
    out.append(raw, i, percent - i);
    // A '%' at the very end yields '\0', which fails both tests below and is reported.
    char next = percent + 1 < raw.size() ? raw[percent + 1] : '\0';
    if (next == '%') {
      out.push_back('%');
      i = percent + 2;
      continue;
    }
    if (next != '(') throw ConfigError("'%' must be followed by '%' or '(name)s'");
    std::size_t close = raw.find(')', percent + 2);
    if (close == std::string::npos || close == percent + 2 || close + 1 >= raw.size() ||
        raw[close + 1] != 's')
      throw ConfigError("a '%(' that is not a complete '%(name)s' reference");
    std::string name = raw.substr(percent + 2, close - percent - 2);
    // The lookup starts from the section that was asked for, so a value in DEFAULT can refer to a
    // key that each section sets differently.
    const std::string* referred = rawValue(section, lowerCase(name));
    if (referred == nullptr) throw ConfigError("it refers to the missing key " + name);
    // Text without '%' is copied directly and uses up no depth.
    if (referred->find('%') == std::string::npos) {
      out.append(*referred);
    } else {
      if (depth >= kMaxInterpolationDepth)
        throw ConfigError("references nested too deeply (a reference to itself?)");
      out.append(interpolate(section, *referred, depth + 1));
    }
    // Steps over ")s": in "%(ab)s" the bracket closes at 4 and reading goes on at 6.
    i = close + 2;
  }
  return out;
}

}  // namespace sk
