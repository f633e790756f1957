/*
 * Checks reading the download history from its two JSON forms and writing it back. The reader
 * accepts an object keyed by user, or an older array of Key and Value pairs with other member
 * names; the writer gives only the object form, and what it writes must read back as the same
 * history.
 */
#include "usecase/model/user_history.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarvo {
namespace {

TEST(UserHistoryTest, ReadsTheCurrentForm) {
  // "ContentIDs" is accepted as another spelling of "ContentIds". When a user appears twice, the
  // later entry replaces the earlier one whole: u1 ends with only "c", not a merged list.
  const auto history = download_history_from_json(R"({
    "u1": {"LastDateTime": "20240131/07", "ContentIds": ["a", "b", "a"], "Other": {"x": [1]}},
    "u2": {"ContentIDs": [], "LastDateTime": ""},
    "u1": {"LastDateTime": "20240201/08", "ContentIds": ["c"]}
  })");
  ASSERT_TRUE(history) << history.error();
  const DownloadHistory expected{{"u1", {"20240201/08", {"c"}}}, {"u2", {"", {}}}};
  EXPECT_EQ(*history, expected);
}

TEST(UserHistoryTest, ReadsTheOlderArrayForm) {
  // The same rule holds here: the last entry for u1 wins, repeated ids are no error, and unknown
  // members beside Key and Value are skipped.
  const auto history = download_history_from_json(R"([
    {"Key": "u1", "Value": {"<LastDateTime>k__BackingField": "2023/1", "<ContentIds>k__BackingField": ["a", "a"]}},
    {"Key": "u2", "Value": {"<LastDateTime>k__BackingField": "", "<ContentIds>k__BackingField": []}, "Extra": 1},
    {"Key": "u1", "Value": {"<LastDateTime>k__BackingField": "20240131/07", "<ContentIds>k__BackingField": ["b"]}}
  ])");
  ASSERT_TRUE(history) << history.error();
  const DownloadHistory expected{{"u1", {"20240131/07", {"b"}}}, {"u2", {"", {}}}};
  EXPECT_EQ(*history, expected);
}

TEST(UserHistoryTest, WhenNeitherFormReadsTheOlderFormsMessageIsGiven) {
  struct Case {
    std::string json;
    std::string error;
  };
  // A bad current form is reported as a map where a sequence was expected, which hides the real
  // fault. Text after the document is still reported as trailing characters. A byte order mark is
  // not skipped.
  const Case cases[] = {
      // Missing or doubled members of the current form fail it; an object is not the older form.
      {R"({"u": {"ContentIds": []}})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"({"u": {"LastDateTime": "", "ContentIds": [], "ContentIDs": []}})",
       "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"Key": "u"}])", "missing field `Value` at line 1 column 13"},
      {R"([{"Key": "u", "Value": {"<LastDateTime>k__BackingField": null, "<ContentIds>k__BackingField": []}}])",
       "invalid type: null, expected a string at line 1 column 61"},
      {R"([{"Key": "u", "Value": {"<LastDateTime>k__BackingField": "", "<ContentIds>k__BackingField": [1]}}])",
       "invalid type: integer `1`, expected a string at line 1 column 94"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto history = download_history_from_json(c.json);
    ASSERT_FALSE(history) << c.json;
    EXPECT_EQ(history.error(), c.error) << c.json;
  }
}

TEST(UserHistoryTest, WritesTheSamePrettyFormAsAJsonLibrary) {
  const DownloadHistory history{{"u\"1", {"20240131/07", {"k/é", "k/a"}}}, {"u2", {"", {}}}};
  // ordered_json keeps insertion order, so LastDateTime stays before ContentIds; the plain json
  // type would sort them the other way round.
  nlohmann::ordered_json expected;
  // The ids are expected in byte order, although the history lists "k/é" first.
  expected["u\"1"] = {{"LastDateTime", "20240131/07"}, {"ContentIds", {"k/a", "k/é"}}};
  expected["u2"] = {{"LastDateTime", ""}, {"ContentIds", nlohmann::ordered_json::array()}};
  EXPECT_EQ(download_history_to_pretty_json(history), expected.dump(2));
  // Compared with a literal because an untouched ordered_json would dump as null.
  EXPECT_EQ(download_history_to_pretty_json({}), "{}");
  EXPECT_EQ(*download_history_from_json(download_history_to_pretty_json(history)), history);
}

}  // namespace
}  // namespace tarvo
