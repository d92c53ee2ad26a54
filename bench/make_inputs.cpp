// Makes the benchmark inputs: large GEM images with realistic content, encoded the way a GEM
// writer would (solid runs, pattern runs, bit strings, vertical repeats for equal lines). The
// scenes are pictures drawn a pixel at a time (dithered gradients, shapes, text, a few bands of
// equal lines), so that nearly every scan line differs from the one before. Two are true
// colour: a photograph as 24-plane XIMG and a screen grab as TIMG (15 bits, one stream of
// records cut into scan lines, with copies from the line above).
//   usage: make_inputs OUT_DIR                every input
//          make_inputs -records OUT_DIR NAME  one true-colour input, and what records it holds
//          make_inputs -pixels NAME           the pixels it is meant to show, RGB bytes, to stdout
//          make_inputs -photos OUT_DIR        four photograph-like PPMs for colour reduction
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using line = std::vector<std::uint8_t>;
constexpr int PATTERN_LENGTH = 2;

std::uint32_t mix(std::uint32_t x) {  // a small integer hash
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

enum class content { mixed, bit_strings, scene };

// The 4 x 4 ordered-dither threshold at (x, y), 0 to 15.
int bayer(int x, int y) {
  static constexpr std::array<int, 16> matrix = {0, 8,  2, 10, 12, 4, 14, 6,
                                                 3, 11, 1, 9,  15, 7, 13, 5};
  return matrix[static_cast<std::size_t>((y & 3) * 4 + (x & 3))];
}

// A scene's pixel: the colour index (0 to 2^planes - 1) at (x, y). A diagonal gradient of
// every colour, dithered, under a shape in each 512 x 512 cell (a disc, a box or a block of
// text), one in four cells a dithered gradient of its own.
int scene_pixel(int planes, int x, int y) {
  const int top = (1 << planes) - 1;
  const auto dither = [&](int level) {  // level 0 to 16 * top
    const int low = level / 16;
    return std::min(top, low + (level % 16 > bayer(x, y) ? 1 : 0));
  };
  int index = dither((x + 2 * y) % 24000 * 16 * top / 24000);
  const int cx = x / 512, cy = y / 512, u = x % 512, v = y % 512;
  const std::uint32_t cell = mix(static_cast<std::uint32_t>(cy * 1000 + cx));
  const int colour = static_cast<int>(cell >> 8) & top;
  switch (cell % 4) {
    case 0: {  // a disc
      const int r = 100 + static_cast<int>(cell >> 16) % 140, du = u - 256, dv = v - 256;
      if (du * du + dv * dv < r * r) index = colour;
      break;
    }
    case 1:  // a box with a frame of another colour
      if (u >= 40 && u < 470 && v >= 60 && v < 420) {
        index = u < 44 || u >= 466 || v < 64 || v >= 416 ? top - colour : colour;
      }
      break;
    case 2:  // lines of text: glyphs of 8 x 12 pixels, dark on the gradient
      if (v % 16 < 12 && u % 8 < 7 && u >= 16 && u < 496) {
        const std::uint32_t glyph = mix(static_cast<std::uint32_t>((y / 16) * 4096 + x / 8));
        if ((mix(glyph + static_cast<std::uint32_t>((v % 16) * 8 + u % 8)) & 3) == 0) {
          index = colour / 4;
        }
      }
      break;
    default:  // a gradient across the cell in other colours
      index = dither(((u + v) * 16 * top / 1024 + static_cast<int>(cell >> 4)) % (16 * top + 1));
      break;
  }
  return index;
}

// Byte `bx` of plane `p` on row `y`. Mixed content: 256 x 256 tiles of four kinds.
std::uint8_t plane_byte(content kind, int p, int y, int bx) {
  if (kind == content::bit_strings) {
    // Noise that never has two equal neighbours, so every byte goes into a bit string.
    const std::uint32_t h = mix(static_cast<std::uint32_t>(y * 7919 + bx * 4 + p));
    const auto v = static_cast<std::uint8_t>(h);
    return v == 0x00 || v == 0xFF ? 0x5A : v;
  }
  const std::uint32_t tile = mix(static_cast<std::uint32_t>((y / 256) * 1000 + bx / 32));
  switch (tile % 4) {
    case 0:  // solid area in one of the sixteen colours
      return (tile >> (8 + p) & 1) != 0 ? 0xFF : 0x00;
    case 1: {  // ordered-dither gradient: the level steps every 64 pixels
      static constexpr std::array<int, 4> bayer_row = {0, 8, 2, 10};
      const int level = ((bx / 8) + p * 3 + static_cast<int>(tile >> 8)) % 16;
      std::uint8_t b = 0;
      for (int k = 0; k < 8; ++k) {
        const int threshold = (bayer_row[static_cast<std::size_t>(k % 4)] + (y % 4) * 4 + p) % 16;
        b = static_cast<std::uint8_t>(b << 1 | (level > threshold ? 1 : 0));
      }
      return b;
    }
    case 2:  // noisy patch
      return static_cast<std::uint8_t>(mix(static_cast<std::uint32_t>(y * 131071 + bx * 4 + p)));
    default:  // line art: thin vertical lines on white
      return bx % 4 == 0 && p == 3 ? 0x81 : 0x00;
  }
}

void put_word(std::string& out, int value) {
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// What a writer wrote, for -records: records of each form, and those that run on past the end
// of a plane line (within a scan line) or of a scan line (TIMG).
struct record_counts {
  std::uint64_t solid = 0, pattern = 0, literal = 0, literal_256 = 0, copy = 0, repeat = 0;
  std::uint64_t across_planes = 0, across_lines = 0, bytes = 0;
};

// Encodes one segment (a plane line, or a chunky line of true colour): solid runs for 00/FF,
// pattern runs of `pattern_length` bytes where a pattern repeats, bit strings for the rest.
void encode_line(const line& bytes, std::size_t pattern_length, std::string& out,
                 record_counts& counts) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto solid_at = [&](std::size_t at) { return bytes[at] == 0x00 || bytes[at] == 0xFF; };
  auto pattern_copies = [&](std::size_t at) -> std::size_t {
    if (at + pattern_length > n) return 0;
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    std::size_t copies = 1;
    while (copies < 255 && at + (copies + 1) * pattern_length <= n &&
           std::equal(first, first + static_cast<std::ptrdiff_t>(pattern_length),
                      first + static_cast<std::ptrdiff_t>(copies * pattern_length))) {
      ++copies;
    }
    return copies;
  };
  while (i < n) {
    if (solid_at(i)) {
      std::size_t run = 1;
      while (run < 127 && i + run < n && bytes[i + run] == bytes[i]) ++run;
      out.push_back(static_cast<char>((bytes[i] == 0xFF ? 0x80 : 0x00) | run));
      i += run;
      ++counts.solid;
    } else if (pattern_copies(i) >= 3) {
      const std::size_t copies = pattern_copies(i);
      out.push_back(0);
      out.push_back(static_cast<char>(copies));
      out.append(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + pattern_length));
      i += copies * pattern_length;
      ++counts.pattern;
    } else {
      std::size_t end = i + 1;
      while (end < n && end - i < 255 && !solid_at(end) && pattern_copies(end) < 3) ++end;
      out.push_back(static_cast<char>(0x80));
      out.push_back(static_cast<char>(end - i));
      out.append(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
      ++counts.literal;
    }
  }
}

// Writes a planes x width x height image; rows in `repeated` bands copy the row above them.
// With `ximg` the header stores a palette of 2^planes colours.
bool make(const std::string& path, content kind, int planes, int width, int height,
          bool ximg = false) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::string out;
  const int entries = 1 << planes;
  const int header_words = ximg ? 11 + 3 * entries : 8;
  for (const int w : {1, header_words, planes, PATTERN_LENGTH, 85, 85, width, height}) {
    put_word(out, w);
  }
  if (ximg) {
    for (const int w : {'X' << 8 | 'I', 'M' << 8 | 'G', 0}) put_word(out, w);
    for (int i = 0; i < entries; ++i) {
      for (const int factor : {37, 91, 13}) put_word(out, i * factor % 1001);
    }
  }
  const auto line_bytes = static_cast<std::size_t>((width + 7) / 8);
  record_counts counts;  // not reported for these inputs
  auto source_row = [&](int y) {
    // Mixed: bands of 200 equal rows every 1000 rows; a scene: of 24 every 1000.
    if (kind == content::mixed && y % 1000 >= 800) return y - y % 1000 + 799;
    if (kind == content::scene && y % 1000 >= 976) return y - y % 1000 + 975;
    return y;
  };
  std::vector<int> indices(line_bytes * 8);
  std::vector<line> rows(static_cast<std::size_t>(planes), line(line_bytes));
  for (int y = 0; y < height;) {
    int same = 1;
    while (y + same < height && same < 255 && source_row(y + same) == source_row(y)) ++same;
    if (same > 1) out.append({0, 0, static_cast<char>(0xFF), static_cast<char>(same)});
    if (kind == content::scene) {
      for (int x = 0; x < width; ++x) {
        indices[static_cast<std::size_t>(x)] = scene_pixel(planes, x, source_row(y));
      }
    }
    for (int p = 0; p < planes; ++p) {
      line& bytes = rows[static_cast<std::size_t>(p)];
      for (std::size_t bx = 0; bx < line_bytes; ++bx) {
        if (kind != content::scene) {
          bytes[bx] = plane_byte(kind, p, source_row(y), static_cast<int>(bx));
          continue;
        }
        std::uint8_t b = 0;  // the pad bits past the width clear
        for (std::size_t k = 0; k < 8; ++k) {
          const std::size_t x = 8 * bx + k;
          const bool set = x < static_cast<std::size_t>(width) && (indices[x] >> p & 1) != 0;
          b = static_cast<std::uint8_t>(b << 1 | (set ? 1 : 0));
        }
        bytes[bx] = b;
      }
      encode_line(bytes, PATTERN_LENGTH, out, counts);
    }
    y += same;
    if (out.size() > (1u << 20)) {
      std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), f);
  return std::fclose(f) == 0;
}

// ---- True colour: a photograph (XIMG, 24 planes) and a screen grab (TIMG, 15 bits) ----

int smoothstep(int t) {
  return t * t * (768 - 2 * t) / 65536;
}  // t and the result 0 to 256

// Smooth noise, 0 to 255: hashed levels at the corners of square cells of `cell` pixels,
// blended by a smoothstep weight in steps of 1/256.
int value_noise(int x, int y, int cell, std::uint32_t seed) {
  const int cx = x / cell, cy = y / cell;
  const int wx = smoothstep(x % cell * 256 / cell), wy = smoothstep(y % cell * 256 / cell);
  const auto corner = [&](int i, int j) {
    const std::uint32_t at =
        static_cast<std::uint32_t>(i) * 0x9E3779B1U ^ static_cast<std::uint32_t>(j) * 0x85EBCA77U;
    return static_cast<int>(mix(at ^ mix(seed)) & 0xFF);
  };
  const int top = corner(cx, cy) * (256 - wx) + corner(cx + 1, cy) * wx;
  const int bottom = corner(cx, cy + 1) * (256 - wx) + corner(cx + 1, cy + 1) * wx;
  return (top * (256 - wy) + bottom * wy) >> 16;
}

// Four octaves of value noise, 0 to 255, features of `cell` pixels down to an eighth of that.
int fractal_noise(int x, int y, int cell, std::uint32_t seed) {
  return (8 * value_noise(x, y, cell, seed) + 4 * value_noise(x, y, cell / 2, seed + 1) +
          2 * value_noise(x, y, cell / 4, seed + 2) + value_noise(x, y, cell / 8, seed + 3)) /
         15;
}

using rgb8 = std::array<std::uint8_t, 3>;

std::uint8_t clamp_level(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The level `k` / 256 of the way from `from` to `target`.
int blend(int from, int target, int k) {
  return from + (target - from) * k / 256;
}

// A landscape's pixel at (u, v) of a w x h photograph: a sky from deep blue to pale with clouds
// and a sun burnt out to white, hills of textured grass whose shadows deepen to black, and film
// grain on all but the clipped parts. Any size from 300 x 300 up.
rgb8 landscape_pixel(int u, int v, int w, int h) {
  const int horizon = h * 11 / 20 + (value_noise(u, 0, w / 3, 7) - 128) * h / 1024 +
                      (value_noise(u, 0, w / 17, 8) - 128) * h / 4096;
  int r = 0, g = 0, b = 0;
  if (v < horizon) {
    const int t = v * 256 / horizon;
    r = 40 + 150 * t / 256;
    g = 90 + 125 * t / 256;
    b = 190 + 50 * t / 256;
    const int cloud = fractal_noise(u, v * 3, w / 4, 11);  // flattened: clouds are wide
    if (cloud > 140) {
      const int k = std::min(256, (cloud - 140) * 5);
      r = blend(r, 250, k);
      g = blend(g, 250, k);
      b = blend(b, 252, k);
    }
    const int sun = w / 24, dx = u - w * 7 / 10, dy = v - h / 5;
    const int d2 = dx * dx + dy * dy;
    if (d2 < sun * sun) return {255, 255, 255};
    if (d2 < 9 * sun * sun) {  // the glow
      const int k = 256 * (9 * sun * sun - d2) / (8 * sun * sun);
      r = blend(r, 255, k);
      g = blend(g, 250, k);
      b = blend(b, 230, k);
    }
  } else {
    const int depth = (v - horizon) * 256 / (h - horizon);
    const int texture = fractal_noise(u, v, w / 10, 21) - 128;
    const int blades = value_noise(u, v, 3, 22) - 128;
    const int shade = fractal_noise(u, v, w / 6, 31) + depth / 4;
    if (shade > 215) return {0, 0, 0};                            // crushed shadow
    const int light = 256 - std::max(0, shade - 150) * 256 / 66;  // down to 8 / 256
    r = (88 + texture / 3 + blades / 8 - depth / 5) * light / 256;
    g = (138 + texture / 2 + blades / 6 - depth / 4) * light / 256;
    b = (58 + texture / 5 + blades / 10 - depth / 8) * light / 256;
  }
  const std::uint32_t grain =
      mix(static_cast<std::uint32_t>(v) * 65537U + static_cast<std::uint32_t>(u));
  return {clamp_level(r + static_cast<int>(grain % 9) - 4),
          clamp_level(g + static_cast<int>((grain >> 8) % 9) - 4),
          clamp_level(b + static_cast<int>((grain >> 16) % 9) - 4)};
}

// A photograph's pixel at (x, y) of a width x height picture: the landscape on a flat cream
// mat, so that the rows above and below the print are equal.
rgb8 photo_pixel(int x, int y, int width, int height) {
  const int margin = width / 25;
  if (x < margin || x >= width - margin || y < margin || y >= height - margin) {
    return {236, 230, 214};
  }
  return landscape_pixel(x - margin, y - margin, width - 2 * margin, height - 2 * margin);
}

// A pixel of 5-bit red, green and blue: red in bits 0-4, green 5-9, blue 10-14.
using rgb15 = std::uint16_t;
constexpr rgb15 c15(int r, int g, int b) {
  return static_cast<rgb15>(r | g << 5 | b << 10);
}
constexpr rgb15 WHITE = c15(31, 31, 31), BLACK = c15(0, 0, 0), FACE = c15(24, 24, 24);

// Pixel (gx, gy) of a 5 x 7 glyph from its letter (0 to 63): hashed strokes with a stem down
// the left or the middle, so that a line of them reads as print.
bool glyph_bit(std::uint32_t letter, int gx, int gy) {
  const std::uint32_t h = mix(letter * 2654435761U + 17), h2 = mix(h);
  if (gx == static_cast<int>(h >> 30 & 1) * 2 && gy >= static_cast<int>(h2 >> 31)) return true;
  const auto bit = static_cast<std::uint32_t>(gy * 5 + gx) % 32;
  return (h >> bit & 1) != 0 && (h2 >> bit & 1) != 0;
}

// Whether (x, y) is a set pixel of a block of text from (left, top): `lines` lines `pitch`
// rows apart of 5 x 7 glyphs drawn `scale` times their size 6 columns apart, each line of its
// own length up to `columns` characters, with spaces between words.
bool text_at(int x, int y, int left, int top, int columns, int lines, int pitch, int scale,
             std::uint32_t seed) {
  if (x < left || y < top || (y - top) / pitch >= lines) return false;
  const int gy = (y - top) % pitch / scale, column = (x - left) / (6 * scale);
  const int gx = (x - left) % (6 * scale) / scale;
  if (gy >= 7 || gx >= 5 || column >= columns) return false;
  const std::uint32_t line_hash = mix(seed + static_cast<std::uint32_t>((y - top) / pitch) * 7919U);
  if (column >=
      columns / 2 + static_cast<int>(line_hash % static_cast<std::uint32_t>(columns / 2 + 1))) {
    return false;
  }
  const std::uint32_t code = mix(line_hash + static_cast<std::uint32_t>(column));
  return code % 6 != 0 && glyph_bit(code >> 3 & 63, gx, gy);
}

// A small picture of a file or program: a square of a gradient between two hashed colours, a
// dark outline.
rgb15 icon_pixel(int u, int v, int size, std::uint32_t seed) {
  if (u == 0 || v == 0 || u == size - 1 || v == size - 1) return c15(4, 4, 4);
  const std::uint32_t h = mix(seed);
  const int t = (u + v) * 31 / (2 * size);
  const auto level = [&](int shift) {
    const int from = static_cast<int>(h >> shift & 31),
              to = static_cast<int>(h >> (shift + 15) & 31);
    return from + (to - from) * t / 31;
  };
  return c15(level(0), level(5), level(10));
}

// The desktop's windows, in thousandths of the screen, bottom first; the last is the one in
// front, with the coloured title bar.
enum class pane { text, photo, sheet, terminal, files };
struct window {
  int left, top, width, height;
  pane kind;
};
constexpr std::array<window, 5> WINDOWS = {{{75, 30, 425, 325, pane::text},
                                            {50, 425, 450, 275, pane::sheet},
                                            {575, 412, 375, 225, pane::terminal},
                                            {225, 675, 500, 250, pane::files},
                                            {350, 125, 600, 250, pane::photo}}};

// A pixel of a window's inside, (u, v) from its top left corner, of cw x ch pixels.
rgb15 pane_pixel(pane kind, int u, int v, int cw, int ch, std::uint32_t seed) {
  switch (kind) {
    case pane::text:
      if (u >= cw - 20) {  // the scroll bar
        return v >= 40 && v < 240 && u >= cw - 17 && u < cw - 3 ? c15(16, 16, 16) : c15(27, 27, 27);
      }
      return text_at(u, v, 16, 10, (cw - 56) / 6, (ch - 20) / 12, 12, 1, seed) ? BLACK : WHITE;
    case pane::photo: {
      if (u < 20 || v < 20 || u >= cw - 20 || v >= ch - 20) return c15(6, 6, 6);
      // The viewer shows the photograph in 15 bits through an ordered dither.
      const rgb8 p = landscape_pixel(u - 20, v - 20, cw - 40, ch - 40);
      const auto level = [&](int i) {
        return std::min(31, (2 * p[static_cast<std::size_t>(i)] + bayer(u, v)) >> 4);
      };
      return c15(level(0), level(1), level(2));
    }
    case pane::sheet: {
      if (u < 48 || v < 22) {  // the row numbers and the column letters
        if (u % 96 == 95 || v % 22 == 21) return c15(18, 18, 18);
        return text_at(u % 96, v % 22, 8, 7, u < 48 ? 4 : 2, 1, 22, 1,
                       seed + static_cast<std::uint32_t>(u / 96 + v / 22 * 1000))
                   ? BLACK
                   : c15(26, 26, 26);
      }
      if ((u - 48) % 96 == 95 || v % 22 == 21) return c15(22, 22, 22);
      const auto cell = static_cast<std::uint32_t>((u - 48) / 96 * 4096 + v / 22);
      if (mix(cell + seed) % 3 == 0) return WHITE;  // an empty cell
      return text_at((u - 48) % 96, v % 22, 8, 7, 13, 1, 22, 1, seed ^ cell * 31U) ? BLACK : WHITE;
    }
    case pane::terminal: {
      const bool prompt = v / 14 % 5 == 0 && u < 8 + 6 * 12;
      return text_at(u, v, 8, 6, (cw - 16) / 6, (ch - 12) / 14, 14, 1, seed)
                 ? (prompt ? c15(4, 26, 4) : c15(22, 22, 22))
                 : BLACK;
    }
    case pane::files:
      if (u < cw / 5) {  // the tree of folders
        if (u == cw / 5 - 1) return c15(16, 16, 16);
        return text_at(u, v, 12 + v / 18 % 4 * 12, 8, 18, (ch - 16) / 18, 18, 1, seed)
                   ? BLACK
                   : c15(27, 27, 27);
      }
      {
        const int fu = u - cw / 5, cx = fu / 120, cy = v / 100, iu = fu % 120 - 36,
                  iv = v % 100 - 10;
        const std::uint32_t item = seed + static_cast<std::uint32_t>(cy * 64 + cx);
        if (iu >= 0 && iu < 48 && iv >= 0 && iv < 48) return icon_pixel(iu, iv, 48, item);
        return text_at(fu % 120, v % 100, 12, 66, 16, 2, 10, 1, item) ? BLACK : WHITE;
      }
  }
  return WHITE;
}

// A pixel of a grabbed screen of width x height (4000 x 4000 in mind, any size from 1000 up):
// a wallpaper of a banded gradient, dithered in one corner; icons down the left with labels;
// five overlapping windows (text, a spreadsheet, a terminal, a file manager, a photograph in
// front), each with a frame, a title bar and a menu bar; a task bar at the bottom.
rgb15 desktop_pixel(int x, int y, int width, int height) {
  const int bar = height - height * 14 / 1000;
  if (y >= bar) {
    const int u = x, v = y - bar;
    if (v == 0) return WHITE;
    const int button = u < 150 ? 0 : 1 + (u - 150) / 320;
    const int bu = u < 150 ? u - 6 : (u - 150) % 320;
    const bool inside = v >= 6 && v < height - bar - 6;
    if (inside && bu >= 0 && bu < (button == 0 ? 138 : 308) && button <= 5) {
      if (bu == 0 || v == 6) return WHITE;
      if (bu == (button == 0 ? 137 : 307) || v == height - bar - 7) return c15(10, 10, 10);
      return text_at(bu, v, 12, 18, button == 0 ? 5 : 24, 1, 30, 2,
                     static_cast<std::uint32_t>(button))
                 ? BLACK
                 : (button == 5 ? c15(27, 27, 27) : FACE);
    }
    if (u >= width - 220 && text_at(u, v, width - 200, 18, 5, 1, 30, 2, 99)) return BLACK;
    return FACE;
  }
  for (std::size_t i = WINDOWS.size(); i-- > 0;) {
    const window& win = WINDOWS[i];
    const int left = win.left * width / 1000, top = win.top * height / 1000;
    const int w = win.width * width / 1000, h = win.height * height / 1000;
    const int u = x - left, v = y - top;
    if (u < 0 || v < 0 || u >= w || v >= h) continue;
    const auto seed = static_cast<std::uint32_t>(i * 1000 + 7);
    if (u == 0 || v == 0 || u == w - 1 || v == h - 1) return c15(6, 6, 6);
    if (u < 5 || v < 5 || u >= w - 5 || v >= h - 5) return FACE;
    if (v < 37) {  // the title bar: its name, and three buttons at the right
      const int t = (u - 5) * 31 / (w - 10);
      const rgb15 title = i + 1 == WINDOWS.size() ? c15(t / 6, t / 2, 12 + t * 19 / 31)
                                                  : c15(12 + t / 4, 12 + t / 4, 13 + t / 4);
      const int bu = u - (w - 100);
      if (bu >= 0 && bu % 30 < 24 && v >= 9 && v < 33) {
        if (bu % 30 == 0 || v == 9) return WHITE;
        if (bu % 30 == 23 || v == 32) return c15(10, 10, 10);
        const int gu = bu % 30 - 6, gv = v - 15;
        return bu >= 60 && (gu == gv || gu == 11 - gv) && gv >= 0 && gv < 12 ? BLACK : FACE;
      }
      return text_at(u, v, 14, 14, 20, 1, 30, 2, seed) ? WHITE : title;
    }
    if (v < 61) return text_at(u, v, 14, 45, 40, 1, 30, 1, seed + 1) ? BLACK : c15(27, 27, 27);
    return pane_pixel(win.kind, u - 5, v - 61, w - 10, h - 66, seed + 2);
  }
  const int ix = x - width * 10 / 1000, iy = y - height * 15 / 1000;
  if (ix >= 0 && ix < 64 && iy >= 0 && y < height * 375 / 1000 && iy % 140 < 96) {
    const auto seed = static_cast<std::uint32_t>(iy / 140 + 500);
    if (iy % 140 < 64) return icon_pixel(ix, iy % 140, 64, seed);
    if (text_at(ix, iy % 140, 2, 72, 10, 2, 10, 1, seed)) return WHITE;
  }
  const int g = 10 + y * 14 / height, b = 20 + y * 8 / height;
  if (x >= width * 600 / 1000 && y >= height * 650 / 1000) {  // dithered towards the next level
    const bool up = (x * 16 / width) % 16 > bayer(x, y);
    return c15(3, g + (up ? 1 : 0), b);
  }
  return c15(3, g, b);
}

// One scan line of the screen grab as TIMG stores it: 15 planes of (width + 7) / 8 bytes, red
// bits 0 to 4, green, blue; bit 7 of a byte the leftmost pixel, the bits past the width clear.
void timg_line(const std::vector<rgb15>& pixels, line& bytes) {
  const std::size_t plane_bytes = (pixels.size() + 7) / 8;
  std::fill(bytes.begin(), bytes.end(), 0);
  for (std::size_t x = 0; x < pixels.size(); ++x) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
    for (std::size_t p = 0; p < 15; ++p) {
      if ((pixels[x] >> p & 1) != 0) bytes[p * plane_bytes + x / 8] |= mask;
    }
  }
}

// The records of `body[begin, end)`, a stretch of a TIMG body, as a screen grabber writes them:
// the body is the scan lines of `line_bytes` one after another, and the records run on across
// plane and line ends. Where the bytes repeat the line above, a copy from one scan line
// earlier (00 00 k: k + 1 bytes); solid runs of 00 and FF; runs of one byte (pattern runs, the
// pattern length 1); bit strings for the rest, 80 00 for 256 bytes.
void encode_timg(const line& body, std::size_t begin, std::size_t end, std::size_t line_bytes,
                 std::size_t plane_bytes, std::string& out, record_counts& counts) {
  const auto equal_run = [&](std::size_t at, std::size_t limit, std::size_t from) {
    std::size_t n = 0;
    while (n < limit && at + n < end && body[at + n] == body[from + n]) ++n;
    return n;
  };
  const auto solid = [&](std::size_t at, std::size_t limit) -> std::size_t {
    return body[at] == 0x00 || body[at] == 0xFF ? equal_run(at + 1, limit - 1, at) + 1 : 0;
  };
  const auto same_byte = [&](std::size_t at, std::size_t limit) {
    std::size_t n = 1;
    while (n < limit && at + n < end && body[at + n] == body[at]) ++n;
    return n;
  };
  const auto copied = [&](std::size_t at, std::size_t limit) -> std::size_t {
    return at >= line_bytes ? equal_run(at, limit, at - line_bytes) : 0;
  };
  // A record other than a bit string is worth starting at `at`.
  const auto worth = [&](std::size_t at) {
    const std::size_t room = end - at;
    return solid(at, 3) >= std::min<std::size_t>(3, room) ||
           copied(at, 5) >= std::min<std::size_t>(5, room) || same_byte(at, 5) >= 5;
  };
  std::size_t i = begin;
  while (i < end) {
    std::size_t length = 0;
    if (worth(i)) {
      const std::size_t s = solid(i, 127), m = copied(i, 255), c = same_byte(i, 255);
      if (s > 0 && (s == 127 || 3 * s >= std::max(m, c))) {
        out.push_back(static_cast<char>((body[i] == 0xFF ? 0x80 : 0x00) | s));
        length = s;
        ++counts.solid;
      } else if (m >= c) {
        out.append({0, 0, static_cast<char>(m - 1)});
        length = m;
        ++counts.copy;
      } else {
        out.append({0, static_cast<char>(c), static_cast<char>(body[i])});
        length = c;
        ++counts.pattern;
      }
    } else {
      std::size_t j = i + 1;
      while (j < end && j - i < 256 && !worth(j)) ++j;
      length = j - i;
      out.push_back(static_cast<char>(0x80));
      out.push_back(static_cast<char>(length == 256 ? 0 : length));
      out.append(body.begin() + static_cast<std::ptrdiff_t>(i),
                 body.begin() + static_cast<std::ptrdiff_t>(j));
      ++(length == 256 ? counts.literal_256 : counts.literal);
    }
    const std::size_t last = i + length - 1;
    if (i / line_bytes != last / line_bytes) {
      ++counts.across_lines;
    } else if (i / plane_bytes != last / plane_bytes) {
      ++counts.across_planes;
    }
    i += length;
  }
}

bool write_all(std::FILE* f, const std::string& out) {
  return std::fwrite(out.data(), 1, out.size(), f) == out.size();
}

// A screen grab of width x height (TIMG, version 3, 15 planes of 5-5-5 bits). The body is held
// whole (15 x 500 bytes a line for 4000 wide: 30 MB) as the grabber's one stream of records;
// each run of equal lines is stored once behind a vertical repeat, the records stopping at its
// start and end.
bool make_timg(std::FILE* f, int width, int height, record_counts& counts) {
  std::string out;
  for (const int w :
       {3, 14, 15, 1, 278, 278, width, height, 'T' << 8 | 'I', 'M' << 8 | 'G', 3, 5, 5, 5}) {
    put_word(out, w);
  }
  const auto plane_bytes = static_cast<std::size_t>((width + 7) / 8);
  const std::size_t line_bytes = 15 * plane_bytes;
  line body, bytes(line_bytes);
  std::vector<int> rows;  // how many rows each line of the body stands for
  std::vector<rgb15> pixels(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<std::size_t>(x)] = desktop_pixel(x, y, width, height);
    }
    timg_line(pixels, bytes);
    if (!rows.empty() && rows.back() < 255 &&
        std::equal(bytes.begin(), bytes.end(),
                   body.end() - static_cast<std::ptrdiff_t>(line_bytes))) {
      ++rows.back();
    } else {
      body.insert(body.end(), bytes.begin(), bytes.end());
      rows.push_back(1);
    }
  }
  std::size_t begin = 0;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    if (rows[j] == 1) continue;
    encode_timg(body, begin, j * line_bytes, line_bytes, plane_bytes, out, counts);
    out.append({0, 0, static_cast<char>(0xFF), static_cast<char>(rows[j])});
    ++counts.repeat;
    begin = j * line_bytes;
    encode_timg(body, begin, begin + line_bytes, line_bytes, plane_bytes, out, counts);
    begin += line_bytes;
  }
  encode_timg(body, begin, body.size(), line_bytes, plane_bytes, out, counts);
  counts.bytes = out.size();
  return write_all(f, out);
}

// One scan line of the photograph: red, green, blue a pixel, then clear bytes to the width
// rounded up to 16 pixels.
void photo_line(int y, int width, int height, line& bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
  for (int x = 0; x < width; ++x) {
    const rgb8 p = photo_pixel(x, y, width, height);
    std::copy(p.begin(), p.end(), bytes.begin() + 3 * x);
  }
}

// A photograph of width x height as 24-plane XIMG (colour model 0, no palette), each line one
// segment of red, green, blue bytes, rounded to 16 pixels; the pattern length 3 (one pixel);
// lines equal to the one before become vertical repeats.
bool make_ximg24(std::FILE* f, int width, int height, record_counts& counts) {
  std::string out;
  for (const int w : {1, 11, 24, 3, 85, 85, width, height, 'X' << 8 | 'I', 'M' << 8 | 'G', 0}) {
    put_word(out, w);
  }
  const auto stride = static_cast<std::size_t>(3 * ((width + 15) / 16 * 16));
  line current(stride), next(stride);
  if (height > 0) photo_line(0, width, height, current);
  bool ok = true;
  for (int y = 0; y < height;) {
    int same = 1;
    bool have_next = false;
    while (y + same < height) {
      photo_line(y + same, width, height, next);
      if (same == 255 || next != current) {
        have_next = true;
        break;
      }
      ++same;
    }
    if (same > 1) {
      out.append({0, 0, static_cast<char>(0xFF), static_cast<char>(same)});
      ++counts.repeat;
    }
    encode_line(current, 3, out, counts);
    y += same;
    if (have_next) std::swap(current, next);
    if (out.size() > (1u << 20)) {
      counts.bytes += out.size();
      ok = ok && write_all(f, out);
      out.clear();
    }
  }
  counts.bytes += out.size();
  return write_all(f, out) && ok;
}

// The true-colour inputs, made by name too (for -records and -pixels).
struct true_colour_input {
  const char* name;
  bool timg;
  int width, height;
};
constexpr std::array<true_colour_input, 2> TRUE_COLOUR = {
    {{"timg15_4000", true, 4000, 4000}, {"ximg24_4000", false, 4000, 4000}}};

bool make_true_colour(const true_colour_input& input, const std::string& path,
                      record_counts& counts) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = input.timg ? make_timg(f, input.width, input.height, counts)
                             : make_ximg24(f, input.width, input.height, counts);
  return std::fclose(f) == 0 && ok;
}

// The pixels `input` is meant to show, as 8-bit red, green, blue a pixel, row after row; TIMG's
// 5-bit levels v as (v * 255 + 15) / 31.
bool write_pixels(const true_colour_input& input, std::FILE* f) {
  std::string out;
  for (int y = 0; y < input.height; ++y) {
    for (int x = 0; x < input.width; ++x) {
      if (input.timg) {
        const rgb15 p = desktop_pixel(x, y, input.width, input.height);
        for (const int shift : {0, 5, 10}) {
          out.push_back(static_cast<char>(((p >> shift & 31) * 255 + 15) / 31));
        }
      } else {
        const rgb8 p = photo_pixel(x, y, input.width, input.height);
        out.append(p.begin(), p.end());
      }
    }
    if (out.size() > (1u << 20)) {
      if (!write_all(f, out)) return false;
      out.clear();
    }
  }
  return write_all(f, out) && std::fflush(f) == 0;
}

// What records `input` was written with, one line.
void print_records(const true_colour_input& input, const record_counts& c) {
  const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("%s, %llu bytes: %llu solid runs, %llu pattern runs, %llu bit strings", input.name,
              n(c.bytes), n(c.solid), n(c.pattern), n(c.literal));
  if (input.timg) {
    std::printf(" and %llu of 256 bytes (80 00), %llu copies from the line above (00 00 k)",
                n(c.literal_256), n(c.copy));
  }
  std::printf(", %llu vertical repeats", n(c.repeat));
  if (input.timg) {
    std::printf("; %llu records run on past a plane line's end, %llu past a scan line's end",
                n(c.across_planes), n(c.across_lines));
  }
  std::printf("\n");
}

// ---- Photograph-like pictures in eight-bit RGB, for colour reduction beside pngquant ----

// A portrait: a lit face-like oval of skin tones with soft shading, hair, and a background of
// out-of-focus discs of light in many hues, film grain over it all.
rgb8 portrait_pixel(int x, int y, int w, int h) {
  const double u = (x - w * 0.5) / (h * 0.5), v = (y - h * 0.5) / (h * 0.5);
  double r = 40 + 30 * std::sin(3.0 * u + 1.0), g = 55 + 25 * std::sin(2.0 * v), b = 70 + 40 * v;
  for (int k = 0; k < 24; ++k) {  // bokeh
    const std::uint32_t m = mix(static_cast<std::uint32_t>(k) * 2654435761U + 5U);
    const double cx = (m % 1000) / 500.0 - 1.0, cy = (m / 1000 % 1000) / 500.0 - 1.0;
    const double radius = 0.06 + (m >> 24) / 255.0 * 0.12;
    const double d = std::hypot(u * 0.7 - cx, v - cy);
    if (d < radius) {
      const double k2 = d > radius * 0.85 ? 0.9 : 0.55;
      const double hue = (m >> 8 & 0xFF) / 255.0 * 6.2832;
      r += k2 * (110 + 90 * std::cos(hue)), g += k2 * (110 + 90 * std::cos(hue - 2.09)),
          b += k2 * (110 + 90 * std::cos(hue + 2.09));
    }
  }
  const double face = (u / 0.42) * (u / 0.42) + ((v + 0.05) / 0.62) * ((v + 0.05) / 0.62);
  if (face < 1) {
    const double light = 0.45 + 0.55 * std::max(0.0, 1 - face) + 0.25 * (-u - v * 0.5);
    const double freckle = (fractal_noise(x, y, 64, 41) - 128) / 128.0;
    r = (222 + 18 * freckle) * light, g = (170 + 14 * freckle) * light,
    b = (140 + 10 * freckle) * light;
    const double eye = std::min(std::hypot(u - 0.15, v + 0.15), std::hypot(u + 0.15, v + 0.15));
    if (eye < 0.05) r = 60 * light, g = 90 * light, b = 110 * light;
    if (eye < 0.02) r = g = b = 15;
    if (std::fabs(v - 0.28) < 0.03 && std::fabs(u) < 0.14)
      r = 170 * light, g = 70 * light, b = 80 * light;
  } else if (face < 1.6 && v < 0.1) {  // hair
    const double strand = value_noise(x, y / 8, 3, 42) / 255.0;
    r = 70 + 40 * strand, g = 42 + 25 * strand, b = 20 + 10 * strand;
  }
  const std::uint32_t grain =
      mix(static_cast<std::uint32_t>(y) * 65537U + static_cast<std::uint32_t>(x) + 99U);
  const int n = static_cast<int>(grain % 7) - 3;
  return {clamp_level(static_cast<int>(r) + n), clamp_level(static_cast<int>(g) + n),
          clamp_level(static_cast<int>(b) + n)};
}

// A flower market: patches of saturated hues (a noise field of hue and lightness), leaves and
// wooden crates between them: many colours far apart, the hard case for a small palette.
rgb8 market_pixel(int x, int y, int w, int) {
  const int hue_field = fractal_noise(x, y, w / 5, 51);
  const int petals = fractal_noise(x, y, 24, 52);
  const int shade = fractal_noise(x, y, w / 8, 53);
  const double light = 0.35 + 0.65 * shade / 255.0;
  double r, g, b;
  if ((y / 180 + x / 260) % 5 == 0) {  // a crate
    const double grain = value_noise(x / 6, y, 4, 54) / 255.0;
    r = 150 + 50 * grain, g = 105 + 35 * grain, b = 60 + 20 * grain;
  } else if (petals < 110) {  // leaves
    r = 40 + petals / 4, g = 90 + petals / 2, b = 35 + petals / 6;
  } else {
    const double hue = hue_field / 255.0 * 12.566 + petals / 255.0;
    const double sat = 0.5 + 0.5 * (petals - 110) / 145.0;
    r = 140 + 115 * sat * std::cos(hue), g = 120 + 100 * sat * std::cos(hue - 2.09),
    b = 130 + 110 * sat * std::cos(hue + 2.09);
  }
  const std::uint32_t grain =
      mix(static_cast<std::uint32_t>(y) * 65537U + static_cast<std::uint32_t>(x) + 7U);
  const int n = static_cast<int>(grain % 9) - 4;
  return {clamp_level(static_cast<int>(r * light) + n),
          clamp_level(static_cast<int>(g * light) + n),
          clamp_level(static_cast<int>(b * light) + n)};
}

// A rendered 3-D scene, as a camera would take it: spheres of coloured plastic, glass-like
// mirror and matt clay on a checkered floor under a sky, lit by a sun (soft shadows from
// several shadow rays), one bounce of reflection, 2 x 2 samples a pixel, a little sensor noise.
struct vec {
  double x, y, z;
};
vec operator+(vec a, vec b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
vec operator-(vec a, vec b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
vec operator*(vec a, double k) {
  return {a.x * k, a.y * k, a.z * k};
}
double dot(vec a, vec b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
vec unit(vec a) {
  return a * (1 / std::sqrt(dot(a, a)));
}
vec times(vec a, vec b) {
  return {a.x * b.x, a.y * b.y, a.z * b.z};
}

struct sphere {
  vec centre;
  double radius;
  vec colour;
  double mirror;
};
constexpr std::array<sphere, 6> SPHERES = {{{{0, 1, 5}, 1, {0.8, 0.15, 0.1}, 0.15},
                                            {{-2.2, 0.7, 6}, 0.7, {0.1, 0.35, 0.8}, 0.3},
                                            {{2.1, 0.9, 6.5}, 0.9, {0.9, 0.9, 0.92}, 0.85},
                                            {{-0.9, 0.4, 3.4}, 0.4, {0.95, 0.75, 0.1}, 0.1},
                                            {{1.0, 0.35, 3.2}, 0.35, {0.2, 0.7, 0.3}, 0.05},
                                            {{-4, 1.6, 10}, 1.6, {0.75, 0.55, 0.45}, 0.0}}};
const vec SUN = unit({-0.5, 0.8, -0.35});

// The nearest hit along the ray: distance, normal, colour and how much it mirrors.
bool hit(vec from, vec dir, double& t, vec& normal, vec& colour, double& mirror, vec where) {
  t = 1e30;
  bool any = false;
  for (const sphere& s : SPHERES) {
    const vec o = from - s.centre;
    const double b = dot(o, dir), c = dot(o, o) - s.radius * s.radius, d = b * b - c;
    if (d < 0) continue;
    const double at = -b - std::sqrt(d);
    if (at > 1e-4 && at < t) {
      t = at;
      normal = unit(from + dir * at - s.centre);
      colour = s.colour;
      mirror = s.mirror;
      any = true;
    }
  }
  if (dir.y < -1e-6) {
    const double at = -from.y / dir.y;
    if (at > 1e-4 && at < t) {
      t = at;
      const vec p = from + dir * at;
      normal = {0, 1, 0};
      const bool dark = (static_cast<int>(std::floor(p.x)) + static_cast<int>(std::floor(p.z))) & 1;
      colour = dark ? vec{0.25, 0.22, 0.2} : vec{0.85, 0.82, 0.75};
      mirror = 0.12;
      any = true;
    }
  }
  (void)where;
  return any;
}

vec sky(vec dir) {
  const double up = std::max(0.0, dir.y);
  const vec base = vec{0.55, 0.7, 0.95} * (1 - up) + vec{0.15, 0.3, 0.75} * up;
  const double sun = std::pow(std::max(0.0, dot(dir, SUN)), 400);
  return base + vec{8, 7, 5} * sun;
}

vec trace(vec from, vec dir, int depth, std::uint32_t seed) {
  double t;
  vec normal, colour;
  double mirror;
  if (!hit(from, dir, t, normal, colour, mirror, {})) return sky(dir);
  const vec p = from + dir * t;
  double lit = 0;
  constexpr int SHADOW_RAYS = 4;
  for (int k = 0; k < SHADOW_RAYS; ++k) {  // a sun of some width
    const std::uint32_t m = mix(seed + static_cast<std::uint32_t>(k) * 97U);
    const vec jitter{((m & 0xFF) / 255.0 - 0.5) * 0.08, 0, ((m >> 8 & 0xFF) / 255.0 - 0.5) * 0.08};
    const vec to_sun = unit(SUN + jitter);
    double st;
    vec sn, sc;
    double sm;
    if (!hit(p + normal * 1e-3, to_sun, st, sn, sc, sm, {}))
      lit += std::max(0.0, dot(normal, to_sun));
  }
  lit /= SHADOW_RAYS;
  const vec ambient = sky(unit(normal + vec{0, 0.5, 0})) * 0.35;
  vec result = times(colour, ambient + vec{1.0, 0.95, 0.85} * lit) * (1 - mirror);
  const vec half = unit(SUN - dir);
  result = result + vec{1, 1, 1} * (std::pow(std::max(0.0, dot(normal, half)), 60) * lit * 0.6);
  if (depth < 2 && mirror > 0) {
    const vec bounce = dir - normal * (2 * dot(dir, normal));
    result = result + times(trace(p + normal * 1e-3, bounce, depth + 1, seed * 31U),
                            colour * 0.5 + vec{0.5, 0.5, 0.5}) *
                          mirror;
  }
  return result;
}

rgb8 rendered_pixel(int x, int y, int w, int h) {
  vec sum{0, 0, 0};
  for (int s = 0; s < 4; ++s) {
    const double px = x + 0.25 + 0.5 * (s & 1), py = y + 0.25 + 0.5 * (s >> 1);
    const vec dir = unit({(px - w * 0.5) / h * 1.2, 0.02 - (py - h * 0.5) / h * 1.2, 1.6});
    const vec c =
        trace({0, 1.4, -1}, dir, 0,
              mix(static_cast<std::uint32_t>(y * w + x) * 4U + static_cast<std::uint32_t>(s)));
    sum = sum + c * 0.25;
  }
  const auto tone = [](double v) {  // a film-like curve, then sRGB's gamma
    const double mapped = v / (1 + v) * 1.6;
    return std::pow(std::clamp(mapped, 0.0, 1.0), 1 / 2.2) * 255;
  };
  const std::uint32_t grain =
      mix(static_cast<std::uint32_t>(y) * 65537U + static_cast<std::uint32_t>(x) + 3U);
  const int n = static_cast<int>(grain % 5) - 2;
  return {clamp_level(static_cast<int>(tone(sum.x)) + n),
          clamp_level(static_cast<int>(tone(sum.y)) + n),
          clamp_level(static_cast<int>(tone(sum.z)) + n)};
}

// The pictures for colour reduction, each written as a raw PPM.
struct photo_input {
  const char* name;
  rgb8 (*pixel)(int, int, int, int);
};
constexpr int PHOTO_WIDTH = 1024, PHOTO_HEIGHT = 768;
constexpr std::array<photo_input, 4> PHOTOS = {{{"landscape", landscape_pixel},
                                                {"portrait", portrait_pixel},
                                                {"market", market_pixel},
                                                {"rendered", rendered_pixel}}};

bool make_photos(const std::string& dir) {
  for (const photo_input& photo : PHOTOS) {
    std::string out =
        "P6\n" + std::to_string(PHOTO_WIDTH) + " " + std::to_string(PHOTO_HEIGHT) + "\n255\n";
    for (int y = 0; y < PHOTO_HEIGHT; ++y) {
      for (int x = 0; x < PHOTO_WIDTH; ++x) {
        const rgb8 p = photo.pixel(x, y, PHOTO_WIDTH, PHOTO_HEIGHT);
        out.append(p.begin(), p.end());
      }
    }
    std::FILE* f = std::fopen((dir + "/" + photo.name + ".ppm").c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = write_all(f, out);
    if (std::fclose(f) != 0 || !ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 3 && mode == "-photos") return make_photos(argv[2]) ? 0 : 1;
  if (argc == 3 && mode == "-pixels") {
    for (const true_colour_input& input : TRUE_COLOUR) {
      if (argv[2] == std::string(input.name)) return write_pixels(input, stdout) ? 0 : 1;
    }
  } else if (argc == 4 && mode == "-records") {
    for (const true_colour_input& input : TRUE_COLOUR) {
      if (argv[3] != std::string(input.name)) continue;
      record_counts counts;
      if (!make_true_colour(input, std::string(argv[2]) + "/" + input.name + ".img", counts)) {
        return 1;
      }
      print_records(input, counts);
      return 0;
    }
  } else if (argc == 2 && !mode.empty() && mode[0] != '-') {
    const std::string dir = argv[1];
    bool ok = make(dir + "/mixed4_8000.img", content::mixed, 4, 8000, 8000) &&
              make(dir + "/mixed1_16000.img", content::mixed, 1, 16000, 16000) &&
              make(dir + "/bits4_4000.img", content::bit_strings, 4, 4000, 4000) &&
              make(dir + "/ximg4_8000.img", content::mixed, 4, 8000, 8000, true) &&
              make(dir + "/ximg8_8000.img", content::mixed, 8, 8000, 8000, true) &&
              make(dir + "/scene4_8000.img", content::scene, 4, 8000, 8000) &&
              make(dir + "/scene8_8000.img", content::scene, 8, 8000, 8000, true) &&
              make(dir + "/scene1_8000.img", content::scene, 1, 8000, 8000) &&
              make(dir + "/typical1_640x400.img", content::mixed, 1, 640, 400) &&
              make(dir + "/rss4_1000.img", content::mixed, 4, 8000, 1000) &&
              make(dir + "/rss4_30000.img", content::mixed, 4, 8000, 30000);
    for (const true_colour_input& input : TRUE_COLOUR) {
      record_counts counts;
      ok = ok && make_true_colour(input, dir + "/" + input.name + ".img", counts);
    }
    return ok ? 0 : 1;
  }
  std::fprintf(
      stderr,
      "usage: make_inputs OUT_DIR | -records OUT_DIR NAME | -pixels NAME | -photos OUT_DIR\n"
      "  (NAME timg15_4000 or ximg24_4000)\n");
  return 2;
}
