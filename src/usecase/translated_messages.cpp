/*
 * Builds user messages: the text key and kind follow from the code alone, the place from the code
 * and user_initiated together.
 */
#include "usecase/translated_messages.hpp"

namespace tarvo {

MessageObject TranslatedMessageFactory::new_message(MessageCode code, MessagePlace place) const {
  return MessageObject{code, translator_.translate(message_key(code)), message_kind(code), place};
}

MessageObject message_for_code(const MessageFactory& factory, MessageCode code, bool user_initiated) {
  return factory.new_message(code, place_for(code, user_initiated));
}

}  // namespace tarvo
