// bench/api_rows through the WebAssembly build in node: the file read into the module's
// memory, every row decoded in the layout named (rgb8 or rgba8) into one reused buffer of some
// 64 KiB of rows, nothing written. Prints the decoding's own milliseconds (the module's start
// and the file's reading left out) on standard error.
//   usage: node wasm_rows.js MODULE_JS rgb8|rgba8 [-classic] FILE
"use strict";
const fs = require("fs");
const path = require("path");

const args = process.argv.slice(2);
const classic = args.length === 4 && args[2] === "-classic";
if ((args.length !== 3 && !classic) || !["rgb8", "rgba8"].includes(args[1])) {
  console.error("usage: node wasm_rows.js MODULE_JS rgb8|rgba8 [-classic] FILE");
  process.exit(2);
}
const createGemimg = require(path.resolve(args[0]));
createGemimg().then((M) => {
  const bytes = fs.readFileSync(args[args.length - 1]);
  const at = M._malloc(bytes.length);
  M.HEAPU8.set(bytes, at);
  const started = process.hrtime.bigint();
  const picture = M._web_open(at, bytes.length, classic ? 1 : 0, 0, 0);  // no limit, stored grid
  const facts = JSON.parse(M.UTF8ToString(M._web_facts(picture)) || "null");
  if (!facts) {
    console.error(`wasm_rows: ${M.UTF8ToString(M._web_message(picture))}`);
    process.exit(1);
  }
  const rgba = args[1] === "rgba8";
  const row = facts.width * (rgba ? 4 : 3);
  const batch = row > 0 && row < 1 << 16 ? Math.floor((1 << 16) / row) : 1;
  const rows = M._malloc(row * batch + 1);
  for (let left = facts.height; left > 0;) {
    const asked = Math.min(left, batch);
    const done = M._web_rows(picture, rows, asked, rgba ? 1 : 0);
    if (done === 0) break;
    left -= done;
  }
  const message = M.UTF8ToString(M._web_message(picture));
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  M._web_close(picture);
  if (message) {
    console.error(`wasm_rows: ${message}`);
    process.exit(1);
  }
  console.error(ms.toFixed(1));
});
