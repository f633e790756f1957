#include "platform/linux/ui_thread.hpp"

#include <glib.h>

#include "platform/linux/glib_ptr.hpp"

namespace tarvo::platform {

void run_on_ui_thread(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  queue_on_ui_thread(std::move(work));
}

void queue_on_ui_thread(std::function<void()> work) {
  // An idle source, never g_main_context_invoke: that would run the work on this thread whenever
  // no thread owned the context at this moment.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), delete_owned<std::function<void()>>);
}

}  // namespace tarvo::platform
