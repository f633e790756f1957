// Test harness for the pages in ui/: a loopback static server, Debian's chromium driven by
// playwright-core, and a fake shell behind the page bridge. The bridge is an init script that
// forwards every call to the fake shell in this process, which records it, answers it from the
// test's script and delivers events back to the pages that listen.

import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
const uiRoot = path.join(repoRoot, "ui");
export const artifactDir = process.env.TARVO_UI_ARTIFACTS ?? path.join(repoRoot, "build", "ui-artifacts");

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const CONTENT_TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

// Serves ui/ read-only on 127.0.0.1; anything outside it or unknown is a 404.
export async function startUiServer() {
  const server = createServer(async (request, response) => {
    const { pathname } = new URL(request.url, "http://127.0.0.1");
    const file = path.resolve(uiRoot, "." + decodeURIComponent(pathname === "/" ? "/index.html" : pathname));
    const type = CONTENT_TYPES[path.extname(file)];
    if (!file.startsWith(uiRoot + path.sep) || !type) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "content-type": type, "cache-control": "no-store" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { baseUrl: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// The bridge the program injects, as a stub: every member posts { cmd, args } to the host binding,
// which answers { ok, value } or { ok: false, error }. A failure rejects with the plain text, as the
// real bridge does. Listeners are kept in the page and registered with the host before the
// promise resolves, so the host only delivers to handlers that are in place.
function bridgeStub() {
  const handlers = new Map();
  const call = async (cmd, args) => {
    const answer = await window.__tarvoHost({ cmd, args });
    if (!answer.ok) throw answer.error;
    return answer.value;
  };
  window.__tarvoDeliver = (event, payload) => {
    for (const handler of handlers.get(event) ?? []) handler({ event, payload });
  };
  window.__TARVO__ = Object.freeze({
    invoke: (cmd, args) => call(cmd, args),
    listen: async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
      await call("plugin:event|listen", { event });
    },
    emit: (event, payload) => call("plugin:event|emit", { event, payload }),
    getAllWindows: () => call("plugin:window|get_all_windows", {}),
    showWindow: (label) => call("plugin:window|show", { label }),
    focusWindow: (label) => call("plugin:window|set_focus", { label }),
    closeWindow: (label) => call("plugin:window|close", { label }),
    createWindow: (label, options) => call("plugin:webview|create_webview_window", { label, options }),
    message: (message, options) => call("plugin:dialog|message", { message, options }),
  });
}

// The English table shipped with the program, for answers of get_translation.
export async function englishTable() {
  return JSON.parse(await readFile(path.join(repoRoot, "resources/i18n/en-GB/index.json"), "utf8"));
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Waits for a condition of this process's state (calls arrive asynchronously from the pages).
export async function until(condition, what = "condition") {
  // A bound for a broken page, generous for a loaded machine; a passing test never waits it out.
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// One browser profile with its windows. Each page of the profile is one window of the fake shell,
// known by its label.
export class FakeShell {
  static async start({ bridge = true } = {}) {
    const shell = new FakeShell();
    shell.server = await startUiServer();
    shell.profileDir = await mkdtemp(path.join(tmpdir(), "tarvo-ui-profile-"));
    shell.context = await chromium.launchPersistentContext(shell.profileDir, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 800, height: 600 },
    });
    if (bridge) {
      await shell.context.exposeBinding("__tarvoHost", ({ page }, request) => shell.answer(page, request));
      await shell.context.addInitScript(bridgeStub);
    }
    return shell;
  }

  constructor() {
    this.calls = []; // { window, cmd, args }
    this.console = []; // { window, type, text }
    this.handlers = new Map(); // cmd -> async (args, window) => value; a thrown text is the failure
    this.windows = new Map(); // label -> page
    this.listeners = new Map(); // label -> Set of event names
    this.pageErrors = [];
  }

  // Scripts the answer of one command; by default every command answers null.
  on(cmd, handler) {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd, window) {
    return this.calls.filter((call) => call.cmd === cmd && (window === undefined || call.window === window));
  }

  consoleOf(window) {
    return this.console.filter((entry) => entry.window === window).map((entry) => entry.text);
  }

  labelOf(page) {
    for (const [label, candidate] of this.windows) if (candidate === page) return label;
    return undefined;
  }

  async answer(page, { cmd, args }) {
    const window = this.labelOf(page);
    this.calls.push({ window, cmd, args });
    try {
      return { ok: true, value: (await this.defaultAnswer(window, cmd, args)) ?? null };
    } catch (error) {
      return { ok: false, error: typeof error === "string" ? error : String(error) };
    }
  }

  async defaultAnswer(window, cmd, args) {
    const handler = this.handlers.get(cmd);
    if (handler) return handler(args, window);
    switch (cmd) {
      case "plugin:event|listen":
        this.listenersOf(window).add(args.event);
        return null;
      case "plugin:event|emit":
        await this.emit(args.event, args.payload);
        return null;
      case "plugin:window|get_all_windows":
        return [...this.windows.keys()];
      case "plugin:webview|create_webview_window":
        return this.createWindow(args.label, args.options);
      case "get_translation":
        return args.key;
      default:
        return null;
    }
  }

  listenersOf(window) {
    if (!this.listeners.has(window)) this.listeners.set(window, new Set());
    return this.listeners.get(window);
  }

  // Delivers an event to every page that registered a listener for it, as the program does.
  async emit(event, payload) {
    for (const [label, events] of this.listeners) {
      if (!events.has(event)) continue;
      const page = this.windows.get(label);
      if (!page) continue;
      await page.evaluate(([name, value]) => window.__tarvoDeliver(name, value), [event, payload]).catch(() => {});
    }
  }

  async createWindow(label, options) {
    if (this.windows.has(label)) throw `a window with label \`${label}\` already exists`;
    // Answered once the window exists, while its page is still loading, as a real window is.
    const { loaded } = await this.openWindow(label, options.url);
    loaded.catch((error) => this.pageErrors.push(error));
    return null;
  }

  async openWindow(label, relativeUrl = "index.html") {
    this.windows.set(label, null); // the label is taken from the request on
    const page = await this.context.newPage();
    this.windows.set(label, page);
    page.on("console", (message) => {
      // The browser's own request for a site icon is no record of the page.
      if (message.location().url?.endsWith("/favicon.ico")) return;
      this.console.push({ window: label, type: message.type(), text: message.text() });
    });
    page.on("pageerror", (error) => this.pageErrors.push(error));
    return { page, loaded: page.goto(new URL(relativeUrl, this.server.baseUrl).href) };
  }

  // The settings window `main` as the program creates it at start-up.
  async openMain(relativeUrl = "index.html") {
    const { page, loaded } = await this.openWindow("main", relativeUrl);
    await loaded;
    return page;
  }

  async stop() {
    await this.context.close();
    this.server.close();
    await rm(this.profileDir, { recursive: true, force: true });
  }
}

export async function screenshot(page, name) {
  await mkdir(artifactDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactDir, name) });
}
