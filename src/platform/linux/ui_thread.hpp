#pragma once
// Hands work to the UI thread, the one that runs the default GLib main context. Workers never wait
// for it.
#include <functional>

namespace tarvo::platform {

// Runs `work` at once when called on the UI thread, else queues it there and returns.
void run_on_ui_thread(std::function<void()> work);

// Queues `work` for the UI thread from any thread, the UI thread included, and returns; queued
// work runs in the order it was queued.
void queue_on_ui_thread(std::function<void()> work);

}  // namespace tarvo::platform
