// Loaded by a frame inside a test page: posts to the bridge's raw channel as that frame.
window.webkit.messageHandlers.tarvo.postMessage(JSON.stringify({ cmd: 'echo', args: { from: document.documentElement.dataset.from } }));
