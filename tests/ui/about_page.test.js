// The about box: the about page itself, and the settings page opening and refreshing it.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { FakeShell, screenshot, until } from "./harness.js";

const ABOUT = {
  app_name: "Roridareda ziv avozo.tarvo",
  title: "About Roridareda ziv avozo.tarvo",
  version: "Version 2.2.0",
  copyright: "© 2026 TARVO INC.",
  license_label: "Third-Party Licenses",
  license_path: "/opt/tarvo/resources/licenses/third_party_licenses.html",
};

const ABOUT_WINDOW_OPTIONS = {
  url: "index.html?dialog=about",
  title: ABOUT.title,
  width: 400,
  height: 380,
  minWidth: 400,
  minHeight: 380,
  center: true,
  resizable: true,
  decorations: true,
  transparent: false,
};

let shell;

beforeEach(async () => {
  shell = await FakeShell.start();
});

afterEach(async () => {
  await shell.stop();
});

function aboutState(page) {
  return page.evaluate(() => ({
    title: document.title,
    name: document.getElementById("about-dialog-app-name").textContent,
    version: document.getElementById("about-dialog-version").textContent,
    copyright: document.getElementById("about-dialog-copyright").textContent,
    linkShown: getComputedStyle(document.getElementById("about-dialog-license-link-container")).display !== "none",
    link: document.getElementById("about-dialog-license-link").textContent,
    forms: document.querySelectorAll("#folder-input, form").length,
  }));
}

// Every call a page makes reaches the shell in order: a marker call after an action shows that
// the calls of that action have all arrived.
async function fence(page, window) {
  const before = shell.callsOf("fence", window).length;
  await page.evaluate(() => window.__TARVO__.invoke("fence", {}));
  await until(() => shell.callsOf("fence", window).length === before + 1, "the fence");
}

describe("about page", () => {
  async function openAbout() {
    const { page, loaded } = await shell.openWindow("about-dialog", "index.html?dialog=about");
    await loaded;
    return page;
  }

  test("announces itself once it listens, shows nothing before an update and asks for no settings", async () => {
    const page = await openAbout();
    await until(() => shell.callsOf("plugin:event|emit", "about-dialog").length === 1, "the ready report");
    assert.deepEqual(
      shell.calls.map((call) => [call.cmd, call.args]),
      [
        ["plugin:event|listen", { event: "about-dialog-update" }],
        ["plugin:event|emit", { event: "about-dialog-ready", payload: { label: "about-dialog" } }],
      ],
    );
    assert.deepEqual(await aboutState(page), {
      title: "Va Zar",
      name: "",
      version: "",
      copyright: "",
      linkShown: false,
      link: "Third-Party Licenses",
      forms: 0,
    });
    const icon = await page.evaluate(() => {
      const image = document.getElementById("about-dialog-app-icon");
      return { width: image.naturalWidth, height: image.naturalHeight, shown: image.getBoundingClientRect().width, alt: image.alt };
    });
    assert.deepEqual(icon, { width: 64, height: 64, shown: 96, alt: "app-info" });
    assert.deepEqual(shell.consoleOf("about-dialog"), []);
  });

  test("each update replaces the texts literally; one click on the link is one licence call", async () => {
    const page = await openAbout();
    await until(() => shell.callsOf("plugin:event|emit").length === 1, "the ready report");
    await shell.emit("about-dialog-update", { ...ABOUT, version: "Version 1.0.0", extra: "<ignored>" });
    const marked = {
      app_name: "<b>Tarvo</b> & Sons",
      title: "About <script>window.__injected=1</script>",
      version: 'Version 2.2.0 "<img src=x onerror=window.__injected=1>"',
      copyright: "© 2026 TARVO INC. &amp; friends",
      license_label: "Lizenzen von <i>Drittanbietern</i>",
      license_path: "",
      unknown: { nested: true },
    };
    await shell.emit("about-dialog-update", marked);
    assert.deepEqual(await aboutState(page), {
      title: marked.title,
      name: marked.app_name,
      version: marked.version,
      copyright: marked.copyright,
      linkShown: true,
      link: marked.license_label,
      forms: 0,
    });
    assert.deepEqual(
      await page.evaluate(() => ({ elements: document.querySelectorAll("b, i, script:not([src]), img:not(#about-dialog-app-icon)").length, flag: window.__injected })),
      { elements: 0, flag: undefined },
    );
    await page.click("#about-dialog-license-link");
    await fence(page, "about-dialog");
    assert.deepEqual(shell.callsOf("open_license_file").map((call) => call.args), [{}]);
    assert.equal(page.url().split("?")[1], "dialog=about", "the link's default action is suppressed");
  });

  test("the card is laid out as designed", async () => {
    const page = await openAbout();
    await shell.emit("about-dialog-update", ABOUT);
    await until(async () => (await aboutState(page)).linkShown, "the update");
    const styles = await page.evaluate(() => {
      const style = (selector, ...names) => {
        const computed = getComputedStyle(document.querySelector(selector));
        return Object.fromEntries(names.map((name) => [name, computed.getPropertyValue(name)]));
      };
      return {
        name: style("#about-dialog-app-name", "font-size", "font-weight", "color"),
        version: style("#about-dialog-version", "font-size", "color", "margin-top"),
        copyright: style("#about-dialog-copyright", "font-size", "color"),
        link: style("#about-dialog-license-link", "color", "text-decoration-line", "cursor", "background-color"),
        card: style("#about-dialog-app-icon", "border-radius", "object-fit"),
        linkText: document.getElementById("about-dialog-license-link").textContent,
      };
    });
    assert.deepEqual(styles, {
      name: { "font-size": "16px", "font-weight": "700", color: "rgb(15, 23, 42)" },
      version: { "font-size": "13.6px", color: "rgb(55, 65, 81)", "margin-top": "6px" },
      copyright: { "font-size": "12px", color: "rgb(107, 114, 128)" },
      link: { color: "rgb(37, 99, 235)", "text-decoration-line": "underline", cursor: "pointer", "background-color": "rgba(0, 0, 0, 0)" },
      card: { "border-radius": "8px", "object-fit": "contain" },
      linkText: "Third-Party Licenses",
    });
    await page.setViewportSize({ width: 400, height: 380 });
    await screenshot(page, "about.png");
  });

  test("a listener that cannot be registered gives the red error block", async () => {
    shell.on("plugin:event|listen", () => {
      throw "Command plugin:event|listen not allowed by ACL";
    });
    const page = await openAbout();
    await page.waitForFunction(() => document.body.textContent.startsWith("Error: "));
    const block = await page.evaluate(() => {
      const first = document.body.firstElementChild;
      return { count: document.body.childElementCount, text: first.textContent, color: getComputedStyle(first).color, padding: getComputedStyle(first).paddingTop };
    });
    assert.deepEqual(block, { count: 1, text: "Error: Command plugin:event|listen not allowed by ACL", color: "rgb(255, 0, 0)", padding: "20px" });
    assert.deepEqual(shell.callsOf("plugin:event|emit"), []);
  });

  test("a failed ready report is written to the console and a later update still shows", async () => {
    shell.on("plugin:event|emit", ({ event, payload }) => {
      if (event === "about-dialog-ready") throw "emit refused";
      return shell.emit(event, payload);
    });
    const page = await openAbout();
    await until(() => shell.consoleOf("about-dialog").length === 1, "the console record");
    assert.deepEqual(shell.consoleOf("about-dialog"), ["about-dialog-ready emit failed: emit refused"]);
    await shell.emit("about-dialog-update", ABOUT);
    assert.equal((await aboutState(page)).name, ABOUT.app_name);
  });

  test("without the bridge the page shows the error block", async () => {
    await shell.stop();
    shell = await FakeShell.start({ bridge: false });
    const { page, loaded } = await shell.openWindow("about-dialog", "index.html?dialog=about");
    await loaded;
    await page.waitForFunction(() => document.body.textContent.startsWith("Error: "));
    assert.equal(await page.textContent("body"), "Error: page bridge unavailable (window.__TARVO__ is missing)");
  });
});

describe("about window from the settings page", () => {
  async function openSettings() {
    const page = await shell.openMain();
    await until(() => shell.callsOf("plugin:event|listen", "main").length === 2, "the settings page start");
    return page;
  }

  const updatesTo = (window) =>
    shell.callsOf("plugin:event|emit", window).filter((call) => call.args.event === "about-dialog-update");

  async function aboutShows(expected) {
    await until(async () => {
      const page = shell.windows.get("about-dialog");
      return page && (await aboutState(page).catch(() => ({}))).version === expected.version;
    }, "the about window's data");
  }

  test("a new window is created once and shows the record after the ready handshake", async () => {
    // The first update is lost for certain: the about page gets it only after answering "ready".
    shell.on("plugin:event|emit", ({ event, payload }) => (event === "about-dialog-update" && updatesTo("main").length === 1 ? null : shell.emit(event, payload)));
    await openSettings();
    await shell.emit("about-data", ABOUT);
    await aboutShows(ABOUT);
    await until(() => shell.callsOf("plugin:window|set_focus").length === 1, "the focus");
    assert.deepEqual(shell.callsOf("plugin:webview|create_webview_window").map((call) => call.args), [
      { label: "about-dialog", options: ABOUT_WINDOW_OPTIONS },
    ]);
    assert.deepEqual(updatesTo("main").map((call) => call.args.payload), [ABOUT, ABOUT]);
    assert.deepEqual(
      shell.calls.filter((call) => call.window === "main").slice(-3).map((call) => [call.cmd, call.args.label ?? call.args.event]),
      [["plugin:event|emit", "about-dialog-update"], ["plugin:window|show", "about-dialog"], ["plugin:window|set_focus", "about-dialog"]],
    );
    // The pending record was sent again once: a second ready report finds nothing pending.
    const about = shell.windows.get("about-dialog");
    await about.evaluate(() => window.__TARVO__.emit("about-dialog-ready", { label: "about-dialog" }));
    await fence(shell.windows.get("main"), "main");
    assert.equal(updatesTo("main").length, 2);
    assert.deepEqual(shell.consoleOf("main"), []);
  });

  test("a record with an empty title opens a window titled About", async () => {
    await openSettings();
    await shell.emit("about-data", { ...ABOUT, title: "" });
    await until(() => shell.callsOf("plugin:webview|create_webview_window").length === 1, "the window");
    assert.equal(shell.callsOf("plugin:webview|create_webview_window")[0].args.options.title, "About");
  });

  test("a second request refreshes, shows and focuses the existing window, hidden or not", async () => {
    await openSettings();
    await shell.emit("about-data", ABOUT);
    await aboutShows(ABOUT);
    // The handshake of the new window ends with one show and one focus.
    await until(() => shell.callsOf("plugin:window|set_focus").length === 1, "the handshake");
    const newer = { ...ABOUT, version: "Version 2.2.1" };
    const before = shell.calls.length;
    await shell.emit("about-data", newer);
    await aboutShows(newer);
    await until(() => shell.callsOf("plugin:window|set_focus").length === 2, "the focus");
    assert.deepEqual(
      shell.calls.slice(before).map((call) => [call.cmd, call.args.label ?? call.args.event]),
      [
        ["plugin:window|get_all_windows", undefined],
        ["plugin:event|emit", "about-dialog-update"],
        ["plugin:window|show", "about-dialog"],
        ["plugin:window|set_focus", "about-dialog"],
      ],
    );
    assert.equal(shell.callsOf("plugin:webview|create_webview_window").length, 1);
  });

  const failingShowCases = [
    {
      name: "the window rule keeps the hidden window: the creation fails and is written to the console",
      close: () => null,
      reopened: false,
      console: ["Aboutダイアログの生成に失敗しました: a window with label `about-dialog` already exists"],
    },
    {
      name: "a window that really closes is created again",
      close: ({ label }) => {
        const page = shell.windows.get(label);
        shell.windows.delete(label);
        shell.listeners.delete(label);
        return page.close();
      },
      reopened: true,
      console: [],
    },
  ];
  for (const failingShow of failingShowCases) {
    test(`a failing show closes the window: ${failingShow.name}`, async () => {
      shell.on("plugin:window|show", () => {
        if (shell.callsOf("plugin:window|show").length === 1) throw "show failed";
      });
      shell.on("plugin:window|close", failingShow.close);
      const main = await openSettings();
      await shell.openWindow("about-dialog", "index.html?dialog=about");
      await until(() => shell.callsOf("plugin:event|emit", "about-dialog").length === 1, "the about page's ready report");
      await shell.emit("about-data", ABOUT);
      await until(() => shell.callsOf("plugin:webview|create_webview_window").length === 1, "the new window");
      assert.equal(shell.callsOf("plugin:window|close").length, 1);
      if (failingShow.reopened) {
        await aboutShows(ABOUT);
      } else {
        await until(() => shell.consoleOf("main").length === 1, "the console record");
      }
      await fence(main, "main");
      assert.deepEqual(shell.consoleOf("main"), failingShow.console);
    });
  }

  test("a failing creation is written to the console and the record stays pending", async () => {
    shell.on("plugin:webview|create_webview_window", () => {
      throw "no display";
    });
    const main = await openSettings();
    await shell.emit("about-data", ABOUT);
    await until(() => shell.consoleOf("main").length === 1, "the console record");
    assert.deepEqual(shell.consoleOf("main"), ["Aboutダイアログの生成に失敗しました: no display"]);
    await main.evaluate(() => window.__TARVO__.emit("about-dialog-ready", { label: "about-dialog" }));
    await until(() => shell.callsOf("plugin:webview|create_webview_window").length === 2, "the second attempt");
  });

  test("an update that cannot be sent to the new window is written to the console", async () => {
    shell.on("plugin:event|emit", ({ event, payload }) => {
      if (event === "about-dialog-update") throw "event refused";
      return shell.emit(event, payload);
    });
    await openSettings();
    await shell.emit("about-data", ABOUT);
    await until(() => shell.consoleOf("main").length >= 1, "the console record");
    assert.equal(shell.consoleOf("main")[0], "Aboutダイアログへのデータ送信に失敗しました: event refused");
  });

  test("the last of two quick requests is what the window shows", async () => {
    await openSettings();
    const newer = { ...ABOUT, version: "Version 9.9.9" };
    await Promise.all([shell.emit("about-data", ABOUT), shell.emit("about-data", newer)]);
    await aboutShows(newer);
    await fence(shell.windows.get("main"), "main");
    await fence(shell.windows.get("about-dialog"), "about-dialog");
    assert.equal((await aboutState(shell.windows.get("about-dialog"))).version, newer.version);
    assert.deepEqual([...shell.windows.keys()], ["main", "about-dialog"]);
  });

  test("a settings page that is not listening yet opens nothing", async () => {
    shell.on("load_settings", () => new Promise(() => {}));
    await shell.openMain();
    await shell.emit("about-data", ABOUT);
    await fence(shell.windows.get("main"), "main");
    assert.deepEqual(shell.callsOf("plugin:window|get_all_windows"), []);
  });
});
