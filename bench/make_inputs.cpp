// Makes the benchmark inputs: large GEM images with realistic content, encoded the way a GEM
// writer would (solid runs, pattern runs, bit strings, vertical repeats for equal lines). The
// scenes are pictures drawn a pixel at a time (dithered gradients, shapes, text, a few bands of
// equal lines), so that nearly every scan line differs from the one before.
//   usage: make_inputs OUT_DIR
#include <algorithm>
#include <array>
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

// Encodes one segment (a plane line, or a chunky line of true colour): solid runs for 00/FF,
// pattern runs of `pattern_length` bytes where a pattern repeats, bit strings for the rest.
void encode_line(const line& bytes, std::size_t pattern_length, std::string& out) {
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
    } else if (pattern_copies(i) >= 3) {
      const std::size_t copies = pattern_copies(i);
      out.push_back(0);
      out.push_back(static_cast<char>(copies));
      out.append(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + pattern_length));
      i += copies * pattern_length;
    } else {
      std::size_t end = i + 1;
      while (end < n && end - i < 255 && !solid_at(end) && pattern_copies(end) < 3) ++end;
      out.push_back(static_cast<char>(0x80));
      out.push_back(static_cast<char>(end - i));
      out.append(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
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
      encode_line(bytes, PATTERN_LENGTH, out);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_inputs OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = make(dir + "/mixed4_8000.img", content::mixed, 4, 8000, 8000) &&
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
  return ok ? 0 : 1;
}
