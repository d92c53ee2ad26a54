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
