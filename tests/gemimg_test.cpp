// libgemimg through its public header alone, against what the programs (run in-process) write
// of the same files: every example and real image in every layout and reading, the PNG bytes,
// damaged files, sources fed in pieces, rows pulled in every way, the encoder, limits, and
// calls made out of order.
#include "gemimg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "damaged_files.hpp"
#include "driver/encode_run.hpp"
#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Every layout, looped over by each check; layout_fits says which of them a kind can take.
constexpr gemimg_layout LAYOUTS[] = {GEMIMG_LAYOUT_RGB8, GEMIMG_LAYOUT_RGBA8, GEMIMG_LAYOUT_INDICES,
                                     GEMIMG_LAYOUT_BITS, GEMIMG_LAYOUT_SAMPLES};
// Both readings. The value of a reading also indexes info.kinds where the kind in use is checked.
constexpr gemimg_reading READINGS[] = {GEMIMG_READING_STORED, GEMIMG_READING_CLASSIC};

// Copies each char of the text as one byte.
bytes bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// The example files and the real images there are, by name.
std::vector<fs::path> sample_files(bool real) {
  std::vector<fs::path> found;
  const fs::path folder = real ? fs::path(GEMCONV_REAL_IMAGES) : fs::path(GEMCONV_EXAMPLES);
  // The error code keeps a missing folder from throwing: it just yields no files. The real-images
  // test takes that as a reason to skip, and the examples test as a failure.
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) {
    if (entry.path().extension() == ".img") found.push_back(entry.path());
  }
  // Sorted so that files are checked in the same order on every run.
  std::sort(found.begin(), found.end());
  return found;
}

// What a program's message is without its name and newline.
std::string program_message(const std::string& err, const std::string& program) {
  std::string text = err;
  const std::string prefix = program + ": ";
  // rfind from position 0 matches only at the start, so the prefix is dropped only when the
  // message begins with it. Every trailing newline is dropped too.
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// gemenc run in-process on `input` with the options `args`.
run_result encode_with_program(const bytes& input, std::vector<std::string> args = {}) {
  // The first word is the program's name, in the place argv[0] takes.
  std::vector<std::string> words{"gemenc"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(words);
  const temp_file out, err;
  std::FILE* const err_stream = err.open("wb");
  const int status = run_gemenc(static_cast<int>(words.size()), argv.data(), stream_of(input),
                                out.open("wb"), err_stream);
  // The error stream is closed before its contents are read, so every byte written to it is there
  // to be read.
  std::fclose(err_stream);
  return {status, out.contents(), err.contents()};
}

// A read callback that gives at most `piece` bytes a call.
struct pieces {
  // Not owned; it must outlive every read made through this source.
  const bytes* data;
  std::size_t piece;
  // Offset of the next byte to hand out.
  std::size_t at = 0;
};
std::int64_t read_pieces(void* user, void* into, std::size_t room) {
  auto& source = *static_cast<pieces*>(user);
  // Takes the least of the caller's room, the piece size and what is left. Ten bytes in pieces of
  // 4 come as 4, 4, 2 and then 0, and that 0 is the end of the data for the library.
  const std::size_t count = std::min({room, source.piece, source.data->size() - source.at});
  if (count > 0) std::memcpy(into, source.data->data() + source.at, count);
  source.at += count;
  return static_cast<std::int64_t>(count);
}

// An info whose size says it is this header's whole structure.
gemimg_info sized_info() {
  gemimg_info info{};
  info.size = sizeof info;
  return info;
}

// Options or a result of this header's size, the rest zero.
gemimg_encode_options options_with(std::int32_t planes, std::int32_t true_colour,
                                   std::uint32_t pixel_width = 0, std::uint32_t pixel_height = 0,
                                   std::int32_t keep_palette_order = 0) {
  // Zero-initialised first, so colours, dither and any other field not named here start at 0.
  gemimg_encode_options options{};
  options.size = sizeof options;
  options.planes = planes;
  options.true_colour = true_colour;
  options.pixel_width = pixel_width;
  options.pixel_height = pixel_height;
  options.keep_palette_order = keep_palette_order;
  return options;
}

gemimg_encode_result sized_result() {
  gemimg_encode_result result{};
  result.size = sizeof result;
  return result;
}

// Appends each chunk to the std::string behind `user`; returning 0 reports success.
int append_bytes(void* user, const void* data, std::size_t count) {
  auto& out = *static_cast<std::string*>(user);
  out.append(static_cast<const char*>(data), count);
  return 0;
}
// Returns ENOSPC for every write. The library reports that as GEMIMG_ERROR_WRITE with the message
// "write error: " and strerror(ENOSPC), as two tests check.
int refuse_write(void*, const void*, std::size_t) {
  return ENOSPC;
}

// How the rows are pulled: `count` rows a call (0: all at once), or by gemimg_decode_row.
struct pulling {
  // 0 lets decode choose the count: the whole height, capped by what a 16 MiB buffer holds.
  std::uint32_t count = 0;
  // When set, count is ignored and rows come from one gemimg_decode_row call at a time.
  bool by_row = false;
};

struct decoder_setup {
  gemimg_reading reading = GEMIMG_READING_STORED;
  bool square = false;
  std::size_t piece = 0;  // 0: one buffer
  // Passed straight to gemimg_set_limit, and a limit of 0 takes every size. So decode has no limit
  // unless one is asked for, unlike a decoder left at its default.
  std::uint64_t limit = 0;
};

// Everything one decoding gives.
struct decoding {
  // The header's own status, kept apart because `status` is overwritten by the row calls that
  // follow.
  int info_status = GEMIMG_OK;
  int status = GEMIMG_OK;
  std::string message;
  gemimg_info info = sized_info();
  std::string rows;  // every row written, one after another without padding
  // Read from the decoder after pulling, so after a fault it counts the rows given before it.
  std::uint32_t rows_done = 0;
  // From gemimg_bytes_read; the pieces test requires it to be the same whatever the piece size.
  std::uint64_t bytes_read = 0;
  // Records clipped by the stored reading, from gemimg_records_clipped.
  std::uint32_t clipped = 0;
};

// Frees its decoder on every exit, including a failed ASSERT's early return. It cannot be copied,
// so the decoder is freed once.
struct decoder_owner {
  gemimg_decoder* decoder = gemimg_decoder_new();
  ~decoder_owner() { gemimg_decoder_free(decoder); }
  decoder_owner() = default;
  decoder_owner(const decoder_owner&) = delete;
  decoder_owner& operator=(const decoder_owner&) = delete;
};

// Sets up the decoder's options and source (`source` must outlive it).
void start(gemimg_decoder* d, const bytes& data, const decoder_setup& setup, pieces& source) {
  // Options are set first because once the header is read they are refused as calls out of order.
  // A failed ASSERT here returns from start only, and decode then goes on with what was set.
  ASSERT_EQ(gemimg_set_reading(d, setup.reading), GEMIMG_OK);
  ASSERT_EQ(gemimg_set_square(d, setup.square ? 1 : 0), GEMIMG_OK);
  ASSERT_EQ(gemimg_set_limit(d, setup.limit), GEMIMG_OK);
  // A piece size of 0 hands the bytes over in place. Any other size feeds them through read_pieces
  // and `source`.
  if (setup.piece == 0) {
    ASSERT_EQ(gemimg_set_buffer(d, data.data(), data.size()), GEMIMG_OK);
  } else {
    ASSERT_EQ(gemimg_set_reader(d, read_pieces, &source), GEMIMG_OK);
  }
}

decoding decode(const bytes& data, gemimg_layout layout, const decoder_setup& setup = {},
                pulling pull = {}) {
  decoding result;
  decoder_owner owner;
  gemimg_decoder* const d = owner.decoder;
  // Lives for the rest of this call, as long as the decoder does, as start requires.
  pieces source{&data, setup.piece};
  start(d, data, setup, source);
  // Both start as the header's status, so a refused header leaves `status` set to it and no rows
  // are pulled.
  result.info_status = result.status = gemimg_read_info(d, &result.info);
  if (result.status == GEMIMG_OK) {
    // 0 for a layout the kind cannot take. The row calls then fail with GEMIMG_ERROR_LAYOUT and
    // nothing is appended.
    const std::size_t row_bytes = gemimg_row_bytes(&result.info, layout);
    const std::uint32_t height = result.info.height;
    if (pull.by_row) {
      for (;;) {
        const void* row = nullptr;
        std::uint32_t repeats = 0;
        result.status = gemimg_decode_row(d, layout, &row, &repeats);
        // OK with repeats 0 means the rows are used up. Otherwise one returned row stands for
        // `repeats` equal rows and is appended that many times.
        if (result.status != GEMIMG_OK || repeats == 0) break;
        for (std::uint32_t i = 0; i < repeats; ++i)
          result.rows.append(static_cast<const char*>(row), row_bytes);
      }
    } else {
      // Rows a little apart, to show the stride is kept; "all at once" within 16 MiB.
      const std::size_t stride = row_bytes + 3;
      // How many rows a 16 MiB buffer holds, at least 1. For an RGB8 row of 640 pixels the stride
      // is 1923, and 16777216 / 1923 = 8724 rows.
      const auto most = static_cast<std::uint32_t>(std::max<std::size_t>(1, (1u << 24) / stride));
      // A height of 0 is clamped to 1, so the buffer is never empty.
      const std::uint32_t each = pull.count == 0 ? std::clamp(height, 1u, most) : pull.count;
      // Filled with 0x5A so that the three gap bytes of each stride hold a value the decoder did
      // not write.
      std::string buffer(stride * each, '\x5A');
      for (;;) {
        std::uint32_t done = 0;
        result.status =
            gemimg_decode_rows(d, layout, buffer.data(), buffer.size(), stride, each, &done);
        // Only the first row_bytes of each stride are kept, so `rows` holds no gap bytes.
        for (std::uint32_t i = 0; i < done; ++i) result.rows.append(buffer, i * stride, row_bytes);
        // Fewer rows than asked for means the last rows have come or the decoder stopped. Either
        // way there is nothing more to pull.
        if (result.status != GEMIMG_OK || done < each) break;
      }
    }
  }
  // Read whether or not the decoding got through, so a failure's message and counts are returned
  // as well.
  result.message = gemimg_message(d);
  result.rows_done = gemimg_rows_done(d);
  result.clipped = gemimg_records_clipped(d);
  result.bytes_read = gemimg_bytes_read(d);
  return result;
}

// Which layouts a kind can be decoded in: BITS only for bitmaps, SAMPLES for any kind but a
// bitmap, INDICES for any kind but RGB, and RGB8 and RGBA8 for every kind.
bool layout_fits(std::uint32_t kind, gemimg_layout layout) {
  if (layout == GEMIMG_LAYOUT_BITS) return kind == GEMIMG_KIND_BITMAP;
  if (layout == GEMIMG_LAYOUT_SAMPLES) return kind != GEMIMG_KIND_BITMAP;
  if (layout == GEMIMG_LAYOUT_INDICES) return kind != GEMIMG_KIND_RGB;
  return true;
}

// The rows a layout holds of the PNM gemconv wrote: its raster (`rows` whole rows of it) in
// that layout, the colours scaled to eight bits as the PNG's are. INDICES is checked apart.
std::string expected_rows(const std::string& pnm, gemimg_layout layout, long rows) {
  pnm_layout head;
  if (!parse_pnm_header(pnm, head)) return "no PNM header";
  // The first `rows` whole rows of the raster, so that a decoding cut short is compared with a
  // prefix.
  const std::string raster = pnm.substr(head.raster, raw_row_bytes(head) * std::size_t(rows));
  // These two layouts are the PNM raster's bytes unchanged.
  if (layout == GEMIMG_LAYOUT_BITS || layout == GEMIMG_LAYOUT_SAMPLES) return raster;
  std::string out;
  const auto pixel = [&](int r, int g, int b) {
    for (const int s : {r, g, b})
      out += static_cast<char>((s * 255 + head.maxval / 2) / head.maxval);
    // RGBA8 adds an opaque alpha byte after each pixel.
    if (layout == GEMIMG_LAYOUT_RGBA8) out += '\xFF';
  };
  for (long y = 0; y < rows; ++y) {
    for (long x = 0; x < head.width; ++x) {
      // P4 holds a bit a pixel, most significant bit first, set for black. Black becomes 0 and
      // white 1, and both then go through the same scaling.
      if (head.magic == '4') {
        const std::size_t at =
            head.raster + std::size_t(y) * raw_row_bytes(head) + std::size_t(x / 8);
        const int black = static_cast<unsigned char>(pnm[at]) >> (7 - x % 8) & 1;
        pixel(1 - black, 1 - black, 1 - black);
      } else {
        // Otherwise the raster holds three one-byte samples for each pixel.
        const std::size_t at = head.raster + 3 * std::size_t(y * head.width + x);
        const auto sample = [&](std::size_t c) { return static_cast<unsigned char>(pnm[at + c]); };
        pixel(sample(0), sample(1), sample(2));
      }
    }
  }
  return out;
}

// The indices' rows through the palette's samples and eight-bit colours: the PNM's samples and
// the RGB8 rows.
void check_indices(const decoding& got, const std::string& samples, const std::string& rgb8,
                   const std::string& what) {
  const gemimg_info& info = got.info;
  std::string through_samples, through_eight;
  for (const char c : got.rows) {
    const auto index = static_cast<unsigned char>(c);
    // Every index must name an entry of the palette before it is looked up.
    ASSERT_LT(index, info.palette_entries) << what;
    // Each index goes through both palettes: palette_samples gives the PNM's samples, and palette8
    // gives the eight-bit colours.
    for (int k = 0; k < 3; ++k) {
      through_samples += static_cast<char>(info.palette_samples[index][k]);
      through_eight += static_cast<char>(info.palette8[index][k]);
    }
  }
  EXPECT_EQ(through_eight, rgb8) << what;
  // A bitmap's rows are rebuilt as P4 rows padded to whole bytes, so a width of 12 takes (12 + 7)
  // / 8 = 2 bytes a row.
  if (info.kind == GEMIMG_KIND_BITMAP) {
    // A bitmap's PNM holds a bit a pixel, set for black: index 1.
    std::string bits((info.width + 7) / 8 * std::size_t{info.height}, '\0');
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < info.height; ++y) {
      for (std::uint32_t x = 0; x < info.width; ++x, ++at) {
        // Pixel x sets bit 0x80 >> (x % 8) of byte x / 8 in its row when its index is 1.
        if (got.rows[at] == 1) bits[y * ((info.width + 7) / 8) + x / 8] |= char(0x80 >> (x % 8));
      }
    }
    EXPECT_EQ(bits, samples) << what;
  } else {
    EXPECT_EQ(through_samples, samples) << what;
  }
}

std::vector<std::string> program_options(gemimg_reading reading, bool square) {
  std::vector<std::string> args;
  // The stored reading matches gemconv run with -palette, and the classic reading matches gemconv
  // without it.
  if (reading == GEMIMG_READING_STORED) args.push_back("-palette");
  if (square) args.push_back("-square");
  return args;
}

std::string describe(const fs::path& path, gemimg_reading reading, bool square,
                     gemimg_layout layout) {
  // The label of a check: file name, reading, -square and the layout's number.
  return path.filename().string() + (reading == GEMIMG_READING_STORED ? " stored" : " classic") +
         (square ? " square" : "") + " layout " + std::to_string(int(layout));
}

// Every layout and reading of the file, with and without -square, against gemconv's PNM.
void check_against_program(const fs::path& path) {
  const std::string text = read_file(path);
  const bytes data = bytes_of(text);
  for (const gemimg_reading reading : READINGS) {
    for (const bool square : {false, true}) {
      // gemconv runs once for each reading and -square setting, and every layout is compared with
      // that one output.
      const run_result program = convert(data, program_options(reading, square));
      const decoder_setup setup{reading, square};
      // RGB8 rows decoded once for check_indices, which maps the indices through palette8 onto
      // them.
      const decoding rgb8 = decode(data, GEMIMG_LAYOUT_RGB8, setup);
      for (const gemimg_layout layout : LAYOUTS) {
        const std::string what = describe(path, reading, square, layout);
        const decoding got = decode(data, layout, setup);
        // gemconv failed, so the library must refuse the header and give the same words.
        if (program.status != 0) {
          // Refused by this reading: the header says so in gemconv's words.
          EXPECT_EQ(got.info_status, GEMIMG_ERROR_FILE) << what;
          EXPECT_EQ(got.message, program_message(program.err, "gemconv")) << what;
          continue;
        }
        ASSERT_EQ(got.info_status, GEMIMG_OK) << what << ": " << got.message;
        EXPECT_EQ(got.info.reading, reading) << what;
        // The kind in use is the one the info lists for the reading chosen.
        EXPECT_EQ(got.info.kind, got.info.kinds[reading]) << what;
        // A layout the kind cannot take is refused before any row is given, and row_bytes gives 0
        // for it.
        if (!layout_fits(got.info.kind, layout)) {
          EXPECT_EQ(got.status, GEMIMG_ERROR_LAYOUT) << what;
          EXPECT_EQ(got.rows_done, 0u) << what;
          EXPECT_EQ(gemimg_row_bytes(&got.info, layout), 0u) << what;
          continue;
        }
        ASSERT_EQ(got.status, GEMIMG_OK) << what << ": " << got.message;
        EXPECT_EQ(got.message, "") << what;
        EXPECT_EQ(got.rows_done, got.info.height) << what;
        pnm_layout head;
        ASSERT_TRUE(parse_pnm_header(program.out, head)) << what;
        // Widened to int64 so the PNM's values and the info's unsigned values compare without a
        // sign conversion.
        EXPECT_EQ(std::int64_t{head.width}, std::int64_t{got.info.width}) << what;
        EXPECT_EQ(std::int64_t{head.height}, std::int64_t{got.info.height}) << what;
        EXPECT_EQ(std::int64_t{head.maxval}, std::int64_t{got.info.maxval}) << what;
        if (layout == GEMIMG_LAYOUT_INDICES) {
          // INDICES has no raster of its own to compare with. It is checked through the palette
          // against the SAMPLES raster and the RGB8 rows.
          check_indices(got, expected_rows(program.out, GEMIMG_LAYOUT_SAMPLES, head.height),
                        rgb8.rows, what);
        } else {
          EXPECT_EQ(got.rows, expected_rows(program.out, layout, head.height)) << what;
        }
      }
    }
  }
}

TEST(Library, ExamplesInEveryLayoutAndReadingAreWhatGemconvWrites) {
  const std::vector<fs::path> files = sample_files(false);
  // Exactly three example files are expected.
  ASSERT_EQ(files.size(), 3u);
  for (const fs::path& path : files) check_against_program(path);
}

TEST(Library, RealImagesInEveryLayoutAndReadingAreWhatGemconvWrites) {
  const std::vector<fs::path> files = sample_files(true);
  // Real images are optional, so none found means the test is skipped.
  if (files.empty()) GTEST_SKIP() << "no real images in " GEMCONV_REAL_IMAGES;
  for (const fs::path& path : files) check_against_program(path);
}

// Files of every kind made here: true colour, eight planes with a palette, two planes without.
std::vector<bytes> made_files() {
  // Headers and bits come from the fixture's builders; the arithmetic only spreads the byte values
  // so that rows differ.
  gem rgb = true_colour_header(5, 2);
  for (int i = 0; i < 2 * 3 * 8; ++i) rgb.bits({i * 37 & 0xFF});
  std::vector<int> palette;
  // Palette values spread over 0..1000 by i * 13 % 1001.
  for (int i = 0; i < 256 * 3; ++i) palette.push_back(i * 13 % 1001);
  gem eight = ximg_header(8, 9, 3, palette);
  for (int i = 0; i < 3 * 8; ++i) eight.bits({i * 29 & 0xFF, i * 71 & 0xFF});
  gem two = header(2, 12, 2);
  for (int i = 0; i < 4; ++i) two.bits({0xA5 ^ i, 0x3C});
  return {rgb.data, eight.data, two.data};
}

TEST(Library, MadeFilesOfEveryKindAreWhatGemconvWrites) {
  int count = 0;
  for (const bytes& data : made_files()) {
    const temp_file file;
    // Written to a temporary file because check_against_program reads from a path.
    write_file(file.path, data);
    check_against_program(file.path);
    ++count;
  }
  EXPECT_EQ(count, 3);
}

// gemimg_write_png against gemconv -png, byte for byte, with and without -square.
std::vector<bytes> png_files() {
  // Made files first, then the examples and any real images.
  std::vector<bytes> files = made_files();
  for (const bool real : {false, true}) {
    for (const fs::path& path : sample_files(real)) files.push_back(bytes_of(read_file(path)));
  }
  return files;
}

TEST(Library, WritePngGivesGemconvsBytes) {
  for (const bytes& data : png_files()) {
    for (const gemimg_reading reading : READINGS) {
      for (const bool square : {false, true}) {
        std::vector<std::string> args{"-png"};
        if (square) args.push_back("-square");
        // The arguments hold no -palette. The same gemconv output is the expected PNG for both
        // readings whenever the library reads the header.
        const run_result program = convert(data, args);
        decoder_owner owner;
        pieces source{&data, 0};
        start(owner.decoder, data, {reading, square}, source);
        gemimg_info info = sized_info();
        if (gemimg_read_info(owner.decoder, &info) != GEMIMG_OK) {
          // Only the classic reading refuses a file, as gemconv without -palette does.
          EXPECT_EQ(reading, GEMIMG_READING_CLASSIC);
          EXPECT_NE(convert(data).status, 0);
          continue;
        }
        std::string png;
        const int status = gemimg_write_png(owner.decoder, append_bytes, &png);
        // A build without PNG support returns GEMIMG_ERROR_ABSENT, and there is nothing to
        // compare.
        if (!GEMIMG_TEST_PNG) {
          EXPECT_EQ(status, GEMIMG_ERROR_ABSENT);
          continue;
        }
        ASSERT_EQ(program.status, 0) << program.err;
        EXPECT_EQ(status, GEMIMG_OK) << gemimg_message(owner.decoder);
        EXPECT_EQ(png, program.out) << data.size() << (square ? " square" : "");
      }
    }
  }
}

TEST(Library, WritePngReportsAFailingWrite) {
  if (!GEMIMG_TEST_PNG) GTEST_SKIP() << "this build writes no PNG";
  const bytes data = bytes_of(read_file(fs::path(GEMCONV_EXAMPLES) / "ximg.img"));
  decoder_owner owner;
  gemimg_info info = sized_info();
  ASSERT_EQ(gemimg_set_buffer(owner.decoder, data.data(), data.size()), GEMIMG_OK);
  ASSERT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_OK);
  // refuse_write fails on every write, so the PNG is refused with GEMIMG_ERROR_WRITE and the
  // callback's errno text.
  EXPECT_EQ(gemimg_write_png(owner.decoder, refuse_write, nullptr), GEMIMG_ERROR_WRITE);
  EXPECT_EQ(std::string(gemimg_message(owner.decoder)),
            std::string("write error: ") + std::strerror(ENOSPC));
}

// After an error every call gives it again, and the message stays.
void check_status_stays(gemimg_decoder* d, int status, const std::string& message,
                        gemimg_layout layout, const std::string& what) {
  // The stride is the buffer's size, so one row of any layout up to 64 KiB fits.
  std::string buffer(1 << 16, '\0');
  // The outputs start at values the calls must overwrite: done and repeats with 0, row with null.
  std::uint32_t done = 99;
  EXPECT_EQ(gemimg_decode_rows(d, layout, buffer.data(), buffer.size(), buffer.size(), 1, &done),
            status)
      << what;
  EXPECT_EQ(done, 0u) << what;
  const void* row = &buffer;
  std::uint32_t repeats = 99;
  EXPECT_EQ(gemimg_decode_row(d, layout, &row, &repeats), status) << what;
  EXPECT_EQ(row, nullptr) << what;
  EXPECT_EQ(repeats, 0u) << what;
  std::string png;
  EXPECT_EQ(gemimg_write_png(d, append_bytes, &png), status) << what;
  // A refused PNG passes no byte to the callback.
  EXPECT_EQ(png, "") << what;
  gemimg_info info = sized_info();
  EXPECT_EQ(gemimg_read_info(d, &info), status) << what;
  EXPECT_EQ(gemimg_status_of(d), status) << what;
  EXPECT_EQ(gemimg_message(d), message) << what;
}

// A damaged file in the layout that suits it: the rows before the fault are the good file's,
// counted, with gemconv's message; the status stays.
void check_damaged(const bytes& damaged, const bytes& good, gemimg_reading reading,
                   const std::string& what) {
  const run_result program = convert(damaged, program_options(reading, false));
  // A first decoding in RGB8, which every kind can take, made only to learn the kind.
  decoding probe = decode(damaged, GEMIMG_LAYOUT_RGB8, {reading});
  // BITS for a bitmap and RGB8 for any other kind: in each case a layout the kind can take.
  const gemimg_layout layout =
      probe.info.kind == GEMIMG_KIND_BITMAP ? GEMIMG_LAYOUT_BITS : GEMIMG_LAYOUT_RGB8;
  const decoding got = decode(damaged, layout, {reading});
  EXPECT_EQ(got.message, program_message(program.err, "gemconv")) << what;
  // Succeeds exactly when gemconv does.
  EXPECT_EQ(got.status == GEMIMG_OK, program.status == 0) << what;
  if (got.info_status != GEMIMG_OK) {
    EXPECT_EQ(got.rows_done, 0u) << what;
    return;
  }
  const std::size_t row_bytes = gemimg_row_bytes(&got.info, layout);
  // Only whole rows are handed out, rows_done of them.
  EXPECT_EQ(got.rows.size(), row_bytes * got.rows_done) << what;
  const decoding whole = decode(good, layout, {reading});
  // The rows before the fault are the first rows of the good file.
  EXPECT_EQ(got.rows, whole.rows.substr(0, got.rows.size())) << what;
  pnm_layout head;
  // The division counts only the full rows in gemconv's output and drops a partial last row.
  if (parse_pnm_header(program.out, head) && raw_row_bytes(head) > 0) {
    // gemconv wrote the same whole rows before it stopped.
    EXPECT_EQ(got.rows_done, (program.out.size() - head.raster) / raw_row_bytes(head)) << what;
  }
  if (got.status != GEMIMG_OK) {
    decoder_owner owner;
    pieces source{&damaged, 0};
    start(owner.decoder, damaged, {reading}, source);
    gemimg_info info = sized_info();
    ASSERT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_OK);
    // Asked for every row in one call (or as many as 16 MiB hold, where the fault comes in them).
    const std::uint32_t count = std::min<std::uint32_t>(
        info.height, static_cast<std::uint32_t>((1u << 24) / std::max<std::size_t>(row_bytes, 1)));
    // When the fault lies past the rows one call can ask for, that call would succeed, so the
    // check is skipped.
    if (got.rows_done < count) {
      std::string buffer(row_bytes * count, '\0');
      std::uint32_t done = 0;
      // The same status and rows as pulling in smaller batches: every row before the fault is
      // written, and the rows after it are not counted.
      EXPECT_EQ(gemimg_decode_rows(owner.decoder, layout, buffer.data(), buffer.size(), row_bytes,
                                   count, &done),
                got.status)
          << what;
      EXPECT_EQ(done, got.rows_done) << what;
      EXPECT_EQ(buffer.substr(0, got.rows.size()), got.rows) << what;
    }
    // Every later call on this decoder must then give the same error and message.
    check_status_stays(owner.decoder, got.status, got.message, layout, what);
  }
}

TEST(Library, CutExamplesGiveTheGoodRowsAndGemconvsMessage) {
  for (const fs::path& path : sample_files(false)) {
    const bytes good = bytes_of(read_file(path));
    // Cut lengths from nothing up to one byte short of the file.
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{30},
          good.size() / 5, good.size() / 3, good.size() / 2, good.size() - 7, good.size() - 1}) {
      // The long cast keeps the iterator offset signed.
      const bytes damaged(good.begin(), good.begin() + static_cast<long>(keep));
      for (const gemimg_reading reading : READINGS) {
        check_damaged(damaged, good, reading,
                      path.filename().string() + " cut to " + std::to_string(keep));
      }
    }
  }
}

TEST(Library, DamagedFixturesGiveGemconvsMessageAndRows) {
  for (const damaged_file& file : damaged_files()) {
    // The fixture is passed as its own good file, so the prefix check compares it with itself.
    // What matters here are the message and the row counts.
    check_damaged(file.content, file.content, GEMIMG_READING_CLASSIC, file.name);
    const decoding got = decode(file.content, GEMIMG_LAYOUT_RGB8, {GEMIMG_READING_CLASSIC});
    EXPECT_EQ(got.message, file.message) << file.name;
    // Fixtures marked NO_OUTPUT give no row count to compare.
    if (file.rows != NO_OUTPUT) {
      EXPECT_EQ(got.rows_done, std::uint32_t(file.rows)) << file.name;
    }
  }
  // A record past the second line: the classic reading hands out the first line, whole; the
  // stored one clips the record, counts it, and goes on to the end of the file.
  const bytes bad = lines(1, 8, 3, 1).solid(0x82).data;
  const decoding classic = decode(bad, GEMIMG_LAYOUT_BITS, {GEMIMG_READING_CLASSIC});
  EXPECT_EQ(classic.status, GEMIMG_ERROR_FILE);
  EXPECT_EQ(classic.message, "bad solid run repeat count");
  EXPECT_EQ(classic.rows, "\xFF");
  EXPECT_EQ(classic.rows_done, 1u);
  EXPECT_EQ(classic.clipped, 0u);
  const decoding stored = decode(bad, GEMIMG_LAYOUT_BITS);
  EXPECT_EQ(stored.status, GEMIMG_ERROR_FILE);
  EXPECT_EQ(stored.message, "end of file reached");
  EXPECT_EQ(stored.rows, "\xFF\xFF");
  EXPECT_EQ(stored.rows_done, 2u);
  EXPECT_EQ(stored.clipped, 1u);
}

// The files fed in pieces: examples whole and cut, and a damaged fixture.
std::vector<bytes> piece_files() {
  // Each example whole and cut to two thirds, plus a damaged fixture, so that pieces are tried on
  // data that succeeds and on data that fails.
  std::vector<bytes> files;
  for (const fs::path& path : sample_files(false)) {
    const bytes good = bytes_of(read_file(path));
    files.push_back(good);
    files.emplace_back(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
  }
  files.push_back(lines(4, 8, 3, 1).solid(0x82).data);
  return files;
}

TEST(Library, AReaderInPiecesOfEverySizeGivesWhatOneBufferGives) {
  std::vector<std::size_t> sizes;
  // Every piece size from 1 to 300 bytes, then larger ones up to 1 MiB.
  for (std::size_t size = 1; size <= 300; ++size) sizes.push_back(size);
  for (const std::size_t size : {511u, 4096u, 65536u, 1u << 20}) sizes.push_back(size);
  for (const bytes& data : piece_files()) {
    for (const gemimg_reading reading : READINGS) {
      const decoding whole = decode(data, GEMIMG_LAYOUT_RGB8, {reading});
      for (const std::size_t piece : sizes) {
        const decoding got = decode(data, GEMIMG_LAYOUT_RGB8, {reading, false, piece});
        const std::string what =
            std::to_string(data.size()) + " bytes in pieces of " + std::to_string(piece);
        ASSERT_EQ(got.status, whole.status) << what;
        ASSERT_EQ(got.message, whole.message) << what;
        ASSERT_EQ(got.rows, whole.rows) << what;
        ASSERT_EQ(got.rows_done, whole.rows_done) << what;
        // bytes_read must not depend on how the bytes arrived.
        ASSERT_EQ(got.bytes_read, whole.bytes_read) << what;
      }
    }
  }
}

TEST(Library, BytesReadIsWhereTheImageEnds) {
  // Bytes after the last line are not taken.
  const bytes data = lines(1, 8, 2, 2).raw({0x00, 0x55}).data;
  // A buffer, single bytes, and pieces of 64 larger than the whole file.
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
    const decoding got = decode(data, GEMIMG_LAYOUT_BITS, {GEMIMG_READING_STORED, false, piece});
    EXPECT_EQ(got.status, GEMIMG_OK);
    // The same count for a buffer and for every piece size: bytes_read is where the image ends,
    // not where the data does.
    EXPECT_EQ(got.bytes_read, data.size() - 2) << piece;
  }
}

TEST(Library, RowsPulledInAnyCountOrOneByOneAreTheSame) {
  // One, two and seven rows a call, all at once, and one gemimg_decode_row call at a time.
  const std::vector<pulling> pulls{{1, false}, {2, false}, {7, false}, {0, false}, {0, true}};
  std::vector<bytes> files = piece_files();
  for (const bytes& made : made_files()) files.push_back(made);
  for (const bytes& data : files) {
    for (const bool square : {false, true}) {
      for (const gemimg_layout layout : LAYOUTS) {
        const decoder_setup setup{GEMIMG_READING_STORED, square};
        // All at once is the reference that every other way of pulling must match, errors
        // included.
        const decoding all = decode(data, layout, setup);
        for (const pulling& pull : pulls) {
          const decoding got = decode(data, layout, setup, pull);
          const std::string what = std::to_string(data.size()) + " bytes, layout " +
                                   std::to_string(int(layout)) + ", " +
                                   (pull.by_row ? "by row" : std::to_string(pull.count));
          EXPECT_EQ(got.status, all.status) << what;
          EXPECT_EQ(got.rows, all.rows) << what;
          EXPECT_EQ(got.rows_done, all.rows_done) << what;
          EXPECT_EQ(got.message, all.message) << what;
        }
      }
    }
  }
}

TEST(Library, BothWaysOfPullingRowsMix) {
  const bytes data = bytes_of(read_file(fs::path(GEMCONV_EXAMPLES) / "colour.img"));
  const decoding all = decode(data, GEMIMG_LAYOUT_RGB8);
  decoder_owner owner;
  gemimg_info info = sized_info();
  ASSERT_EQ(gemimg_set_buffer(owner.decoder, data.data(), data.size()), GEMIMG_OK);
  ASSERT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_OK);
  const std::size_t row_bytes = gemimg_row_bytes(&info, GEMIMG_LAYOUT_RGB8);
  std::string rows, buffer(row_bytes * 5, '\0');
  // Even turns take up to five rows in one call, odd turns make one decode_row call. The loop ends
  // when rows_done reaches the height.
  for (int turn = 0; gemimg_rows_done(owner.decoder) < info.height; ++turn) {
    if (turn % 2 == 0) {
      std::uint32_t done = 0;
      ASSERT_EQ(gemimg_decode_rows(owner.decoder, GEMIMG_LAYOUT_RGB8, buffer.data(), buffer.size(),
                                   row_bytes, 5, &done),
                GEMIMG_OK);
      // Only the rows given, done * row_bytes bytes.
      rows.append(buffer, 0, done * row_bytes);
    } else {
      const void* row = nullptr;
      std::uint32_t repeats = 0;
      ASSERT_EQ(gemimg_decode_row(owner.decoder, GEMIMG_LAYOUT_RGB8, &row, &repeats), GEMIMG_OK);
      ASSERT_GT(repeats, 0u);
      for (std::uint32_t i = 0; i < repeats; ++i)
        rows.append(static_cast<const char*>(row), row_bytes);
    }
    // This holds after every turn, so each row from decode_row counts as `repeats` rows in
    // rows_done.
    ASSERT_EQ(rows.size(), row_bytes * gemimg_rows_done(owner.decoder));
  }
  EXPECT_EQ(rows, all.rows);
  // Past the last row: nothing, and no error.
  const void* row = &rows;
  std::uint32_t repeats = 5, done = 5;
  EXPECT_EQ(gemimg_decode_row(owner.decoder, GEMIMG_LAYOUT_RGB8, &row, &repeats), GEMIMG_OK);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(repeats, 0u);
  EXPECT_EQ(gemimg_decode_rows(owner.decoder, GEMIMG_LAYOUT_RGB8, buffer.data(), buffer.size(),
                               row_bytes, 1, &done),
            GEMIMG_OK);
  EXPECT_EQ(done, 0u);
}

TEST(Library, TheLimitRefusesALargerPicture) {
  const bytes data = bytes_of(read_file(fs::path(GEMCONV_EXAMPLES) / "mono.img"));
  for (const bool square : {false, true}) {
    const decoding plain = decode(data, GEMIMG_LAYOUT_RGB8, {GEMIMG_READING_STORED, square});
    ASSERT_EQ(plain.status, GEMIMG_OK);
    // Taken from the info decoded with the same -square setting.
    const std::uint64_t pixels = std::uint64_t{plain.info.width} * plain.info.height;
    // A limit equal to the picture's pixels is taken, with the same rows as no limit at all.
    const decoding at =
        decode(data, GEMIMG_LAYOUT_RGB8, {GEMIMG_READING_STORED, square, 0, pixels});
    EXPECT_EQ(at.status, GEMIMG_OK) << square;
    EXPECT_EQ(at.rows, plain.rows) << square;
    // One pixel less is refused at the header, before any row.
    const decoding over =
        decode(data, GEMIMG_LAYOUT_RGB8, {GEMIMG_READING_STORED, square, 0, pixels - 1});
    EXPECT_EQ(over.info_status, GEMIMG_ERROR_LIMIT) << square;
    EXPECT_NE(over.message, "") << square;
    EXPECT_EQ(over.rows_done, 0u) << square;
  }
}

// ---- The encoder ---------------------------------------------------------------------------

struct picture {
  std::string name;
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgb;  // width * 3 a row
};

// `colours` distinct colours (the first of them black and white) in a scatter.
picture picture_of(const std::string& name, std::uint32_t width, std::uint32_t height,
                   std::uint32_t colours) {
  // The colour number c comes from a scatter over position and row. c = 0 is black, c = 1 white,
  // and the others are made from c with wrapping byte arithmetic.
  picture p{name, width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    const std::uint32_t c = (i * 7 + i / width * 3) % colours;
    const std::uint8_t r = c == 0 ? 0 : static_cast<std::uint8_t>(c * 53);
    const std::uint8_t g = c == 0 ? 0 : static_cast<std::uint8_t>(c == 1 ? 255 : c * 97 + 1);
    const std::uint8_t b = c == 0 ? 0 : static_cast<std::uint8_t>(c == 1 ? 255 : c / 256 * 17 + c);
    // For c = 1 the red is forced to 255, and green and blue are already 255, so the pixel is
    // white.
    p.rgb.insert(p.rgb.end(), {c == 1 ? std::uint8_t{255} : r, g, b});
  }
  return p;
}

std::vector<picture> pictures() {
  // Sixteen colours from four levels: c takes levels[c % 4], levels[c / 4] and levels[(c + 1) %
  // 4], so c = 5 is (85, 85, 170).
  picture fixed{"fixed colours", 16, 3, {}};
  const int levels[] = {0, 85, 170, 255};
  for (int i = 0; i < 16 * 3; ++i) {
    const int c = i % 16;
    fixed.rgb.insert(fixed.rgb.end(), {std::uint8_t(levels[c % 4]), std::uint8_t(levels[c / 4]),
                                       std::uint8_t(levels[(c + 1) % 4])});
  }
  return {picture_of("black and white", 21, 5, 2), fixed,
          picture_of("five colours", 9, 4, 5),     picture_of("200 colours", 40, 7, 200),
          picture_of("256 colours", 64, 4, 256),   picture_of("300 colours", 30, 10, 300)};
}

std::string ppm_of(const picture& p) {
  // Binary PPM with maxval 255, followed by the pixels' bytes as they are.
  std::string out = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  out.append(p.rgb.begin(), p.rgb.end());
  return out;
}

// gemenc's message in the library's words, which name what any caller can do, never gemenc's
// options.
std::string in_library_words(std::string message) {
  const std::string planes = " or more holds them";
  const std::size_t option = message.rfind(": -planes ");
  // Rewrites a message ending ": -planes N or more holds them" into ": N planes or more hold
  // them". For ": -planes 3 or more holds them", the text between the two fixed parts is "3".
  if (message.ends_with(planes) && option != std::string::npos) {
    const std::size_t count = option + std::string(": -planes ").size();
    message = message.substr(0, option) + ": " +
              message.substr(count, message.size() - planes.size() - count) +
              " planes or more hold them";
  }
  const std::string reduce =
      "reduce them with -colors 256 (and -dither for smooth gradients), or write true colour "
      "with -truecolour";
  // gemenc's advice about its own options becomes advice any caller of the library can follow.
  if (message.ends_with(reduce)) {
    message = message.substr(0, message.size() - reduce.size()) +
              "write true colour (24 planes) or reduce the colours";
  }
  return message;
}

// The options of -colors N, with -dither or without.
gemimg_encode_options reducing(std::int32_t colours, std::int32_t dither) {
  // No planes and no true colour, only the reduction asked for.
  gemimg_encode_options options = options_with(0, 0);
  options.colours = colours;
  options.dither = dither;
  return options;
}

struct encoded {
  int status;
  std::string out;
  gemimg_encode_result result;
};

// Packed rows: the stride is three bytes a pixel times the width.
encoded encode_rgb8(const picture& p, const gemimg_encode_options* options) {
  encoded e{};
  e.result.size = sizeof e.result;
  e.result.size = sizeof e.result;
  e.status = gemimg_encode_rgb8(p.rgb.data(), p.width * 3, p.width, p.height, options, append_bytes,
                                &e.out, &e.result);
  return e;
}

TEST(Library, TheEncoderWritesWhatGemencWrites) {
  struct option_case {
    std::vector<std::string> args;
    gemimg_encode_options options;
  };
  // Each case pairs gemenc's arguments with the options meant to do the same.
  const std::vector<option_case> cases{
      {{}, options_with(0, 0)},
      {{"-planes", "1"}, options_with(1, 0, 0, 0, 0)},
      {{"-planes", "4"}, options_with(4, 0, 0, 0, 0)},
      {{"-planes", "8"}, options_with(8, 0, 0, 0, 0)},
      {{"-truecolour"}, options_with(0, 1, 0, 0, 0)},
      {{"-colors", "16"}, reducing(16, 0)},
      {{"-colors", "3", "-dither"}, reducing(3, 1)},
      {{"-colors", "256", "-dither"}, reducing(256, 1)},
  };
  for (const picture& p : pictures()) {
    const std::string ppm = ppm_of(p);
    for (const option_case& c : cases) {
      std::string what = p.name;
      for (const std::string& arg : c.args) what += " " + arg;
      const run_result program = encode_with_program(bytes_of(ppm), c.args);
      const encoded rgb8 = encode_rgb8(p, &c.options);
      const std::string message = program_message(program.err, "gemenc");
      // Both succeed or both fail. result.status mirrors the return value, and result.message
      // holds gemenc's message reworded by in_library_words.
      EXPECT_EQ(rgb8.status == GEMIMG_OK, program.status == 0) << what << ": " << message;
      EXPECT_EQ(rgb8.result.status, rgb8.status) << what;
      EXPECT_EQ(rgb8.result.message, in_library_words(message)) << what;
      if (program.status == 0) {
        // On success the library's bytes are gemenc's exactly.
        EXPECT_EQ(rgb8.out, program.out) << what;
      } else {
        EXPECT_EQ(rgb8.status, GEMIMG_ERROR_FILE) << what;
      }

      // The same file through encode_file, in pieces.
      const bytes file = bytes_of(ppm);
      // The same PPM fed in pieces of 5 bytes.
      pieces source{&file, 5};
      encoded from_file{};
      from_file.result.size = sizeof from_file.result;
      from_file.status = gemimg_encode_file(read_pieces, &source, &c.options, append_bytes,
                                            &from_file.out, &from_file.result);
      EXPECT_EQ(from_file.status, rgb8.status) << what;
      EXPECT_EQ(from_file.out, rgb8.out) << what;
      EXPECT_STREQ(from_file.result.message, rgb8.result.message) << what;

      // The same pixels as indices into the colours they use, where they are 256 or fewer.
      std::vector<std::array<std::uint8_t, 3>> palette;
      std::vector<std::uint8_t> indices;
      // Colours are numbered in order of first use: a new colour's index is the palette size
      // before it is pushed.
      for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
        const std::array<std::uint8_t, 3> colour{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
        const auto found = std::find(palette.begin(), palette.end(), colour);
        indices.push_back(static_cast<std::uint8_t>(found - palette.begin()));
        if (found == palette.end()) palette.push_back(colour);
      }
      if (palette.size() > 256) {
        // Only true colour or fewer colours hold them; else gemenc's refusal, checked above.
        EXPECT_EQ(program.status == 0, c.options.true_colour != 0 || c.options.colours != 0)
            << what;
        continue;
      }
      std::vector<std::uint8_t> table(3 * palette.size());
      for (std::size_t i = 0; i < palette.size(); ++i)
        std::copy(palette[i].begin(), palette[i].end(), table.begin() + long(3 * i));
      encoded from_indices{};
      from_indices.result.size = sizeof from_indices.result;
      // One byte an index, so the stride equals the width.
      from_indices.status =
          gemimg_encode_indices(indices.data(), p.width, p.width, p.height,
                                reinterpret_cast<const std::uint8_t(*)[3]>(table.data()),
                                static_cast<std::uint32_t>(palette.size()), &c.options,
                                append_bytes, &from_indices.out, &from_indices.result);
      EXPECT_EQ(from_indices.status, rgb8.status) << what;
      EXPECT_EQ(from_indices.out, rgb8.out) << what;
      EXPECT_STREQ(from_indices.result.message, rgb8.result.message) << what;
    }
  }
}

TEST(Library, TheEncoderTakesTheStrideAndPixelSize) {
  const picture p = picture_of("five colours", 9, 4, 5);
  // Each 40-byte row holds the 27 bytes of nine pixels, then 13 bytes of 0xEE that must be
  // skipped.
  std::vector<std::uint8_t> wide(4 * 40, 0xEE);
  for (std::uint32_t y = 0; y < 4; ++y)
    std::copy_n(p.rgb.begin() + long(y * 27), 27, wide.begin() + long(y * 40));
  std::string strided;
  ASSERT_EQ(gemimg_encode_rgb8(wide.data(), 40, 9, 4, nullptr, append_bytes, &strided, nullptr),
            GEMIMG_OK);
  EXPECT_EQ(strided, encode_rgb8(p, nullptr).out);
  // The pixel size lands in the header's words 4 and 5.
  const gemimg_encode_options sized = options_with(0, 0, 100, 250, 0);
  const encoded e = encode_rgb8(p, &sized);
  ASSERT_GE(e.out.size(), 12u);
  // Bytes 8 to 11 hold 100 and 250 as two big-endian 16-bit words, 0x0064 and 0x00FA.
  EXPECT_EQ(e.out.substr(8, 4), std::string("\x00\x64\x00\xFA", 4));
  // Everything after them is the same as without a pixel size.
  EXPECT_EQ(e.out.substr(12), encode_rgb8(p, nullptr).out.substr(12));
}

TEST(Library, IndicesKeepThePalettesOrderWhereAsked) {
  // Entry 3 is the commonest colour, gemenc's index 0; entry 4 is unused; entry 5 repeats 1.
  const std::uint8_t palette[6][3] = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0},
                                      {0, 0, 200},  {9, 9, 9},   {200, 0, 0}};
  const std::vector<std::uint8_t> indices{3, 3, 3, 0, 1, 2, 3, 5, 3, 3, 0, 2};
  // Index 5 is written as 1, since entries 1 and 5 are the same colour.
  const std::vector<std::uint8_t> written{3, 3, 3, 0, 1, 2, 3, 1, 3, 3, 0, 2};
  struct order_case {
    const char* what;
    int planes;
    int status;
    std::uint32_t stored_entries;  // 0: the message is gemenc's for too few planes
    const char* message = "";
  };
  const order_case cases[] = {
      {"fewest planes: four", 0, GEMIMG_OK, 16},
      {"-planes 8", 8, GEMIMG_OK, 256},
      {"-planes 2 holds the colours used but not the six entries", 2, GEMIMG_ERROR_FILE, 0,
       "6 colours, and 2 planes hold at most 4: 3 planes or more hold them"},
      // Too few for the colours used: told of those, as without the flag.
      {"-planes 1 holds neither", 1, GEMIMG_ERROR_FILE, 0,
       "4 colours, and 1 plane holds at most 2: 2 planes or more hold them"},
  };
  for (const order_case& c : cases) {
    // keep_palette_order is set, with the case's planes.
    const gemimg_encode_options keep = options_with(c.planes, 0, 0, 0, 1);
    encoded e{};
    e.result.size = sizeof e.result;
    e.result.size = sizeof e.result;
    e.status = gemimg_encode_indices(indices.data(), 4, 4, 3, palette, 6, &keep, append_bytes,
                                     &e.out, &e.result);
    ASSERT_EQ(e.status, c.status) << c.what << ": " << e.result.message;
    if (c.status != GEMIMG_OK) {
      EXPECT_STREQ(e.result.message, c.message) << c.what;
      continue;
    }
    const decoding d = decode(bytes_of(e.out), GEMIMG_LAYOUT_INDICES);
    ASSERT_EQ(d.status, GEMIMG_OK) << c.what << ": " << d.message;
    // Four planes store 16 entries and eight store 256.
    EXPECT_EQ(d.info.stored_entries, c.stored_entries) << c.what;
    EXPECT_EQ(d.rows, std::string(written.begin(), written.end())) << c.what;
    // The six given entries keep their places in the stored palette.
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(std::memcmp(d.info.palette8[i], palette[i], 3), 0) << c.what << " entry " << i;
    }
  }
  // Without the flag, gemenc's order by use: the commonest colour first.
  encoded plain{};
  plain.result.size = sizeof plain.result;
  plain.status = gemimg_encode_indices(indices.data(), 4, 4, 3, palette, 6, nullptr, append_bytes,
                                       &plain.out, &plain.result);
  ASSERT_EQ(plain.status, GEMIMG_OK);
  const decoding d = decode(bytes_of(plain.out), GEMIMG_LAYOUT_INDICES);
  // Index 3 appears 6 times in 12, so its colour comes first.
  EXPECT_EQ(std::memcmp(d.info.palette8[0], palette[3], 3), 0);
  // Black and white and the fixed colours stay gemenc's kinds, byte for byte; the flag means
  // nothing to RGB8.
  const gemimg_encode_options keep = options_with(0, 0, 0, 0, 1);
  const std::uint8_t black_white[2][3] = {{255, 255, 255}, {0, 0, 0}};
  const std::uint8_t fixed[2][3] = {{0, 0, 255}, {255, 0, 0}};
  for (const auto* two : {black_white, fixed}) {
    const std::uint8_t pixels[4] = {1, 0, 0, 1};
    std::string kept, gemenc;
    ASSERT_EQ(gemimg_encode_indices(pixels, 2, 2, 2, two, 2, &keep, append_bytes, &kept, nullptr),
              GEMIMG_OK);
    ASSERT_EQ(
        gemimg_encode_indices(pixels, 2, 2, 2, two, 2, nullptr, append_bytes, &gemenc, nullptr),
        GEMIMG_OK);
    // A two-colour palette gives the same bytes with the flag and without it.
    EXPECT_EQ(kept, gemenc);
  }
  const picture p = picture_of("five colours", 9, 4, 5);
  // The flag changes nothing for RGB8.
  EXPECT_EQ(encode_rgb8(p, &keep).out, encode_rgb8(p, nullptr).out);
}

TEST(Library, TheEncoderRefusesBadArguments) {
  const picture p = picture_of("five colours", 9, 4, 5);
  const std::uint8_t palette[2][3] = {{0, 0, 0}, {255, 255, 255}};
  // Index 2 is past the two-entry palette. Only the case of width 4 reads it; the others use width
  // 2.
  const std::uint8_t indices[4] = {0, 1, 2, 1};
  std::string out;
  const auto refused = [&](int status, const gemimg_encode_result& result, const char* what) {
    EXPECT_EQ(status, GEMIMG_ERROR_ARGUMENT) << what;
    EXPECT_EQ(result.status, GEMIMG_ERROR_ARGUMENT) << what;
    EXPECT_STRNE(result.message, "") << what;
    // A refused call passes nothing to append_bytes.
    EXPECT_EQ(out, "") << what;
  };
  gemimg_encode_result r = sized_result();
  refused(gemimg_encode_rgb8(nullptr, 27, 9, 4, nullptr, append_bytes, &out, &r), r, "no pixels");
  // 26 bytes is one short of nine pixels of three bytes.
  refused(gemimg_encode_rgb8(p.rgb.data(), 26, 9, 4, nullptr, append_bytes, &out, &r), r,
          "short stride");
  refused(gemimg_encode_rgb8(p.rgb.data(), 27, 9, 4, nullptr, nullptr, &out, &r), r, "no write");
  // Plane counts -1, 9 and 24, with true_colour 0, are each refused as arguments, from pixels and
  // from a file alike.
  for (const int planes : {-1, 9, 24}) {
    const gemimg_encode_options options = options_with(planes, 0, 0, 0, 0);
    refused(gemimg_encode_rgb8(p.rgb.data(), 27, 9, 4, &options, append_bytes, &out, &r), r,
            "planes");
    const bytes ppm = bytes_of(ppm_of(p));
    pieces source{&ppm, 100};
    refused(gemimg_encode_file(read_pieces, &source, &options, append_bytes, &out, &r), r,
            "planes of a file");
  }
  refused(gemimg_encode_indices(indices, 4, 4, 1, palette, 2, nullptr, append_bytes, &out, &r), r,
          "index past the palette");
  refused(gemimg_encode_indices(indices, 4, 2, 1, nullptr, 2, nullptr, append_bytes, &out, &r), r,
          "no palette");
  refused(gemimg_encode_indices(indices, 4, 2, 1, palette, 0, nullptr, append_bytes, &out, &r), r,
          "no colours");
  refused(gemimg_encode_indices(indices, 4, 2, 1, palette, 257, nullptr, append_bytes, &out, &r), r,
          "257 colours");
  refused(gemimg_encode_file(nullptr, nullptr, nullptr, append_bytes, &out, &r), r, "no reader");
  // NULL result and options are allowed.
  EXPECT_EQ(gemimg_encode_rgb8(nullptr, 0, 9, 4, nullptr, append_bytes, &out, nullptr),
            GEMIMG_ERROR_ARGUMENT);
}

TEST(Library, TheEncoderReportsAFailingWrite) {
  const picture p = picture_of("five colours", 9, 4, 5);
  const std::string expected = std::string("write error: ") + std::strerror(ENOSPC);
  gemimg_encode_result r = sized_result();
  // The user pointer is null because refuse_write never uses it.
  EXPECT_EQ(gemimg_encode_rgb8(p.rgb.data(), 27, 9, 4, nullptr, refuse_write, nullptr, &r),
            GEMIMG_ERROR_WRITE);
  EXPECT_EQ(r.status, GEMIMG_ERROR_WRITE);
  EXPECT_EQ(std::string(r.message), expected);
  const bytes ppm = bytes_of(ppm_of(p));
  pieces source{&ppm, 7};
  r = sized_result();
  EXPECT_EQ(gemimg_encode_file(read_pieces, &source, nullptr, refuse_write, nullptr, &r),
            GEMIMG_ERROR_WRITE);
  EXPECT_EQ(std::string(r.message), expected);
}

TEST(Library, EncodeFileOfABadFileGivesGemencsMessage) {
  // An empty file, a PPM with one byte of the twelve its pixels need, and two files of other
  // formats. All are refused as files, in gemenc's words.
  for (const std::string& file : {std::string(""), std::string("P6\n2 2\n255\n\x01"),
                                  std::string("GIF89a"), std::string("\x89PNG\r\n\x1a\n")}) {
    const bytes data = bytes_of(file);
    const run_result program = encode_with_program(data);
    pieces source{&data, 3};
    std::string out;
    gemimg_encode_result r = sized_result();
    EXPECT_EQ(gemimg_encode_file(read_pieces, &source, nullptr, append_bytes, &out, &r),
              GEMIMG_ERROR_FILE)
        << file.size();
    EXPECT_NE(program.status, 0);
    EXPECT_EQ(std::string(r.message), program_message(program.err, "gemenc")) << file.size();
  }
}

// ---- Calls out of order, and null arguments ------------------------------------------------

// Rows asked of the decoder, how many it gave left unread.
int rows(gemimg_decoder* d, std::uint32_t layout, void* into, std::size_t stride,
         std::uint32_t count) {
  // The done count is dropped; only the status is returned.
  std::uint32_t done = 0;
  // 64 KiB, the size of the tests' buffers. A null buffer is given no room.
  const std::size_t room = into == nullptr ? 0 : std::size_t{1} << 16;  // the tests' buffers
  return gemimg_decode_rows(d, layout, into, room, stride, count, &done);
}

// A value no enumerator of E has (within the range the enumerators' bits span, where a C++
// enum can hold it).
template <class E>
E unknown(int value) {
  // Converts an int to E unchecked, so a value that no named enumerator has can be passed.
  return static_cast<E>(value);
}

TEST(Library, CallsOutOfOrderAreRefused) {
  const bytes data = bytes_of(read_file(fs::path(GEMCONV_EXAMPLES) / "mono.img"));
  gemimg_info info = sized_info();
  std::string buffer(1 << 16, '\0');
  std::uint32_t done = 0;
  const void* row = nullptr;
  std::uint32_t repeats = 0;
  std::string png;

  // Each case starts from a new decoder with nothing set, with the example as its source, or
  // with its header read too; then its calls, the last of which is refused.
  enum class before { nothing, source, header };
  using calls_fn = int (*)(gemimg_decoder*, const bytes&, std::string&);
  struct order_case {
    const char* name;
    before start;
    bool needs_png;
    calls_fn calls;
  };
  // Each case's calls end in the refused one; any call before it in the case is one the decoder
  // allows.
  const order_case cases[] = {
      {"rows before the header", before::source, false,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         return rows(d, GEMIMG_LAYOUT_BITS, b.data(), 8, 1);
       }},
      {"a row before the header", before::source, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         const void* r = nullptr;
         std::uint32_t n = 0;
         return gemimg_decode_row(d, GEMIMG_LAYOUT_BITS, &r, &n);
       }},
      {"the header without a source", before::nothing, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         gemimg_info i = sized_info();
         return gemimg_read_info(d, &i);
       }},
      {"a second buffer", before::source, false,
       [](gemimg_decoder* d, const bytes& f, std::string&) {
         return gemimg_set_buffer(d, f.data(), f.size());
       }},
      {"a reader after a buffer", before::source, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         return gemimg_set_reader(d, read_pieces, nullptr);
       }},
      {"a null reader", before::nothing, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         return gemimg_set_reader(d, nullptr, nullptr);
       }},
      {"a null buffer of some size", before::nothing, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         return gemimg_set_buffer(d, nullptr, 5);
       }},
      {"the header twice", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         gemimg_info i = sized_info();
         return gemimg_read_info(d, &i);
       }},
      {"the header into null", before::source, false,
       [](gemimg_decoder* d, const bytes&, std::string&) { return gemimg_read_info(d, nullptr); }},
      {"-square after the header", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string&) { return gemimg_set_square(d, 1); }},
      {"a reading after the header", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         return gemimg_set_reading(d, GEMIMG_READING_CLASSIC);
       }},
      {"a limit after the header", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string&) { return gemimg_set_limit(d, 1); }},
      {"an unknown layout", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         return rows(d, unknown<gemimg_layout>(7), b.data(), b.size(), 1);
       }},
      {"another layout half way", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         // One BITS row is taken, then the same decoder is asked for RGB8: the layout cannot
         // change part way.
         rows(d, GEMIMG_LAYOUT_BITS, b.data(), 8, 1);
         return rows(d, GEMIMG_LAYOUT_RGB8, b.data(), b.size() / 2, 1);
       }},
      {"rows into null", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         return rows(d, GEMIMG_LAYOUT_BITS, nullptr, 8, 2);
       }},
      {"a short stride", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         // A stride of 3 bytes holds an RGB8 row of one pixel only, and the case expects it to be
         // refused for this picture's rows.
         return rows(d, GEMIMG_LAYOUT_RGB8, b.data(), 3, 2);
       }},
      {"a row into null", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         std::uint32_t n = 0;
         return gemimg_decode_row(d, GEMIMG_LAYOUT_BITS, nullptr, &n);
       }},
      {"the PNG before the header", before::source, false,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         return gemimg_write_png(d, append_bytes, &b);
       }},
      {"the PNG after rows", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         rows(d, GEMIMG_LAYOUT_BITS, b.data(), 8, 1);
         return gemimg_write_png(d, append_bytes, &b);
       }},
      {"the PNG twice", before::header, true,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         std::string first;
         // -1 marks a failing first PNG, apart from the refusal the case expects.
         if (gemimg_write_png(d, append_bytes, &first) != GEMIMG_OK) return -1;
         return gemimg_write_png(d, append_bytes, &b);
       }},
      {"rows after the PNG", before::header, true,
       [](gemimg_decoder* d, const bytes&, std::string& b) {
         std::string first;
         if (gemimg_write_png(d, append_bytes, &first) != GEMIMG_OK) return -1;
         return rows(d, GEMIMG_LAYOUT_BITS, b.data(), 8, 1);
       }},
      {"the PNG through null", before::header, false,
       [](gemimg_decoder* d, const bytes&, std::string&) {
         return gemimg_write_png(d, nullptr, nullptr);
       }},
  };
  for (const order_case& c : cases) {
    // Cases that need a PNG are skipped in builds without one.
    if (c.needs_png && !GEMIMG_TEST_PNG) continue;
    decoder_owner owner;
    gemimg_decoder* const d = owner.decoder;
    ASSERT_NE(d, nullptr);
    if (c.start != before::nothing) {
      ASSERT_EQ(gemimg_set_buffer(d, data.data(), data.size()), GEMIMG_OK) << c.name;
    }
    if (c.start == before::header) {
      ASSERT_EQ(gemimg_read_info(d, &info), GEMIMG_OK) << c.name;
    }
    // Each refusal also sets the decoder's status and a message that is not empty.
    EXPECT_EQ(c.calls(d, data, buffer), GEMIMG_ERROR_ARGUMENT) << c.name;
    EXPECT_EQ(gemimg_status_of(d), GEMIMG_ERROR_ARGUMENT) << c.name;
    EXPECT_STRNE(gemimg_message(d), "") << c.name;
  }

  // A null decoder anywhere.
  EXPECT_EQ(gemimg_set_buffer(nullptr, data.data(), data.size()), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_set_reader(nullptr, read_pieces, nullptr), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_set_reading(nullptr, GEMIMG_READING_STORED), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_set_square(nullptr, 1), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_set_limit(nullptr, 1), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_set_trace(nullptr, nullptr, nullptr), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_read_info(nullptr, &info), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(
      gemimg_decode_rows(nullptr, GEMIMG_LAYOUT_RGB8, buffer.data(), buffer.size(), 8, 1, &done),
      GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_decode_row(nullptr, GEMIMG_LAYOUT_RGB8, &row, &repeats), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_write_png(nullptr, append_bytes, &png), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(gemimg_status_of(nullptr), GEMIMG_ERROR_ARGUMENT);
  EXPECT_STRNE(gemimg_message(nullptr), "");
  EXPECT_EQ(gemimg_rows_done(nullptr), 0u);
  EXPECT_EQ(gemimg_bytes_read(nullptr), 0u);
  EXPECT_EQ(gemimg_row_bytes(nullptr, GEMIMG_LAYOUT_RGB8), 0u);
  gemimg_decoder_free(nullptr);
}

TEST(Library, TheVersionIsThePackages) {
  // The library's version string equals the package's version macro.
  EXPECT_EQ(std::string(gemimg_version()), GEMCONV_VERSION);
}

}  // namespace
