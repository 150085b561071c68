// The chat-command reference (web/commands.json, shown by the dashboard's help panel and copied
// into the README) against the dispatch table it describes: a row without an entry, an entry
// whose syntax does not reach its row, or a README that drifted from the data fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch_table.h"
#include "core/bot_state.h"

namespace sk {
namespace {

using nlohmann::json;

std::string readFile(const std::string& relative) {
  std::ifstream in(std::string(SK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json reference() {
  return json::parse(readFile("web/commands.json"));
}

std::vector<json> entries(const json& data) {
  std::vector<json> all;
  for (const json& area : data.at("areas"))
    for (const json& entry : area.at("commands")) all.push_back(entry);
  return all;
}

// Every row a chat line is offered to: the table's rows and the timed-message stage before them.
std::vector<DispatchRow> offeredRows() {
  LoopParts parts = buildLoopParts();
  std::vector<DispatchRow> rows = parts.table;
  rows.push_back(parts.timedStage);
  return rows;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A table cell: a "|" inside it would end the cell.
std::string cell(const std::string& text) {
  return replaced(text, "|", "\\|");
}

std::string code(const std::string& text) {
  return "`" + text + "`";
}

std::string answersCell(const json& entry) {
  if (entry.contains("answersAs")) return "as " + code(entry.at("answersAs").get<std::string>());
  std::string out;
  for (const json& answer : entry.at("answers")) {
    if (!out.empty()) out += "<br>";
    if (answer.contains("when")) out += answer.at("when").get<std::string>() + ": ";
    out += code(answer.at("text").get<std::string>());
  }
  return out;
}

// The README's section, made from the data as the help panel shows it: the notes, then one table
// per area.
std::string markdownOf(const json& data) {
  std::string out;
  for (const json& note : data.at("notes")) out += "- " + note.get<std::string>() + "\n";
  for (const json& area : data.at("areas")) {
    out += "\n### " + area.at("title").get<std::string>() + "\n\n";
    out += "| Command | Who | Answers | What it changes |\n|---|---|---|---|\n";
    for (const json& entry : area.at("commands")) {
      std::string syntax = code(entry.at("syntax").get<std::string>());
      if (entry.contains("also")) {
        std::string also;
        for (const json& other : entry.at("also"))
          also += (also.empty() ? "" : ", ") + code(other.get<std::string>());
        syntax += " (also " + also + ")";
      }
      out += "| " + cell(syntax) + " | " + cell(entry.at("who").get<std::string>()) + " | " +
             cell(answersCell(entry)) + " | " + cell(entry.at("changes").get<std::string>()) +
             " |\n";
    }
  }
  return out;
}

TEST(CommandReference, EveryEntryIsComplete) {
  std::set<std::string> syntaxes;
  for (const json& entry : entries(reference())) {
    const std::string syntax = entry.at("syntax").get<std::string>();
    SCOPED_TRACE(syntax);
    EXPECT_TRUE(syntaxes.insert(syntax).second) << "listed twice";
    EXPECT_FALSE(entry.at("who").get<std::string>().empty());
    EXPECT_FALSE(entry.at("changes").get<std::string>().empty());
    EXPECT_FALSE(entry.at("rows").empty());
    EXPECT_NE(entry.contains("answers"), entry.contains("answersAs"));
    if (entry.contains("answers")) {
      EXPECT_FALSE(entry.at("answers").empty());
    }
    // A backquote would end the code span the README quotes the answer in.
    EXPECT_EQ(entry.dump().find('`'), std::string::npos);
  }
}

TEST(CommandReference, EveryRowAChatLineIsOfferedToIsDocumented) {
  std::set<std::string> documented;
  for (const json& entry : entries(reference()))
    for (const json& row : entry.at("rows")) documented.insert(row.get<std::string>());
  std::set<std::string> offered;
  for (const DispatchRow& row : offeredRows()) {
    offered.insert(row.name);
    EXPECT_TRUE(documented.count(row.name)) << row.name << " has no entry in web/commands.json";
  }
  for (const std::string& name : documented)
    EXPECT_TRUE(offered.count(name))
        << name << " is documented but is no row of the dispatch table";
}

// Typed as documented, each syntax (and each other spelling) reaches exactly the rows its entry
// names: a misspelt command, or one another row takes first, shows here.
TEST(CommandReference, EachSyntaxReachesTheRowsItNames) {
  BotState state;
  state.settings.pointsSystemName = "Points";
  state.commands.set("!name", "the stored answer");
  const std::vector<DispatchRow> rows = offeredRows();
  for (const json& entry : entries(reference())) {
    std::vector<std::string> spellings{entry.at("syntax").get<std::string>()};
    if (entry.contains("also"))
      for (const json& other : entry.at("also")) spellings.push_back(other.get<std::string>());
    std::set<std::string> named;
    for (const json& row : entry.at("rows")) named.insert(row.get<std::string>());
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(spelling);
      const ChatLine line = ChatLine::make(replaced(spelling, "{points}", "Points"), "viewer");
      std::set<std::string> reached;
      for (const DispatchRow& row : rows)
        if (row.test(state, line)) reached.insert(row.name);
      EXPECT_EQ(reached, named);
    }
  }
}

TEST(CommandReference, ReadmeSectionIsMadeFromTheData) {
  const std::string begin = "<!-- chat commands: begin -->\n";
  const std::string end = "<!-- chat commands: end -->";
  const std::string readme = readFile("README.md");
  const auto from = readme.find(begin);
  const auto to = readme.find(end);
  ASSERT_NE(from, std::string::npos) << "README.md lacks " << begin;
  ASSERT_NE(to, std::string::npos) << "README.md lacks " << end;
  ASSERT_LT(from, to);
  const std::string section = readme.substr(from + begin.size(), to - from - begin.size());
  const std::string expected = markdownOf(reference());
  if (section != expected) {
    std::ofstream("chat_commands.md", std::ios::binary) << expected;
    FAIL() << "README.md's chat commands differ from web/commands.json; the section made from "
              "the data is in chat_commands.md in the test's working folder: put it between "
              "the README's markers.";
  }
}

}  // namespace
}  // namespace sk
