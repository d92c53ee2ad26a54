// Fuzz target on libgemimg's public API alone (gemimg.h). The input's last byte picks the
// options: bit 0 a trace, bit 1 -square, bit 2 rows padded apart in the caller's buffer,
// bit 3 the classic reading, bits 4 and 5 the pixel limit, bit 6 a write that fails partway through
// the PNG; the rest is the file.
//
// The file is decoded from one buffer in all six layouts at once, a row a call, and every row
// is checked against the same row in the other layouts and the info's palettes; the layouts the
// picture's kind cannot hold must be refused. The info must name the kind of file that the
// target tells from the header's words itself (fuzz/gem_kinds.hpp), with the palette that kind
// stores, as stored and scaled to eight bits by the kind's rule. Then two layouts (all six on one
// input in four, for a small picture) again through a read callback that hands the file over in
// pieces of 1 byte upward, the rows pulled in counts from 0 upward, as a small generator seeded
// from the input picks them: the info, the rows, the rows counted, the status, the message, the
// trace and the records clipped must be the one-buffer decode's, and a decode that fails must have
// counted exactly the rows it handed out. The PNG is written from either source and must be the
// same bytes with the same outcome, also where the write fails partway. Anything else aborts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gem_kinds.hpp"
#include "gemimg.h"

// The target's own checking needs no coverage feedback: its comparisons, traced byte by byte,
// cost more than the decoding they check.
#if defined(__clang__)
#define ORACLE __attribute__((no_sanitize("coverage")))
#else
#define ORACLE
#endif

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

constexpr std::size_t LAYOUTS = 6;
constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 21;  // the most a call's rows take
constexpr std::uint8_t UNTOUCHED = 0xA5;  // fills the caller's buffer before each call
constexpr std::array<std::uint64_t, 4> LIMITS{std::uint64_t{1} << 16, 63, 1 << 12, 1 << 14};
// Pictures of up to this many pixels are read through the callback in all six layouts on one
// input in ALL_LAYOUTS_AGAIN (the generator's pick, seeded by the input's digest); a larger one,
// and a small one on the other inputs, in one layout that takes it and one more, as the
// generator picks them.
constexpr std::uint64_t ALL_LAYOUTS_PIXELS = 1 << 12;
constexpr std::uint32_t ALL_LAYOUTS_AGAIN = 4;
// Every row costs each decoder a call and each check a pass, pixels or none (a picture 0 pixels
// wide passes any limit): a header of more than TALL_ROWS rows is run on one input in
// TALL_AGAIN, picked by the input's digest, and otherwise not at all (nor kept in the corpus).
constexpr int TALL_ROWS = 1 << 12;
constexpr std::uint64_t TALL_AGAIN = 16;
constexpr std::uint32_t PNG_AGAIN = 4;

struct options {
  bool trace = false;
  bool square = false;
  bool padded = false;
  gemimg_reading reading = GEMIMG_READING_STORED;
  std::uint64_t limit = 0;
};

// splitmix64: piece sizes, row counts and paddings.
struct generator {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = state += 0x9E3779B97F4A7C15ull;
    z = (z ^ z >> 30) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ z >> 27) * 0x94D049BB133111EBull;
    return z ^ z >> 31;
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  // Small numbers often, large ones now and then: below 2^k for k below `bits`.
  std::uint32_t spread(std::uint32_t bits) { return below(std::uint32_t{1} << below(bits)); }
};

// FNV-1a over a run of bytes, and how many.
struct digest {
  std::uint64_t hash = 14695981039346656037ull;
  std::uint64_t bytes = 0;
  ORACLE void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    bytes += size;
  }
  bool operator==(const digest&) const = default;
};

struct pieces {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  generator random;
};

std::int64_t read_pieces(void* user, void* into, std::size_t room) {
  auto& source = *static_cast<pieces*>(user);
  if (room == 0) broken("read callback given no room");
  const std::size_t piece = std::min<std::size_t>(
      {std::size_t{1} + source.random.spread(14), room, source.size - source.at});
  if (piece > 0) std::memcpy(into, source.data + source.at, piece);
  source.at += piece;
  return static_cast<std::int64_t>(piece);
}

void trace_line(void* user, const char* line) {
  auto& lines = *static_cast<digest*>(user);
  lines.add(line, std::strlen(line) + 1);
}

// The PNG's bytes, and where the write fails as a full disk would: the call that would take
// them past `fail_at` takes none.
struct png_sink {
  std::vector<std::uint8_t> bytes;
  std::size_t fail_at = SIZE_MAX;
};

int write_bytes(void* user, const void* data, std::size_t count) {
  auto& sink = *static_cast<png_sink*>(user);
  if (count > sink.fail_at - sink.bytes.size()) return 28;  // ENOSPC
  const auto* p = static_cast<const std::uint8_t*>(data);
  sink.bytes.insert(sink.bytes.end(), p, p + count);
  return 0;
}

struct decoder_free {
  void operator()(gemimg_decoder* decoder) const { gemimg_decoder_free(decoder); }
};
using decoder_ptr = std::unique_ptr<gemimg_decoder, decoder_free>;

// A decoder set to the options, on the buffer or (where `source` is given) the callback, with
// its header read into `info`; its status is left in the decoder.
decoder_ptr open(const options& o, const std::vector<std::uint8_t>& file, pieces* source,
                 digest* trace, gemimg_info& info) {
  decoder_ptr decoder(gemimg_decoder_new());
  if (!decoder) broken("no decoder");
  gemimg_decoder* d = decoder.get();
  const int set = source != nullptr ? gemimg_set_reader(d, read_pieces, source)
                                    : gemimg_set_buffer(d, file.data(), file.size());
  if (set != GEMIMG_OK || gemimg_set_reading(d, o.reading) != GEMIMG_OK ||
      gemimg_set_square(d, o.square) != GEMIMG_OK || gemimg_set_limit(d, o.limit) != GEMIMG_OK ||
      (o.trace && gemimg_set_trace(d, trace_line, trace) != GEMIMG_OK)) {
    broken("an option refused before the header");
  }
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  const int status = gemimg_read_info(d, &info);
  if (status != gemimg_status_of(d)) broken("read_info's status is not the decoder's");
  return decoder;
}

// The status and message after a call, which must agree with each other.
struct outcome {
  int status = GEMIMG_OK;
  std::string message;
  bool operator==(const outcome&) const = default;
};

outcome outcome_of(const gemimg_decoder* d) {
  outcome o{gemimg_status_of(d), gemimg_message(d)};
  if ((o.status == GEMIMG_OK) != o.message.empty()) broken("a message without an error");
  return o;
}

// A failed decoder answers every later call with its status and writes nothing.
void check_stays_failed(gemimg_decoder* d, const outcome& failed) {
  std::uint8_t byte = UNTOUCHED;
  std::uint32_t done = 7;
  gemimg_info info{};
  info.size = sizeof info;
  png_sink png;
  if (gemimg_decode_rows(d, GEMIMG_LAYOUT_RGB8, &byte, 1, 1, 1, &done) != failed.status ||
      done != 0 || byte != UNTOUCHED || gemimg_read_info(d, &info) != failed.status ||
      gemimg_write_png(d, write_bytes, &png) != failed.status || !png.bytes.empty() ||
      outcome_of(d) != failed) {
    broken("a failed decoder did not keep its status");
  }
}

// The layouts each kind takes, as gemimg.h names them: RGB8, RGBA8, INDICES, BITS, SAMPLES,
// GREY8.
constexpr std::array<std::array<bool, LAYOUTS>, 6> TAKES{{
    {false, false, false, false, false, false},  // refused
    {true, true, true, true, false, true},       // bitmap
    {true, true, true, false, true, false},      // fixed palette
    {true, true, true, false, true, false},      // stored palette
    {true, true, false, false, true, false},     // true colour
    {true, true, true, false, true, true},       // grey levels
}};

bool layout_holds(std::uint32_t kind, std::size_t layout) {
  return TAKES.at(static_cast<std::size_t>(kind))[layout];
}

// The info's own consistency: the sizes, the kinds and the two forms of the palette.
void check_info(const gemimg_info& info, const options& o) {
  if (info.reading != o.reading || info.kind != info.kinds[o.reading] ||
      info.kind == GEMIMG_KIND_REFUSED) {
    broken("info: reading or kind");
  }
  if (info.width != info.stored_width * info.repeat_columns ||
      info.height != info.stored_height * info.repeat_rows ||
      (!o.square && (info.repeat_columns != 1 || info.repeat_rows != 1))) {
    broken("info: size and repeats");
  }
  const std::uint32_t maxval = info.kind == GEMIMG_KIND_BITMAP  ? 1
                               : info.kind == GEMIMG_KIND_FIXED ? 3
                                                                : 255;
  // The fixed palette's entries are as many as the planes' indices reach, as a stored one's.
  const std::uint32_t entries = info.kind == GEMIMG_KIND_BITMAP ? 2
                                : info.kind == GEMIMG_KIND_RGB  ? 0
                                                                : 1u << info.planes;
  if (info.maxval != maxval || info.palette_entries != entries || entries > 256) {
    broken("info: maxval or palette size");
  }
  for (std::size_t i = 0; i < entries; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (info.palette_samples[i][c] > maxval ||
          info.palette8[i][c] != info.palette_samples[i][c] * (255 / maxval)) {
        broken("info: the palette's eight-bit colours are not its samples");
      }
    }
  }
}

// A level of `largest` (1000 or 1020 for XIMG, 7 for the ST) at eight bits, to the nearest.
std::uint8_t scaled(int value, int largest) {
  return static_cast<std::uint8_t>(std::min(255, (value * 255 + largest / 2) / largest));
}

// What the header says of the kind of file, against the target's own reading of its words: the
// variant, the kind of output and palette it makes, the rounding of chunky lines, and the
// palette as stored (at the words the kind keeps it in) and at eight bits (by the kind's rule).
void check_variant(const gemimg_info& info, const options& o,
                   const std::vector<std::uint8_t>& file) {
  const std::uint32_t variant = o.reading == GEMIMG_READING_STORED
                                    ? gem_kinds::variant_of(file)
                                    : std::uint32_t{GEMIMG_VARIANT_PLAIN};
  if (info.variant != variant) broken("info: the kind of file is not the one its words tell");
  const std::size_t used = info.planes <= 8 ? std::size_t{1} << info.planes : 0;
  const auto stored_word = [&](std::size_t index) {
    const std::optional<int> word = gem_kinds::word(file, index);
    if (!word) broken("info: a palette past the file's end");
    return *word;
  };
  gemimg_kind kind = info.planes == 1 ? GEMIMG_KIND_BITMAP : GEMIMG_KIND_FIXED;
  std::uint32_t palette_kind = GEMIMG_PALETTE_NONE, stored = 0;
  switch (variant) {
    case GEMIMG_VARIANT_TIMG:
    case GEMIMG_VARIANT_XIMG_TRUE_COLOUR:
    case GEMIMG_VARIANT_NINE_WORD_TRUE_COLOUR: {
      const bool planes = variant == GEMIMG_VARIANT_TIMG ? info.planes == 15
                          : variant == GEMIMG_VARIANT_NINE_WORD_TRUE_COLOUR
                              ? info.planes == 1
                              : gem_kinds::is_true_colour_planes(static_cast<int>(info.planes));
      if (!planes) broken("info: true colour of other planes");
      kind = GEMIMG_KIND_RGB;
      break;
    }
    case GEMIMG_VARIANT_XIMG: {
      kind = GEMIMG_KIND_PALETTE;
      stored = static_cast<std::uint32_t>(used);
      bool wide = false;
      for (std::size_t i = 0; i < used; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
          const int level = stored_word(11 + 3 * i + c);
          if (info.stored_palette[i][c] != level) broken("info: an XIMG level is not as stored");
          wide = wide || level > 1000;
        }
      }
      palette_kind = wide ? GEMIMG_PALETTE_XIMG_1020 : GEMIMG_PALETTE_XIMG_1000;
      for (std::size_t i = 0; i < used; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
          if (info.palette8[i][c] != scaled(info.stored_palette[i][c], wide ? 1020 : 1000)) {
            broken("info: an XIMG level is not scaled by its palette's rule");
          }
        }
      }
      break;
    }
    case GEMIMG_VARIANT_ST_TAG:
    case GEMIMG_VARIANT_ST_HEADER: {
      kind = GEMIMG_KIND_PALETTE;
      const bool tag = variant == GEMIMG_VARIANT_ST_TAG;
      stored = tag ? static_cast<std::uint32_t>(stored_word(10)) : 16;
      bool ste = false;
      for (std::size_t i = 0; i < stored && i < 256; ++i) {
        const int colour = stored_word((tag ? 11 : 9) + i);
        for (std::size_t c = 0; c < 3; ++c) {
          const int nibble = colour >> (8 - 4 * c) & 15;
          if (info.stored_palette[i][c] != nibble) broken("info: an ST colour is not as stored");
          ste = ste || (i < used && (nibble & 8) != 0);
        }
      }
      palette_kind = ste ? GEMIMG_PALETTE_STE : GEMIMG_PALETTE_ST;
      for (std::size_t i = 0; i < used; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
          const int n = info.stored_palette[i][c];
          const int eight = ste ? ((n & 7) << 1 | n >> 3) * 17 : scaled(n & 7, 7);
          if (info.palette8[i][c] != eight) broken("info: an ST level is not scaled by its rule");
        }
      }
      break;
    }
    case GEMIMG_VARIANT_XIMG_GREY:
    case GEMIMG_VARIANT_NINE_WORD_GREY:
      if (info.planes == 1) break;  // a bitmap
      kind = GEMIMG_KIND_GREY;
      palette_kind = GEMIMG_PALETTE_GREY;
      for (std::size_t v = 0; v < used; ++v) {
        const std::size_t most = used - 1;
        const auto level = static_cast<std::uint8_t>(255 - (v * 255 + most / 2) / most);
        if (info.palette8[v][0] != level || info.palette8[v][1] != level ||
            info.palette8[v][2] != level) {
          broken("info: a grey level is not the ink-sense level of its value");
        }
      }
      break;
    default:
      break;
  }
  if (info.kind != kind || info.palette_kind != palette_kind || info.stored_entries != stored) {
    broken("info: the output, palette or stored entries of the kind of file");
  }
  const std::uint32_t width8 = (info.stored_width + 7) / 8 * 8;
  const bool either = width8 != (info.stored_width + 15) / 16 * 16;
  if (variant == GEMIMG_VARIANT_XIMG_TRUE_COLOUR
          ? info.line_rounding != 8 && (info.line_rounding != 16 || !either)
          : info.line_rounding != 0) {
    broken("info: the rounding of the lines");
  }
}

// Three bytes compared in place (memcmp, intercepted by the sanitizers, costs more per pixel).
ORACLE bool same_colour(const std::uint8_t* a, const std::uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// One row in every layout the picture takes, checked against each other: RGBA8 is RGB8 and
// 255, an index's palette8 colour is the RGB8 pixel and its palette_samples colour the SAMPLES
// pixel, a set bit is index 1, the pad bits are 0, and a GREY8 level is the index's palette8
// entry, a grey.
ORACLE void check_row_across(const gemimg_info& info,
                             const std::array<const std::uint8_t*, LAYOUTS>& row) {
  const std::uint8_t* rgb = row[GEMIMG_LAYOUT_RGB8];
  const std::uint8_t* rgba = row[GEMIMG_LAYOUT_RGBA8];
  const std::uint8_t* indices = row[GEMIMG_LAYOUT_INDICES];
  const std::uint8_t* samples = row[GEMIMG_LAYOUT_SAMPLES];
  const std::uint8_t* bits = row[GEMIMG_LAYOUT_BITS];
  const std::uint8_t* grey = row[GEMIMG_LAYOUT_GREY8];
  for (std::size_t x = 0; x < info.width; ++x) {
    if (!same_colour(rgb + 3 * x, rgba + 4 * x) || rgba[4 * x + 3] != 255) {
      broken("RGBA8 is not RGB8 and 255");
    }
    if (indices == nullptr) {  // true colour: its samples are its eight-bit colours
      if (!same_colour(samples + 3 * x, rgb + 3 * x)) broken("RGB samples not RGB8");
      continue;
    }
    const std::uint8_t index = indices[x];
    if (index >= info.palette_entries) broken("an index past the palette");
    if (!same_colour(info.palette8[index], rgb + 3 * x)) {
      broken("an index's palette8 colour is not the RGB8 pixel");
    }
    if (samples != nullptr && !same_colour(info.palette_samples[index], samples + 3 * x)) {
      broken("an index's palette sample is not the SAMPLES pixel");
    }
    if (bits != nullptr && (bits[x / 8] >> (7 - x % 8) & 1) != index) {
      broken("a bit is not its index");
    }
    if (grey != nullptr &&
        (grey[x] != info.palette8[index][0] || grey[x] != info.palette8[index][1] ||
         grey[x] != info.palette8[index][2])) {
      broken("a GREY8 level is not its index's palette8 grey");
    }
  }
  if (bits != nullptr && info.width % 8 != 0 &&
      (bits[info.width / 8] & (0xFF >> (info.width % 8))) != 0) {
    broken("pad bits set");
  }
}

// What a decode in one layout made.
struct decoded {
  bool refused = false;  // the layout cannot hold the picture
  outcome end;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> pixels;  // every row handed out, one after another
  digest trace;
  std::uint32_t clipped = 0;  // records clipped at a line end once the decode ended
};

std::size_t stride_of(const gemimg_info& info, std::size_t layout, const options& o,
                      generator& random) {
  return gemimg_row_bytes(&info, static_cast<gemimg_layout>(layout)) +
         (o.padded ? 1 + random.below(7) : 0);
}

// Checks that a call wrote only rows [0, done) and only their row_bytes (the pads between them
// and the row after them untouched), and adds those rows.
ORACLE void take_rows(const std::vector<std::uint8_t>& buffer, std::size_t stride,
                      std::size_t bytes, std::uint32_t done, std::vector<std::uint8_t>& pixels) {
  const std::size_t rows = std::min<std::size_t>(buffer.size() / std::max<std::size_t>(stride, 1),
                                                 std::size_t{done} + 1);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = buffer.data() + r * stride;
    const std::size_t from = r < done ? bytes : 0;
    if (std::any_of(row + from, row + stride, [](std::uint8_t b) { return b != UNTOUCHED; })) {
      broken("bytes written past the rows or the row bytes");
    }
    if (r < done) pixels.insert(pixels.end(), row, row + bytes);
  }
}

// Every layout from the buffer at once, a row a call, checking the rows across layouts.
std::array<decoded, LAYOUTS> decode_buffer(const options& o, const std::vector<std::uint8_t>& file,
                                           gemimg_info& info, outcome& header) {
  std::array<decoded, LAYOUTS> result;
  std::array<decoder_ptr, LAYOUTS> decoders;
  std::array<gemimg_info, LAYOUTS> infos;
  for (std::size_t l = 0; l < LAYOUTS; ++l) {
    decoders[l] = open(o, file, nullptr, &result[l].trace, infos[l]);
    const outcome read = outcome_of(decoders[l].get());
    if (l == 0) header = read;
    if (read != header) broken("the header read differently for another layout");
    if (read.status != GEMIMG_OK) {
      check_stays_failed(decoders[l].get(), read);
      result[l].end = read;
    } else if (std::memcmp(&infos[l], &infos[0], sizeof info) != 0) {
      broken("the same header gave another info");
    }
  }
  info = infos[0];
  if (header.status != GEMIMG_OK) {
    if (header.status != GEMIMG_ERROR_FILE && header.status != GEMIMG_ERROR_LIMIT) {
      broken("the header failed with a status that is not the file's or the limit's");
    }
    return result;
  }
  check_info(info, o);
  check_variant(info, o, file);

  generator random{info.width ^ std::uint64_t{info.height} << 32};
  std::array<std::vector<std::uint8_t>, LAYOUTS> buffers;
  std::array<std::size_t, LAYOUTS> strides{}, bytes{};
  std::array<bool, LAYOUTS> active{};
  for (std::size_t l = 0; l < LAYOUTS; ++l) {
    const auto layout = static_cast<gemimg_layout>(l);
    bytes[l] = gemimg_row_bytes(&info, layout);
    strides[l] = stride_of(info, l, o, random);
    buffers[l].assign(std::max<std::size_t>(strides[l], 1), UNTOUCHED);
    std::uint32_t done = 7;
    if (!layout_holds(info.kind, l)) {
      result[l].refused = true;
      const int status = gemimg_decode_rows(decoders[l].get(), layout, buffers[l].data(),
                                            buffers[l].size(), strides[l], 1, &done);
      result[l].end = outcome_of(decoders[l].get());
      if (status != GEMIMG_ERROR_LAYOUT || result[l].end.status != status || done != 0 ||
          bytes[l] != 0 || buffers[l][0] != UNTOUCHED) {
        broken("a layout that cannot hold the picture was not refused");
      }
      check_stays_failed(decoders[l].get(), result[l].end);
    } else {
      active[l] = true;
    }
  }
  while (std::find(active.begin(), active.end(), true) != active.end()) {
    std::array<const std::uint8_t*, LAYOUTS> rows{};
    std::uint32_t round_done = 0;
    int round_status = -1;
    for (std::size_t l = 0; l < LAYOUTS; ++l) {
      if (!active[l]) continue;
      std::fill(buffers[l].begin(), buffers[l].end(), UNTOUCHED);
      std::uint32_t done = 7;
      const int status =
          gemimg_decode_rows(decoders[l].get(), static_cast<gemimg_layout>(l), buffers[l].data(),
                             buffers[l].size(), strides[l], 1, &done);
      if (status != gemimg_status_of(decoders[l].get())) broken("decode status not the decoder's");
      if (round_status >= 0 && (status != round_status || done != round_done)) {
        broken("layouts stopped at different rows or for different reasons");
      }
      round_status = status, round_done = done;
      take_rows(buffers[l], strides[l], bytes[l], done, result[l].pixels);
      result[l].rows += done;
      if (done == 1) rows[l] = buffers[l].data();
    }
    if (round_done == 1) check_row_across(info, rows);
    if (round_done == 1 && round_status == GEMIMG_OK) continue;
    for (std::size_t l = 0; l < LAYOUTS; ++l) {
      if (!active[l]) continue;
      active[l] = false;
      gemimg_decoder* d = decoders[l].get();
      result[l].end = outcome_of(d);
      result[l].clipped = gemimg_records_clipped(d);
      // The classic reading clips nothing, nor does TIMG, whose records run on across lines.
      if (result[l].clipped != 0 &&
          (o.reading == GEMIMG_READING_CLASSIC || info.variant == GEMIMG_VARIANT_TIMG)) {
        broken("records clipped where the reading clips none");
      }
      if (gemimg_rows_done(d) != result[l].rows) broken("rows counted are not the rows written");
      if (result[l].end.status == GEMIMG_OK) {
        if (result[l].rows != info.height) broken("a decode ended early without an error");
        std::uint32_t done = 7;
        if (gemimg_decode_rows(d, static_cast<gemimg_layout>(l), buffers[l].data(),
                               buffers[l].size(), strides[l], 1, &done) != GEMIMG_OK ||
            done != 0 || gemimg_rows_done(d) != info.height) {
          broken("a row past the height");
        }
      } else {
        if (result[l].end.status != GEMIMG_ERROR_FILE) broken("rows failed but not for the file");
        check_stays_failed(d, result[l].end);
      }
    }
  }
  return result;
}

// One layout through the read callback, rows pulled in counts the generator picks.
decoded decode_pieces(const options& o, const std::vector<std::uint8_t>& file, std::size_t layout,
                      const gemimg_info& expected_info, const outcome& header, generator& random) {
  decoded result;
  pieces source{file.data(), file.size(), 0, generator{random.next()}};
  gemimg_info info;
  decoder_ptr decoder = open(o, file, &source, &result.trace, info);
  gemimg_decoder* d = decoder.get();
  result.end = outcome_of(d);
  if (result.end != header) broken("the header read from pieces differs");
  if (header.status != GEMIMG_OK) return result;
  if (std::memcmp(&info, &expected_info, sizeof info) != 0) broken("the info from pieces differs");
  const auto named = static_cast<gemimg_layout>(layout);
  const std::size_t bytes = gemimg_row_bytes(&info, named);
  const std::size_t stride = stride_of(info, layout, o, random);
  std::vector<std::uint8_t> buffer;
  while (true) {
    const auto most =
        std::max(static_cast<std::uint32_t>(BUFFER_BYTES / std::max<std::size_t>(stride, 1)), 1u);
    const std::uint32_t count = std::min(random.spread(10), most);
    buffer.assign(std::max<std::size_t>(count * stride, 1), UNTOUCHED);
    std::uint32_t done = 7;
    const int status =
        gemimg_decode_rows(d, named, buffer.data(), buffer.size(), stride, count, &done);
    if (status != gemimg_status_of(d) || done > count) broken("a call's rows or status");
    if (count > 0) take_rows(buffer, stride, bytes, done, result.pixels);
    result.rows += done;
    if (gemimg_rows_done(d) != result.rows) broken("rows counted are not the rows handed out");
    if (status != GEMIMG_OK || done < count) break;
  }
  result.end = outcome_of(d);
  result.refused = result.end.status == GEMIMG_ERROR_LAYOUT;
  result.clipped = gemimg_records_clipped(d);
  return result;
}

struct png_made {
  outcome end;
  std::vector<std::uint8_t> bytes;
  digest trace;
  bool operator==(const png_made&) const = default;
};

png_made write_png(const options& o, const std::vector<std::uint8_t>& file, pieces* source,
                   std::size_t fail_at) {
  png_made made;
  gemimg_info info;
  decoder_ptr decoder = open(o, file, source, &made.trace, info);
  if (gemimg_status_of(decoder.get()) != GEMIMG_OK) broken("the header failed only for the PNG");
  png_sink sink{{}, fail_at};
  const int status = gemimg_write_png(decoder.get(), write_bytes, &sink);
  made.end = outcome_of(decoder.get());
  made.bytes = std::move(sink.bytes);
  if (status != made.end.status) broken("write_png's status is not the decoder's");
  if (status == GEMIMG_OK && made.bytes.empty()) broken("a PNG of no bytes");
  if (status != GEMIMG_OK && status != GEMIMG_ERROR_FILE && status != GEMIMG_ERROR_ABSENT &&
      (status != GEMIMG_ERROR_WRITE || fail_at == SIZE_MAX)) {
    broken("the PNG failed but not for the file or the write");
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t bits = size > 0 ? data[size - 1] : 0;
  const std::vector<std::uint8_t> file(data, data + (size > 0 ? size - 1 : 0));
  options o;
  o.trace = (bits & 1) != 0;
  o.square = (bits & 2) != 0;
  o.padded = (bits & 4) != 0;
  o.reading = (bits & 8) != 0 ? GEMIMG_READING_CLASSIC : GEMIMG_READING_STORED;
  o.limit = LIMITS[bits >> 4 & 3];
  digest seed;
  seed.add(data, size);
  if (gem_kinds::word(file, 7).value_or(0) > TALL_ROWS && seed.hash % TALL_AGAIN != 0) return -1;
  generator random{seed.hash};

  gemimg_info info;
  outcome header;
  const std::array<decoded, LAYOUTS> reference = decode_buffer(o, file, info, header);
  // The callback in every layout where the header failed, and for a small picture on one input
  // in ALL_LAYOUTS_AGAIN; else in two: the first that takes it and one more the generator picks.
  const bool all_layouts = header.status != GEMIMG_OK ||
                           (std::uint64_t{info.width} * info.height <= ALL_LAYOUTS_PIXELS &&
                            random.below(ALL_LAYOUTS_AGAIN) == 0);
  std::size_t first = 0;
  while (first + 1 < LAYOUTS && reference[first].refused) ++first;
  const std::size_t other_layout = random.below(LAYOUTS);
  for (std::size_t l = 0; l < LAYOUTS; ++l) {
    const decoded& one = reference[l];
    if (!one.refused && one.clipped != reference[0].clipped) {
      broken("the records clipped differ between layouts");
    }
    if (!one.refused && one.trace != reference[0].trace)
      broken("the trace differs between layouts");
    if (!all_layouts && l != first && l != other_layout) continue;
    const decoded other = decode_pieces(o, file, l, info, header, random);
    if (other.end != one.end || other.refused != one.refused) {
      broken("the status or message from pieces differs");
    }
    if (other.rows != one.rows || other.pixels != one.pixels) broken("rows from pieces differ");
    if (other.trace != one.trace) broken("the trace from pieces differs");
    if (other.clipped != one.clipped) broken("the records clipped from pieces differ");
  }
  if (header.status != GEMIMG_OK) return 0;

  // The PNG from the buffer every time; from pieces, and the failing write, on one input in
  // PNG_AGAIN (each PNG takes the writer's deflate pieces, a fixed cost past the decoding's).
  const png_made from_buffer = write_png(o, file, nullptr, SIZE_MAX);
  // The PNG reads as the stored reading does: a picture of some pixels ends as its rows did.
  if (o.reading == GEMIMG_READING_STORED && info.width > 0 && info.height > 0 &&
      from_buffer.end.status != GEMIMG_ERROR_ABSENT && from_buffer.end != reference[0].end) {
    broken("the PNG ended otherwise than the rows");
  }
  if (random.below(PNG_AGAIN) != 0) return 0;
  pieces source{file.data(), file.size(), 0, generator{random.next()}};
  const png_made from_pieces = write_png(o, file, &source, SIZE_MAX);
  if (from_buffer != from_pieces) broken("the PNG from pieces differs");
  if ((bits & 64) != 0 && from_buffer.end.status != GEMIMG_ERROR_ABSENT) {
    // The write fails at a byte of the PNG: from either source the same bytes before it, and
    // the write's error where the whole PNG was written without one.
    const std::size_t fail_at =
        random.below(static_cast<std::uint32_t>(from_buffer.bytes.size()) + 1);
    pieces again{file.data(), file.size(), 0, generator{random.next()}};
    const png_made cut = write_png(o, file, nullptr, fail_at);
    if (cut != write_png(o, file, &again, fail_at))
      broken("a failing write ended otherwise from pieces");
    if (!std::equal(cut.bytes.begin(), cut.bytes.end(), from_buffer.bytes.begin())) {
      broken("the bytes before a failing write are not the PNG's");
    }
    const int expected = fail_at < from_buffer.bytes.size() ? GEMIMG_ERROR_WRITE : GEMIMG_OK;
    if (from_buffer.end.status == GEMIMG_OK && cut.end.status != expected) {
      broken("a failing write not reported as the write's");
    }
  }
  return 0;
}
