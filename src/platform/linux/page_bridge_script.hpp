#pragma once
// The script that WebKit places at the start of every top-level program page in a window whose
// pages may call commands.
namespace tarvo::platform {

// The name of the script message handler that carries the calls.
inline constexpr const char* kBridgeHandlerName = "tarvo";

// The page side of the bridge, `window.__TARVO__` (docs/PAGE_BRIDGE.md is its contract).
//
// Every member posts {"cmd", "args"} as JSON text and resolves with the answer's value; a failure
// rejects with the plain error text. listen(event, handler) registers the page for the event;
// the program delivers an event by calling the hidden `__deliver`, which calls each handler with
// {event, payload}.
inline constexpr const char* kPageBridgeScript = R"JS((() => {
  'use strict';
  if (window.location.protocol !== 'app:' || window.location.host !== 'localhost') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo;
  if (!channel) return;
  const handlers = new Map();
  async function send(cmd, args) {
    const text = await channel.postMessage(JSON.stringify({ cmd, args }));
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
    return answer.value;
  }
  const run = (cmd, args) => send(cmd, args).then(() => undefined);
  async function listen(event, handler) {
    const name = String(event);
    const forEvent = handlers.get(name) || [];
    handlers.set(name, forEvent);
    forEvent.push(handler);
    try {
      await run('plugin:event|listen', { event: name });
    } catch (error) {
      forEvent.splice(forEvent.indexOf(handler), 1);
      throw error;
    }
  }
  function deliver(event, payload) {
    for (const handler of (handlers.get(event) || []).slice()) {
      try { handler({ event, payload }); } catch (error) { console.error('event handler failed:', error); }
    }
  }
  const bridge = {
    invoke: (cmd, args) => send(String(cmd), args === undefined ? {} : args),
    listen,
    emit: (event, payload) => run('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }),
    getAllWindows: () => send('plugin:window|get_all_windows', {}),
    showWindow: (label) => run('plugin:window|show', { label: String(label) }),
    focusWindow: (label) => run('plugin:window|set_focus', { label: String(label) }),
    closeWindow: (label) => run('plugin:window|close', { label: String(label) }),
    createWindow: (label, options) => run('plugin:webview|create_webview_window', { label: String(label), options: options || {} }),
    message: (text, options) => run('plugin:dialog|message',
        Object.assign({ message: String(text) }, options && options.kind !== undefined ? { kind: String(options.kind) } : {},
                      options && options.title !== undefined ? { title: String(options.title) } : {})),
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__TARVO__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
)JS";

}  // namespace tarvo::platform
