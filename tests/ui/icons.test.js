// The generated icon files agree with what the program and the pages expect of them.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { repoRoot } from "./harness.js";

const icons = path.join(repoRoot, "resources/icons");

// Width, height, bit depth and colour type from a PNG's header.
function pngHeader(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colour: bytes[25] };
}

const RGBA = { depth: 8, colour: 6 };

test("the seven tray statuses are 32 x 32 RGBA, as PNG and as raw pixels", async () => {
  for (const status of ["normal", "unlinked", "alert", "downloading-1", "downloading-2", "downloading-3", "downloading-4"]) {
    assert.deepEqual(pngHeader(await readFile(path.join(icons, "tray", status + ".png"))), { width: 32, height: 32, ...RGBA }, status);
    assert.equal((await readFile(path.join(icons, "tray", status + ".rgba"))).length, 32 * 32 * 4, status);
  }
});

test("the window icon is 48 x 48 RGBA and the about icon 64 x 64 RGBA", async () => {
  assert.deepEqual(pngHeader(await readFile(path.join(icons, "window-48.png"))), { width: 48, height: 48, ...RGBA });
  assert.equal((await readFile(path.join(icons, "window-48.rgba"))).length, 48 * 48 * 4);
  assert.deepEqual(pngHeader(await readFile(path.join(icons, "about-64.png"))), { width: 64, height: 64, ...RGBA });
});

test("the page module embeds the current about icon", async () => {
  const module = await readFile(path.join(repoRoot, "ui/assets/index-DhkH21m3.js"), "utf8");
  const embedded = module.match(/const APP_ICON_DATA_URL = "data:image\/png;base64,([A-Za-z0-9+/=]+)";/);
  assert.ok(embedded, "the icon constant");
  assert.deepEqual(Buffer.from(embedded[1], "base64"), await readFile(path.join(icons, "about-64.png")));
});

test("the notification logo is an icon file of 32-bit images from 32 to 128 pixels", async () => {
  const ico = await readFile(path.join(repoRoot, "resources/tray-icons/ico_app_Vo.ico"));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const entries = Array.from({ length: ico.readUInt16LE(4) }, (_, i) => {
    const at = 6 + 16 * i;
    const [size, offset] = [ico.readUInt32LE(at + 8), ico.readUInt32LE(at + 12)];
    assert.ok(offset + size <= ico.length);
    return { width: ico[at], height: ico[at + 1], bits: ico.readUInt16LE(at + 6) };
  });
  assert.deepEqual(entries, [32, 48, 64, 128].map((side) => ({ width: side, height: side, bits: 32 })));
});
