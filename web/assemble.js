// Puts the page together: web/index.html with web/style.css, web/app.js and the module (one
// JavaScript file holding the WebAssembly) written inside it, into one self-contained file.
//   usage: node assemble.js WEB_DIR MODULE_JS OUT_HTML
"use strict";
const fs = require("fs");
const path = require("path");
const [web, moduleFile, out] = process.argv.slice(2);
const read = (file) => fs.readFileSync(file, "utf8");
// A script's text may not hold "</script" (nor an HTML comment opening, in old parsers).
const inline = (text) => text.replace(/<\/script/gi, "<\\/script").replace(/<!--/g, "<\\!--");
let html = read(path.join(web, "index.html"));
const parts = {
  "/* STYLE */": read(path.join(web, "style.css")),
  "/* MODULE */": inline(read(moduleFile)),
  "/* APP */": inline(read(path.join(web, "app.js"))),
};
for (const [mark, text] of Object.entries(parts)) {
  if (!html.includes(mark)) throw new Error(`index.html has no ${mark}`);
  html = html.replace(mark, () => text);
}
fs.writeFileSync(out, html);
