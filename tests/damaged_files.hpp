// Damaged and hostile files, each named by its fault, with the message, status and number of
// rows that must come out. The damaged-file test checks them; the fuzzer starts from them.
#pragma once

#include <string>
#include <vector>

#include "gem_builder.hpp"

struct damaged_file {
  std::string name;
  bytes content;
  std::string message;  // "" for a run that succeeds
  int rows;  // complete rows in the output, by the output's own header; NO_OUTPUT for none
};

inline constexpr int NO_OUTPUT = -1;

// One 8-pixel one-plane line, and one line of `planes` planes `width` wide, all set.
inline gem& full_line(gem& g, int planes, int width) {
  for (int plane = 0; plane < planes; ++plane) {
    int left = (width + 7) / 8;
    for (; left > 127; left -= 127) g.solid(0xFF);
    if (left > 0) g.solid(0x80 | left);
  }
  return g;
}

inline gem lines(int planes, int width, int height, int count) {
  gem g = header(planes, width, height);
  for (int i = 0; i < count; ++i) full_line(g, planes, width);
  return g;
}

inline bytes cut(gem g, std::size_t drop) {
  g.data.resize(g.data.size() - drop);
  return g.data;
}

inline std::vector<damaged_file> damaged_files() {
  const std::string eof = "end of file reached";
  gem zero_repeats = header(1, 8, 5);
  for (int i = 0; i < 5; ++i) zero_repeats.repeat(0).solid(0x81);
  gem repeated = header(4, 16, 3).repeat(200);
  full_line(repeated, 4, 16);
  return {
      {"empty", {}, "EOF / read error", NO_OUTPUT},
      {"cut in the version", {0x00}, "EOF / read error", NO_OUTPUT},
      {"cut in the header", cut(header(1, 8, 1), 1), "EOF / read error", NO_OUTPUT},
      {"cut after seven words", cut(header(4, 8, 1), 2), "EOF / read error", NO_OUTPUT},
      {"cut in the extra header words", cut(header(1, 8, 1, 1, 12), 3), eof, 0},
      {"extra header words missing, height 0", cut(header(1, 8, 0, 1, 12), 8), "", 0},
      {"0 planes", header(0, 8, 1).data, "This program only supports IMGs with 1 or 4 planes",
       NO_OUTPUT},
      {"all bytes FF", bytes(16, 0xFF), "unknown version number (-1)", NO_OUTPUT},
      {"negative width", header(1, 0xFFF0, 1).data, "illegal width (-16)", NO_OUTPUT},
      {"negative height", header(4, 8, 0x8000).data, "illegal height (-32768)", NO_OUTPUT},
      {"cut after a pattern opcode", cut(lines(1, 8, 1, 0).pattern(1, {0xAA}), 2), eof, 0},
      {"cut inside a pattern", cut(header(1, 8, 1, 4).pattern(1, {1, 2, 3, 4}), 2), eof, 0},
      {"cut inside a repeat", cut(lines(1, 8, 2, 0).repeat(2).solid(0x81), 2), eof, 0},
      {"cut after a bit string opcode", cut(lines(1, 8, 1, 0).bits({1}), 2), eof, 0},
      {"cut inside a bit string", cut(lines(1, 24, 1, 0).bits({1, 2, 3}), 1), eof, 0},
      {"cut in the second plane of line 3", cut(lines(4, 8, 3, 3), 3), eof, 2},
      {"repeat marker not FF", lines(1, 8, 1, 0).raw({0, 0, 0xFE, 1}).data,
       "badly formed line repeat", 0},
      {"solid run too long on line 2", lines(1, 8, 2, 1).solid(0x82).data,
       "bad solid run repeat count", 1},
      {"bit string too long", lines(1, 8, 1, 0).raw({0x80, 0xFF}).data, "bad byte count", 0},
      {"pattern run too long", header(1, 16, 1, 8).pattern(1, {1, 2, 3, 4, 5, 6, 7, 8}).data,
       "bad pattern repeat count", 0},
      {"huge width, tiny data", lines(4, 32767, 32767, 0).solid(0x81).data, eof, 0},
      {"repeat 0 on every line", zero_repeats.data, eof, 0},
      {"repeat past the height", repeated.data, "", 3},
      // No record is read for lines of no pixels: the bytes after the header would fail.
      {"width 0, height 32767", header(4, 0, 32767).raw({0x80, 0xFF, 0x03}).data, "", 32767},
      {"bytes after the last line", lines(1, 8, 2, 2).raw({0x00}).data, "", 2},
  };
}
