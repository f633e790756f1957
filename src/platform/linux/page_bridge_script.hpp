#pragma once
// The script that WebKit places at the start of every top-level program page in a window whose
// pages may call commands. It is the page side of the bridge: `window.__tarvoBridge`.
#include <string>

#include <nlohmann/json.hpp>

namespace tarvo::platform {

// The name of the script message handler that carries the calls.
inline constexpr const char* kBridgeHandlerName = "tarvo";

// The bridge for the window with this label.
//
// invoke(command, args) posts {"cmd", "args"} as JSON text and resolves with the answer's value;
// a failure rejects with the plain error text. listen(event, handler) registers the window for
// the event once and returns a function that removes the handler; a delivered event calls each
// handler with {event, payload}. emit(event, payload) reaches every listening page.
inline std::string page_bridge_script(const std::string& window_label) {
  const std::string label = nlohmann::json(window_label).dump(-1, ' ', true);
  return R"JS((() => {
  'use strict';
  if (window.location.protocol !== 'app:' || window.location.host !== 'localhost') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo;
  if (!channel) return;
  const handlers = new Map();
  let nextId = 1;
  async function invoke(cmd, args) {
    const text = await channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }));
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
    return answer.value;
  }
  async function listen(event, handler) {
    const name = String(event);
    let forEvent = handlers.get(name);
    if (!forEvent) {
      await invoke('plugin:event|listen', { event: name });
      forEvent = handlers.get(name) || new Map();
      handlers.set(name, forEvent);
    }
    const id = nextId++;
    forEvent.set(id, handler);
    return () => {
      forEvent.delete(id);
      if (forEvent.size === 0 && handlers.get(name) === forEvent) {
        handlers.delete(name);
        invoke('plugin:event|unlisten', { event: name }).catch(() => {});
      }
    };
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }
  function deliver(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try { handler({ event, payload }); } catch (error) { console.error('event handler failed:', error); }
    }
  }
  Object.defineProperty(window, '__tarvoBridge', {
    value: Object.freeze({ label: )JS" +
         label + R"JS(, invoke, listen, emit, deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
}

}  // namespace tarvo::platform
