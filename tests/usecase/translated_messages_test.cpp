/*
 * Checks that a message code becomes a record whose text comes from the translator's table, with
 * the kind and place that belong to it.
 */
#include "usecase/translated_messages.hpp"

#include <gtest/gtest.h>

#include "support/download_fakes.hpp"

namespace tarvo {
namespace {

using enum MessagePlace;
using testing::english_text;

TEST(MessageFactory, BuildsTheTranslatedRecordWithTheTablesKindAndTheGivenPlace) {
  const TranslatedMessageFactory factory(testing::english_translator());
  EXPECT_EQ(factory.new_message(MessageCode::FirstLaunch, Dialog),
            (MessageObject{MessageCode::FirstLaunch, english_text("MSG_FIRST_LAUNCH"), MessageKind::None, Dialog}));
  // An untranslated key comes back as itself, so without this check the comparison below could
  // pass with no translation at all.
  EXPECT_NE(english_text("MSG_ERR_OFFLINE"), "MSG_ERR_OFFLINE");
  EXPECT_EQ(
      message_for_code(factory, MessageCode::ErrOffline, false),
      (MessageObject{MessageCode::ErrOffline, english_text("MSG_ERR_OFFLINE"), MessageKind::Warning, Notification}));
}

// ErrServer has no entry in this one-line table, so its key is the text.
TEST(MessageFactory, TranslatesThroughTheTableItIsGiven) {
  const TranslatedMessageFactory factory(
      Translator(std::make_shared<MapTranslationRepository>(TranslationMap{{"MSG_ERR_OFFLINE", "Hors ligne"}})));
  EXPECT_EQ(factory.new_message(MessageCode::ErrOffline, Dialog).text, "Hors ligne");
  EXPECT_EQ(factory.new_message(MessageCode::ErrServer, Dialog).text, "MSG_ERR_SERVER");
}

}  // namespace
}  // namespace tarvo
