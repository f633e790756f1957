/*
 * Answers questions about a message code from one constant table, in which a code's numeric value
 * is its row number. Lookups by code index the table; the lookup by key searches the names and
 * turns the row number back into a code. The choice of place rests on the row's allowed places,
 * and the debug texts rest on the name functions. No state changes here, so the calls need no
 * order.
 */
#include "usecase/model/message_object.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "util/app_error.hpp"

namespace tarvo {
namespace {

using enum MessagePlace;

// The rows hold spans into these arrays, so the arrays must live as long as the table. Order
// counts: place_for falls back to the first element.
constexpr std::array<MessagePlace, 1> kDialogOnly{Dialog};
constexpr std::array<MessagePlace, 1> kNotificationOnly{Notification};
constexpr std::array<MessagePlace, 2> kNotificationThenDialog{Notification, Dialog};

struct CodeInfo {
  std::string_view name;
  MessageKind kind;
  std::span<const MessagePlace> places;
};

// Position alone ties a row to its code: ErrOffline is 3 and reads the fourth row. A new code
// needs its row at the matching index and a higher kMessageCodeCount. A row missing at the end
// would still compile, as an empty name with no places, and place_for needs at least one place.
constexpr std::array<CodeInfo, kMessageCodeCount> kCodes{{
    {"DOWNLOAD_COMPLETE", MessageKind::Info, kNotificationOnly},
    {"DOWNLOAD_ZERO", MessageKind::Info, kDialogOnly},
    {"ERR_DOWNLOAD", MessageKind::Warning, kNotificationThenDialog},
    {"ERR_OFFLINE", MessageKind::Warning, kNotificationThenDialog},
    {"ERR_LINK_INVALID", MessageKind::Warning, kNotificationThenDialog},
    {"ERR_SERVER", MessageKind::Warning, kNotificationThenDialog},
    {"ERR_COMMUNICATION", MessageKind::Error, kNotificationThenDialog},
    {"ERR_CERTIFICATE", MessageKind::Warning, kNotificationThenDialog},
    {"ERR_UNLINK", MessageKind::Info, kNotificationOnly},
    {"ERR_VALIDATION", MessageKind::Info, kNotificationOnly},
    {"INITIAL_ACCESS_COMPLETE", MessageKind::Info, kNotificationOnly},
    {"ERR_SETTINGS_LOAD", MessageKind::Warning, kDialogOnly},
    {"CANCEL_RESTART", MessageKind::Warning, kDialogOnly},
    {"ERR_RESTART", MessageKind::Warning, kDialogOnly},
    {"ERR_HELP_NOT_FOUND", MessageKind::Warning, kDialogOnly},
    {"FIRST_LAUNCH", MessageKind::None, kNotificationOnly},
    {"TRANS_FOLDER_NOT_SUPPORT", MessageKind::Warning, kDialogOnly},
    {"TRANS_FOLDER_NOT_ACCESS", MessageKind::Warning, kDialogOnly},
    {"TRANS_FOLDER_TOO_LONG", MessageKind::Warning, kDialogOnly},
    {"ERR_DISK_FULL", MessageKind::Warning, kNotificationThenDialog},
    {"ERR_UNEXPECTED", MessageKind::Error, kDialogOnly},
    {"ERR_RETRY", MessageKind::Warning, kNotificationThenDialog},
}};

constexpr std::string_view kKeyPrefix = "MSG_";

// at() throws std::out_of_range for a value beyond the table instead of reading past it.
const CodeInfo& info(MessageCode code) { return kCodes.at(static_cast<std::size_t>(code)); }

}  // namespace

std::string_view message_code_name(MessageCode code) { return info(code).name; }

std::string message_key(MessageCode code) { return std::string(kKeyPrefix) + std::string(info(code).name); }

// "MSG_ERR_OFFLINE" loses its four-character prefix, matches row 3 and gives ErrOffline. The match
// is exact, case included.
std::optional<MessageCode> message_code_for_key(std::string_view key) {
  if (!key.starts_with(kKeyPrefix)) return std::nullopt;
  const std::string_view name = key.substr(kKeyPrefix.size());
  const auto found = std::ranges::find(kCodes, name, &CodeInfo::name);
  if (found == kCodes.end()) return std::nullopt;
  return static_cast<MessageCode>(found - kCodes.begin());
}

MessageKind message_kind(MessageCode code) { return info(code).kind; }

std::span<const MessagePlace> allowed_places(MessageCode code) { return info(code).places; }

MessagePlace place_for(MessageCode code, bool user_initiated) {
  const MessagePlace wanted = user_initiated ? Dialog : Notification;
  const auto places = allowed_places(code);
  // ERR_OFFLINE allows both places, so the flag decides. DOWNLOAD_ZERO allows only the dialog, so
  // a call with false wants a notification and still gets Dialog.
  return std::ranges::find(places, wanted) != places.end() ? wanted : places.front();
}

std::string_view message_kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::None: return "None";
    case MessageKind::Info: return "Info";
    case MessageKind::Warning: return "Warning";
    case MessageKind::Error: return "Error";
  }
  // Reached only by a value outside the four enumerators.
  return "None";
}

std::string_view message_place_name(MessagePlace place) {
  return place == Dialog ? "Dialog" : "Notification";
}

std::string message_debug_text(const MessageObject& message) {
  return fmt::format("MessageObject {{ code: {}, text: {}, kind: {}, place: {} }}", message_code_name(message.code),
                     debug_quoted(message.text), message_kind_name(message.kind), message_place_name(message.place));
}

std::string message_debug_text(const std::optional<MessageObject>& message) {
  // Passing *message selects the MessageObject overload, so this does not call itself.
  return message ? "Some(" + message_debug_text(*message) + ")" : "None";
}

}  // namespace tarvo
