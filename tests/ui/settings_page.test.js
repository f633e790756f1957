// The settings page in the window `main`: start-up, labels, the form's controls, OK and Cancel.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { FakeShell, deferred, englishTable, screenshot, until } from "./harness.js";

const LABEL_KEYS = [
  "DLG_SETTING_SAVE_FOLDER_TITLE",
  "DLG_COMMON_BUTTON_SELECT",
  "DLG_SETTING_SAVE_SUB_FOLDER",
  "DLG_SETTING_CREATE_SUBFOLDER",
  "DLG_SETTING_DOWNLOAD_METADATA",
  "DLG_COMMON_BUTTON_OK_WIN",
  "DLG_COMMON_BUTTON_CANCEL",
  "DLG_SETTING_SAVE_SUB_FOLDER_NONE",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYYMMDD_MAC",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_MM_MAC",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_MM_YYYYMMDD_MAC",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_YYYYMMDD_MAC",
  "DLG_SETTING_SORTING_RULE_NAME",
];

// Folder levels as Linux writes them.
const PLAIN_OPTIONS = [
  " Date Shot",
  " Year Shot/Month Shot",
  " Year Shot/Month Shot/Date Shot",
  " Year Shot/Date Shot",
  " Off",
];
const RULE_OPTIONS = PLAIN_OPTIONS.map((label) => " Sorting rule name/" + label.slice(1));

const STORED = {
  import_folder: "/home/user/Pictures/Tarvo",
  subfolder_type: "yyyy_MM",
  create_rule_subfolders: false,
  download_with_metadata: true,
  initial_login_settings_saved: true,
};

const DEFAULTS = { import_folder: "", subfolder_type: "None", create_rule_subfolders: false, download_with_metadata: false };

let shell;
let table;

beforeEach(async () => {
  shell = await FakeShell.start();
  table = await englishTable();
  shell.on("get_translation", ({ key }) => table[key] ?? key);
  shell.on("load_settings", () => ({ ...STORED }));
});

afterEach(async () => {
  await shell.stop();
});

// Opens `main` and waits for the end of the page start (both listeners asked for).
async function openSettings() {
  const page = await shell.openMain();
  await until(() => shell.callsOf("plugin:event|listen", "main").length === 2, "the page start");
  return page;
}

function formState(page) {
  return page.evaluate(() => {
    const radios = [...document.querySelectorAll('input[name="subfolderType"]')];
    const folder = document.getElementById("folder-input");
    return {
      folder: folder.value,
      folderTooltip: folder.title,
      selected: radios.filter((radio) => radio.checked).map((radio) => radio.value),
      optionLabels: radios.map((radio) => radio.parentElement.textContent),
      rule: document.getElementById("create-rule-subfolders").checked,
      metadata: document.getElementById("download-metadata").checked,
    };
  });
}

function savedSettings() {
  return shell.callsOf("save_settings").map((call) => call.args.settings);
}

async function clickOkAndWaitForSave(page) {
  const before = shell.callsOf("save_settings").length;
  await page.click("#save-btn");
  await until(() => shell.callsOf("save_settings").length === before + 1, "save_settings");
}

describe("start-up", () => {
  test("loads the settings, then fetches the thirteen labels one after the other, then listens", async () => {
    const page = await openSettings();
    assert.deepEqual(
      shell.calls.map((call) => [call.cmd, call.args]),
      [
        ["load_settings", {}],
        ...LABEL_KEYS.map((key) => ["get_translation", { key }]),
        ["plugin:event|listen", { event: "about-data" }],
        ["plugin:event|listen", { event: "about-dialog-ready" }],
      ],
    );
    assert.deepEqual(await formState(page), {
      folder: STORED.import_folder,
      folderTooltip: STORED.import_folder,
      selected: ["yyyy_MM"],
      optionLabels: PLAIN_OPTIONS,
      rule: false,
      metadata: true,
    });
    const texts = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      heading: document.querySelector("h2").textContent,
      subheading: document.querySelector("h3").textContent,
      browse: document.getElementById("browse-btn").textContent,
      ok: document.getElementById("save-btn").textContent,
      cancel: document.getElementById("cancel-btn").textContent,
      boxes: [...document.querySelectorAll('input[type="checkbox"]')].map((box) => [box.id, box.parentElement.textContent]),
      readOnly: document.getElementById("folder-input").readOnly,
    }));
    assert.deepEqual(texts, {
      title: "Va Zar",
      lang: "ja",
      heading: "Import Folder",
      subheading: "Create Subfolder",
      browse: "Browse...",
      ok: "OK",
      cancel: "Cancel",
      boxes: [
        ["create-rule-subfolders", " Create subfolders with the sorting rule names"],
        ["download-metadata", " Download images with additional information including sorting rule name, etc. added"],
      ],
      readOnly: true,
    });
    assert.deepEqual(shell.consoleOf("main"), []);
    await screenshot(page, "settings.png");
  });

  const loadCases = [
    {
      name: "load fails",
      load: () => {
        throw "Failed to read settings";
      },
      state: { folder: "", selected: ["None"], rule: false, metadata: false },
      console: ["Load settings error: Failed to read settings"],
      sent: DEFAULTS,
    },
    {
      name: "load answers nothing",
      load: () => null,
      state: { folder: "", selected: ["None"], rule: false, metadata: false },
      console: [],
      sent: DEFAULTS,
    },
    {
      name: "no subfolder_type and an empty folder",
      load: () => ({ import_folder: "", create_rule_subfolders: true, download_with_metadata: false }),
      state: { folder: "", selected: ["None"], rule: true, metadata: false },
      console: [],
      sent: { ...DEFAULTS, create_rule_subfolders: true },
    },
    {
      name: "null subfolder_type and no folder",
      load: () => ({ subfolder_type: null, download_with_metadata: true }),
      state: { folder: "", selected: ["None"], rule: false, metadata: true },
      console: [],
      sent: { ...DEFAULTS, download_with_metadata: true },
    },
    {
      name: "an unknown subfolder_type selects no option",
      load: () => ({ import_folder: "/p", subfolder_type: "weekly" }),
      state: { folder: "/p", selected: [], rule: false, metadata: false },
      console: [],
      sent: { ...DEFAULTS, import_folder: "/p", subfolder_type: "weekly" },
    },
  ];
  for (const loadCase of loadCases) {
    test(`page defaults: ${loadCase.name}`, async () => {
      shell.on("load_settings", loadCase.load);
      const page = await openSettings();
      const { folder, folderTooltip, selected, rule, metadata } = await formState(page);
      assert.deepEqual({ folder, selected, rule, metadata }, loadCase.state);
      assert.equal(folderTooltip, loadCase.state.folder);
      assert.deepEqual(shell.consoleOf("main"), loadCase.console);
      await clickOkAndWaitForSave(page);
      assert.deepEqual(savedSettings(), [loadCase.sent]);
    });
  }

  test("a label without a translation shows its key, whether the command echoes it or fails", async () => {
    shell.on("get_translation", ({ key }) => {
      if (key === "DLG_COMMON_BUTTON_SELECT") return key;
      if (key === "DLG_COMMON_BUTTON_CANCEL") throw "no table";
      return table[key];
    });
    const page = await openSettings();
    assert.equal(await page.textContent("#browse-btn"), "DLG_COMMON_BUTTON_SELECT");
    assert.equal(await page.textContent("#cancel-btn"), "DLG_COMMON_BUTTON_CANCEL");
    assert.equal(await page.textContent("#save-btn"), "OK");
    assert.deepEqual(shell.consoleOf("main"), ["Translation error: no table"]);
  });

  test("texts from the program and the settings are shown literally, never as markup", async () => {
    const folder = '/home/u/<img src=x onerror="window.__injected=1">&amp;"quoted"';
    shell.on("load_settings", () => ({ ...STORED, import_folder: folder }));
    shell.on("get_translation", ({ key }) => (key === "DLG_SETTING_SAVE_FOLDER_TITLE" ? "<b>Import</b> & <i>co</i>" : table[key]));
    const page = await openSettings();
    const state = await formState(page);
    assert.equal(state.folder, folder);
    assert.equal(state.folderTooltip, folder);
    assert.equal(await page.textContent("h2"), "<b>Import</b> & <i>co</i>");
    const injected = await page.evaluate(() => ({
      elements: document.querySelectorAll("b, i, img").length,
      flag: window.__injected,
    }));
    assert.deepEqual(injected, { elements: 0, flag: undefined });
  });

  test("the form is laid out with the colours and sizes of the design", async () => {
    const page = await openSettings();
    const styles = await page.evaluate(() => {
      const style = (selector, ...names) => {
        const computed = getComputedStyle(document.querySelector(selector));
        return Object.fromEntries(names.map((name) => [name, computed.getPropertyValue(name)]));
      };
      return {
        app: style("#app", "background-color", "padding-top", "overflow-x"),
        card: style("#app > div", "max-width", "border-radius", "padding-top", "background-color"),
        heading: style("h2", "font-size", "color"),
        folder: style("#folder-input", "border-top-width", "border-top-color", "text-overflow", "font-size"),
        browse: style("#browse-btn", "background-color", "min-width", "padding-left", "font-weight"),
        save: style("#save-btn", "background-color", "color", "cursor", "padding-left"),
        cancel: style("#cancel-btn", "background-color"),
        radio: style('input[name="subfolderType"]', "width", "height", "margin-right"),
      };
    });
    assert.deepEqual(styles, {
      app: { "background-color": "rgb(245, 245, 245)", "padding-top": "10px", "overflow-x": "hidden" },
      card: { "max-width": "750px", "border-radius": "8px", "padding-top": "15px", "background-color": "rgb(255, 255, 255)" },
      heading: { "font-size": "16px", color: "rgb(44, 62, 80)" },
      folder: { "border-top-width": "2px", "border-top-color": "rgb(221, 221, 221)", "text-overflow": "ellipsis", "font-size": "13.6px" },
      browse: { "background-color": "rgb(108, 117, 125)", "min-width": "100px", "padding-left": "18px", "font-weight": "500" },
      save: { "background-color": "rgb(0, 120, 212)", color: "rgb(255, 255, 255)", cursor: "pointer", "padding-left": "20px" },
      cancel: { "background-color": "rgb(108, 117, 125)" },
      radio: { width: "14px", height: "14px", "margin-right": "8px" },
    });
  });
});

describe("controls", () => {
  test("the rule sub-folder box relabels all five options and keeps the selection", async () => {
    const page = await openSettings();
    await page.check('input[value="yyyy_MM_yyyyMMdd"]');
    await page.check("#create-rule-subfolders");
    await until(async () => (await formState(page)).optionLabels[4] === RULE_OPTIONS[4], "relabelling");
    let state = await formState(page);
    assert.deepEqual(state.optionLabels, RULE_OPTIONS);
    assert.deepEqual(state.selected, ["yyyy_MM_yyyyMMdd"]);

    await page.uncheck("#create-rule-subfolders");
    await until(async () => (await formState(page)).optionLabels[4] === PLAIN_OPTIONS[4], "relabelling");
    state = await formState(page);
    assert.deepEqual(state.optionLabels, PLAIN_OPTIONS);
    assert.deepEqual(state.selected, ["yyyy_MM_yyyyMMdd"]);

    await page.check("#create-rule-subfolders");
    await until(async () => (await formState(page)).optionLabels[0] === RULE_OPTIONS[0], "relabelling");
    await clickOkAndWaitForSave(page);
    assert.deepEqual(savedSettings(), [
      { import_folder: STORED.import_folder, subfolder_type: "yyyy_MM_yyyyMMdd", create_rule_subfolders: true, download_with_metadata: true },
    ]);
  });

  test("settings loaded with rule sub-folders on show the prefixed options from the start", async () => {
    shell.on("load_settings", () => ({ ...STORED, create_rule_subfolders: true }));
    const page = await openSettings();
    assert.deepEqual((await formState(page)).optionLabels, RULE_OPTIONS);
  });

  const browseCases = [
    { name: "cancelled (null)", answer: () => null, folder: STORED.import_folder, console: [] },
    { name: "empty text", answer: () => "", folder: STORED.import_folder, console: [] },
    {
      name: "non-ASCII folder",
      answer: () => "/home/ユーザー/Bilder/Ünïcødé 写真 📷",
      folder: "/home/ユーザー/Bilder/Ünïcødé 写真 📷",
      console: [],
    },
    {
      name: "dialog fails",
      answer: () => {
        throw "portal unavailable";
      },
      folder: STORED.import_folder,
      console: ["Folder dialog error: portal unavailable"],
    },
  ];
  for (const browseCase of browseCases) {
    test(`browse: ${browseCase.name}`, async () => {
      shell.on("show_folder_dialog", browseCase.answer);
      const page = await openSettings();
      await page.click("#browse-btn");
      await until(() => shell.callsOf("show_folder_dialog").length === 1, "the folder dialog");
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      const state = await formState(page);
      assert.equal(state.folder, browseCase.folder);
      assert.equal(state.folderTooltip, browseCase.folder);
      assert.deepEqual(shell.consoleOf("main"), browseCase.console);
      await clickOkAndWaitForSave(page);
      assert.equal(savedSettings()[0].import_folder, browseCase.folder);
    });
  }
});

describe("OK", () => {
  test("a double click saves once, with exactly the four keys, then minimises once", async () => {
    const save = deferred();
    shell.on("save_settings", () => save.promise);
    const page = await openSettings();
    await page.dblclick("#save-btn");
    await until(() => shell.callsOf("save_settings").length === 1, "save_settings");
    await page.click("#save-btn", { force: true });
    const busy = await page.evaluate(() => {
      const button = document.getElementById("save-btn");
      return { disabled: button.disabled, opacity: button.style.opacity, cursor: button.style.cursor, background: getComputedStyle(button).backgroundColor };
    });
    assert.deepEqual(busy, { disabled: true, opacity: "0.7", cursor: "not-allowed", background: "rgb(0, 120, 212)" });
    save.resolve(null);
    await until(() => shell.callsOf("minimize_window").length === 1, "minimize_window");
    await page.waitForFunction(() => !document.getElementById("save-btn").disabled);
    assert.equal(shell.callsOf("save_settings").length, 1);
    assert.deepEqual(Object.keys(savedSettings()[0]).sort(), [
      "create_rule_subfolders",
      "download_with_metadata",
      "import_folder",
      "subfolder_type",
    ]);
    assert.deepEqual(shell.callsOf("plugin:dialog|message"), []);
  });

  const failureCases = [
    {
      name: "save_settings refuses the folder",
      script: (s) => s.on("save_settings", () => {
        throw "The folder name is too long.";
      }),
      text: "The folder name is too long.",
      minimised: 0,
    },
    {
      name: "minimize_window fails after the save",
      script: (s) => s.on("minimize_window", () => {
        throw "window not found";
      }),
      text: "window not found",
      minimised: 1,
    },
  ];
  for (const failure of failureCases) {
    test(`${failure.name}: the warning shows exactly the text and holds the button until it is closed`, async () => {
      const dialog = deferred();
      shell.on("plugin:dialog|message", () => dialog.promise);
      failure.script(shell);
      const page = await openSettings();
      await page.check('input[value="yyyyMMdd"]');
      await page.click("#save-btn");
      await until(() => shell.callsOf("plugin:dialog|message").length === 1, "the warning dialog");
      assert.deepEqual(shell.callsOf("plugin:dialog|message")[0].args, { message: failure.text, options: { kind: "warning" } });
      assert.equal(shell.callsOf("minimize_window").length, failure.minimised);
      assert.equal(await page.evaluate(() => document.getElementById("save-btn").disabled), true);
      assert.deepEqual((await formState(page)).selected, ["yyyyMMdd"]);

      dialog.resolve(null);
      await page.waitForFunction(() => !document.getElementById("save-btn").disabled);
      const idle = await page.evaluate(() => {
        const button = document.getElementById("save-btn");
        return { opacity: button.style.opacity, cursor: button.style.cursor };
      });
      assert.deepEqual(idle, { opacity: "1", cursor: "pointer" });
      await clickOkAndWaitForSave(page);
      assert.equal(savedSettings().length, 2);
    });
  }
});

describe("Cancel", () => {
  async function changeEverything(page) {
    shell.on("show_folder_dialog", () => "/tmp/elsewhere");
    await page.click("#browse-btn");
    await until(async () => (await formState(page)).folder === "/tmp/elsewhere", "the new folder");
    await page.check('input[value="None"]');
    await page.check("#create-rule-subfolders");
    await page.uncheck("#download-metadata");
    await until(async () => (await formState(page)).optionLabels[0] === RULE_OPTIONS[0], "relabelling");
  }

  test("discards the changes with the stored settings and hides the window", async () => {
    const page = await openSettings();
    await changeEverything(page);
    await page.click("#cancel-btn");
    await until(() => shell.callsOf("minimize_window").length === 1, "minimize_window");
    assert.deepEqual(
      shell.calls.slice(-2).map((call) => call.cmd),
      ["load_settings", "minimize_window"],
    );
    assert.deepEqual(await formState(page), {
      folder: STORED.import_folder,
      folderTooltip: STORED.import_folder,
      selected: ["yyyy_MM"],
      optionLabels: PLAIN_OPTIONS,
      rule: false,
      metadata: true,
    });
    await clickOkAndWaitForSave(page);
    assert.deepEqual(savedSettings(), [
      { import_folder: STORED.import_folder, subfolder_type: "yyyy_MM", create_rule_subfolders: false, download_with_metadata: true },
    ]);
  });

  test("when loading fails the changes stay visible and the window still hides", async () => {
    const page = await openSettings();
    await changeEverything(page);
    const changed = await formState(page);
    shell.on("load_settings", () => {
      throw "disk on fire";
    });
    await page.click("#cancel-btn");
    await until(() => shell.callsOf("minimize_window").length === 1, "minimize_window");
    assert.deepEqual(await formState(page), changed);
    assert.deepEqual(shell.consoleOf("main"), ["Load settings error: disk on fire"]);
  });

  test("a failing minimise is written to the console", async () => {
    shell.on("minimize_window", () => {
      throw "window not found";
    });
    const page = await openSettings();
    await page.click("#cancel-btn");
    await until(() => shell.consoleOf("main").length === 1, "the console record");
    assert.deepEqual(shell.consoleOf("main"), ["Failed to call minimize_window command: window not found"]);
    assert.deepEqual(shell.callsOf("plugin:dialog|message"), []);
  });

  test("is not held back by a save in progress", async () => {
    const save = deferred();
    shell.on("save_settings", () => save.promise);
    const page = await openSettings();
    await page.click("#save-btn");
    await until(() => shell.callsOf("save_settings").length === 1, "save_settings");
    await page.click("#cancel-btn");
    await until(() => shell.callsOf("minimize_window").length === 1, "Cancel's minimize_window");
    save.resolve(null);
    await until(() => shell.callsOf("minimize_window").length === 2, "OK's minimize_window");
  });
});

describe("without the bridge", () => {
  test("the form shows the page defaults and the keys, and the failures go to the console", async () => {
    await shell.stop();
    shell = await FakeShell.start({ bridge: false });
    const page = await shell.openMain();
    await until(() => shell.consoleOf("main").length === 16, "the console records");
    const records = shell.consoleOf("main");
    const missing = "page bridge unavailable (window.__TARVO__ is missing)";
    assert.match(records[0], /^Load settings error: Error: page bridge unavailable/);
    assert.equal(records.filter((text) => text.startsWith("Translation error: Error: " + missing)).length, 13);
    assert.match(records[14], /^listen about-data failed: Error: page bridge unavailable/);
    assert.match(records[15], /^listen about-dialog-ready failed: Error: page bridge unavailable/);
    const state = await formState(page);
    assert.deepEqual(
      { folder: state.folder, selected: state.selected, rule: state.rule, metadata: state.metadata },
      { folder: "", selected: ["None"], rule: false, metadata: false },
    );
    assert.equal(await page.textContent("#save-btn"), "DLG_COMMON_BUTTON_OK_WIN");
  });
});
