#include "usecase/translated_messages.hpp"

#include <gtest/gtest.h>

#include "support/download_fakes.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo {
namespace {

using enum MessagePlace;

TEST(MessageFactory, BuildsTheTranslatedRecordWithTheTablesKindAndTheGivenPlace) {
  testing::use_english_translations();
  const TranslatedMessageFactory factory;
  EXPECT_EQ(factory.new_message(MessageCode::FirstLaunch, Dialog),
            (MessageObject{MessageCode::FirstLaunch, translate("MSG_FIRST_LAUNCH"), MessageKind::None, Dialog}));
  EXPECT_NE(translate("MSG_ERR_OFFLINE"), "MSG_ERR_OFFLINE");
  EXPECT_EQ(message_for_code(MessageCode::ErrOffline, false),
            (MessageObject{MessageCode::ErrOffline, translate("MSG_ERR_OFFLINE"), MessageKind::Warning, Notification}));
}

}  // namespace
}  // namespace tarvo
