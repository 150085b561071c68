#include "events/event_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/errors.h"

namespace sk {
namespace {

TEST(EventSettings, WithoutTheSectionNothingIsOn) {
  const EventSettings read = readEventSettings(IniFile::parse("[variables]\nx = 1\n"));
  EXPECT_FALSE(read.present);
  EXPECT_TRUE(read.followMessage.empty());
  EXPECT_EQ(read.followPoints, 0);
  EXPECT_FALSE(read.speakEvents);
  EXPECT_TRUE(eventSettingWarnings(IniFile::parse("[variables]\nx = 1\n")).empty());
}

TEST(EventSettings, ReadsEachKeyAsWrittenAndAnEmptySectionIsStillThere) {
  const EventSettings read = readEventSettings(IniFile::parse(
      "[events]\nfollowMessage = Thanks for the follow, $(user)!\nsubscriptionMessage = "
      "$(user): $(months) months!\nhostMessage = Welcome, $(viewers) friends of $(user)\n"
      "followPoints = 25\nsubscriptionPoints = 500\nspeakEvents = true\n"));
  EXPECT_TRUE(read.present);
  EXPECT_EQ(read.followMessage, "Thanks for the follow, $(user)!");
  EXPECT_EQ(read.subscriptionMessage, "$(user): $(months) months!");
  EXPECT_EQ(read.hostMessage, "Welcome, $(viewers) friends of $(user)");
  EXPECT_EQ(read.followPoints, 25);
  EXPECT_EQ(read.subscriptionPoints, 500);
  EXPECT_TRUE(read.speakEvents);

  const EventSettings empty = readEventSettings(IniFile::parse("[events]\n"));
  EXPECT_TRUE(empty.present);
  EXPECT_TRUE(empty.followMessage.empty());
  EXPECT_EQ(empty.subscriptionPoints, 0);
}

TEST(EventSettings, PointsThatAreNoWholeNumberStopTheStartNamingTheKey) {
  for (const char* value : {"ten", "2.5", "99999999999999999999"}) {
    try {
      readEventSettings(IniFile::parse(std::string("[events]\nfollowPoints = ") + value + "\n"));
      ADD_FAILURE() << value << " was read";
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("followPoints in [events] must be a whole "
                                                   "number: ") +
                                           value);
    }
  }
}

struct WarningCase {
  const char* name;
  std::string ini;
  std::vector<std::string> warnings;
};

void PrintTo(const WarningCase& c, std::ostream* os) {
  *os << c.name;
}

class EventSettingWarnings : public testing::TestWithParam<WarningCase> {};

TEST_P(EventSettingWarnings, SayWhatWasSurelyNotMeant) {
  EXPECT_EQ(eventSettingWarnings(IniFile::parse(GetParam().ini)), GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, EventSettingWarnings,
    testing::Values(
        WarningCase{"allKnown",
                    "[events]\nfollowMessage = Hi $(user)\nsubscriptionMessage = $(user) "
                    "$(months)\nhostMessage = $(user) $(viewers)\nfollowPoints = 0\n",
                    {}},
        WarningCase{"placeholdersOfAnotherMessage",
                    "[events]\nfollowMessage = Hi $(user), month $(months)\nhostMessage = "
                    "$(users) and $(viewer)\n",
                    {"Warning: followMessage in [events] has $(months), a placeholder it does "
                     "not fill, so it is posted as written; it fills $(user)",
                     "Warning: hostMessage in [events] has $(users), a placeholder it does not "
                     "fill, so it is posted as written; it fills $(user) and $(viewers)",
                     "Warning: hostMessage in [events] has $(viewer), a placeholder it does not "
                     "fill, so it is posted as written; it fills $(user) and $(viewers)"}},
        WarningCase{"negativePoints",
                    "[events]\nfollowPoints = -5\nsubscriptionPoints = -1\n",
                    {"Warning: followPoints in [events] is -5, which takes points away from "
                     "whoever follows; write 0 or more",
                     "Warning: subscriptionPoints in [events] is -1, which takes points away "
                     "from whoever subscribes; write 0 or more"}},
        WarningCase{"speechOff",
                    "[tts]\ntts = false\nttsForDonations = False\n[events]\nspeakEvents = true\n",
                    {"Warning: speakEvents in [events] is true, but speech is off, so nothing is "
                     "spoken; turn on tts or ttsForDonations in [tts] to hear follows and "
                     "subscriptions"}},
        WarningCase{
            "speechOn", "[tts]\nttsForDonations = true\n[events]\nspeakEvents = true\n", {}}),
    [](const testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sk
