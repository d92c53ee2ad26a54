// GEM files built in code one record at a time, for the tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using bytes = std::vector<std::uint8_t>;

struct gem {
  bytes data;

  gem& word(int value) {  // big-endian 16-bit
    data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    data.push_back(static_cast<std::uint8_t>(value & 0xFF));
    return *this;
  }
  gem& raw(std::initializer_list<int> values) {
    for (const int v : values) data.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  gem& solid(int opcode) { return raw({opcode}); }
  gem& bits(std::initializer_list<int> literal) {
    raw({0x80, static_cast<int>(literal.size())});
    return raw(literal);
  }
  gem& bits(const std::vector<int>& literal) {
    raw({0x80, static_cast<int>(literal.size())});
    for (const int v : literal) raw({v});
    return *this;
  }
  gem& pattern(int count, std::initializer_list<int> pattern_bytes) {
    raw({0x00, count});
    return raw(pattern_bytes);
  }
  gem& repeat(int count) { return raw({0x00, 0x00, 0xFF, count}); }
};

// The sixteen-byte header; header_words above 8 adds that many extra zero words.
inline gem header(int planes, int width, int height, int pattern_length = 1, int header_words = 8) {
  gem g;
  g.word(1).word(header_words).word(planes).word(pattern_length).word(85).word(85);
  g.word(width).word(height);
  for (int extra = 8; extra < header_words; ++extra) g.word(0);
  return g;
}

// A header that stores an XIMG palette: `palette` holds red, green, blue (0 to 1000) for each
// entry, and `extra` zero words follow it.
inline gem ximg_header(int planes, int width, int height, const std::vector<int>& palette,
                       int extra = 0, int pattern_length = 1) {
  const int header_words = 11 + static_cast<int>(palette.size()) + extra;
  gem g = header(planes, width, height, pattern_length, 8);
  g.data[3] = static_cast<std::uint8_t>(header_words & 0xFF);
  g.data[2] = static_cast<std::uint8_t>(header_words >> 8);
  g.word('X' << 8 | 'I').word('M' << 8 | 'G').word(0);
  for (const int value : palette) g.word(value);
  for (int i = 0; i < extra; ++i) g.word(0);
  return g;
}

// A true-colour header: 24 planes, 11 words (the XIMG tag, colour model 0, no palette), then
// `extra` zero words.
inline gem true_colour_header(int width, int height, int pattern_length = 3, int extra = 0) {
  gem g = header(24, width, height, pattern_length, 8);
  g.data[3] = static_cast<std::uint8_t>(11 + extra);
  g.word('X' << 8 | 'I').word('M' << 8 | 'G').word(0);
  for (int i = 0; i < extra; ++i) g.word(0);
  return g;
}
