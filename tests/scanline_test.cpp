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

decoded decode(int width, int pattern_length, const gem& records, int debug = 0) {
  const img_header h{width, 0, -width & 7, pattern_length, 1};
  bytes row(static_cast<std::size_t>(line_length(h)), 7);
  run_state run;
  run.input = pm_wrapinput(stream_of(records.data));
  run.debug = debug;
  run.line_repeat = 1;
  decoded result{"", "", 0, 0};
  try {
    decode_plane_line(run, h, 0, row);
  } catch (const pm_exit& exit) {
    result.failure = exit.line;
  }
  for (const std::uint8_t b : row)
    result.plane += b == PLANE_SET ? '#' : b == PLANE_CLEAR ? '.' : '?';
  result.line_repeat = run.line_repeat;
  while (pm_getc(run.input) != EOF) ++result.left;
  pm_close(run.input);
  return result;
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
      {"bit string, msb first", 8, 1, gem().bits({0xA1}), "#.#....#", 1},
      {"bit string fills the pad", 10, 1, gem().bits({0xF0, 0x0F}), "####........####", 1},
      {"solid run on", 40, 1, gem().solid(0x85), std::string(40, '#'), 1},
      {"solid run off", 40, 1, gem().solid(0x05), std::string(40, '.'), 1},
      {"pattern run", 16, 2, gem().pattern(1, {0xF0, 0x01}), "####...........#", 1},
      {"pattern repeated", 24, 1, gem().pattern(3, {0xC3}), "##....####....####....##", 1},
      {"records in sequence", 24, 1, gem().solid(0x81).bits({0x0F}).solid(0x01),
       "########....####........", 1},
      {"vertical repeat first", 8, 1, gem().repeat(3).solid(0x81), "########", 3},
      {"vertical repeat mid-line, last wins", 16, 1,
       gem().repeat(5).solid(0x81).repeat(0).solid(0x01), "########........", 0},
      {"empty bit string", 8, 1, gem().bits({}).solid(0x81), "########", 1},
      {"width 0 reads nothing", 0, 1, gem().solid(0x81), "", 1},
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
  EXPECT_EQ(d.line_repeat, 1);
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
    EXPECT_EQ(d.failure, std::string("gemconv: ") + c.message) << c.what;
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

// What `decode_line` traces, caught in a file.
std::string traced(auto&& decode_line) {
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
                     1);
            }),
            "gemconv: pattern run of 0 repetitions\n"
            "gemconv: pattern run of 1 repetitions\n"
            "gemconv: bit string of 2 bytes\n"
            "gemconv: solid run of 2 bytes on\n"
            "gemconv: solid run of 1 bytes off\n"
            "gemconv: EOL plane 0 row 0\n");

  // Each trace comes before the check of its own record.
  decoded d;
  EXPECT_EQ(traced([&d] { d = decode(8, 1, gem().solid(0x02), 1); }),
            "gemconv: solid run of 2 bytes off\n");
  EXPECT_EQ(d.failure, "gemconv: bad solid run repeat count");
}

}  // namespace
