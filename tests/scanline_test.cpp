// The record decoder: each record kind, its bound check, truncation anywhere inside a record,
// the vertical repeat, and the debug trace.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

struct decoded {
  std::string failure;  // the message, or "" when the line decoded
  std::string plane;    // the plane row as '#' (set) and '.' (clear); '?' for untouched
  int line_repeat;
  long left;  // input bytes not read
};

// Decodes one line in the given layout. Bytes the decoder leaves alone keep a value that is
// neither set nor clear in either layout: 7 expanded, 0x5A packed (shown as '?' bits, since
// no record writes part of a byte).
decoded decode_in(plane_layout layout, int width, int pattern_length, const gem& records,
                  bool trace = false) {
  const img_header h{width, 0, -width & 7, pattern_length, 1};
  const bool packed = layout == plane_layout::packed;
  bytes row(line_bytes(h, layout), packed ? 0x5A : 7);
  const bytes untouched = row;
  pm_input input = pm_wrapinput(stream_of(records.data));
  decoded result{"", "", NO_REPEAT, 0};
  const pm_tracer tracer = pm_messagetracer();
  try {
    result.line_repeat =
        decode_plane_line(input, h, layout, row, line_trace{trace ? &tracer : nullptr, 0, 0});
  } catch (const pm_exit& exit) {
    result.failure = exit.message;
  }
  for (std::size_t x = 0; x < static_cast<std::size_t>(line_length(h)); ++x) {
    if (packed) {
      const bool same = row[x / 8] == untouched[x / 8];
      result.plane += same ? '?' : (row[x / 8] >> (7 - x % 8) & 1) != 0 ? '#' : '.';
    } else {
      result.plane += row[x] == 1 ? '#' : row[x] == 0 ? '.' : '?';
    }
  }
  while (pm_getc(input) != EOF) ++result.left;
  pm_close(input);
  return result;
}

// Both layouts must decode alike; the expanded one's result stands for both.
decoded decode(int width, int pattern_length, const gem& records, bool trace = false) {
  const decoded packed = decode_in(plane_layout::packed, width, pattern_length, records);
  const decoded expanded = decode_in(plane_layout::expanded, width, pattern_length, records, trace);
  EXPECT_EQ(packed.failure, expanded.failure);
  EXPECT_EQ(packed.plane, expanded.plane);
  EXPECT_EQ(packed.line_repeat, expanded.line_repeat);
  EXPECT_EQ(packed.left, expanded.left);
  return expanded;
}

TEST(Scanline, ExpandsEachRecordKind) {
  struct record_case {
    const char* what;
    int width, pattern_length;
    gem records;
    std::string plane;
    int line_repeat;
  };
  const record_case cases[] = {
      {"bit string, msb first", 8, 1, gem().bits({0xA1}), "#.#....#", NO_REPEAT},
      {"bit string fills the pad", 10, 1, gem().bits({0xF0, 0x0F}), "####........####", NO_REPEAT},
      {"solid run on", 40, 1, gem().solid(0x85), std::string(40, '#'), NO_REPEAT},
      {"solid run off", 40, 1, gem().solid(0x05), std::string(40, '.'), NO_REPEAT},
      {"pattern run", 16, 2, gem().pattern(1, {0xF0, 0x01}), "####...........#", NO_REPEAT},
      {"pattern repeated", 24, 1, gem().pattern(3, {0xC3}), "##....####....####....##", NO_REPEAT},
      {"pattern of 3 bytes, 5 copies", 120, 3, gem().pattern(5, {0x80, 0x00, 0x01}),
       [] {
         std::string copy = "#" + std::string(22, '.') + "#", line;
         for (int i = 0; i < 5; ++i) line += copy;
         return line;
       }(),
       NO_REPEAT},
      {"records in sequence", 24, 1, gem().solid(0x81).bits({0x0F}).solid(0x01),
       "########....####........", NO_REPEAT},
      {"vertical repeat first", 8, 1, gem().repeat(3).solid(0x81), "########", 3},
      {"vertical repeat mid-line, last wins", 16, 1,
       gem().repeat(5).solid(0x81).repeat(0).solid(0x01), "########........", 0},
      {"empty bit string", 8, 1, gem().bits({}).solid(0x81), "########", NO_REPEAT},
      {"width 0 reads nothing", 0, 1, gem().solid(0x81), "", NO_REPEAT},
  };
  for (const record_case& c : cases) {
    const decoded d = decode(c.width, c.pattern_length, c.records);
    EXPECT_EQ(d.failure, "") << c.what;
    EXPECT_EQ(d.plane, c.plane) << c.what;
    EXPECT_EQ(d.line_repeat, c.line_repeat) << c.what;
  }
}

TEST(Scanline, StopsReadingOnceTheLineIsFull) {
  // The repeat after the last record belongs to the next plane line.
  const decoded d = decode(10, 1, gem().bits({0xFF, 0xFF}).repeat(2));
  EXPECT_EQ(d.plane, std::string(16, '#'));
  EXPECT_EQ(d.line_repeat, NO_REPEAT);
  EXPECT_EQ(d.left, 4);
}

TEST(Scanline, RejectsDamagedRecords) {
  struct damage_case {
    const char* what;
    int width, pattern_length;
    gem records;
    const char* message;
    long left;  // what the failing record left unread; -1 where the input ended anyway
  };
  const damage_case cases[] = {
      {"solid run past the padded line", 10, 1, gem().solid(0x03), "bad solid run repeat count", 0},
      {"solid run past the line mid-way", 16, 1, gem().solid(0x81).solid(0x82),
       "bad solid run repeat count", 0},
      {"bit string past the line, data unread", 8, 1, gem().bits({1, 2}), "bad byte count", 2},
      {"pattern run past the line, pattern read", 16, 2, gem().pattern(2, {1, 2}).raw({9}),
       "bad pattern repeat count", 1},
      {"repeat without FF", 8, 1, gem().raw({0x00, 0x00, 0x12, 0x03}), "badly formed line repeat",
       1},
      {"no opcode", 8, 1, gem(), "end of file reached", 0},
      {"line ends early", 16, 1, gem().solid(0x81), "end of file reached", 0},
      {"cut after pattern opcode", 8, 1, gem().raw({0x00}), "end of file reached", 0},
      {"cut inside the pattern", 8, 2, gem().raw({0x00, 0x01, 0xAA}), "end of file reached", -1},
      {"cut before FF", 8, 1, gem().raw({0x00, 0x00}), "end of file reached", 0},
      {"cut before repeat count", 8, 1, gem().raw({0x00, 0x00, 0xFF}), "end of file reached", 0},
      {"cut after bit string opcode", 8, 1, gem().raw({0x80}), "end of file reached", 0},
      {"cut inside bit string", 16, 1, gem().raw({0x80, 0x02, 0xAA}), "end of file reached", -1},
  };
  for (const damage_case& c : cases) {
    const decoded d = decode(c.width, c.pattern_length, c.records);
    EXPECT_EQ(d.failure, c.message) << c.what;
    if (c.left >= 0) {
      EXPECT_EQ(d.left, c.left) << c.what;
    }
  }
}

TEST(Scanline, NothingIsStoredPastTheLine) {
  // A rejected run leaves the row as it was; the bytes past the line are never there to touch.
  const decoded d = decode(16, 1, gem().solid(0x81).bits({1, 2}));
  EXPECT_EQ(d.plane, "########????????");
}

// What `decode_line` traces, caught in a file, with kovrin named as a run names it.
std::string traced(auto&& decode_line) {
  std::vector<std::string> words{"gemconv"};
  std::vector<char*> argv = argv_of(words);
  int argc = 1;
  pnm_init(&argc, argv.data(), pm_program{"gemconv", "test", "", "", "", ""});
  const temp_file file;
  std::FILE* const trace = file.open("wb");
  std::FILE* const earlier = pm_message_stream(trace);
  decode_line();
  pm_message_stream(earlier);
  std::fclose(trace);
  return file.contents();
}

TEST(Scanline, DebugTracesEveryRecordAndTheEndOfLine) {
  EXPECT_EQ(traced([] {
              decode(48, 1,
                     gem().repeat(2).pattern(1, {0x55}).bits({0x0F, 0xF0}).solid(0x82).solid(0x01),
                     true);
            }),
            "gemconv: pattern run of 0 repetitions\n"
            "gemconv: pattern run of 1 repetitions\n"
            "gemconv: bit string of 2 bytes\n"
            "gemconv: solid run of 2 bytes on\n"
            "gemconv: solid run of 1 bytes off\n"
            "gemconv: EOL plane 0 row 0\n");

  // Each trace comes before the check of its own record.
  decoded d;
  EXPECT_EQ(traced([&d] { d = decode(8, 1, gem().solid(0x02), true); }),
            "gemconv: solid run of 2 bytes off\n");
  EXPECT_EQ(d.failure, "bad solid run repeat count");
}

}  // namespace
