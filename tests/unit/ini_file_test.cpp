/*
 * Pins down how IniFile reads config.ini: the values it yields, the errors it reports and the keys
 * it records. Most tests parse a short text held in the test, and one goes through load with real
 * files. Syntax errors come out of parse with a line number, while a bad reference or a missing
 * key shows only when the value is read. Both arrive as ConfigError, which errorOf turns into text
 * to compare.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <set>

#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

// Gives back the message of a ConfigError, or a fixed text when nothing was thrown, so a missing
// error shows up as a plain mismatch. Other exceptions pass through and fail the test.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "(no error)";
}

// Deeper indented lines join the value with newlines. The first line of opList is empty, so its
// value begins with a newline: "\nalice\nbob". Empty lines inside a value stay, those at its end
// go, and a comment line leaves no trace.
TEST(IniFile, ReadsTheDialect) {
  struct Case {
    const char* name;
    // References resolve through one another. In the nested case c is z, b is "%(c)s%%" and so
    // "z%", and a adds its mark to make "z%!".
    std::string text, section, key, want;
  } cases[] = {
      {"equals", "[variables]\nkey = value\n", "variables", "key", "value"},
      {"colon", "[variables]\nkey: value", "variables", "key", "value"},
      {"first separator wins", "[s]\nurl = http://h:8080/a=b", "s", "url", "http://h:8080/a=b"},
      {"colon before equals", "[s]\na:b = c", "s", "a", "b = c"},
      {"key without case", "[s]\nBotAccountAuthKey = k", "s", "botaccountauthkey", "k"},
      {"asked with case", "[s]\nbotaccountauthkey = k", "s", "botAccountAuthKey", "k"},
      {"trimmed", "[s]\n  key \t=\t  spaced value  \n", "s", "key", "spaced value"},
      {"empty value", "[s]\nkey =\n", "s", "key", ""},
      {"inline marks kept", "[s]\nkey = a ; b # c", "s", "key", "a ; b # c"},
      {"comments", "# top\n[s]\n; note\n  # indented note\nkey = v", "s", "key", "v"},
      {"opList", "[variables]\nopList =\n    alice\n    bob\n", "variables", "opList",
       "\nalice\nbob"},
      {"continuation keeps inner empties", "[s]\nk = one\n  two\n\n  three\n\n\nnext = x", "s", "k",
       "one\ntwo\n\nthree"},
      {"comment inside a value", "[s]\nk = one\n# skip\n  two", "s", "k", "one\ntwo"},
      {"indented key continues only when deeper", "[s]\n  k = one\n  j = two", "s", "j", "two"},
      {"CRLF", "[s]\r\nk = one\r\n  two\r\n", "s", "k", "one\ntwo"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\nk = v", "s", "k", "v"},
      {"percent", "[s]\nk = 100%%", "s", "k", "100%"},
      {"reference", "[s]\nhost = h\nurl = http://%(host)s/x", "s", "url", "http://h/x"},
      {"reference by any case", "[s]\nHost = h\nurl = %(HOST)s", "s", "url", "h"},
      {"nested reference", "[s]\na = %(b)s!\nb = %(c)s%%\nc = z", "s", "a", "z%!"},
      {"section names keep case", "[s]\nk = lower\n[S]\nk = upper", "S", "k", "upper"},
      {"default fills in", "[DEFAULT]\nk = d\n[s]\nj = 1", "s", "k", "d"},
      {"section beats default", "[DEFAULT]\nk = d\n[s]\nk = own", "s", "k", "own"},
      {"reference into default", "[DEFAULT]\nd = x\n[s]\nk = %(d)s", "s", "k", "x"},
      {"unicode", "[s]\nk = caf\xC3\xA9\xC2\xA0", "s", "k", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(IniFile::parse(c.text).get(c.section, c.key), c.want);
    } catch (const ConfigError& e) {
      // Reported here and not thrown on, so one bad case does not hide the ones after it.
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(IniFile, DialectErrorsNameTheLine) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[s]\nk = 1\n[t]\n[s]\n", "config.ini line 4: "},
      {"[s]\nk = 1\nK = 2\n", "config.ini line 3: "},
      {"\n# c\nk = 1\n[s]\n", "config.ini line 3: "},
      {"[s]\njust words\n", "config.ini line 2: "},
      {"[s]\n= v\n", "config.ini line 2: "},
      {"[s]\n[]\n", "config.ini line 2: "},
      {"[s]\nk = \xFF\n", "config.ini line 2: "},
      {"[DEFAULT]\n[DEFAULT]\n", "config.ini line 2: "},
  };
  // Only the start of the message is compared; the wording after the line number is left open.
  for (const auto& c : cases)
    EXPECT_EQ(errorOf([&] { IniFile::parse(c.text); }).rfind(c.want, 0), 0u) << c.text;
}

TEST(IniFile, ReadErrorsNameSectionAndKeyButNeverTheValue) {
  // Each value here parses but cannot be read: a percent sign that is neither doubled nor a
  // reference, a key that refers to itself, a reference to a missing key, and a reference without
  // its closing bracket.
  IniFile ini = IniFile::parse(
      "[variables]\nbotAccountAuthKey = s3cr%et\nloop = %(loop)s\nother = %(nowhere)s\n"
      "open = %(open\n");
  EXPECT_EQ(errorOf([&] { ini.get("extras", "enablePoints"); }),
            "Missing section [extras] in config.ini");
  EXPECT_EQ(errorOf([&] { ini.get("variables", "opList"); }),
            "Missing key opList in section [variables] of config.ini");
  for (std::string key : {"botAccountAuthKey", "loop", "other", "open"}) {
    std::string error = errorOf([&] { ini.get("variables", key); });
    EXPECT_NE(error.find(key), std::string::npos) << error;
    EXPECT_NE(error.find("[variables]"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr"), std::string::npos) << error;
  }
  // Where get throws, find answers nullopt, for a missing key and a missing section alike.
  EXPECT_EQ(ini.find("variables", "absent"), std::nullopt);
  EXPECT_EQ(ini.find("absent", "absent"), std::nullopt);
  EXPECT_TRUE(ini.hasSection("variables"));
  // Section names are matched by case, unlike keys.
  EXPECT_FALSE(ini.hasSection("Variables"));
}

TEST(IniFile, LoadReadsAFileAndTreatsAMissingOneAsEmpty) {
  test::TempDir dir;
  dir.write("config.ini", "[variables]\nopList =\n  alice\n");
  EXPECT_EQ(IniFile::load(dir.file("config.ini")).get("variables", "opList"), "\nalice");
  // Loading succeeds without the file; the error comes with the first get, as a missing section.
  IniFile missing = IniFile::load(dir.file("absent.ini"));
  EXPECT_FALSE(missing.hasSection("variables"));
  std::string error = errorOf([&] { missing.get("variables", "opList"); });
  EXPECT_NE(error.find("Missing section [variables]"), std::string::npos) << error;
  EXPECT_FALSE(IniFile::load(dir.path().string()).hasSection("variables"));  // a folder
}

TEST(IniFile, RecordsTheKeysAskedOnlyWhileAskedToAndAnswersAlike) {
  IniFile ini = IniFile::parse("[DEFAULT]\nd = x\n[s]\nk = v\nref = %(d)s\n");
  ini.find("s", "before");  // not recorded: nobody asked for a record yet
  std::set<IniFile::KeyAsked> asked;
  // The set stays the test's own and is filled through the pointer, so it must live as long as
  // recording goes on.
  ini.recordKeysAsked(&asked);
  // Recorded as "K", the spelling asked for, not the one in the text.
  EXPECT_EQ(ini.get("s", "K"), "v");
  EXPECT_EQ(ini.find("s", "ref"), "x");  // the key it refers to is not asked for
  EXPECT_EQ(ini.find("s", "absent"), std::nullopt);
  // A lookup that fails is recorded as well.
  EXPECT_EQ(errorOf([&] { ini.get("absent", "key"); }), "Missing section [absent] in config.ini");
  // Copying carries the recording along: what is asked of the copy lands in the same set.
  const IniFile copy = ini;
  copy.find("s", "byCopy");
  ini.recordKeysAsked(nullptr);
  ini.find("s", "after");
  // Neither "before" nor "after" is here, and neither is d, which was reached only through ref.
  EXPECT_EQ(asked,
            (std::set<IniFile::KeyAsked>{
                {"s", "K"}, {"s", "ref"}, {"s", "absent"}, {"absent", "key"}, {"s", "byCopy"}}));
}

}  // namespace
}  // namespace sk
