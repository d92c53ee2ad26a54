// libgemimg's error model through its public header alone: the first error stays through every
// later call, values out of range are refused as arguments, a buffer too small for its rows is
// refused before a row is written, the read callback's errors are its own, and the default limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gemimg.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A one-plane picture of 8 x `height`, every line one solid run.
bytes bitmap(int height, int lines) {
  // Builds the header bytes and then `lines` one-byte lines. The height goes in as the header's
  // last two bytes, high byte first. So bitmap(4, 2) claims four lines but carries only two, and
  // that is how `cut` is made below.
  bytes data = {0,
                1,
                0,
                8,
                0,
                1,
                0,
                1,
                0,
                85,
                0,
                85,
                0,
                8,
                static_cast<std::uint8_t>(height >> 8),
                static_cast<std::uint8_t>(height)};
  // With `lines` below `height` the data ends before the picture does. Decoding past the last line
  // given then fails as a damaged file, not as a read error.
  for (int k = 0; k < lines; ++k) data.push_back(0x81);
  return data;
}

// Setting size to the structure's own size is what lets gemimg_read_info fill it in. An info of
// size zero is refused with GEMIMG_ERROR_ARGUMENT and left as it was, as the second test checks.
gemimg_info sized_info() {
  gemimg_info info{};
  info.size = sizeof info;
  return info;
}

// Frees its decoder on every way out of a scope, including the early return of a failed ASSERT.
// Copying is deleted so no two owners free the same decoder.
struct decoder_owner {
  gemimg_decoder* decoder = gemimg_decoder_new();
  ~decoder_owner() { gemimg_decoder_free(decoder); }
  decoder_owner() = default;
  decoder_owner(const decoder_owner&) = delete;
  decoder_owner& operator=(const decoder_owner&) = delete;
};

// Copies nothing into the buffer and returns the int64 that `user` points at. A negative value
// makes the read fail, and 0 reports the end of the data.
std::int64_t failing_read(void* user, void*, std::size_t) {
  return *static_cast<std::int64_t*>(user);
}

// Accepts and drops every byte; returning 0 tells the library the write succeeded.
int ignore_write(void*, const void*, std::size_t) {
  return 0;
}

// Each way a decoder can fail, brought about on a fresh one.
struct failure {
  const char* what;
  int status;
  std::function<void(gemimg_decoder*)> cause;
};

// The lambdas capture `cut` and `whole` by reference, so both must outlive every call of a
// `cause`. The test keeps them alive for its whole loop.
std::vector<failure> failures(const bytes& cut, const bytes& whole) {
  return {
      {"a damaged file", GEMIMG_ERROR_FILE,
       [&](gemimg_decoder* d) {
         // The cut data still holds a full header, so read_info succeeds. Asking for four rows
         // then meets the end of the data after two lines.
         gemimg_set_buffer(d, cut.data(), cut.size());
         gemimg_info info = sized_info();
         gemimg_read_info(d, &info);
         std::vector<std::uint8_t> rows(64);
         std::uint32_t done = 0;
         gemimg_decode_rows(d, GEMIMG_LAYOUT_BITS, rows.data(), rows.size(), 1, 4, &done);
       }},
      {"a refused header", GEMIMG_ERROR_FILE,
       [&](gemimg_decoder* d) {
         // Three bytes are too few for the header, so read_info itself fails.
         gemimg_set_buffer(d, cut.data(), 3);
         gemimg_info info = sized_info();
         gemimg_read_info(d, &info);
       }},
      {"the limit", GEMIMG_ERROR_LIMIT,
       [&](gemimg_decoder* d) {
         // A limit of 7 pixels is below the 8 x 4 = 32 pixels the header claims, so read_info
         // refuses before any row.
         gemimg_set_limit(d, 7);
         gemimg_set_buffer(d, whole.data(), whole.size());
         gemimg_info info = sized_info();
         gemimg_read_info(d, &info);
       }},
      {"a layout that cannot hold the picture", GEMIMG_ERROR_LAYOUT,
       [&](gemimg_decoder* d) {
         gemimg_set_buffer(d, whole.data(), whole.size());
         gemimg_info info = sized_info();
         gemimg_read_info(d, &info);
         std::vector<std::uint8_t> rows(64);
         // A bitmap cannot be decoded in the SAMPLES layout, so the header is read but the rows
         // call fails with GEMIMG_ERROR_LAYOUT.
         gemimg_decode_rows(d, GEMIMG_LAYOUT_SAMPLES, rows.data(), rows.size(), 8, 1, nullptr);
       }},
      {"a call out of order", GEMIMG_ERROR_ARGUMENT,
       [&](gemimg_decoder* d) {
         gemimg_info info = sized_info();
         gemimg_read_info(d, &info);  // no source
       }},
      {"an unknown reading", GEMIMG_ERROR_ARGUMENT,
       [&](gemimg_decoder* d) { gemimg_set_reading(d, 99); }},
      {"a failing read", GEMIMG_ERROR_READ,
       [&](gemimg_decoder* d) {
         // Static, so the value whose address the decoder keeps outlives this lambda. -EIO makes
         // the message carry the system's text for EIO.
         static std::int64_t error = -EIO;
         gemimg_set_reader(d, failing_read, &error);
         gemimg_info info = sized_info();
         gemimg_read_info(d, &info);
       }},
  };
}

TEST(Errors, TheFirstErrorStaysThroughEveryLaterCall) {
  // `cut` is the same header with only two of its four lines.
  const bytes whole = bitmap(4, 4), cut = bitmap(4, 2);
  for (const failure& f : failures(cut, whole)) {
    // A fresh decoder for each failure, so one case's error never reaches the next.
    decoder_owner owner;
    gemimg_decoder* const d = owner.decoder;
    f.cause(d);
    ASSERT_EQ(gemimg_status_of(d), f.status) << f.what;
    // Kept as a copy so each later call can be checked to leave the message exactly as it was.
    const std::string message = gemimg_message(d);
    ASSERT_NE(message, "") << f.what;
    const std::uint32_t rows_done = gemimg_rows_done(d);
    gemimg_info info = sized_info();
    std::vector<std::uint8_t> rows(64);
    // These outputs start non-zero or non-null, so the checks after the loop prove that a refused
    // call clears them rather than leaving them alone.
    std::uint32_t done = 7;
    const void* row = &rows;
    std::uint32_t repeats = 7;
    // Every entry point must hand back the first error, setters that would otherwise succeed
    // included. None may change the status, the message or the row count.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"set_buffer", [&] { return gemimg_set_buffer(d, whole.data(), whole.size()); }},
        {"set_reader", [&] { return gemimg_set_reader(d, failing_read, nullptr); }},
        {"set_reading", [&] { return gemimg_set_reading(d, GEMIMG_READING_CLASSIC); }},
        {"set_square", [&] { return gemimg_set_square(d, 1); }},
        {"set_limit", [&] { return gemimg_set_limit(d, 0); }},
        {"set_trace", [&] { return gemimg_set_trace(d, nullptr, nullptr); }},
        {"read_info", [&] { return gemimg_read_info(d, &info); }},
        {"decode_rows",
         [&] {
           return gemimg_decode_rows(d, GEMIMG_LAYOUT_BITS, rows.data(), rows.size(), 1, 1, &done);
         }},
        {"decode_row", [&] { return gemimg_decode_row(d, GEMIMG_LAYOUT_BITS, &row, &repeats); }},
        {"write_png", [&] { return gemimg_write_png(d, ignore_write, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
      EXPECT_EQ(call(), f.status) << f.what << ", then " << name;
      EXPECT_EQ(gemimg_status_of(d), f.status) << f.what << ", then " << name;
      EXPECT_EQ(gemimg_message(d), message) << f.what << ", then " << name;
      EXPECT_EQ(gemimg_rows_done(d), rows_done) << f.what << ", then " << name;
    }
    // The refused calls above cleared each of these: decode_rows set done to 0, and decode_row set
    // row to null and repeats to 0.
    EXPECT_EQ(done, 0u) << f.what;
    EXPECT_EQ(row, nullptr) << f.what;
    EXPECT_EQ(repeats, 0u) << f.what;
  }
}

TEST(Errors, ValuesOutOfRangeAreArgumentsNeverUndefined) {
  const bytes whole = bitmap(4, 4);
  gemimg_info info = sized_info();
  {
    decoder_owner owner;
    gemimg_set_buffer(owner.decoder, whole.data(), whole.size());
    // A good info for the row_bytes checks below, which take only the info. Its decoder is freed
    // at the closing brace.
    ASSERT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_OK);
  }
  // Each value gets the same answer everywhere: row_bytes gives 0, and the reading setter and both
  // row calls give GEMIMG_ERROR_ARGUMENT. The two largest values would be negative if read as a
  // signed int.
  for (const std::uint32_t value : {6u, 99u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(gemimg_row_bytes(&info, value), 0u) << value;
    decoder_owner reading;
    EXPECT_EQ(gemimg_set_reading(reading.decoder, value), GEMIMG_ERROR_ARGUMENT) << value;
    // Both ways of pulling rows, each on its own decoder with its header already read.
    for (const bool one_row : {false, true}) {
      decoder_owner owner;
      gemimg_set_buffer(owner.decoder, whole.data(), whole.size());
      gemimg_info mine = sized_info();
      ASSERT_EQ(gemimg_read_info(owner.decoder, &mine), GEMIMG_OK);
      std::vector<std::uint8_t> rows(64);
      const void* row = nullptr;
      std::uint32_t repeats = 0;
      const int status = one_row ? gemimg_decode_row(owner.decoder, value, &row, &repeats)
                                 : gemimg_decode_rows(owner.decoder, value, rows.data(),
                                                      rows.size(), 1, 1, nullptr);
      EXPECT_EQ(status, GEMIMG_ERROR_ARGUMENT) << value;
    }
  }
  // An info whose kind is no kind holds no rows.
  gemimg_info odd = info;
  // An unknown kind gives 0 even for RGB8, a layout every known kind can take.
  odd.kind = 1234;
  EXPECT_EQ(gemimg_row_bytes(&odd, GEMIMG_LAYOUT_RGB8), 0u);
  // An info without its size is refused, and nothing of it written.
  decoder_owner owner;
  gemimg_set_buffer(owner.decoder, whole.data(), whole.size());
  // Zero-initialised, so its size is 0. The width is set only to see whether read_info writes into
  // the structure.
  gemimg_info unsized{};
  unsized.width = 77;
  EXPECT_EQ(gemimg_read_info(owner.decoder, &unsized), GEMIMG_ERROR_ARGUMENT);
  EXPECT_EQ(unsized.width, 77u);
}

TEST(Errors, ABufferTooSmallForItsRowsIsRefusedBeforeARowIsWritten) {
  const bytes whole = bitmap(4, 4);
  const struct {
    std::size_t size, stride;
    std::uint32_t count;
    int status;
  } cases[] = {
      {4, 1, 4, GEMIMG_OK},                        // four rows of a byte, packed
      {3, 1, 4, GEMIMG_ERROR_LAYOUT},              // one byte short
      {10, 3, 4, GEMIMG_OK},                       // 3 strides and a row
      {9, 3, 4, GEMIMG_ERROR_LAYOUT},              // ...less one byte
      {1, 1, 1000, GEMIMG_OK},                     // past the height: only the rows there are count
      {0, 1, 1, GEMIMG_ERROR_LAYOUT},              // no room at all
      {16, SIZE_MAX / 2, 4, GEMIMG_ERROR_LAYOUT},  // strides past any memory, no overflow
  };
  // A bitmap 8 pixels wide takes one byte a row in GEMIMG_LAYOUT_BITS, so `count` rows need stride
  // * (count - 1) + 1 bytes. Four rows at stride 3 need 3 * 3 + 1 = 10 bytes, so 9 is refused. A
  // stride of SIZE_MAX / 2 must be refused without the product wrapping round.
  for (const auto& c : cases) {
    decoder_owner owner;
    gemimg_set_buffer(owner.decoder, whole.data(), whole.size());
    gemimg_info info = sized_info();
    ASSERT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_OK);
    std::vector<std::uint8_t> rows(16, 0x5A);
    std::uint32_t count = c.count;
    // After three rows only one is left, so the 1000 asked for need room for one row, and a single
    // byte is enough.
    if (c.count == 1000) {  // skip to the last row first
      std::uint32_t done = 0;
      ASSERT_EQ(gemimg_decode_rows(owner.decoder, GEMIMG_LAYOUT_BITS, rows.data(), rows.size(), 1,
                                   3, &done),
                GEMIMG_OK);
      // Refilled so the check below can tell whether the second call wrote anything.
      rows.assign(16, 0x5A);
    }
    std::uint32_t done = 0;
    const int status = gemimg_decode_rows(owner.decoder, GEMIMG_LAYOUT_BITS, rows.data(), c.size,
                                          c.stride, count, &done);
    EXPECT_EQ(status, c.status) << c.size << " bytes, stride " << c.stride;
    if (status != GEMIMG_OK) {
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(rows[0], 0x5A) << "nothing written";
      // A refused call leaves the row count where it was: three after the first call in the
      // skipping case, otherwise none.
      EXPECT_EQ(gemimg_rows_done(owner.decoder), c.count == 1000 ? 3u : 0u);
    }
  }
}

TEST(Errors, AFailingReadIsAReadErrorWithItsReason) {
  const struct {
    std::int64_t returned;
    std::string message;
  } cases[] = {
      {-EIO, std::string("read error: ") + std::strerror(EIO)},
      {-1, "read error"},
      {-100000, "read error"},
  };
  for (const auto& c : cases) {
    decoder_owner owner;
    // Copied to a local because the reader is given a pointer to a modifiable int64.
    std::int64_t returned = c.returned;
    gemimg_set_reader(owner.decoder, failing_read, &returned);
    gemimg_info info = sized_info();
    EXPECT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_ERROR_READ);
    EXPECT_EQ(gemimg_message(owner.decoder), c.message);
  }
  // The end of the data is no error of the reader's: a cut file is the file's.
  decoder_owner owner;
  // With 0 from the very first call no header byte arrives at all.
  std::int64_t end = 0;
  gemimg_set_reader(owner.decoder, failing_read, &end);
  gemimg_info info = sized_info();
  EXPECT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_ERROR_FILE);
  EXPECT_STREQ(gemimg_message(owner.decoder), "EOF / read error");
}

TEST(Errors, TheDefaultLimitRefusesAHugeHeaderBeforeItsMemory) {
  // 32767 x 32767 pixels claimed by 16 bytes: more than 2^28.
  const bytes huge = {0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0x7F, 0xFF, 0x7F, 0xFF};
  decoder_owner owner;
  gemimg_set_buffer(owner.decoder, huge.data(), huge.size());
  gemimg_info info = sized_info();
  EXPECT_EQ(gemimg_read_info(owner.decoder, &info), GEMIMG_ERROR_LIMIT);
  EXPECT_STREQ(gemimg_message(owner.decoder),
               "32767 x 32767 pixels is more than the limit of 268435456");
  // Just at the limit is taken; 0 takes every size.
  for (const std::uint64_t limit : {std::uint64_t{32767} * 32767, std::uint64_t{0}}) {
    decoder_owner taken;
    // The first limit equals the claimed 32767 * 32767 pixels exactly and is still taken: only a
    // picture larger than the limit is refused.
    gemimg_set_limit(taken.decoder, limit);
    gemimg_set_buffer(taken.decoder, huge.data(), huge.size());
    gemimg_info whole = sized_info();
    EXPECT_EQ(gemimg_read_info(taken.decoder, &whole), GEMIMG_OK) << limit;
  }
  // The default is 2^28 = 268435456 pixels, the number that appears in the message above.
  EXPECT_EQ(GEMIMG_DEFAULT_LIMIT, std::uint64_t{1} << 28);
}

}  // namespace
