#pragma once
// Messages to the user with their texts in the user's language.
#include "usecase/model/message_object.hpp"

namespace tarvo {

// Translates through the process-wide translation store.
class TranslatedMessageFactory final : public MessageFactory {
 public:
  MessageObject new_message(MessageCode code, MessagePlace place) const override;
};

// The record for a code, placed by place_for and translated through the process-wide store.
MessageObject message_for_code(MessageCode code, bool user_initiated);

}  // namespace tarvo
