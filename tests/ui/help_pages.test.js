// The help pages beside the program: one per shipped language, static and self-contained, and
// written with the program's own texts of that language.
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { repoRoot } from "./harness.js";

const i18nRoot = path.join(repoRoot, "resources/i18n");
const helpRoot = path.join(repoRoot, "resources/help");

const unescape = (text) =>
  text.replaceAll("&lt;", "<").replaceAll("&gt;", ">").replaceAll("&quot;", '"').replaceAll("&#x27;", "'").replaceAll("&amp;", "&");

test("every shipped language has its help page and no other page exists", async () => {
  assert.deepEqual((await readdir(helpRoot)).sort(), (await readdir(i18nRoot)).sort());
});

for (const locale of await readdir(i18nRoot)) {
  test(`help page ${locale}: static, self-contained and in the program's words`, async () => {
    const page = await readFile(path.join(helpRoot, locale, "index.html"), "utf8");
    const table = JSON.parse(await readFile(path.join(i18nRoot, locale, "index.json"), "utf8"));
    assert.match(page, /^<!doctype html>\n<html lang="[a-z]{2}(-[A-Z]{2})?">/);
    assert.doesNotMatch(page, /<script|\son[a-z]+=|javascript:/i, "no scripts");
    assert.doesNotMatch(page, /\s(src|href)="(?!data:image\/png;base64,|#)/, "nothing loaded from elsewhere");
    assert.doesNotMatch(page, /\{[A-Za-z_]+\}/, "no unfilled text");
    const text = unescape(page);
    // Folder layouts in the "_MAC" words, whose levels are separated by "/" as on Linux.
    const keys = Object.keys(table).filter(
      (key) => /^(MENU_(?!.*_MAC$)|TOOL_TIP_|DLG_SETTING_)/.test(key) && key !== "MENU_LINK" && !(key + "_MAC" in table),
    );
    for (const key of keys) assert.ok(text.includes(table[key]), `${key} "${table[key]}" appears`);
    assert.doesNotMatch(text, /\\/, "no Windows folder separators");
    for (const folder of ["20240305/", "2024/0305/", "2024/03/20240305/", "2024/20240305/"]) {
      assert.ok(text.includes(folder + "IMG_0001.JPG"), `the layout ${folder} is shown`);
    }
  });
}
