// The header reader: every check with its message, in order, and where it leaves the input.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

// The message read_img_header fails with, or "" when it accepts the header.
std::string header_failure(const bytes& content, bool palette = false) {
  input_of input(content);
  try {
    // The returned header is thrown away; only whether the call throws, and with what message,
    // matters here.
    read_img_header(input.stream, palette);
  } catch (const pm_exit& exit) {
    // Every rejection is expected to end the run with status 1, so a status mismatch is reported
    // next to the message check.
    EXPECT_EQ(exit.status, 1);
    return exit.message;
  }
  return "";
}

gem words(std::initializer_list<int> values) {
  gem g;
  for (const int v : values) g.word(v);
  return g;
}

// The cases follow the header field by field: version, header word count, planes, pattern length,
// pixel size, width, height. A field is rejected as soon as it is read: words({0}) ends right
// after the version, yet fails on the version rather than on end of input. With width and height
// both FFFF, only the width is named.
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
    EXPECT_EQ(header_failure(c.content), c.message) << c.what;
  }
}

// The pad is the number of bits that fill out the last byte of a row: width 9 leaves 1 bit in its
// last byte, so the pad is 7. Width 15 gives 1, and widths 0, 8 and 16 give 0. Zero width and zero
// height are accepted.
TEST(Header, AcceptsValidFieldsAndComputesPad) {
  struct accept_case {
    int planes, pattern_length, width, height, pad;
  };
  const accept_case cases[] = {
      {1, 1, 8, 2, 0}, {4, 8, 9, 1, 7},         {1, 2, 15, 3, 1}, {1, 1, 1, 1, 7},
      {4, 1, 0, 0, 0}, {1, 1, 32767, 32767, 1}, {1, 1, 16, 0, 0},
  };
  for (const accept_case& c : cases) {
    // The arguments to header are planes, width, height and then pattern length, in that order.
    input_of input(header(c.planes, c.width, c.height, c.pattern_length).data);
    const img_header h = read_img_header(input.stream, false);
    EXPECT_EQ(h.planes, c.planes);
    EXPECT_EQ(h.pattern_length, c.pattern_length);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.pad, c.pad) << "width " << c.width;
  }
}

// The first 16 bytes hold the eight standard words. Each byte after them is an extra word filled
// with 0xEE, and the 0x42 marker must be the next byte read. This shows that 9 or 12 header words
// make the reader skip the extras whatever they hold.
TEST(Header, SkipsExtraWordsAndLeavesInputAtFirstRecord) {
  for (const int header_words : {8, 9, 12}) {
    gem g = header(1, 8, 1, 1, header_words);
    for (std::size_t i = 16; i < g.data.size(); ++i) g.data[i] = 0xEE;  // extra words
    g.raw({0x42});
    input_of input(g.data);
    read_img_header(input.stream, false);
    EXPECT_EQ(pm_getc(input.stream), 0x42) << header_words << " header words";
  }
}

TEST(Header, EndOfInputInsideExtraWordsIsLeftToTheFirstRecord) {
  gem g = header(1, 8, 1, 1, 8);
  // A header that claims more words than the input holds is not an error here. The reader returns
  // normally and leaves the stream at its end.
  g.data[3] = 20;  // twenty header words, of which only eight are there
  input_of short_input(g.data);
  EXPECT_EQ(read_img_header(short_input.stream, false).width, 8);
  EXPECT_EQ(pm_getc(short_input.stream), EOF);
}

// A palette of `entries` colours, each value different and within 0 to 1000.
std::vector<int> palette_of(int entries) {
  std::vector<int> values;
  // Value i is i * 7 modulo 1001, so one entry gives 0, 7 and 14.
  for (int i = 0; i < 3 * entries; ++i) values.push_back(i * 7 % 1001);
  return values;
}

// The gem is taken by value, so truncating it never touches the caller's builder. This is how an
// input is made to end partway through a field.
bytes cut_to(gem g, std::size_t size) {
  g.data.resize(size);
  return g.data;
}

TEST(Header, WithPaletteRejectsEachBadFieldWithItsMessage) {
  gem model_1 = ximg_header(1, 8, 1, palette_of(2));
  // Bytes 20 and 21 form word 10, the colour model word, which lies just before the palette that
  // starts at word 11.
  model_1.data[21] = 1;  // word 10
  std::vector<int> negative = palette_of(4);
  // With 2 planes the palette has 4 entries, or 12 values, so index 11 is the last value.
  negative[11] = 0xFFFF;
  // Ten header words with the tag at words 8 and 9 leave no room for the model word. The reader
  // then treats the palette as absent, which 8 planes cannot do without.
  gem no_room = header(8, 8, 1, 1, 10);  // "XIMG" with no room for the rest
  no_room.data[16] = 'X', no_room.data[17] = 'I', no_room.data[18] = 'M', no_room.data[19] = 'G';
  struct failure_case {
    const char* what;
    bytes content;
    const char* message;
  };
  // With the palette option, planes 1 to 8 pass the plane check, while 5 and 8 still need a stored
  // palette.
  const failure_case cases[] = {
      {"0 planes", header(0, 8, 1).data, "illegal number of planes (0)"},
      {"9 planes", header(9, 8, 1).data, "illegal number of planes (9)"},
      {"planes FFFF", header(0xFFFF, 8, 1).data, "illegal number of planes (-1)"},
      {"planes checked before pattern length", header(9, 8, 1, 0).data,
       "illegal number of planes (9)"},
      {"pattern length still checked", header(8, 8, 1, 9).data, "illegal pattern length (9)"},
      {"colour model 1", model_1.data, "unsupported XIMG colour model (1)"},
      {"value -1", ximg_header(2, 8, 1, negative).data, "bad XIMG palette value (-1)"},
      {"cut in the model", cut_to(ximg_header(1, 8, 1, palette_of(2)), 21), "EOF / read error"},
      {"cut in the last palette word", cut_to(ximg_header(3, 8, 1, palette_of(8)), 22 + 47),
       "EOF / read error"},
      {"5 planes without a palette", header(5, 8, 1, 1, 20).data, "no stored palette for 5 planes"},
      {"8 planes, a tag without room", no_room.data, "no stored palette for 8 planes"},
  };
  for (const failure_case& c : cases) {
    EXPECT_EQ(header_failure(c.content, true), c.message) << c.what;
  }
}

TEST(Header, WithPaletteReadsStoredColoursForOneToEightPlanes) {
  for (int planes = 1; planes <= 8; ++planes) {
    const std::vector<int> values = palette_of(1 << planes);
    gem g = ximg_header(planes, 8, 1, values, 2);
    g.raw({0x42});
    input_of input(g.data);
    const img_header h = read_img_header(input.stream, true);
    ASSERT_EQ(h.palette_entries, 1 << planes) << planes << " planes";
    EXPECT_EQ(h.planes, planes);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Value i is component i % 3 of entry i / 3, so value 4 is component 1 of entry 1, stored at
      // word 15.
      EXPECT_EQ(h.palette[i / 3][i % 3], values[i]) << planes << " planes, word " << 11 + i;
    }
    EXPECT_EQ(pm_getc(input.stream), 0x42) << "extra words after the palette are skipped";
  }
  // Without the option an XIMG header is skipped, and without the tag nothing is stored.
  gem stored = ximg_header(4, 8, 1, palette_of(16));
  stored.raw({0x42});
  input_of plain_input(stored.data);
  // Without the option, the XIMG words are still skipped as extra header words.
  EXPECT_EQ(read_img_header(plain_input.stream, false).palette_entries, 0);
  EXPECT_EQ(pm_getc(plain_input.stream), 0x42);
  for (const int planes : {1, 2, 3, 4}) {
    // Twelve header words with no tag are skipped as extras, so no palette is stored.
    gem untagged = header(planes, 8, 1, 1, 12);
    untagged.raw({0x42});
    input_of input(untagged.data);
    EXPECT_EQ(read_img_header(input.stream, true).palette_entries, false) << planes << " planes";
    EXPECT_EQ(pm_getc(input.stream), 0x42) << planes << " planes";
  }
}

}  // namespace
