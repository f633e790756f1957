#include "usecase/translated_messages.hpp"

#include "usecase/repository/translation_repository.hpp"

namespace tarvo {

MessageObject TranslatedMessageFactory::new_message(MessageCode code, MessagePlace place) const {
  return MessageObject{code, translate(message_key(code)), message_kind(code), place};
}

MessageObject message_for_code(MessageCode code, bool user_initiated) {
  return TranslatedMessageFactory{}.new_message(code, place_for(code, user_initiated));
}

}  // namespace tarvo
