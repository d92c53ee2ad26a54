// The page in a real browser (Debian's chromium through puppeteer-core), against the native
// programs: every example and real image, and one small file of each kind the era's programs
// wrote (tests/gem_kinds.py), drawn with the -png pixels (read by PIL) and the header's facts,
// its kind as gemconv -info names it; PNG downloads and the zip byte for byte gemconv -png's; GEM images made from
// pictures byte for byte gemenc's; a damaged file's rows and message; the encoder's message
// for too many colours; the page from file://; no request after load. Prints the time a
// 640 x 400 picture takes to be drawn and the page's size, and writes a screenshot.
//   usage: node page_test.js PAGE_DIR GEMCONV GEMENC WORK EXAMPLES [REAL_IMAGES]
"use strict";
const assert = require("assert");
const childProcess = require("child_process");
const fs = require("fs");
const http = require("http");
const path = require("path");
const puppeteer = require("puppeteer-core");

const [pageDir, gemconv, gemenc, work, examples, realImages] = process.argv.slice(2);
const PYTHON = "/usr/bin/python3"; // Debian's, with PIL
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
fs.mkdirSync(work, { recursive: true });
const downloads = path.join(work, "downloads");

function run(program, args, options = {}) {
  return childProcess.spawnSync(program, args, { maxBuffer: 1 << 28, ...options });
}
function native(program, args) {
  const done = run(program, args);
  return { bytes: done.stdout, status: done.status, message: done.stderr.toString().replace(/^[^:]*: /, "").trim() };
}
function python(code, ...args) {
  const done = run(PYTHON, ["-c", code, ...args]);
  if (done.status !== 0) throw new Error(`python: ${done.stderr}`);
  return done.stdout;
}
// A PNG's or PNM's pixels as RGB rows, by PIL.
function pilRgb(file) {
  return python("import sys; from PIL import Image\n" +
                "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())", file);
}
// gemconv -json's facts of a file, and the kind its -info line begins with.
function gemconvFacts(file) {
  const facts = JSON.parse(native(gemconv, ["-json", file]).bytes.toString());
  return { ...facts, kindText: facts.variant ? `${facts.kind} (${facts.variant})` : facts.kind };
}
// A picture's size as PIL reads it (all of it).
function pilSize(file) {
  return JSON.parse(python("import sys, json; from PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n" +
                           "print(json.dumps(list(im.size)))", file));
}
// A PNG's size as PIL reads it, after pngcheck has checked the file.
function pngSize(file) {
  const checked = run("pngcheck", ["-q", file]);
  if (checked.status !== 0) throw new Error(`pngcheck ${file}: ${checked.stdout}${checked.stderr}`);
  return pilSize(file);
}
// A GEM header's words, read here.
function header(file) {
  const b = fs.readFileSync(file);
  const word = (i) => b.readUInt16BE(2 * i);
  return { version: word(0), words: word(1), planes: word(2), pattern: word(3), pixelWidth: word(4),
           pixelHeight: word(5), width: word(6), height: word(7), ximg: b.toString("latin1", 16, 20) === "XIMG" };
}

// The renderer processes under the browser's process, and a figure of a process's status
// (VmRSS, VmHWM) in kB.
function rendererPids(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch (error) {
      // gone since the folder was read
    }
  }
  const under = (pid) => {
    for (let p = parents.get(pid); p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  return [...parents.keys()].filter((pid) => {
    try {
      return under(pid) && fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer");
    } catch (error) {
      return false;
    }
  });
}
function procKb(pid, field) {
  const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(`${field}:`));
  return Number(/(\d+)/.exec(line)[1]);
}

let checks = 0;
function check(what, test) {
  test();
  checks += 1;
  console.log(`ok ${checks} - ${what}`);
}

// A static server of the page's folder on 127.0.0.1, every request logged.
function serve(folder) {
  const server = http.createServer((request, response) => {
    const file = path.join(folder, decodeURIComponent(new URL(request.url, "http://x").pathname));
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": file.endsWith(".html") ? "text/html" : "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Downloads into the test's folder, for as long as the page's session lasts (the browser goes
// back to refusing them when the session that asked ends with its page).
async function allowDownloads(page) {
  const client = await page.createCDPSession();
  await client.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForSelector("body[data-ready='1']", { timeout: 30000 });
  await allowDownloads(page);
  requests.length = 0; // what was loaded with the page; from here on nothing may be asked for
  return { page, requests, errors };
}

async function upload(page, selector, files) {
  const before = await page.evaluate(() => document.querySelectorAll("article").length);
  await (await page.$(selector)).uploadFile(...files);
  return before;
}

// One more file given to the page, and drawn.
async function openOne(page, file) {
  const before = await upload(page, "#files", [file]);
  await waitDrawn(page, before + 1);
}

// The GEM image gemenc makes of the picture a few lines of Python (PIL) write to argv[1].
function gemOf(name, code) {
  const picture = path.join(work, `${name}.pnm`);
  python(code, picture);
  const gem = path.join(work, `${name}.img`);
  fs.writeFileSync(gem, native(gemenc, [picture]).bytes);
  return gem;
}

async function waitDrawn(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll("article[data-draw-ms]").length >= n &&
                                     document.getElementById("progress").hidden, { timeout: 60000 }, count);
}

// The canvas's pixels as RGB rows, and its size.
function canvasRgb(page, name) {
  return page.evaluate((wanted) => {
    const canvas = [...document.querySelectorAll("canvas")].find((c) => c.dataset.name === wanted);
    if (!canvas || canvas.width === 0) return null;
    const rgba = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = [];
    for (let i = 0; i < rgba.length; i += 4) rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
    // Per row: every pixel opaque; every pixel untouched (transparent black).
    const opaque = [];
    const clear = [];
    for (let y = 0; y < canvas.height; ++y) {
      const row = rgba.subarray(y * canvas.width * 4, (y + 1) * canvas.width * 4);
      opaque.push(row.every((v, i) => i % 4 !== 3 || v === 255));
      clear.push(row.every((v) => v === 0));
    }
    return { width: canvas.width, height: canvas.height, rgb, opaque, clear };
  }, name).then((c) => c && { ...c, rgb: Buffer.from(c.rgb) });
}

function card(page, name, what) {
  return page.evaluate((wanted, part) => {
    const article = [...document.querySelectorAll("article")].find((a) => a.querySelector("canvas").dataset.name === wanted);
    if (part === "facts") {
      return Object.fromEntries([...article.querySelectorAll("dd")].map((d) => [d.dataset.fact, d.textContent]));
    }
    if (part === "message") return article.querySelector(".message").textContent;
    if (part === "ms") return Number(article.dataset.drawMs);
    return null;
  }, name, what);
}

async function waitDownload(name) {
  const file = path.join(downloads, name);
  for (let i = 0; i < 200; ++i) {
    if (fs.existsSync(file) && !fs.existsSync(`${file}.crdownload`)) return fs.readFileSync(file);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`${name} was not downloaded`);
}

async function clickIn(page, name, selector) {
  await page.evaluate((wanted, chosen) => {
    const article = [...document.querySelectorAll("article")].find((a) => a.querySelector("canvas").dataset.name === wanted);
    article.querySelector(chosen).click();
  }, name, selector);
}

async function main() {
  const index = path.join(pageDir, "index.html");
  const pageBytes = fs.statSync(index).size;
  console.log(`# the page: ${pageBytes} bytes in all (${fs.readdirSync(pageDir).join(", ")})`);
  fs.rmSync(downloads, { recursive: true, force: true });
  fs.mkdirSync(downloads);

  const images = fs.readdirSync(examples).filter((n) => n.endsWith(".img")).map((n) => path.join(examples, n));
  if (realImages && fs.existsSync(realImages)) {
    images.push(...fs.readdirSync(realImages).filter((n) => n.endsWith(".img")).map((n) => path.join(realImages, n)));
  }

  const server = await serve(path.resolve(pageDir));
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
  try {
    const { page, requests, errors } = await openPage(browser, `http://127.0.0.1:${server.address().port}/index.html`);

    // Every example and real image: pixels, facts, PNG download. The page opens with "pixel
    // shape from the header" checked: each is drawn and saved as gemconv -png -square writes
    // it (the same as -png for square pixels; tiger.img's rows twice).
    await upload(page, "#files", images);
    await waitDrawn(page, images.length);
    for (const image of images) {
      const name = path.basename(image);
      const png = native(gemconv, ["-png", "-square", image]);
      const pngFile = path.join(work, `${name}.square.png`);
      fs.writeFileSync(pngFile, png.bytes);
      fs.writeFileSync(path.join(work, `${name}.png`), native(gemconv, ["-png", image]).bytes);
      const expected = pilRgb(pngFile);
      const size = pngSize(pngFile);
      const h = header(image);
      const canvas = await canvasRgb(page, name);
      check(`${name}: the canvas is the -png -square size and holds its pixels`, () => {
        assert.deepStrictEqual([canvas.width, canvas.height], size);
        if (name === "tiger.img") assert.deepStrictEqual(size, [384, 304]);
        else assert.deepStrictEqual(size, [h.width, h.height]);
        assert.ok(canvas.rgb.equals(expected));
      });
      const facts = await card(page, name, "facts");
      check(`${name}: the facts are the header's`, () => {
        assert.strictEqual(facts.size, `${h.width} × ${h.height} pixels`);
        assert.strictEqual(facts.planes, String(h.planes));
        assert.strictEqual(facts.pixel, `${h.pixelWidth} × ${h.pixelHeight} µm`);
        assert.strictEqual(facts.drawn, name === "tiger.img" ? "384 × 304 pixels, every row twice for the pixels' shape"
          : undefined);
        assert.strictEqual(facts.pattern, `${h.pattern} byte(s)`);
        assert.strictEqual(facts.version, String(h.version));
        assert.strictEqual(facts.header, `${h.words} words${h.ximg ? ", XIMG" : ""}`);
        assert.ok(facts.palette.startsWith(h.ximg ? "stored" : "none"), facts.palette);
        assert.strictEqual(facts.variant, gemconvFacts(image).kindText);
      });
      await clickIn(page, name, ".save");
      const saved = await waitDownload(name.replace(/\.img$/, ".png"));
      check(`${name}: the PNG saved is gemconv -png -square's, byte for byte`, () => assert.ok(saved.equals(png.bytes)));
    }

    // The keyboard: the list takes the arrow keys, Home and End.
    await page.focus("#list");
    const selectedAfter = async (key) => {
      await page.keyboard.press(key);
      return page.evaluate(() => document.querySelector("#list [aria-selected=true]").textContent);
    };
    const walk = [await selectedAfter("End"), await selectedAfter("ArrowUp"), await selectedAfter("Home"),
                  await selectedAfter("ArrowDown")];
    const names = images.map((i) => path.basename(i));
    check("the list moves by the arrow keys, Home and End", () => {
      assert.deepStrictEqual(walk, [names[names.length - 1], names[names.length - 2], names[0], names[1]]);
    });

    // The classic reading: a file it refuses says so; one it takes is drawn through it (with
    // the pixels' shape, as gemconv -square).
    await page.click("input[name=reading][value=classic]");
    await waitDrawn(page, images.length);
    for (const image of images) {
      const name = path.basename(image);
      const classic = native(gemconv, ["-square", image]);
      const message = await card(page, name, "message");
      const canvas = await canvasRgb(page, name);
      const facts = await card(page, name, "facts");
      check(`${name}: the classic reading as gemconv's default reads it, the file's facts kept`, () => {
        assert.ok(facts.palette.startsWith(header(image).ximg ? "stored" : "none"), facts.palette);
        if (classic.status !== 0) {
          // gemconv's message, in the page's words where it names the program.
          assert.strictEqual(message, classic.message.replace("This program only supports IMGs with 1 or 4 planes",
            "The classic reading takes 1 or 4 planes only: choose stored colours to see this picture"));
          assert.strictEqual(canvas, null);
        } else {
          // gemconv's PNM read by PIL, its samples scaled to 0 to 255.
          const pnm = path.join(work, `${name}.classic.pnm`);
          fs.writeFileSync(pnm, classic.bytes);
          assert.strictEqual(message, "");
          assert.deepStrictEqual([canvas.width, canvas.height], pilSize(pnm));
          assert.ok(canvas.rgb.equals(pilRgb(pnm)));
        }
      });
    }
    await page.click("input[name=reading][value=stored]");
    await waitDrawn(page, images.length);

    // The zip: every picture's PNG as drawn, as gemconv -png -square writes it, read back by
    // Python's zipfile.
    await page.click("#zip");
    const zip = await waitDownload("gem-pictures.zip");
    const zipFile = path.join(work, "pictures.zip");
    fs.writeFileSync(zipFile, zip);
    const listing = JSON.parse(python(
      "import sys, zipfile, json, hashlib\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n" +
      "print(json.dumps({i.filename: hashlib.sha256(z.read(i)).hexdigest() for i in z.infolist()}))", zipFile));
    check("the zip holds every picture's PNG", () => {
      const crypto = require("crypto");
      const expected = Object.fromEntries(images.map((i) => [path.basename(i).replace(/\.img$/, ".png"),
        crypto.createHash("sha256").update(native(gemconv, ["-png", "-square", i]).bytes).digest("hex")]));
      assert.deepStrictEqual(listing, expected);
    });

    // Pixels far from square, drawn and saved by the library's square rule with "pixel shape
    // from the header" (gemconv -png -square's pixels and bytes, rows or columns repeated),
    // in their stored grid without it (gemconv -png's); "Save stored grid as PNG" only where
    // the two differ; the zip as drawn. Pictures of 24 x 10 pixels in 16 colours whose rows and
    // columns all differ, with the pixel sizes below written into gemenc's header, and the
    // real tiger.img (169 x 372 microns) where it is there.
    {
      const base = gemOf("shape", "import sys; from PIL import Image\nim = Image.new('RGB', (24, 10))\n" +
        "pal = [(17 * i, 255 - 13 * i, (97 * i) % 256) for i in range(16)]\n" +
        "im.putdata([pal[(x + 3 * y + x * y) % 16] for y in range(10) for x in range(24)])\nim.save(sys.argv[1], 'PPM')");
      const shapes = [
        { name: "tall.img", microns: [169, 372], drawn: [24, 20], says: "every row twice" },
        { name: "wide.img", microns: [372, 169], drawn: [48, 10], says: "every column twice" },
        { name: "taller.img", microns: [100, 372], drawn: [24, 40], says: "every row 4 times" },
        // Nearer square than 1.5: left as stored.
        { name: "near.img", microns: [300, 372], drawn: [24, 10], says: "" },
      ].map((one) => {
        const file = path.join(work, one.name);
        const bytes = Buffer.from(fs.readFileSync(base));
        bytes.writeUInt16BE(one.microns[0], 8);
        bytes.writeUInt16BE(one.microns[1], 10);
        fs.writeFileSync(file, bytes);
        return { ...one, file, stored: [24, 10] };
      });
      const tiger = images.find((i) => path.basename(i) === "tiger.img");
      if (tiger) shapes.push({ name: "tiger.img", file: tiger, microns: [169, 372], drawn: [384, 304], says: "every row twice", stored: [384, 152] });
      const view = await openPage(browser, `http://127.0.0.1:${server.address().port}/index.html`);
      await upload(view.page, "#files", shapes.map((one) => one.file));
      await waitDrawn(view.page, shapes.length);
      const saveAs = async (one, selector, file) => {
        fs.rmSync(path.join(downloads, file), { force: true });
        await clickIn(view.page, one.name, selector);
        const bytes = await waitDownload(file);
        const kept = path.join(work, `saved-${selector.slice(1)}-${file}`);
        fs.writeFileSync(kept, bytes);
        return { bytes, size: pngSize(kept) };
      };
      const buttons = (name) => view.page.evaluate((wanted) => {
        const article = [...document.querySelectorAll("article")].find((a) => a.querySelector("canvas").dataset.name === wanted);
        const canvas = article.querySelector("canvas").getBoundingClientRect();
        return { grid: article.querySelector(".save-grid").hidden ? null : article.querySelector(".save-grid").getAttribute("aria-label"),
                 save: article.querySelector(".save").getAttribute("aria-label"), box: [canvas.width, canvas.height] };
      }, name);
      const zipped = async () => {
        fs.rmSync(path.join(downloads, "gem-pictures.zip"), { force: true });
        await view.page.click("#zip");
        const file = path.join(work, "shapes.zip");
        fs.writeFileSync(file, await waitDownload("gem-pictures.zip"));
        return JSON.parse(python("import sys, zipfile, json, hashlib\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n" +
          "print(json.dumps({i.filename: hashlib.sha256(z.read(i)).hexdigest() for i in z.infolist()}))", file));
      };
      const crypto = require("crypto");
      const digests = (args) => Object.fromEntries(shapes.map((one) => [one.name.replace(/\.img$/, ".png"),
        crypto.createHash("sha256").update(native(gemconv, [...args, one.file]).bytes).digest("hex")]));

      // Checked (the page's default): the square rule.
      for (const one of shapes) {
        const square = native(gemconv, ["-png", "-square", one.file]);
        const plain = native(gemconv, ["-png", one.file]);
        const squareFile = path.join(work, `shape-${one.name}.square.png`);
        fs.writeFileSync(squareFile, square.bytes);
        const canvas = await canvasRgb(view.page, one.name);
        const facts = await card(view.page, one.name, "facts");
        const shown = await buttons(one.name);
        const saved = await saveAs(one, ".save", one.name.replace(/\.img$/, ".png"));
        const grid = one.says ? await saveAs(one, ".save-grid", one.name.replace(/\.img$/, ".png")) : null;
        check(`${one.name} (${one.microns.join(" x ")} microns), pixel shape on: drawn and saved as gemconv -png -square`, () => {
          assert.deepStrictEqual([canvas.width, canvas.height], one.drawn);
          assert.deepStrictEqual(pilSize(squareFile), one.drawn);
          assert.ok(canvas.rgb.equals(pilRgb(squareFile)));
          // No stretching by the page: the canvas's pixels are the picture's.
          assert.deepStrictEqual(shown.box, one.drawn);
          assert.strictEqual(facts.size, `${one.stored[0]} × ${one.stored[1]} pixels`);
          assert.strictEqual(facts.drawn, one.says ? `${one.drawn[0]} × ${one.drawn[1]} pixels, ${one.says} for the pixels' shape`
            : undefined);
          assert.ok(saved.bytes.equals(square.bytes));
          assert.deepStrictEqual(saved.size, one.drawn);
          assert.strictEqual(shown.save, `Save ${one.name} as PNG, as drawn`);
          if (one.says) {
            assert.strictEqual(shown.grid, `Save ${one.name} as PNG, its stored grid of pixels`);
            assert.ok(!plain.bytes.equals(square.bytes));
            assert.ok(grid.bytes.equals(plain.bytes));
            assert.deepStrictEqual(grid.size, one.stored);
          } else {
            assert.strictEqual(shown.grid, null);
            assert.ok(plain.bytes.equals(square.bytes));
          }
        });
      }
      const squareZip = await zipped();
      check("pixel shape on: the zip holds each picture as gemconv -png -square writes it", () => {
        assert.deepStrictEqual(squareZip, digests(["-png", "-square"]));
      });
      await view.page.select("#zoom", "3");
      const zoomed = await buttons(shapes[0].name);
      await view.page.select("#zoom", "1");
      check("the zoom scales the drawn pixels", () => {
        assert.deepStrictEqual(zoomed.box, [3 * shapes[0].drawn[0], 3 * shapes[0].drawn[1]]);
      });

      // Unchecked: every picture read again in its stored grid, saved as gemconv -png.
      await view.page.click("#aspect");
      await waitDrawn(view.page, shapes.length);
      for (const one of shapes) {
        const plainFile = path.join(work, `shape-${one.name}.png`);
        const plain = native(gemconv, ["-png", one.file]);
        fs.writeFileSync(plainFile, plain.bytes);
        const canvas = await canvasRgb(view.page, one.name);
        const facts = await card(view.page, one.name, "facts");
        const shown = await buttons(one.name);
        const saved = await saveAs(one, ".save", one.name.replace(/\.img$/, ".png"));
        check(`${one.name}, pixel shape off: the stored grid drawn and saved as gemconv -png`, () => {
          assert.deepStrictEqual([canvas.width, canvas.height], one.stored);
          assert.ok(canvas.rgb.equals(pilRgb(plainFile)));
          assert.deepStrictEqual(shown.box, one.stored);
          assert.strictEqual(facts.drawn, undefined);
          assert.strictEqual(shown.grid, null);
          assert.ok(saved.bytes.equals(plain.bytes));
          assert.deepStrictEqual(saved.size, one.stored);
        });
      }
      const plainZip = await zipped();
      check("pixel shape off: the zip holds each picture as gemconv -png writes it", () => {
        assert.deepStrictEqual(plainZip, digests(["-png"]));
      });
      // Checked again: drawn by the square rule again.
      await view.page.click("#aspect");
      await waitDrawn(view.page, shapes.length);
      const again = await canvasRgb(view.page, shapes[0].name);
      check("checking the pixel shape again redraws by the square rule", () => {
        assert.deepStrictEqual([again.width, again.height], shapes[0].drawn);
        assert.ok(again.rgb.equals(pilRgb(path.join(work, `shape-${shapes[0].name}.square.png`))));
      });
      // A damaged picture of tall pixels: the rows before the damage, each twice, the rest of
      // its drawn size transparent, as gemconv -png -square's PNG of it holds them.
      {
        const whole = fs.readFileSync(shapes[0].file);
        const cutFile = path.join(work, "tall-cut.img");
        fs.writeFileSync(cutFile, whole.subarray(0, whole.length - Math.floor((whole.length - 2 * whole.readUInt16BE(2)) / 2)));
        const cutPng = path.join(work, "tall-cut.square.png");
        const cut = native(gemconv, ["-png", "-square", cutFile]);
        fs.writeFileSync(cutPng, cut.bytes);
        const [opaqueRows, rgb] = JSON.parse(python(
          "import sys, json; from PIL import Image, ImageFile\nImageFile.LOAD_TRUNCATED_IMAGES = True\n" +
          "im = Image.open(sys.argv[1]).convert('RGBA')\nw, h = im.size\na = im.tobytes()[3::4]\n" +
          "n = next((y for y in range(h) if any(v != 255 for v in a[y * w:(y + 1) * w])), h)\n" +
          "print(json.dumps([n, im.convert('RGB').tobytes().hex()]))", cutPng));
        await openOne(view.page, cutFile);
        const canvas = await canvasRgb(view.page, "tall-cut.img");
        const message = await card(view.page, "tall-cut.img", "message");
        check("a damaged picture of tall pixels: its rows before the damage twice, as gemconv -png -square's", () => {
          assert.notStrictEqual(cut.status, 0);
          assert.strictEqual(message, cut.message);
          assert.deepStrictEqual([canvas.width, canvas.height], shapes[0].drawn);
          assert.ok(opaqueRows > 0 && opaqueRows < shapes[0].drawn[1] && opaqueRows % 2 === 0, String(opaqueRows));
          assert.deepStrictEqual(canvas.opaque, canvas.opaque.map((_, y) => y < opaqueRows));
          assert.ok(canvas.clear.slice(opaqueRows).every(Boolean));
          const rowBytes = shapes[0].drawn[0] * 3;
          assert.ok(canvas.rgb.subarray(0, opaqueRows * rowBytes).equals(Buffer.from(rgb, "hex").subarray(0, opaqueRows * rowBytes)));
        });
      }
      assert.deepStrictEqual(view.errors, []);
      await view.page.close();
      // The first page in front again (a page behind another is slowed), and downloads
      // allowed again: they ended with the closed page's session.
      await page.bringToFront();
      await allowDownloads(page);
    }

    // One small file of each kind: the -png pixels; the kind as -info's line begins, the
    // palette's kind, the lines' rounding (as -json's variant gives it) and the records clipped
    // (as -info's line ends).
    {
      const kindsDir = path.join(work, "kinds");
      const paletteKinds = JSON.parse(python(
        "import json, sys\nsys.path.insert(0, sys.argv[1])\nimport gem_kinds\ngem_kinds.write_all(sys.argv[2])\n" +
        "print(json.dumps({n: k.palette_kind for n, k in gem_kinds.KINDS.items()}))",
        path.join(__dirname, "..", "..", "tests"), kindsDir));
      const paletteSays = { none: /^none/, ximg_1000: /^stored, \d+ colours $/,
                            ximg_1020: /^stored, \d+ colours, levels to 1020 $/, st: /^ST colour words, \d+ colours $/,
                            ste: /^STe colour words, \d+ colours $/, grey: /^none: \d+ grey levels $/ };
      const files = Object.keys(paletteKinds).map((n) => path.join(kindsDir, `${n}.img`));
      const before = await upload(page, "#files", files);
      await waitDrawn(page, before + files.length);
      for (const file of files) {
        const name = path.basename(file);
        const pngFile = path.join(work, `kind-${name}.png`);
        fs.writeFileSync(pngFile, native(gemconv, ["-png", file]).bytes);
        const canvas = await canvasRgb(page, name);
        const facts = await card(page, name, "facts");
        const said = gemconvFacts(file);
        const infoLine = native(gemconv, ["-info", file]).bytes.toString().trim();
        check(`${name}: drawn with the -png pixels; its kind, palette, rounding and clipped records as gemconv says`, () => {
          assert.ok(canvas && canvas.rgb.equals(pilRgb(pngFile)));
          assert.strictEqual(facts.variant, said.kindText);
          assert.match(facts.palette, paletteSays[paletteKinds[name.slice(0, -4)]]);
          const rounding = /lines rounded to (\d+)/.exec(said.variant || "");
          assert.strictEqual(facts.lines, rounding ? `rounded to ${rounding[1]} pixels` : undefined);
          if (said.clipped > 0) assert.ok(infoLine.endsWith(`; ${facts.records}`), `${infoLine} / ${facts.records}`);
          else assert.strictEqual(facts.records, undefined);
        });
      }
      // The classic reading's refusals of these kinds: gemconv's messages, in the page's words
      // where gemconv speaks of itself.
      await page.click("input[name=reading][value=classic]");
      await waitDrawn(page, before + files.length);
      const refusals = [];
      for (const file of files) refusals.push([await card(page, path.basename(file), "message"), native(gemconv, [file])]);
      await page.click("input[name=reading][value=stored]");
      await waitDrawn(page, before + files.length);
      check("the classic reading's refusals of each kind: gemconv's messages, in the page's words", () => {
        const words = "The classic reading takes 1 or 4 planes only: choose stored colours to see this picture";
        assert.ok(refusals.some(([said]) => said === words));
        for (const [said, classic] of refusals) {
          assert.ok(!/program/i.test(said), said);
          if (classic.status !== 0) {
            assert.strictEqual(said, classic.message.replace("This program only supports IMGs with 1 or 4 planes", words));
          }
        }
      });
    }

    // A damaged file: the rows before the damage, and the library's message.
    const whole = images.find((i) => path.basename(i) === "colour.img") || images[0];
    const damaged = path.join(work, "damaged.img");
    const wholeBytes = fs.readFileSync(whole);
    fs.writeFileSync(damaged, wholeBytes.subarray(0, Math.floor(wholeBytes.length / 2)));
    await openOne(page, damaged);
    {
      const cut = native(gemconv, ["-png", damaged]);
      const cutFile = path.join(work, "damaged.png");
      fs.writeFileSync(cutFile, cut.bytes);
      const cutRgb = python("import sys; from PIL import Image, ImageFile\nImageFile.LOAD_TRUNCATED_IMAGES = True\n" +
                            "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())", cutFile);
      const canvas = await canvasRgb(page, "damaged.img");
      const full = pilRgb(path.join(work, `${path.basename(whole)}.png`));
      const message = await card(page, "damaged.img", "message");
      check("a damaged file shows its rows up to the damage and the library's message", () => {
        assert.notStrictEqual(cut.status, 0);
        assert.ok(cut.message.length > 0);
        assert.strictEqual(message, cut.message);
        const h = header(whole);
        assert.deepStrictEqual([canvas.width, canvas.height], [h.width, h.height]);
        // The rows drawn are opaque, the whole picture's rows and gemconv -png's rows of the
        // damaged file; every row after them is left undrawn (transparent).
        const rowBytes = h.width * 3;
        let drawn = 0;
        while (drawn < h.height && canvas.opaque[drawn]) drawn += 1;
        assert.ok(drawn > 0 && drawn < h.height, `rows drawn: ${drawn}`);
        assert.ok(canvas.clear.slice(drawn).every(Boolean), "a row after the damage is drawn");
        assert.ok(canvas.rgb.subarray(0, drawn * rowBytes).equals(full.subarray(0, drawn * rowBytes)));
        assert.ok(canvas.rgb.subarray(0, drawn * rowBytes).equals(cutRgb.subarray(0, drawn * rowBytes)));
      });
    }

    // The damaged file is marked as damaged, beside its message; the whole one is not.
    {
      const marks = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll("article")].map((a) =>
        [a.querySelector("h3").textContent, [!a.querySelector(".mark").hidden, a.classList.contains("damaged"),
                                              a.querySelector(".mark").textContent]])));
      check("a damaged file is marked as damaged, a whole one is not", () => {
        assert.deepStrictEqual(marks["damaged.img"], [true, true, "⚠ Damaged: only the rows before the damage are shown"]);
        assert.deepStrictEqual(marks[path.basename(whole)].slice(0, 2), [false, false]);
      });
    }

    // A picture larger than chromium draws in one canvas (268 M pixels): said so, and saved
    // as PNG all the same.
    {
      const huge = gemOf("huge", "import sys\nw = h = 20000\nrow = bytes([0xF0, 0x0F]) * (w // 16)\n" +
                                 "open(sys.argv[1], 'wb').write(b'P4\\n%d %d\\n' % (w, h) + row * h)");
      await openOne(page, huge);
      const message = await card(page, "huge.img", "message");
      await clickIn(page, "huge.img", ".save");
      const saved = await waitDownload("huge.png");
      check("a picture too large for a canvas says so, and saves as gemconv -png's PNG", () => {
        assert.strictEqual(message, "20000 × 20000 pixels: more than this browser draws in one canvas (saving it as PNG works)");
        assert.ok(saved.equals(native(gemconv, ["-png", huge]).bytes));
      });
    }

    // The other way: PNGs (gemconv -png's of the example, with gemenc's choice and with
    // -planes 8; one with transparency; one of sixteen-bit grey) byte for byte gemenc's of the
    // same PNG; a GIF of the same pixels, and a CMYK JPEG turned by its Exif orientation, which
    // the library reads, byte for byte gemenc's of the same file; a BMP of the same pixels
    // (PIL's), which the browser decodes, as gemenc's of the pixels' PPM.
    const sourcePng = path.join(work, "source.png");
    fs.copyFileSync(path.join(work, `${path.basename(whole)}.png`), sourcePng);
    const bmp = path.join(work, "picture.bmp");
    const gif = path.join(work, "sixteen.gif");
    const ppm = path.join(work, "picture.ppm");
    const jpeg = path.join(work, "turned.jpg");
    python("import sys; from PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n" +
           "im.save(sys.argv[2]); im.save(sys.argv[3]); im.save(sys.argv[4])\n" +
           "exif = Image.Exif(); exif[0x0112] = 6\n" +
           "im.convert('CMYK').save(sys.argv[5], quality=80, dpi=(150, 150), exif=exif.tobytes())",
           sourcePng, bmp, gif, ppm, jpeg);
    // Sixteen-bit grey, which gemenc's PNG reader takes to the nearest eight-bit level.
    const deep = path.join(work, "deep.png");
    python("import sys; from PIL import Image\nim = Image.new('I;16', (40, 3))\n" +
           "im.putdata([(x * 1657 + y * 97) % 65536 for y in range(3) for x in range(40)])\nim.save(sys.argv[1])", deep);
    // Transparency at every sixteenth level over colours, laid on white as gemenc lays it.
    const alpha = path.join(work, "alpha.png");
    python("import sys; from PIL import Image\nim = Image.new('RGBA', (16, 16))\n" +
           "im.putdata([(x * 16, 255 - x * 13, 200 - 9 * y, 17 * y) for y in range(16) for x in range(16)])\n" +
           "im.save(sys.argv[1])", alpha);
    const cases = [
      { file: alpha, planes: "0", made: "alpha.img", args: [alpha] },
      { file: deep, planes: "0", made: "deep.img", args: [deep] },
      { file: gif, planes: "4", made: "sixteen.img", args: ["-planes", "4", gif] },
      { file: jpeg, planes: "24", made: "turned.img", args: ["-truecolour", jpeg] },
      { file: sourcePng, planes: "0", made: "source.img", args: [sourcePng] },
      // Each GEM image made takes a name no picture on the page has.
      { file: sourcePng, planes: "8", made: "source (2).img", args: ["-planes", "8", sourcePng] },
      { file: bmp, planes: "0", made: "picture.img", args: [ppm] },
      { file: bmp, planes: "24", made: "picture (2).img", args: ["-truecolour", ppm] },
    ];
    for (const one of cases) {
      fs.rmSync(path.join(downloads, one.made), { force: true });
      await page.select("#planes", one.planes);
      const count = await page.evaluate(() => document.querySelectorAll("#made li").length);
      await upload(page, "#raster", [one.file]);
      await page.waitForFunction((n) => document.querySelectorAll("#made li").length > n, { timeout: 30000 }, count);
      await page.evaluate(() => [...document.querySelectorAll("#made li")].pop().querySelector("button").click());
      const made = await waitDownload(one.made);
      const expected = native(gemenc, one.args);
      check(`${path.basename(one.file)}, planes ${one.planes}: the GEM image is gemenc ${one.args.slice(0, -1).join(" ")}'s`, () => {
        assert.strictEqual(expected.status, 0);
        assert.ok(made.equals(expected.bytes));
      });
    }

    // 300 colours: the encoder's message with the count, as gemenc gives it.
    const many = path.join(work, "many.png");
    python("import sys; from PIL import Image\nim = Image.new('RGB', (30, 10))\n" +
           "im.putdata([(i, 255 - i % 256, i // 2) for i in range(300)])\nim.save(sys.argv[1])", many);
    {
      await page.select("#planes", "0");
      const count = await page.evaluate(() => document.querySelectorAll("#made li").length);
      await upload(page, "#raster", [many]);
      await page.waitForFunction((n) => document.querySelectorAll("#made li").length > n, { timeout: 30000 }, count);
      const line = await page.evaluate(() => [...document.querySelectorAll("#made li")].pop().textContent);
      const expected = native(gemenc, [many]);
      check("a 300-colour picture gives the encoder's message with the count", () => {
        assert.notStrictEqual(expected.status, 0);
        assert.ok(expected.message.includes("300"), expected.message);
        // gemenc's message in the page's words, which name its own choice of planes.
        const pages = expected.message.replace(
          "reduce them with -colors 256 (and -dither for smooth gradients), or write true colour with -truecolour",
          "choose Colours: 256 (or fewer), or Planes: 24 (true colour)");
        assert.notStrictEqual(pages, expected.message);
        assert.strictEqual(line, `many.png: ${pages}`);
      });
    }

    // The same picture reduced, as gemenc -colors N (and -dither) reduces it, byte for byte.
    for (const one of [{ colours: "256", dither: false, made: "many.img", args: ["-colors", "256", many] },
                       { colours: "16", dither: true, made: "many (2).img", args: ["-colors", "16", "-dither", many] },
                       { colours: "2", dither: false, made: "many (3).img", args: ["-colors", "2", many] }]) {
      fs.rmSync(path.join(downloads, one.made), { force: true });
      await page.select("#planes", "0");
      await page.select("#colours", one.colours);
      await page.evaluate((on) => { document.getElementById("dither").checked = on; }, one.dither);
      const count = await page.evaluate(() => document.querySelectorAll("#made li").length);
      await upload(page, "#raster", [many]);
      await page.waitForFunction((n) => document.querySelectorAll("#made li").length > n, { timeout: 30000 }, count);
      await page.evaluate(() => [...document.querySelectorAll("#made li")].pop().querySelector("button").click());
      const made = await waitDownload(one.made);
      const expected = native(gemenc, one.args);
      check(`many.png, Colours ${one.colours}${one.dither ? ", dither" : ""}: the GEM image is gemenc ${one.args.slice(0, -1).join(" ")}'s`, () => {
        assert.strictEqual(expected.status, 0);
        assert.ok(made.equals(expected.bytes));
      });
    }
    await page.select("#colours", "0");
    await page.evaluate(() => { document.getElementById("dither").checked = false; });

    // Two pictures of one name made into GEM images: photo.img, then photo (2).img, each
    // downloaded under its own name (the PNG's bytes gemenc's).
    {
      const photoPng = path.join(work, "photo.png");
      const photoJpg = path.join(work, "photo.jpg");
      python("import sys; from PIL import Image\nim = Image.new('RGB', (24, 8), 'white')\n" +
             "im.paste((0, 0, 0), (0, 0, 12, 8))\nim.save(sys.argv[1]); im.save(sys.argv[2], quality=95)",
             photoPng, photoJpg);
      await page.select("#planes", "0");
      const made = [];
      for (const file of [photoPng, photoJpg]) {
        const count = await page.evaluate(() => document.querySelectorAll("#made li").length);
        await upload(page, "#raster", [file]);
        await page.waitForFunction((n) => document.querySelectorAll("#made li").length > n, { timeout: 30000 }, count);
        made.push(await page.evaluate(() => [...document.querySelectorAll("#made li")].pop().dataset.name));
        await page.evaluate(() => [...document.querySelectorAll("#made li")].pop().querySelector("button").click());
      }
      const first = await waitDownload("photo.img");
      const second = await waitDownload("photo (2).img");
      check("photo.png and photo.jpg make photo.img and photo (2).img, downloaded under those names", () => {
        assert.deepStrictEqual(made, ["photo.img", "photo (2).img"]);
        assert.ok(first.equals(native(gemenc, [photoPng]).bytes));
        assert.ok(second.length > 16 && second.readUInt16BE(12) === 24 && second.readUInt16BE(14) === 8);
      });
    }

    // "Remove every picture": no picture, canvas or GEM image made is left on the page.
    await page.click("#clear");
    const left = await page.evaluate(() => [document.querySelectorAll("article, canvas, #list li, #made li[data-name]").length,
                                            document.getElementById("zip").disabled]);
    check("removing every picture leaves none, and no zip to save", () => assert.deepStrictEqual(left, [0, true]));

    // Hostile names dropped: each zip entry and each single download under a plain name in
    // the zip's top folder. A file that cannot be read: its error stays on the status line
    // when the work is done, until new work is given.
    {
      const mono = fs.readFileSync(images.find((i) => path.basename(i) === "mono.img") || images[0]);
      const hostile = ["..\\..\\evil.img", "../../up/evil.img", "/etc/abs.img", "c:\\top\\win.img", "con\u0001trol\u007f.img",
                       "....img", "unreadable.img"];
      const dropFiles = (names) => page.evaluate((bytes, all) => {
        const transfer = new DataTransfer();
        for (const name of all) transfer.items.add(new File([new Uint8Array(bytes)], name));
        document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, [...mono], names);
      // The browser's read of one file fails, as it does for a file removed or changed since.
      await page.evaluate(() => {
        const read = File.prototype.arrayBuffer;
        File.prototype.arrayBuffer = function arrayBuffer() {
          return this.name === "unreadable.img" ? Promise.reject(new DOMException("the file changed", "NotReadableError"))
            : read.call(this);
        };
      });
      await dropFiles(hostile);
      await waitDrawn(page, hostile.length - 1);
      const status = await page.$eval("#status", (s) => s.textContent);
      check("a file that cannot be read: its error stays on the status line after the work", () => {
        assert.strictEqual(status, "6 picture(s). unreadable.img could not be read (the file changed).");
      });
      fs.rmSync(path.join(downloads, "evil.png"), { force: true });
      await clickIn(page, "..\\..\\evil.img", ".save");
      const single = await waitDownload("evil.png");
      fs.rmSync(path.join(downloads, "gem-pictures.zip"), { force: true });
      const hostileZip = path.join(work, "hostile.zip");
      await page.click("#zip");
      fs.writeFileSync(hostileZip, await waitDownload("gem-pictures.zip"));
      const entries = JSON.parse(python("import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n" +
                                        "print(json.dumps([i.filename for i in z.infolist()]))", hostileZip));
      check("hostile names give plain zip entries and a plain download name", () => {
        assert.deepStrictEqual(entries, ["evil.png", "evil (2).png", "abs.png", "win.png", "con_trol_.png", "picture.png"]);
        assert.ok(single.equals(native(gemconv, ["-png", images.find((i) => path.basename(i) === "mono.img") || images[0]]).bytes));
      });
      await page.click("#clear");
      await openOne(page, images[0]);
      const after = await page.$eval("#status", (s) => s.textContent);
      check("new work given clears the error from the status line", () => assert.strictEqual(after, "1 picture(s)."));
      await page.click("#clear");
    }

    // A 640 x 400 picture: the time from the files being given to the picture drawn.
    const typical = gemOf("typical", "import sys, random; from PIL import Image\nr = random.Random(1)\n" +
      "im = Image.new('RGB', (640, 400), 'white')\npx = im.load()\nfor y in range(400):\n  for x in range(640):\n" +
      "    if (x // 8 + y // 8) % 3 == 0 or r.random() < 0.1: px[x, y] = (0, 0, 0)\nim.save(sys.argv[1], 'PPM')");
    await openOne(page, typical);
    const ms = await card(page, "typical.img", "ms");
    check("a 640 x 400 picture is drawn, its time measured", () => assert.ok(Number.isFinite(ms) && ms > 0, String(ms)));
    console.log(`# 640 x 400, one plane: drawn ${ms.toFixed(1)} ms after the file was given`);

    check("no request after the page loaded, and no script error", () => {
      assert.deepStrictEqual(requests.filter((u) => !u.startsWith("data:") && !u.startsWith("blob:")), []);
      assert.deepStrictEqual(errors, []);
    });

    // Memory, in a page of its own (a renderer process of its own): headers of 16 bytes
    // claiming 32767 x 32767 (more than the page draws: refused with the message) and
    // 16384 x 16384 (drawn: the canvas grows with the rows, and there are none; and one row
    // of data, which stays the only row drawn), four of each as the issue dropped them; the
    // renderer's peak memory and the script's heap stay below 64 MB more than before. Then
    // pictures of 64 MB of canvas each, removed one by one and all at once: their memory is
    // given back.
    {
      const before = rendererPids(browser.process().pid);
      const context = await browser.createBrowserContext();
      const mem = await openPage(context, `http://127.0.0.1:${server.address().port}/index.html`);
      const renderers = rendererPids(browser.process().pid).filter((pid) => !before.includes(pid));
      const headerOf = (width, height) => {
        const b = Buffer.alloc(16);
        [1, 8, 1, 2, 372, 372, width, height].forEach((w, i) => b.writeUInt16BE(w, 2 * i));
        return b;
      };
      const files = [];
      for (let n = 0; n < 4; ++n) {
        for (const [width, rows] of [[32767, 0], [16384, 0], [16384, 1]]) {
          const file = path.join(work, `claims-${width}-${rows}-${n}.img`);
          // A row of 16384 black pixels: 16 solid runs of 127 bytes and one of 16.
          const row = rows ? Buffer.from([...Array(16).fill(0xff), 0x90]) : Buffer.alloc(0);
          fs.writeFileSync(file, Buffer.concat([headerOf(width, width), row]));
          files.push(file);
        }
      }
      const rss = () => renderers.reduce((sum, pid) => sum + procKb(pid, "VmRSS"), 0);
      const resting = rss();
      for (const pid of renderers) fs.writeFileSync(`/proc/${pid}/clear_refs`, "5"); // the peak, from here
      await upload(mem.page, "#files", files);
      await waitDrawn(mem.page, files.length);
      const peak = renderers.reduce((sum, pid) => sum + procKb(pid, "VmHWM"), 0);
      const heap = await mem.page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : 0));
      console.log(`# ${files.length} hostile headers: renderer peak ${((peak - resting) / 1024).toFixed(1)} MB over ` +
                  `${(resting / 1024).toFixed(1)} MB at rest (${renderers.length} process(es)); script heap ${(heap / 2 ** 20).toFixed(1)} MB`);
      const shown = await mem.page.evaluate(() => [...document.querySelectorAll("article")].map((a) => ({
        name: a.querySelector("h3").textContent, message: a.querySelector(".message").textContent,
        marked: !a.querySelector(".mark").hidden && a.classList.contains("damaged"),
        missing: a.querySelector(".missing").hidden ? 0 : a.querySelector(".missing").getBoundingClientRect().height,
        canvas: [a.querySelector("canvas").width, a.querySelector("canvas").height] })));
      check("16-byte headers of 32767 x 32767 and 16384 x 16384: refused or drawn in their rows, memory below 64 MB", () => {
        assert.strictEqual(renderers.length > 0, true);
        assert.ok(peak - resting < 64 * 1024, `${peak - resting} kB`);
        assert.ok(heap < 64 * 2 ** 20, String(heap));
        for (const [i, one] of shown.entries()) {
          const [, width, rows] = /claims-(\d+)-(\d+)/.exec(one.name).map(Number);
          if (width === 32767) {
            assert.deepStrictEqual([one.message, one.marked, one.canvas],
              ["32767 × 32767 pixels: more than this browser draws in one canvas (saving it as PNG works)", false, [0, 0]]);
          } else {
            assert.strictEqual(one.message, native(gemconv, ["-png", files[i]]).message);
            assert.ok(one.message.length > 0 && one.marked, JSON.stringify(one));
            assert.deepStrictEqual(one.canvas, [rows ? width : 0, rows]);
            assert.ok(one.missing > 0, JSON.stringify(one));
          }
        }
      });
      await mem.page.click("#clear");

      const big = gemOf("big", "import sys\nw = h = 4096\nrow = bytes([0xFF, 0x00]) * (w // 16)\n" +
                               "open(sys.argv[1], 'wb').write(b'P4\\n%d %d\\n' % (w, h) + row * h)");
      const copies = [0, 1, 2].map((n) => {
        const file = path.join(work, `big-${n}.img`);
        fs.copyFileSync(big, file);
        return file;
      });
      // Memory measured after the script's collector has run: what is left is held.
      const cdp = await mem.page.createCDPSession();
      const settled = async () => {
        await cdp.send("HeapProfiler.collectGarbage");
        await new Promise((resolve) => setTimeout(resolve, 200));
        return rss();
      };
      const empty = await settled();
      await upload(mem.page, "#files", copies);
      await waitDrawn(mem.page, copies.length);
      const full = await settled();
      await clickIn(mem.page, "big-0.img", ".remove");
      const fewer = await settled();
      const names = await mem.page.evaluate(() => [...document.querySelectorAll("#list li")].map((l) => l.textContent));
      await mem.page.click("#clear");
      const cleared = await settled();
      console.log(`# three 4096 x 4096 pictures: renderer ${(empty / 1024).toFixed(0)} MB, drawn ${(full / 1024).toFixed(0)} MB, ` +
                  `one removed ${(fewer / 1024).toFixed(0)} MB, all removed ${(cleared / 1024).toFixed(0)} MB`);
      check("removing a picture, then every picture, gives its canvas's memory back", () => {
        assert.deepStrictEqual(names, ["big-1.img", "big-2.img"]);
        assert.ok(full - empty > 3 * 48 * 1024, `${empty} -> ${full} kB`); // three canvases of 64 MB
        assert.ok(full - fewer > 48 * 1024, `${full} -> ${fewer} kB`);
        assert.ok(cleared - empty < 48 * 1024, `${empty} -> ${cleared} kB`);
      });
      assert.deepStrictEqual(mem.errors, []);
      await context.close();
    }

    // A screenshot with the examples loaded, for the README (docs/web-page.png).
    const shot = await openPage(browser, `http://127.0.0.1:${server.address().port}/index.html`);
    // The project's own examples only: the real images are not ours to publish.
    const own = images.filter((i) => path.dirname(i) === path.resolve(examples) || path.dirname(i) === examples);
    await upload(shot.page, "#files", own);
    await waitDrawn(shot.page, own.length);
    await shot.page.select("#zoom", "2");
    await shot.page.setViewport({ width: 1280, height: 1200 });
    await shot.page.screenshot({ path: path.join(work, "web-page.png") });

    // A file dropped on the page (a drop event carrying it, as a browser sends one): drawn.
    {
      const dropped = images.find((i) => path.basename(i) === "mono.img") || images[0];
      const before = await shot.page.evaluate(() => document.querySelectorAll("article").length);
      await shot.page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], "dropped.img"));
        document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, [...fs.readFileSync(dropped)]);
      await waitDrawn(shot.page, before + 1);
      const canvas = await canvasRgb(shot.page, "dropped.img");
      check("a file dropped on the page is drawn with the -png pixels", () => {
        assert.ok(canvas.rgb.equals(pilRgb(path.join(work, `${path.basename(dropped)}.png`))));
      });
    }
    await shot.page.close();

    // From file://: drawn the same.
    const local = await openPage(browser, `file://${path.resolve(index)}`);
    await upload(local.page, "#files", [images[0]]);
    await waitDrawn(local.page, 1);
    const localCanvas = await canvasRgb(local.page, path.basename(images[0]));
    check("the page opened from file:// draws the -png pixels", () => {
      assert.ok(localCanvas.rgb.equals(pilRgb(path.join(work, `${path.basename(images[0])}.png`))));
      assert.deepStrictEqual(local.requests.filter((u) => !u.startsWith("data:") && !u.startsWith("blob:")), []);
      assert.deepStrictEqual(local.errors, []);
    });
  } finally {
    await browser.close();
    server.close();
  }
  console.log(`# ${checks} checks passed`);
}

main().catch((error) => {
  console.error(`not ok - ${error.stack || error}`);
  process.exit(1);
});
