#pragma once
// Messages to the user with their texts in the user's language.
#include "usecase/model/message_object.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo {

// Translates through the table it is given.
class TranslatedMessageFactory final : public MessageFactory {
 public:
  explicit TranslatedMessageFactory(Translator translator) : translator_(std::move(translator)) {}
  MessageObject new_message(MessageCode code, MessagePlace place) const override;

 private:
  Translator translator_;
};

// The record for a code, placed by place_for and built by `factory`.
MessageObject message_for_code(const MessageFactory& factory, MessageCode code, bool user_initiated);

}  // namespace tarvo
