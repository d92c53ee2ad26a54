// The page: GEM pictures read and drawn through the library (web/gemimg_web.c compiled to
// WebAssembly), saved as PNG or all as one zip, and pictures the browser decodes made into GEM
// images. Everything happens here; nothing is sent anywhere.
"use strict";

(async () => {
  const M = await createGemimg();
  const $ = (id) => document.getElementById(id);
  const pictures = []; // {name, bytes, card, canvas, item, facts, square, message, clipped, drawMs}
  let selected = -1;
  let reading = "stored";
  let queue = Promise.resolve();
  let pending = 0;
  let finished = 0;
  let nextId = 0; // the ids of a picture's card and list item

  // The library's enums as the page names them: enum gemimg_kind, and enum gemimg_variant's
  // words as gemconv -info says them (STe where the palette is an STe one).
  const KINDS = ["refused", "black and white", "the fixed colours", "its palette", "true colour",
                 "grey levels"];
  const VARIANTS = ["", "", "true colour, lines rounded to $R", "grey, no palette", "$ST palette",
                    "$ST palette, 25-word header", "15 bits", "true colour, 9-word header",
                    "grey, 9-word header", "colour, 9-word header"];
  const PALETTE = { XIMG_1020: 2, ST: 3, STE: 4, GREY: 5 }; // enum gemimg_palette_kind
  const KIND = { BITMAP: 1, FIXED: 2, RGB: 4 }; // enum gemimg_kind
  const VARIANT = { ST_TAG: 4, TIMG: 6 }; // enum gemimg_variant
  const ROWS_AT_ONCE_BYTES = 1 << 22; // rows decoded between two draws: some 4 MB of pixels
  const STATUS = { LIMIT: 3 }; // enum gemimg_status
  // The largest picture the page draws: 2^28 pixels (16384 x 16384, a canvas of 1 GiB), the
  // largest canvas chromium and firefox give. A larger one is refused by the library before
  // anything of its size is taken, and says so; its PNG is still written (a row at a time).
  const DRAW_LIMIT = 2 ** 28;
  // A damaged picture is shown at its whole size (the rows not there transparent) up to
  // 2^22 pixels (a 16 MB canvas); a larger one shows its rows alone, so that a few bytes
  // claiming a large picture never take a large canvas.
  const WHOLE_DAMAGED_PIXELS = 2 ** 22;

  // With "pixel shape from the header", pictures are read with the library's square rule (as
  // gemconv -square: every row or every column repeated a whole number of times where the
  // header's pixels are far from square), so that what is drawn is pixels the PNG holds.
  const squareChosen = () => ($("aspect").checked ? 1 : 0);

  // ---- The module's memory ---------------------------------------------------------------

  function copyIn(bytes) {
    const at = M._malloc(Math.max(1, bytes.length));
    if (!at) throw new Error("out of memory");
    M.HEAPU8.set(bytes, at);
    return at;
  }

  // The bytes the library wrote, its status and message; the output freed.
  function takeOutput(output) {
    if (!output) return { status: 2, message: "out of memory", bytes: new Uint8Array(0) };
    const at = M._web_output_data(output);
    const size = M._web_output_size(output);
    const bytes = at ? M.HEAPU8.slice(at, at + size) : new Uint8Array(0);
    const crc = at ? M._web_crc32(0, at, size) >>> 0 : 0;
    const result = {
      status: M._web_output_status(output),
      message: M.UTF8ToString(M._web_output_message(output)),
      bytes,
      crc,
    };
    M._web_output_free(output);
    return result;
  }

  const nextFrame = () => new Promise((resolve) => setTimeout(resolve, 0));

  // ---- Status line and progress -------------------------------------------------------------

  // What went wrong in the work given last (a file that could not be read, a zip too large):
  // kept on the status line after the progress, until new work is given once this is done.
  let problems = [];
  let progressText = "";

  function showProgress(text) {
    const bar = $("progress");
    bar.hidden = pending === 0;
    bar.max = Math.max(1, pending);
    bar.value = finished;
    progressText = text;
    $("status").textContent = problems.length ? `${text} ${problems.join(" ")}` : text;
  }

  // Work is done one piece at a time, in the order asked for.
  function later(work) {
    if (pending === 0) problems = [];
    pending += 1;
    showProgress(progressText);
    queue = queue.then(work).catch((error) => {
      problems.push(String(error.message || error));
    }).finally(() => {
      finished += 1;
      if (finished === pending) {
        pending = finished = 0;
      }
      showProgress(pending ? progressText : `${pictures.length} picture(s).`);
    });
    return queue;
  }

  // ---- Facts --------------------------------------------------------------------------------

  function fact(list, key, label, value) {
    const term = document.createElement("dt");
    term.textContent = label;
    const detail = document.createElement("dd");
    detail.dataset.fact = key;
    if (value instanceof Node) detail.append(value);
    else detail.textContent = value;
    list.append(term, detail);
  }

  function swatches(colours, toCss) {
    const box = document.createElement("span");
    box.className = "swatches";
    for (const colour of colours) {
      const swatch = document.createElement("span");
      swatch.style.background = toCss(colour);
      swatch.title = colour.join(", ");
      box.append(swatch);
    }
    return box;
  }

  // What the stored reading makes of the header, as gemconv -info's line begins: the tag (or
  // "GEM image"), then the variant in parentheses where it says more.
  function variantText(f) {
    const tag = f.variant === VARIANT.TIMG ? "TIMG" : f.variant === VARIANT.ST_TAG ? "STTT"
      : f.ximg && f.headerWords >= 10 ? "XIMG" : "GEM image";
    const text = f.paletteKind === PALETTE.XIMG_1020 ? "levels to 1020"
      : (VARIANTS[f.variant] || "").replace("$R", f.lineRounding)
        .replace("$ST", f.paletteKind === PALETTE.STE ? "STe" : "ST");
    return text ? `${tag} (${text})` : tag;
  }

  // Where the colours come from, with the colours the picture is drawn in.
  function paletteFact(f) {
    const shown = () => swatches(f.palette, (c) => `rgb(${c.join(",")})`);
    const box = document.createElement("span");
    if (f.paletteKind === PALETTE.ST || f.paletteKind === PALETTE.STE) {
      box.append(`${f.paletteKind === PALETTE.STE ? "STe" : "ST"} colour words, ${f.stored.length} colours `, shown());
    } else if (f.paletteKind === PALETTE.GREY) {
      box.append(`none: ${f.palette.length} grey levels `, shown());
    } else if (f.stored.length > 0) {
      box.append(`stored, ${f.stored.length} colours${f.paletteKind === PALETTE.XIMG_1020 ? ", levels to 1020" : ""} `,
                 shown());
    } else {
      return f.kind === KIND.RGB ? "none: true colour" : f.kind === KIND.BITMAP ? "none: black and white"
        : f.kind === KIND.FIXED ? "none: the fixed sixteen colours" : "none";
    }
    return box;
  }

  // How often the square rule repeats each row or column, in words; "" for none.
  function repeatsText(f) {
    const times = (n) => (n === 2 ? "twice" : `${n} times`);
    if (f.repeatRows > 1) return `every row ${times(f.repeatRows)}`;
    if (f.repeatColumns > 1) return `every column ${times(f.repeatColumns)}`;
    return "";
  }

  function factsList(f, clipped) {
    const list = document.createElement("dl");
    fact(list, "variant", "Kind", variantText(f));
    fact(list, "size", "Size", `${f.storedWidth} × ${f.storedHeight} pixels`);
    if (repeatsText(f)) {
      fact(list, "drawn", "Drawn", `${f.width} × ${f.height} pixels, ${repeatsText(f)} for the pixels' shape`);
    }
    fact(list, "planes", "Planes", String(f.planes));
    fact(list, "palette", "Palette", paletteFact(f));
    if (f.lineRounding > 0) fact(list, "lines", "Lines", `rounded to ${f.lineRounding} pixels`);
    fact(list, "pixel", "Pixel size", f.pixelWidth && f.pixelHeight
      ? `${f.pixelWidth} × ${f.pixelHeight} µm` : "not stored");
    fact(list, "pattern", "Pattern length", `${f.patternLength} byte(s)`);
    fact(list, "version", "Version", String(f.version));
    fact(list, "header", "Header", `${f.headerWords} words${f.ximg ? ", XIMG" : ""}`);
    fact(list, "readings", "Readings",
         `stored colours: ${KINDS[f.kinds[0]]}; classic: ${KINDS[f.kinds[1]]}`);
    if (clipped > 0) {
      fact(list, "records", "Records",
           `${clipped} ${clipped === 1 ? "record" : "records"} clipped at a line end`);
    }
    return list;
  }

  // ---- Pictures -----------------------------------------------------------------------------

  // The CSS size of a canvas: its pixels times the zoom (the pixels' shape is in the canvas's
  // own pixels, by the square rule).
  function displaySize(p) {
    const zoom = Number($("zoom").value);
    const f = p.facts;
    p.canvas.style.width = `${p.canvas.width * zoom}px`;
    p.canvas.style.height = `${p.canvas.height * zoom}px`;
    // A damaged picture's rows that are not in its canvas: their place, marked (the facts'
    // size is the size as drawn, repeats and all).
    const missing = p.card.querySelector(".missing");
    const left = p.damaged && f ? f.height - p.canvas.height : 0;
    missing.hidden = left <= 0;
    missing.style.width = `${f ? f.width * zoom : 0}px`;
    missing.style.height = `${Math.max(0, left) * zoom}px`;
  }

  function describe(p) {
    const f = p.facts;
    const drawn = f && repeatsText(f) ? ` drawn as ${f.width} × ${f.height}` : "";
    const what = f ? `${f.storedWidth} × ${f.storedHeight} pixels${drawn}, ${f.planes} plane(s)` : "not drawn";
    const label = `${p.name}: ${what}${p.message ? `; ${p.message}` : ""}`;
    p.canvas.setAttribute("aria-label", label);
    p.canvas.textContent = label;
  }

  // The library's reading messages in the page's words, where they speak of the program.
  const CLASSIC_PLANES = "This program only supports IMGs with 1 or 4 planes";
  const readingWords = (message) => (message === CLASSIC_PLANES
    ? "The classic reading takes 1 or 4 planes only: choose stored colours to see this picture" : message);

  // A canvas of `width` x `rows` holding the first `keep` rows of `old` (where given), which
  // takes its place in the page and gives up its pixels.
  function resized(p, width, rows, keep) {
    const canvas = document.createElement("canvas");
    canvas.dataset.name = p.name;
    canvas.setAttribute("role", "img");
    canvas.width = width;
    canvas.height = rows;
    const old = p.canvas;
    const context = keep > 0 && rows > 0 ? canvas.getContext("2d", { willReadFrequently: true }) : null;
    if (context) context.drawImage(old, 0, 0, width, keep, 0, 0, width, keep);
    old.replaceWith(canvas);
    old.width = 0;
    old.height = 0;
    p.canvas = canvas;
    return canvas;
  }

  // The library's refusal of a picture above DRAW_LIMIT, in the page's words.
  const tooLargeText = (width, height) =>
    `${width} × ${height} pixels: more than this browser draws in one canvas (saving it as PNG works)`;

  // Reads the picture in the reading chosen and draws its rows as they come; a damaged file's
  // rows up to the damage stay, with the library's message. The canvas grows with the rows
  // decoded, never with the header's size alone: a header claiming 16384 x 16384 over a few
  // bytes of data takes a few rows' memory.
  async function draw(p, started) {
    if (p.removed) return;
    const at = copyIn(p.bytes);
    const classic = reading === "classic" ? 1 : 0;
    const square = squareChosen();
    // The facts are the file's, from the stored reading (the classic one ignores a stored
    // palette) at any size; the pixels are the reading's chosen, up to the page's limit. Both
    // with the square rule where chosen: the facts then give the size drawn beside the stored.
    const stored = M._web_open(at, p.bytes.length, 0, 0, square);
    const handle = stored ? M._web_open(at, p.bytes.length, classic, DRAW_LIMIT, square) : 0;
    p.square = square;
    p.message = "";
    p.facts = null;
    p.tooLarge = false;
    p.damaged = false;
    p.clipped = 0;
    try {
      if (!handle) throw new Error("out of memory");
      const storedFacts = M.UTF8ToString(M._web_facts(stored));
      if (storedFacts) p.facts = JSON.parse(storedFacts);
      const factsText = M.UTF8ToString(M._web_facts(handle));
      resized(p, 0, 0, 0);
      if (!factsText) {
        p.tooLarge = M._web_status(handle) === STATUS.LIMIT && Boolean(p.facts);
        p.message = p.tooLarge ? tooLargeText(p.facts.width, p.facts.height)
          : readingWords(M.UTF8ToString(M._web_message(handle)));
      } else {
        const { width, height } = JSON.parse(factsText);
        const rowBytes = width * 4;
        const batch = Math.max(1, Math.floor(ROWS_AT_ONCE_BYTES / Math.max(1, rowBytes)));
        const rows = width > 0 ? M._malloc(rowBytes * Math.min(batch, Math.max(1, height))) : 0;
        let y = 0;
        try {
          if (width > 0 && !rows) throw new Error("out of memory");
          let shown = performance.now();
          while (width > 0 && y < height && !p.removed) {
            const asked = Math.min(batch, height - y);
            const got = M._web_rows(handle, rows, asked, 1);
            if (got > 0) {
              // Room for the rows: the canvas doubles (to at most the picture's height), so
              // that its copies cost no more than the rows themselves.
              if (y + got > p.canvas.height) {
                resized(p, width, Math.min(height, Math.max(y + got, 2 * p.canvas.height)), y);
              }
              // The rows where the module wrote them: putImageData copies them at once.
              const pixels = new Uint8ClampedArray(M.HEAPU8.buffer, rows, got * rowBytes);
              const context = p.canvas.getContext("2d", { willReadFrequently: true });
              if (context) context.putImageData(new ImageData(pixels, width, got), 0, y);
              // Every pixel the module gives is opaque; a canvas larger than the browser
              // draws (or none at all) keeps none of them.
              if (!context || context.getImageData(0, y, 1, 1).data[3] !== 255) {
                p.tooLarge = true;
                break;
              }
              y += got;
            }
            if (got < asked) break;
            if (performance.now() - shown > 100) {
              showProgress(`Drawing ${p.name}: row ${y} of ${height}`);
              await nextFrame();
              shown = performance.now();
            }
          }
        } finally {
          M._free(rows);
        }
        p.damaged = !p.tooLarge && !p.removed && y < height;
        if (p.tooLarge) {
          resized(p, 0, 0, 0);
        } else if (p.damaged) {
          // The rows that are not there: transparent in a canvas of the picture's size where
          // that is small, else left out (the frame marks their place).
          const whole = width * height <= WHOLE_DAMAGED_PIXELS;
          if (whole || p.canvas.height !== y) resized(p, width, whole ? height : y, y);
        }
        p.message = p.tooLarge ? tooLargeText(width, height) : M.UTF8ToString(M._web_message(handle));
        p.clipped = M._web_records_clipped(handle);
      }
    } finally {
      M._web_close(handle);
      M._web_close(stored);
      M._free(at);
    }
    if (p.removed) {
      resized(p, 0, 0, 0);
      return;
    }
    p.drawMs = performance.now() - started;
    p.card.dataset.drawMs = p.drawMs.toFixed(1);
    p.facts && p.card.querySelector(".facts").replaceChildren(factsList(p.facts, p.clipped));
    p.facts || p.card.querySelector(".facts").replaceChildren();
    const message = p.card.querySelector(".message");
    message.textContent = p.message;
    message.hidden = !p.message;
    p.card.querySelector(".mark").hidden = !p.damaged;
    p.card.classList.toggle("damaged", p.damaged);
    p.item.classList.toggle("damaged", p.damaged);
    p.item.classList.toggle("refused", !p.damaged && Boolean(p.message));
    p.card.querySelector(".save").disabled = !p.facts;
    // The stored grid is a second choice only where it is not what is drawn.
    p.card.querySelector(".save-grid").hidden = !(p.facts && p.square && repeatsText(p.facts));
    describe(p);
    displaySize(p);
  }

  // A name's last part without its extension, safe as a file's name in a download or a zip
  // entry: no folders (of either slash), no "..", no control characters nor the characters
  // Windows refuses in a name, no leading dot or space; "picture" where nothing is left.
  function baseName(name) {
    const file = name.split(/[/\\]/).pop();
    const dot = file.lastIndexOf(".");
    const stem = (dot > 0 ? file.slice(0, dot) : file)
      .replace(/[\u0000-\u001f\u007f-\u009f<>:"|?*]/g, "_").replace(/\.{2,}/g, ".")
      .replace(/^[. ]+|[. ]+$/g, "");
    return stem || "picture";
  }

  // `stem` + `extension`, or `stem (2)` + `extension` and on, the first not in `taken` (names
  // in lower case), which then holds it.
  function distinctName(stem, extension, taken) {
    let name = `${stem}${extension}`;
    for (let n = 2; taken.has(name.toLowerCase()); ++n) name = `${stem} (${n})${extension}`;
    taken.add(name.toLowerCase());
    return name;
  }

  function save(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // The library's PNG of a picture: with `square` set the one gemconv -png -square writes
  // (the pixels as the page draws them with the pixels' shape), else gemconv -png's (the
  // stored grid).
  function pngOf(p, square) {
    const at = copyIn(p.bytes);
    try {
      return takeOutput(M._web_png(at, p.bytes.length, square));
    } finally {
      M._free(at);
    }
  }

  function savePng(p, square) {
    const png = pngOf(p, square);
    if (png.bytes.length === 0) {
      p.card.querySelector(".message").textContent = png.message;
      return;
    }
    save(png.bytes, `${baseName(p.name)}.png`, "image/png");
  }

  function addPicture(name, bytes, started, made = null) {
    const card = document.createElement("article");
    card.className = "picture";
    const title = document.createElement("h3");
    title.textContent = name;
    const frame = document.createElement("div");
    frame.className = "frame";
    const canvas = document.createElement("canvas");
    canvas.dataset.name = name;
    canvas.setAttribute("role", "img");
    canvas.width = 0;
    canvas.height = 0;
    const missing = document.createElement("div");
    missing.className = "missing";
    missing.hidden = true;
    frame.append(canvas, missing);
    const side = document.createElement("div");
    const facts = document.createElement("div");
    facts.className = "facts";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "save";
    button.textContent = "Save as PNG";
    button.setAttribute("aria-label", `Save ${name} as PNG, as drawn`);
    // The stored grid (gemconv -png's), where it differs from what is drawn.
    const grid = document.createElement("button");
    grid.type = "button";
    grid.className = "save-grid";
    grid.textContent = "Save stored grid as PNG";
    grid.setAttribute("aria-label", `Save ${name} as PNG, its stored grid of pixels`);
    grid.hidden = true;
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "remove";
    remove.textContent = "Remove";
    remove.setAttribute("aria-label", `Remove ${name}`);
    side.append(facts, button, " ", grid, " ", remove);
    // A damaged file's mark, beside the library's message.
    const mark = document.createElement("p");
    mark.className = "mark";
    mark.textContent = "⚠ Damaged: only the rows before the damage are shown";
    mark.hidden = true;
    const message = document.createElement("p");
    message.className = "message";
    message.setAttribute("role", "status");
    message.hidden = true;
    card.append(title, frame, side, mark, message);
    $("pictures").append(card);

    const item = document.createElement("li");
    item.id = `item-${nextId}`;
    card.id = `picture-${nextId}`;
    nextId += 1;
    item.setAttribute("role", "option");
    item.setAttribute("aria-selected", "false");
    item.textContent = name;
    $("list").append(item);

    const p = { name, bytes, card, canvas, item, made, facts: null, square: 0, message: "", clipped: 0,
                drawMs: 0, damaged: false, removed: false };
    item.addEventListener("click", () => select(pictures.indexOf(p)));
    // As drawn: with the square rule where the picture was drawn with it.
    button.addEventListener("click", () => savePng(p, p.square));
    grid.addEventListener("click", () => savePng(p, 0));
    remove.addEventListener("click", () => removePictures([p]));
    pictures.push(p);
    $("zip").disabled = false;
    $("clear").disabled = false;
    if (selected < 0) select(pictures.length - 1, false);
    return draw(p, started);
  }

  // Pictures taken off the page, with everything they hold: the canvas's pixels, the file's
  // bytes, the GEM image made (its line in the list of those made). Work queued for them
  // (a redraw, the zip) passes them by; a draw under way stops at its next rows.
  function removePictures(gone) {
    const current = selected >= 0 ? pictures[selected] : null;
    for (const p of gone) {
      if (p.removed) continue;
      p.removed = true;
      p.canvas.width = 0;
      p.canvas.height = 0;
      p.card.remove();
      p.item.remove();
      if (p.made) p.made.remove();
      p.bytes = null;
      p.made = null;
      pictures.splice(pictures.indexOf(p), 1);
    }
    selected = -1;
    const keep = current && !current.removed ? pictures.indexOf(current) : Math.min(pictures.length - 1, 0);
    if (keep >= 0) select(keep, false);
    else $("list").removeAttribute("aria-activedescendant");
    $("zip").disabled = pictures.length === 0;
    $("clear").disabled = pictures.length === 0;
    if (pending === 0) showProgress(`${pictures.length} picture(s).`);
  }

  function select(index, scroll = true) {
    if (index < 0 || index >= pictures.length) return;
    if (selected >= 0 && selected < pictures.length) {
      pictures[selected].item.setAttribute("aria-selected", "false");
      pictures[selected].card.classList.remove("selected");
    }
    selected = index;
    const p = pictures[index];
    p.item.setAttribute("aria-selected", "true");
    p.card.classList.add("selected");
    $("list").setAttribute("aria-activedescendant", p.item.id);
    // Moving through the list brings the picture into view; the first picture opened leaves
    // the page where the reader has it.
    if (scroll) {
      p.item.scrollIntoView({ block: "nearest" });
      p.card.scrollIntoView({ block: "nearest" });
    }
  }

  $("list").addEventListener("keydown", (event) => {
    const moves = { ArrowDown: selected + 1, ArrowUp: selected - 1, Home: 0, End: pictures.length - 1 };
    if (event.key in moves) {
      event.preventDefault();
      select(Math.max(0, Math.min(pictures.length - 1, moves[event.key])));
    } else if (event.key === "Enter" && selected >= 0) {
      pictures[selected].card.querySelector(".save").focus();
    }
  });

  // ---- Zip of every PNG ---------------------------------------------------------------------
  // Stored entries: PNG's data is deflated already. The CRC-32 is zlib's, in the module.

  function zipOf(entries) {
    const encoder = new TextEncoder();
    const now = new Date();
    const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
    const day = ((Math.max(1980, now.getFullYear()) - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
    const parts = [];
    const central = [];
    let offset = 0;
    for (const { name, bytes, crc } of entries) {
      const nameBytes = encoder.encode(name);
      // What the local header (from byte 4) and the central directory's entry (from byte 6)
      // both hold: version needed 2.0, names in UTF-8, stored, time, CRC, sizes, name length.
      const common = (view, at) => {
        const fields = [[2, 20], [2, 0x0800], [2, 0], [2, time], [2, day], [4, crc],
                        [4, bytes.length], [4, bytes.length], [2, nameBytes.length]];
        for (const [size, value] of fields) {
          if (size === 2) view.setUint16(at, value, true);
          else view.setUint32(at, value, true);
          at += size;
        }
        return view;
      };
      const local = common(new DataView(new ArrayBuffer(30)), 4);
      local.setUint32(0, 0x04034b50, true);
      const entry = common(new DataView(new ArrayBuffer(46)), 6);
      entry.setUint32(0, 0x02014b50, true);
      entry.setUint16(4, 20, true); // made by: version 2.0
      entry.setUint32(42, offset, true);
      parts.push(local, nameBytes, bytes);
      central.push(entry, nameBytes);
      offset += 30 + nameBytes.length + bytes.length;
    }
    const centralSize = central.reduce((sum, part) => sum + part.byteLength, 0);
    if (offset + centralSize > 0xffffffff || entries.length > 0xffff) {
      throw new Error("The zip would be larger than 4 GB or hold more than 65,535 pictures: save fewer at once");
    }
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, entries.length, true);
    end.setUint16(10, entries.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    return new Blob([...parts, ...central, end], { type: "application/zip" });
  }

  $("zip").addEventListener("click", () => later(async () => {
    const entries = [];
    const taken = new Set();
    const all = [...pictures];
    for (const [index, p] of all.entries()) {
      showProgress(`Writing PNG ${index + 1} of ${all.length}`);
      await nextFrame();
      if (p.removed) continue;
      // As drawn, as the single "Save as PNG" saves it: the view's choice of the pixels'
      // shape (queued after the redraws it asks for) decides.
      const png = pngOf(p, p.square);
      if (png.bytes.length === 0) continue; // nothing before the damage
      // Every entry in the zip's top folder, under the name a single download takes.
      entries.push({ name: distinctName(baseName(p.name), ".png", taken), bytes: png.bytes, crc: png.crc });
    }
    save(zipOf(entries), "gem-pictures.zip", "application/zip");
  }));

  // ---- The other way: pictures made into GEM images -----------------------------------------
  // A PNG, JPEG or GIF is read by the library itself, exactly as gemenc reads it (a PNG's 16-bit
  // samples, transparency and pHYs; a JPEG's Exif orientation, CMYK and density; a GIF's first
  // image): no browser's canvas, which keeps its pixels premultiplied by their alpha and may
  // apply colour profiles, comes between. BMP is decoded by the browser.
  const READ_BY_LIBRARY = new Set(["image/png", "image/jpeg", "image/gif"]);

  // The encoder's message in the page's words, where it says what to do.
  function inPagesWords(message) {
    const many = "write true colour (24 planes) or reduce the colours";
    if (message.endsWith(many)) {
      return message.slice(0, -many.length) +
        "choose Colours: 256 (or fewer), or Planes: 24 (true colour)";
    }
    return message.replace(/: (\d+) planes or more hold them$/, ": choose Planes: $1 or more");
  }

  function madeLine(text, link) {
    const item = document.createElement("li");
    item.textContent = text;
    if (link) item.append(" ", link);
    $("made").append(item);
    return item;
  }

  // The browser's decoding of a picture as eight-bit RGB, transparency laid on white as gemenc
  // lays a PNG's: the nearest level to (v a + 255 (255 - a)) / 255. null where it cannot.
  async function browserRgb(bytes, type) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([bytes], { type }),
                                       { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    } catch (error) {
      return null;
    }
    const { width, height } = bitmap;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    const rgba = width && height ? context.getImageData(0, 0, width, height).data : new Uint8Array(0);
    const rgb = new Uint8Array(width * height * 3);
    for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
      const a = rgba[i + 3];
      for (let c = 0; c < 3; ++c) {
        rgb[o + c] = a === 255 ? rgba[i + c] : Math.round((rgba[i + c] * a + 255 * (255 - a)) / 255);
      }
    }
    return { width, height, rgb };
  }

  async function makeGem(name, bytes, type, started) {
    const chosen = Number($("planes").value);
    const planes = chosen === 24 ? 0 : chosen;
    const trueColour = chosen === 24 ? 1 : 0;
    // Colour reduction (gemenc -colors N, -dither) has no meaning for true colour.
    const colours = trueColour ? 0 : Number($("colours").value);
    const dither = colours && $("dither").checked ? 1 : 0;
    let gem;
    if (READ_BY_LIBRARY.has(type)) {
      const at = copyIn(bytes);
      try {
        gem = takeOutput(M._web_encode_file(at, bytes.length, planes, trueColour, colours, dither));
      } finally {
        M._free(at);
      }
    } else {
      const picture = await browserRgb(bytes, type);
      if (!picture) {
        madeLine(`${name}: the browser cannot decode this picture`).className = "message";
        return;
      }
      const at = copyIn(picture.rgb);
      try {
        gem = takeOutput(M._web_encode(at, picture.width, picture.height, planes, trueColour, colours, dither));
      } finally {
        M._free(at);
      }
    }
    if (gem.status !== 0) {
      madeLine(`${name}: ${inPagesWords(gem.message)}`).className = "message";
      return;
    }
    // A name no picture on the page has: photo.png and photo.jpg make photo.img and
    // photo (2).img.
    const taken = new Set(pictures.map((p) => p.name.toLowerCase()));
    const gemName = distinctName(baseName(name), ".img", taken);
    const link = document.createElement("button");
    link.type = "button";
    link.textContent = `Save ${gemName}`;
    link.addEventListener("click", () => save(gem.bytes, gemName, "application/octet-stream"));
    const line = madeLine(`${name} → ${gemName}, ${gem.bytes.length} bytes`, link);
    line.dataset.name = gemName;
    await addPicture(gemName, gem.bytes, started, line);
  }

  // ---- Files in -----------------------------------------------------------------------------

  function rasterType(bytes) {
    const starts = (...signature) => signature.every((b, i) => bytes[i] === b);
    if (starts(0x89, 0x50, 0x4e, 0x47)) return "image/png";
    if (starts(0xff, 0xd8, 0xff)) return "image/jpeg";
    if (starts(0x47, 0x49, 0x46, 0x38)) return "image/gif";
    if (starts(0x42, 0x4d)) return "image/bmp";
    return "";
  }

  // Files to open, each with the name shown for it; from folders only .img files are taken.
  function open(files, started = performance.now()) {
    for (const { file, name } of files) {
      later(async () => {
        showProgress(`Reading ${name}`);
        let bytes;
        try {
          bytes = new Uint8Array(await file.arrayBuffer());
        } catch (error) {
          throw new Error(`${name} could not be read (${error.message || error}).`);
        }
        const type = rasterType(bytes);
        if (type) await makeGem(name, bytes, type, started);
        else await addPicture(name, bytes, started);
      });
    }
  }

  const fromInput = (input) => [...input.files].map((file) => ({ file, name: file.webkitRelativePath || file.name }));
  const isGem = (name) => /\.img$/i.test(name);

  // Files picked: any file (a picture the browser decodes is made into a GEM image); from a
  // folder, its .img files.
  for (const [id, keep] of [["files", () => true], ["raster", () => true], ["folder", isGem]]) {
    $(id).addEventListener("change", (event) => {
      const started = performance.now();
      open(fromInput(event.target).filter(({ name }) => keep(name)), started);
      event.target.value = "";
    });
  }

  // A dropped folder's files, all the way down, in name order.
  async function entriesUnder(entry, path) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      return isGem(entry.name) ? [{ file, name: path + entry.name }] : [];
    }
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      children.push(...batch);
    }
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const files = [];
    for (const child of children) files.push(...(await entriesUnder(child, `${path}${entry.name}/`)));
    return files;
  }

  const drop = $("drop");
  for (const target of [drop, document.body]) {
    target.addEventListener("dragover", (event) => {
      event.preventDefault();
      drop.classList.add("over");
    });
    target.addEventListener("dragleave", () => drop.classList.remove("over"));
  }
  document.body.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    const started = performance.now();
    const items = [...event.dataTransfer.items].filter((item) => item.kind === "file");
    const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    const loose = items.map((item) => item.getAsFile());
    const files = [];
    for (const [i, entry] of entries.entries()) {
      if (entry && entry.isDirectory) files.push(...(await entriesUnder(entry, "")));
      else if (loose[i]) files.push({ file: loose[i], name: loose[i].name });
    }
    open(files, started);
  });
  drop.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      $("files").click();
    }
  });

  // ---- View options -------------------------------------------------------------------------

  for (const radio of document.querySelectorAll("input[name=reading]")) {
    radio.addEventListener("change", () => {
      reading = radio.value;
      for (const p of pictures) later(() => draw(p, performance.now()));
    });
  }
  $("clear").addEventListener("click", () => removePictures([...pictures]));
  $("zoom").addEventListener("change", () => pictures.forEach(displaySize));
  // The pixels' shape is in the pixels: every picture is read again, with the square rule or
  // in its stored grid.
  $("aspect").addEventListener("change", () => {
    for (const p of pictures) later(() => draw(p, performance.now()));
  });

  document.body.dataset.ready = "1";
  showProgress("Ready: drop or pick GEM pictures.");
})();
