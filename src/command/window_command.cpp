/*
 * Carries out the window requests of the pages by reading their JSON arguments and passing the
 * result to the window manager. The small readers at the top turn a missing or mistyped argument
 * into an error text, and each command decides whether that refuses the call or selects a default.
 * Creating a window is the strictest path: a complete spec must come out of the arguments before
 * the window manager is asked for anything.
 */
#include "command/window_command.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "command/app_config.hpp"
#include "platform/page_address.hpp"

namespace tarvo::command {
namespace {

using nlohmann::json;

// Window sizes in logical pixels: anything outside is not a window a page needs.
constexpr double kSmallestWindowSide = 1;
constexpr double kLargestWindowSide = 16384;

// On a value that is not a JSON object, find gives end(), so such arguments read as a missing text
// and not as a failure of their own.
[[nodiscard]] TextResult<std::string> text_argument(const json& args, const char* name) {
  const auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return std::unexpected(fmt::format("missing text argument {}", name));
  return found->get<std::string>();
}

// A label that is not text falls back to the caller's window just as an absent one does; an empty
// text is still text and is used as it stands.
std::string target_label(const PageCall& call) { return text_argument(call.args, "label").value_or(call.window_label); }

// An absent option is nothing; a present one must be a whole number within the window sizes.
[[nodiscard]] TextResult<std::optional<int>> window_side(const json& options, const char* name) {
  const auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  // NaN fails the range test below, so a text or null gets the same refusal as a size out of
  // range.
  const double value = found->is_number() ? found->get<double>() : NAN;
  // 800 and 800.0 pass, 800.5 fails the trunc test, and 0 and 16385 fail the range. The range also
  // keeps the cast to int below from overflowing.
  if (!(value >= kSmallestWindowSide && value <= kLargestWindowSide) || std::trunc(value) != value) {
    return std::unexpected(fmt::format("window option {} must be a whole number from {} to {}", name,
                                       kSmallestWindowSide, kLargestWindowSide));
  }
  return static_cast<int>(value);
}

// Only an absent option takes the fallback; a present null, 0 or "true" is refused.
[[nodiscard]] TextResult<bool> window_flag(const json& options, const char* name, bool fallback) {
  const auto found = options.find(name);
  if (found == options.end()) return fallback;
  if (!found->is_boolean()) return std::unexpected(fmt::format("window option {} must be true or false", name));
  return found->get<bool>();
}

// An unknown kind is shown as Info and is not an error.
platform::DialogKind dialog_kind(const std::string& kind) {
  if (kind == "warning") return platform::DialogKind::Warning;
  if (kind == "error") return platform::DialogKind::Error;
  return platform::DialogKind::Info;
}

}  // namespace

// The listener is the calling window, taken from the call itself, so a label among the arguments
// has no effect here.
TextResult<void> listen_to_event(const CommandContext& context, const PageCall& call) {
  const auto event = text_argument(call.args, "event");
  if (!event) return std::unexpected(event.error());
  return context.services.windows->listen(call.window_label, *event);
}

TextResult<void> emit_event(const CommandContext& context, const PageCall& call) {
  const auto event = text_argument(call.args, "event");
  if (!event) return std::unexpected(event.error());
  const auto payload = call.args.find("payload");
  // Without a payload the listeners get a JSON null, the same as when the page sends null.
  context.services.windows->emit(*event, payload != call.args.end() ? *payload : json());
  return {};
}

std::vector<std::string> window_labels(const CommandContext& context) { return context.services.windows->labels(); }

TextResult<void> show_window(const CommandContext& context, const PageCall& call) {
  return context.services.windows->show(target_label(call));
}

TextResult<void> focus_window(const CommandContext& context, const PageCall& call) {
  return context.services.windows->focus(target_label(call));
}

TextResult<void> close_window(const CommandContext& context, const PageCall& call) {
  return context.services.windows->request_close(target_label(call));
}

TextResult<platform::WindowSpec> about_window_spec(const json& args) {
  // Static, because options below is a reference that may bind to it. With missing or non-object
  // options the url lookup then fails, and the request is refused.
  static const json no_options = json::object();
  const auto given = args.find("options");
  const json& options = given != args.end() && given->is_object() ? *given : no_options;
  const auto label = text_argument(args, "label");
  const auto url = text_argument(options, "url");
  if (!label || *label != kAboutWindowLabel || !url || !platform::program_page_address(*url)) {
    return std::unexpected(std::string("a page may only create the about window with a page of the program"));
  }
  platform::WindowSpec spec;
  spec.label = *label;
  spec.url = *url;
  spec.title = text_argument(options, "title").value_or("");
  spec.page_bridge = true;
  const auto width = window_side(options, "width");
  const auto height = window_side(options, "height");
  const auto min_width = window_side(options, "minWidth");
  const auto min_height = window_side(options, "minHeight");
  const auto centered = window_flag(options, "center", false);
  const auto resizable = window_flag(options, "resizable", true);
  const auto visible = window_flag(options, "visible", true);
  // The test is on the result, not on the optional inside it: an absent size is a success holding
  // nothing and passes. Sizes are tested before flags, so with both wrong the size's error is
  // reported.
  for (const auto* side : {&width, &height, &min_width, &min_height}) {
    if (!*side) return std::unexpected(side->error());
  }
  for (const auto* flag : {&centered, &resizable, &visible}) {
    if (!*flag) return std::unexpected(flag->error());
  }
  // An absent width or height keeps the default of WindowSpec, while an absent minimum stays
  // empty. Options with only a width of 640 thus change the width and leave the height alone.
  spec.width = width->value_or(spec.width);
  spec.height = height->value_or(spec.height);
  spec.min_width = *min_width;
  spec.min_height = *min_height;
  spec.centered = *centered;
  spec.resizable = *resizable;
  spec.visible = *visible;
  return spec;
}

TextResult<void> create_about_window(const CommandContext& context, const PageCall& call) {
  const auto spec = about_window_spec(call.args);
  if (!spec) return std::unexpected(spec.error());
  return context.services.windows->create(*spec);
}

// Bad arguments never refuse the dialog: a missing message becomes an empty text and a missing
// title keeps the default of PageDialog. The callback is handed on and not called here.
TextResult<void> show_page_dialog(const CommandContext& context, const PageCall& call, std::function<void()> closed) {
  platform::PageDialog dialog;
  dialog.text = text_argument(call.args, "message").value_or("");
  dialog.kind = dialog_kind(text_argument(call.args, "kind").value_or("info"));
  if (auto title = text_argument(call.args, "title")) dialog.title = std::move(*title);
  return context.services.windows->show_dialog(call.window_label, dialog, std::move(closed));
}

}  // namespace tarvo::command
