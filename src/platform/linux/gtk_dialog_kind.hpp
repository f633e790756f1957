#pragma once
// The GTK message type of a dialog kind, shared by the program's dialogs and those pages open.
#include <gtk/gtk.h>

#include "platform/message_dialogs.hpp"

namespace tarvo::platform {

inline GtkMessageType gtk_message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning: return GTK_MESSAGE_WARNING;
    case DialogKind::Error: return GTK_MESSAGE_ERROR;
    case DialogKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace tarvo::platform
