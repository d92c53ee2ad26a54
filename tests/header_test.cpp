// The header reader: every check with its message, in order, and where it leaves the input.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

// The message read_img_header fails with, or "" when it accepts the header.
std::string header_failure(const bytes& content) {
  input_of input(content);
  try {
    read_img_header(input.stream);
  } catch (const pm_exit& exit) {
    EXPECT_EQ(exit.status, 1);
    return exit.line;
  }
  return "";
}

gem words(std::initializer_list<int> values) {
  gem g;
  for (const int v : values) g.word(v);
  return g;
}

TEST(Header, RejectsEachBadFieldWithItsMessage) {
  struct failure_case {
    const char* what;
    bytes content;
    const char* message;
  };
  const failure_case cases[] = {
      {"empty file", {}, "EOF / read error"},
      {"half a word", {0x00}, "EOF / read error"},
      {"version 2", words({2}).data, "unknown version number (2)"},
      {"version word FFFF", words({0xFFFF}).data, "unknown version number (-1)"},
      {"version checked before the next read", words({0}).data, "unknown version number (0)"},
      {"only the version", words({1}).data, "EOF / read error"},
      {"7 header words", words({1, 7}).data, "short header (7)"},
      {"header words -8", words({1, 0xFFF8}).data, "short header (-8)"},
      {"header words FFFF", words({1, 0xFFFF}).data, "short header (-1)"},
      {"2 planes", words({1, 8, 2}).data, "This program only supports IMGs with 1 or 4 planes"},
      {"3 planes", words({1, 8, 3}).data, "This program only supports IMGs with 1 or 4 planes"},
      {"0 planes", words({1, 8, 0}).data, "This program only supports IMGs with 1 or 4 planes"},
      {"pattern length 0", words({1, 8, 1, 0}).data, "illegal pattern length (0)"},
      {"pattern length 9", words({1, 8, 1, 9}).data, "illegal pattern length (9)"},
      {"pattern length -1", words({1, 8, 4, 0xFFFF}).data, "illegal pattern length (-1)"},
      {"no pixel width", words({1, 8, 1, 1}).data, "EOF / read error"},
      {"no width", words({1, 8, 1, 1, 85, 85}).data, "EOF / read error"},
      {"no height", words({1, 8, 1, 1, 85, 85, 16}).data, "EOF / read error"},
      {"height cut in half", words({1, 8, 1, 1, 85, 85, 16}).raw({0}).data, "EOF / read error"},
      {"negative width", header(1, 0x8000, 1).data, "illegal width (-32768)"},
      {"width FFFF", header(1, 0xFFFF, 1).data, "illegal width (-1)"},
      {"negative height", header(1, 8, 0xFFFE).data, "illegal height (-2)"},
      {"width checked before height", header(1, 0xFFFF, 0xFFFF).data, "illegal width (-1)"},
  };
  for (const failure_case& c : cases) {
    EXPECT_EQ(header_failure(c.content), std::string("gemconv: ") + c.message) << c.what;
  }
}

TEST(Header, AcceptsValidFieldsAndComputesPad) {
  struct accept_case {
    int planes, pattern_length, width, height, pad;
  };
  const accept_case cases[] = {
      {1, 1, 8, 2, 0}, {4, 8, 9, 1, 7},         {1, 2, 15, 3, 1}, {1, 1, 1, 1, 7},
      {4, 1, 0, 0, 0}, {1, 1, 32767, 32767, 1}, {1, 1, 16, 0, 0},
  };
  for (const accept_case& c : cases) {
    input_of input(header(c.planes, c.width, c.height, c.pattern_length).data);
    const img_header h = read_img_header(input.stream);
    EXPECT_EQ(h.planes, c.planes);
    EXPECT_EQ(h.pattern_length, c.pattern_length);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.pad, c.pad) << "width " << c.width;
  }
}

TEST(Header, SkipsExtraWordsAndLeavesInputAtFirstRecord) {
  for (const int header_words : {8, 9, 12}) {
    gem g = header(1, 8, 1, 1, header_words);
    for (std::size_t i = 16; i < g.data.size(); ++i) g.data[i] = 0xEE;  // extra words
    g.raw({0x42});
    input_of input(g.data);
    read_img_header(input.stream);
    EXPECT_EQ(pm_getc(input.stream), 0x42) << header_words << " header words";
  }
}

TEST(Header, EndOfInputInsideExtraWordsIsLeftToTheFirstRecord) {
  gem g = header(1, 8, 1, 1, 8);
  g.data[3] = 20;  // twenty header words, of which only eight are there
  input_of short_input(g.data);
  EXPECT_EQ(read_img_header(short_input.stream).width, 8);
  EXPECT_EQ(pm_getc(short_input.stream), EOF);
}

}  // namespace
