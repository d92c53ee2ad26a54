// The decoder of the public API: a source, the header read once for both readings, then rows
// pulled one scan line at a time in the caller's layout, or the whole PNG through a callback.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "gemimg/callbacks.hpp"
#include "gemimg/gemimg.h"
#include "img/img_reader.hpp"
#include "img/scan_rows.hpp"
#include "input/picture.hpp"
#include "kovrin/bit_cast.hpp"
#include "kovrin/kovrin.hpp"
#include "kovrin/pack.hpp"
#include "output/row_loop.hpp"
#include "png/png_writer.hpp"

namespace {

enum class stage { source, header, rows, finished, failed };

#define GEMIMG_TEXT(x) #x
#define GEMIMG_VERSION_TEXT(major, minor, patch) \
  GEMIMG_TEXT(major) "." GEMIMG_TEXT(minor) "." GEMIMG_TEXT(patch)

constexpr std::array<bool, 2> READS_PALETTE{true, false};  // indexed by gemimg_reading

}  // namespace

struct gemimg_decoder {
  stage at = stage::source;
  bool has_source = false;
  pm_input input;
  gemimg_reading reading = GEMIMG_READING_STORED;
  bool square = false;
  std::uint64_t limit = GEMIMG_DEFAULT_LIMIT;
  pm_tracer tracer;
  caller_reader reader{nullptr, nullptr};  // where the source is the caller's callback

  int status = GEMIMG_OK;
  std::string message;

  // Once the header is read: the header and output as each reading takes them.
  std::array<img_header, 2> headers{};
  std::array<std::string, 2> refusals;  // empty where the reading takes the file
  img_header header{};
  // Made once the header is read (12 KiB each: a new decoder, and one whose header fails, takes
  // none): the named reading's PNM output, and for a palette kind its colours at eight bits, for
  // RGB8 and RGBA8.
  std::unique_ptr<output_kind> kind;
  std::unique_ptr<output_kind> kind8;
  gemimg_kind kind_code = GEMIMG_KIND_REFUSED;

  // The rows: the layout they are pulled in, the current scan line's plane lines, how many
  // output rows it still stands for, and the header rows decoded.
  gemimg_layout layout = GEMIMG_LAYOUT_RGB8;
  plane_layout line_layout = plane_layout::expanded;  // how the plane lines are decoded
  plane_lines lines;
  scan_state scan;
  pixel_row pixels;
  std::vector<std::uint8_t> narrow;  // a row of header.width pixels before its columns repeat
  // The last row made, kept where the scan line stands for more rows than the call that made
  // it asked for, so that the next call copies it rather than making it again.
  std::vector<std::uint8_t> kept;
  bool row_kept = false;
  std::size_t row_bytes = 0;      // of an output row in the layout
  std::uint32_t output_rows = 0;  // the height with -square's repeats
  int scan_row = 0;
  int pending = 0;
  std::uint32_t rows_done = 0;
  std::uint32_t clipped = 0;  // records clipped by the PNG's decoding
};

namespace {

// Marks the decoder failed with its first error, which every later call keeps.
int fail(gemimg_decoder& decoder, int status, std::string message) {
  if (decoder.at == stage::failed) return decoder.status;
  decoder.at = stage::failed;
  decoder.status = status;
  decoder.message = std::move(message);
  return status;
}

// Runs `body` with every way it can fail turned into the decoder's status and message.
template <typename Body>
int guarded(gemimg_decoder& decoder, Body body) {
  if (decoder.at == stage::failed) return decoder.status;
  try {
    return body();
  } catch (const pm_exit& exit) {
    return fail(decoder, decoder.reader.failed ? GEMIMG_ERROR_READ : GEMIMG_ERROR_FILE,
                exit.message);
  } catch (const std::exception&) {
    return fail(decoder, GEMIMG_ERROR_MEMORY, "out of memory");
  }
}

int word_at(const std::vector<std::uint8_t>& bytes, std::size_t word) {
  const std::size_t at = 2 * word;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]));
}

// The bytes the header reader may read: the first two words, then the rest of the length the
// second gives (or fewer, where the input ends first).
std::vector<std::uint8_t> read_header_bytes(pm_input& input) {
  std::vector<std::uint8_t> bytes;
  const auto take = [&](std::size_t count) {
    while (count > 0) {
      const std::size_t wanted = std::min<std::size_t>(count, 4096);
      const std::span<const std::uint8_t> got = pm_readbytes(input, wanted);
      bytes.insert(bytes.end(), got.begin(), got.end());
      if (got.size() != wanted) return false;
      count -= wanted;
    }
    return true;
  };
  if (take(4)) {
    const int words = word_at(bytes, 1);
    if (words > 2) take(2 * static_cast<std::size_t>(words) - 4);
  }
  return bytes;
}

gemimg_kind kind_of(const img_header& header, const output_kind& kind) {
  switch (kind.rows) {
    case row_kind::bitmap:
      return GEMIMG_KIND_BITMAP;
    case row_kind::rgb:
      return GEMIMG_KIND_RGB;
    default:
      if (header.source == palette_source::grey) return GEMIMG_KIND_GREY;
      return kind.maxval == PNM_MAXVAL ? GEMIMG_KIND_FIXED : GEMIMG_KIND_PALETTE;
  }
}

bool has_palette(gemimg_kind kind) {
  return kind == GEMIMG_KIND_FIXED || kind == GEMIMG_KIND_PALETTE || kind == GEMIMG_KIND_GREY;
}

std::uint32_t variant_code(gem_variant variant) {
  switch (variant) {
    case gem_variant::plain:
      return GEMIMG_VARIANT_PLAIN;
    case gem_variant::ximg:
      return GEMIMG_VARIANT_XIMG;
    case gem_variant::ximg_true_colour:
      return GEMIMG_VARIANT_XIMG_TRUE_COLOUR;
    case gem_variant::ximg_grey:
      return GEMIMG_VARIANT_XIMG_GREY;
    case gem_variant::st_tag:
      return GEMIMG_VARIANT_ST_TAG;
    case gem_variant::st_header:
      return GEMIMG_VARIANT_ST_HEADER;
    case gem_variant::timg:
      return GEMIMG_VARIANT_TIMG;
    case gem_variant::nine_true_colour:
      return GEMIMG_VARIANT_NINE_WORD_TRUE_COLOUR;
    case gem_variant::nine_grey:
      return GEMIMG_VARIANT_NINE_WORD_GREY;
    case gem_variant::nine_colour:
      return GEMIMG_VARIANT_NINE_WORD_COLOUR;
  }
  return GEMIMG_VARIANT_PLAIN;
}

std::uint32_t palette_code(palette_source source) {
  switch (source) {
    case palette_source::none:
      return GEMIMG_PALETTE_NONE;
    case palette_source::ximg_1000:
      return GEMIMG_PALETTE_XIMG_1000;
    case palette_source::ximg_1020:
      return GEMIMG_PALETTE_XIMG_1020;
    case palette_source::st:
      return GEMIMG_PALETTE_ST;
    case palette_source::ste:
      return GEMIMG_PALETTE_STE;
    case palette_source::grey:
      return GEMIMG_PALETTE_GREY;
  }
  return GEMIMG_PALETTE_NONE;
}

output_kind output_for(const img_header& header, output_format format, bool square) {
  output_kind kind = choose_output(header, format);
  if (square) kind.repeats = square_repeats(header);
  return kind;
}

// The kind's colours scaled to eight bits, as the PNG's palette holds them.
output_kind eight_bit(const output_kind& kind) {
  output_kind wide = kind;
  const auto scale = static_cast<std::uint32_t>(255 / kind.maxval);
  for (table_colour& entry : wide.colours) {
    entry.colour = {entry.colour.r * scale, entry.colour.g * scale, entry.colour.b * scale};
  }
  for (std::size_t k = 0; k < 256; ++k) {
    wide.pairs[k] = {{wide.colours[k & 15].colour, wide.colours[k >> 4].colour}};
  }
  return wide;
}

void fill_info(const gemimg_decoder& decoder, const std::vector<std::uint8_t>& bytes,
               gemimg_info& info) {
  info = {};
  const img_header& h = decoder.header;
  const output_kind& kind = *decoder.kind;
  info.stored_width = static_cast<std::uint32_t>(h.width);
  info.stored_height = static_cast<std::uint32_t>(h.height);
  info.width = static_cast<std::uint32_t>(output_width(h, kind));
  info.height = static_cast<std::uint32_t>(output_height(h, kind));
  info.repeat_columns = static_cast<std::uint32_t>(kind.repeats.columns);
  info.repeat_rows = static_cast<std::uint32_t>(kind.repeats.rows);
  info.planes = static_cast<std::uint32_t>(h.planes);
  info.pattern_length = static_cast<std::uint32_t>(h.pattern_length);
  // Words past 32767 are negative as the header reader takes them: as stored, they are the
  // unsigned word.
  info.pixel_width = static_cast<std::uint16_t>(h.pixel_width);
  info.pixel_height = static_cast<std::uint16_t>(h.pixel_height);
  info.version = static_cast<std::uint32_t>(word_at(bytes, 0));
  info.header_words = static_cast<std::uint16_t>(word_at(bytes, 1));
  info.ximg = bytes.size() >= 20 && std::memcmp(bytes.data() + 16, "XIMG", 4) == 0;
  info.colour_model =
      info.ximg != 0 && info.header_words >= 11 && bytes.size() >= 22 ? word_at(bytes, 10) : -1;
  info.reading = decoder.reading;
  info.kind = decoder.kind_code;
  info.maxval =
      decoder.kind_code == GEMIMG_KIND_BITMAP ? 1 : static_cast<std::uint32_t>(kind.maxval);
  for (std::size_t r = 0; r < 2; ++r) {
    info.kinds[r] =
        decoder.refusals[r].empty()
            ? kind_of(decoder.headers[r], choose_output(decoder.headers[r], output_format::pnm))
            : GEMIMG_KIND_REFUSED;
  }
  info.variant = variant_code(h.variant);
  info.palette_kind = palette_code(h.source);
  info.line_rounding =
      h.variant == gem_variant::ximg_true_colour ? static_cast<std::uint32_t>(h.rounding) : 0;
  switch (decoder.kind_code) {
    case GEMIMG_KIND_BITMAP:
      info.palette_entries = 2;
      info.palette8[0][0] = info.palette8[0][1] = info.palette8[0][2] = 255;
      info.palette_samples[0][0] = info.palette_samples[0][1] = info.palette_samples[0][2] = 1;
      break;
    case GEMIMG_KIND_FIXED:
    case GEMIMG_KIND_PALETTE:
    case GEMIMG_KIND_GREY:
      info.palette_entries = 1u << h.planes;
      for (std::size_t i = 0; i < info.palette_entries; ++i) {
        const pixel& level = kind.colours[i].colour;
        const pixel& eight = decoder.kind8->colours[i].colour;
        info.palette_samples[i][0] = static_cast<std::uint8_t>(level.r);
        info.palette_samples[i][1] = static_cast<std::uint8_t>(level.g);
        info.palette_samples[i][2] = static_cast<std::uint8_t>(level.b);
        info.palette8[i][0] = static_cast<std::uint8_t>(eight.r);
        info.palette8[i][1] = static_cast<std::uint8_t>(eight.g);
        info.palette8[i][2] = static_cast<std::uint8_t>(eight.b);
      }
      break;
    default:
      break;
  }
  info.stored_entries = static_cast<std::uint32_t>(h.palette_entries);
  for (std::size_t i = 0; i < info.stored_entries; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      info.stored_palette[i][c] = static_cast<std::uint16_t>(h.palette[i][c]);
    }
  }
}

int read_header(gemimg_decoder& decoder, gemimg_info& info) {
  const std::vector<std::uint8_t> bytes = read_header_bytes(decoder.input);
  // Each reading from a copy of the header's bytes; the input is left where both leave it.
  for (std::size_t r = 0; r < 2; ++r) {
    pm_input copy = pm_memoryinput(bytes);
    try {
      decoder.headers[r] = read_img_header(copy, READS_PALETTE[r]);
    } catch (const pm_exit& exit) {
      decoder.refusals[r] = exit.message.empty() ? "?" : exit.message;
    }
  }
  const auto named = static_cast<std::size_t>(decoder.reading);
  if (!decoder.refusals[named].empty()) {
    return fail(decoder, GEMIMG_ERROR_FILE, decoder.refusals[named]);
  }
  img_header& stored = decoder.headers[GEMIMG_READING_STORED];
  if (named == GEMIMG_READING_STORED && stored.variant == gem_variant::ximg_true_colour) {
    // The rounding of the lines is the file's to tell: all of it is read first.
    stored.rounding = choose_rounding(pm_readall(decoder.input), stored);
  }
  decoder.header = decoder.headers[named];
  decoder.kind =
      std::make_unique<output_kind>(output_for(decoder.header, output_format::pnm, decoder.square));
  decoder.kind_code = kind_of(decoder.header, *decoder.kind);
  // Only colours through a palette have eight-bit twins to make.
  if (has_palette(decoder.kind_code)) {
    decoder.kind8 = std::make_unique<output_kind>(eight_bit(*decoder.kind));
  }
  const auto pixels =
      std::uint64_t{static_cast<std::uint32_t>(output_width(decoder.header, *decoder.kind))} *
      static_cast<std::uint32_t>(output_height(decoder.header, *decoder.kind));
  fill_info(decoder, bytes, info);
  if (decoder.limit != 0 && pixels > decoder.limit) {
    return fail(decoder, GEMIMG_ERROR_LIMIT,
                std::to_string(info.width) + " x " + std::to_string(info.height) +
                    " pixels is more than the limit of " + std::to_string(decoder.limit));
  }
  decoder.at = stage::header;
  return GEMIMG_OK;
}

// Whether `layout` can hold the decoder's picture.
bool layout_holds(gemimg_kind kind, gemimg_layout layout) {
  switch (layout) {
    case GEMIMG_LAYOUT_RGB8:
    case GEMIMG_LAYOUT_RGBA8:
      return true;
    case GEMIMG_LAYOUT_INDICES:
      return kind != GEMIMG_KIND_RGB;
    case GEMIMG_LAYOUT_BITS:
      return kind == GEMIMG_KIND_BITMAP;
    case GEMIMG_LAYOUT_SAMPLES:
      return kind != GEMIMG_KIND_BITMAP;
    case GEMIMG_LAYOUT_GREY8:
      return kind == GEMIMG_KIND_BITMAP || kind == GEMIMG_KIND_GREY;
  }
  return false;
}

const char* layout_name(gemimg_layout layout) {
  switch (layout) {
    case GEMIMG_LAYOUT_RGB8:
      return "RGB8";
    case GEMIMG_LAYOUT_RGBA8:
      return "RGBA8";
    case GEMIMG_LAYOUT_INDICES:
      return "indices";
    case GEMIMG_LAYOUT_BITS:
      return "bits";
    case GEMIMG_LAYOUT_SAMPLES:
      return "samples";
    case GEMIMG_LAYOUT_GREY8:
      return "grey8";
  }
  return "?";
}

// The bytes a pixel takes in `layout` (0 for bits).
std::size_t pixel_bytes(gemimg_layout layout) {
  switch (layout) {
    case GEMIMG_LAYOUT_RGB8:
    case GEMIMG_LAYOUT_SAMPLES:
      return 3;
    case GEMIMG_LAYOUT_RGBA8:
      return 4;
    case GEMIMG_LAYOUT_INDICES:
    case GEMIMG_LAYOUT_GREY8:
      return 1;
    case GEMIMG_LAYOUT_BITS:
      return 0;
  }
  return 0;
}

std::size_t row_size(std::size_t width, gemimg_layout layout) {
  return layout == GEMIMG_LAYOUT_BITS ? (width + 7) / 8 : width * pixel_bytes(layout);
}

// Pixels as bytes: red, green, blue and, for four bytes a pixel, 255.
void store_pixels(std::span<const pixel> pixels, std::size_t bytes_each, std::uint8_t* out) {
  for (const pixel& p : pixels) {
    out[0] = static_cast<std::uint8_t>(p.r);
    out[1] = static_cast<std::uint8_t>(p.g);
    out[2] = static_cast<std::uint8_t>(p.b);
    if (bytes_each == 4) out[3] = 255;
    out += bytes_each;
  }
}

// The palette indices of the first `width` pixels of 1 to 8 packed plane lines, a byte each,
// eight pixels at a time: plane k's bit, spread to a byte a pixel, is bit k of each index
// (shifted within its byte, so whatever the byte order).
void indices_from_packed(const plane_lines& lines, std::size_t width, std::uint8_t* out) {
  std::array<const std::uint8_t*, 8> plane{};
  const std::size_t planes = std::min<std::size_t>(lines.size(), plane.size());
  for (std::size_t k = 0; k < planes; ++k) plane[k] = lines[k].data();
  const std::size_t whole = width / 8;
  const auto word_at = [&](std::size_t at) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < planes; ++k) word |= SPREAD_BITS[plane[k][at]] << k;
    return word;
  };
  for (std::size_t at = 0; at < whole; ++at) {
    const std::uint64_t word = word_at(at);
    std::memcpy(out + 8 * at, &word, 8);
  }
  if (width % 8 != 0) {
    const std::uint64_t word = word_at(whole);
    std::memcpy(out + 8 * whole, &word, width % 8);
  }
}

// Each byte of a bitmap's line as its eight pixels of `Each` bytes (RGB8 or RGBA8), a set bit
// black.
template <std::size_t Each>
constexpr auto BITMAP_PIXELS = [] {
  std::array<std::array<std::uint8_t, 8 * Each>, 256> table{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    for (std::size_t k = 0; k < 8; ++k) {
      const auto level = static_cast<std::uint8_t>((byte >> (7 - k) & 1) != 0 ? 0 : 255);
      for (std::size_t c = 0; c < 3; ++c) table[byte][k * Each + c] = level;
      if (Each == 4) table[byte][k * Each + 3] = 255;
    }
  }
  return table;
}();

// The first `width` pixels of a bitmap's packed line as RGB8 or RGBA8, eight at a time.
template <std::size_t Each>
void bitmap_pixels(const std::uint8_t* bits, std::size_t width, std::uint8_t* out) {
  const std::size_t whole = width / 8;
  for (std::size_t at = 0; at < whole; ++at) {
    std::memcpy(out + 8 * Each * at, BITMAP_PIXELS<Each>[bits[at]].data(), 8 * Each);
  }
  if (width % 8 != 0) {
    std::memcpy(out + 8 * Each * whole, BITMAP_PIXELS<Each>[bits[whole]].data(), width % 8 * Each);
  }
}

// The current scan line as one row of header.width pixels in the decoder's layout, into `out`.
void make_row(gemimg_decoder& decoder, std::uint8_t* out) {
  const img_header& h = decoder.header;
  const auto width = static_cast<std::size_t>(h.width);
  const gemimg_layout layout = decoder.layout;
  const std::vector<std::uint8_t>& first = decoder.lines[0];
  const std::size_t each = pixel_bytes(layout);
  switch (decoder.kind_code) {
    case GEMIMG_KIND_BITMAP:
      if (layout == GEMIMG_LAYOUT_GREY8) {
        indices_from_packed(decoder.lines, width, out);  // 1 where black
        for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(out[x] - 1);
        return;
      }
      if (layout == GEMIMG_LAYOUT_BITS) {
        const std::size_t bytes = (width + 7) / 8;
        std::copy_n(first.begin(), bytes, out);
        if (width % 8 != 0) out[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
        return;
      }
      if (layout == GEMIMG_LAYOUT_INDICES) {
        indices_from_packed(decoder.lines, width, out);  // 1 where black
        return;
      }
      if (each == 3) {
        bitmap_pixels<3>(first.data(), width, out);
      } else {
        bitmap_pixels<4>(first.data(), width, out);
      }
      return;
    case GEMIMG_KIND_RGB:
      if (each == 3) {
        true_colour_row(h, first, out);
      } else {
        // Spread from the row's end, so that no pixel is overwritten before it is moved.
        true_colour_row(h, first, out);
        for (std::size_t x = width; x-- > 0;) {
          out[4 * x + 3] = 255;
          out[4 * x + 2] = out[3 * x + 2];
          out[4 * x + 1] = out[3 * x + 1];
          out[4 * x] = out[3 * x];
        }
      }
      return;
    default:
      break;
  }
  // Plane lines through a palette: packed ones for indices, expanded ones for colours.
  if (layout == GEMIMG_LAYOUT_INDICES || layout == GEMIMG_LAYOUT_GREY8) {
    indices_from_packed(decoder.lines, width, out);
    if (layout == GEMIMG_LAYOUT_GREY8) {
      for (std::size_t x = 0; x < width; ++x) out[x] = h.palette8[out[x]][0];
    }
    return;
  }
  combine_planes(decoder.lines, h.width,
                 layout == GEMIMG_LAYOUT_SAMPLES ? *decoder.kind : *decoder.kind8, decoder.pixels);
  const std::span<const pixel> pixels = std::span<const pixel>(decoder.pixels).first(width);
  if (each == 3) {
    pack_pixmap_bytes(pixels, out);
  } else {
    store_pixels(pixels, each, out);
  }
}

// The current scan line as one output row, its columns repeated where they are.
void make_output_row(gemimg_decoder& decoder, std::uint8_t* out) {
  const int columns = decoder.kind->repeats.columns;
  if (columns == 1) {
    make_row(decoder, out);
    return;
  }
  make_row(decoder, decoder.narrow.data());
  const gemimg_layout layout = decoder.layout;
  const int bits = layout == GEMIMG_LAYOUT_BITS ? 1 : 8 * static_cast<int>(pixel_bytes(layout));
  const std::size_t wide = row_size(
      static_cast<std::size_t>(decoder.header.width) * static_cast<std::size_t>(columns), layout);
  widen_samples(decoder.narrow, decoder.header.width, bits, columns, {out, wide});
}

void start_rows(gemimg_decoder& decoder, gemimg_layout layout) {
  decoder.layout = layout;
  const auto width = static_cast<std::size_t>(decoder.header.width);
  const bool palette = has_palette(decoder.kind_code);
  const bool indices = layout == GEMIMG_LAYOUT_INDICES || layout == GEMIMG_LAYOUT_GREY8;
  // Indices are made from the plane lines as the file packs them, eight pixels a byte: decoding
  // them so writes an eighth of the bytes that a byte a pixel would.
  decoder.line_layout = palette && indices ? plane_layout::packed : layout_for(*decoder.kind);
  decoder.lines = allocate_planes(decoder.header, decoder.line_layout);
  decoder.scan = start_scan(decoder.header);
  decoder.pixels = pm_allocrow(palette && !indices ? width : 0);
  // Room for a row before its columns repeat.
  const std::size_t line = static_cast<std::size_t>(line_length(decoder.header));
  decoder.narrow = pm_allocbytes(decoder.kind->repeats.columns > 1 ? row_size(line, layout) : 0);
  decoder.row_bytes =
      row_size(width * static_cast<std::size_t>(decoder.kind->repeats.columns), layout);
  decoder.output_rows = static_cast<std::uint32_t>(output_height(decoder.header, *decoder.kind));
  decoder.at = stage::rows;
}

// Decodes scan lines until one stands for at least one output row; false at the end. Inline:
// it runs once a row, and its two callers are the row calls.
inline bool next_scan_line(gemimg_decoder& decoder) {
  const img_header& h = decoder.header;
  const pm_tracer* const trace = decoder.tracer.emit != nullptr ? &decoder.tracer : nullptr;
  while (decoder.scan_row < h.height) {
    const int line_repeat = decode_scan_line(decoder.input, h, decoder.line_layout, trace,
                                             decoder.lines, decoder.scan, decoder.scan_row);
    const int copies = std::min(line_repeat, h.height - decoder.scan_row);
    decoder.scan_row += copies;
    if (copies > 0) {
      decoder.pending = copies * decoder.kind->repeats.rows;
      return true;
    }
  }
  return false;
}

// Starts the rows in `layout`, or checks that they are in it; the bytes of a row, or 0 with
// `status` set where rows cannot be had.
std::size_t begin_rows(gemimg_decoder& decoder, gemimg_layout layout, int& status) {
  status = GEMIMG_OK;
  if (decoder.at == stage::rows && layout == decoder.layout) return decoder.row_bytes;
  if (decoder.at == stage::header) {
    if (layout < GEMIMG_LAYOUT_RGB8 || layout > GEMIMG_LAYOUT_GREY8) {
      status = fail(decoder, GEMIMG_ERROR_ARGUMENT, "an unknown layout");
      return 0;
    }
    if (!layout_holds(decoder.kind_code, layout)) {
      status = fail(decoder, GEMIMG_ERROR_LAYOUT,
                    std::string("the ") + layout_name(layout) + " layout cannot hold this picture");
      return 0;
    }
    start_rows(decoder, layout);
    return decoder.row_bytes;
  }
  if (decoder.at != stage::finished || layout != decoder.layout) {
    status =
        fail(decoder, GEMIMG_ERROR_ARGUMENT, "rows asked for in another layout, or after the PNG");
  }
  return 0;
}

void finish_if_done(gemimg_decoder& decoder) {
  if (decoder.rows_done == decoder.output_rows) decoder.at = stage::finished;
}

int decode_rows(gemimg_decoder& decoder, gemimg_layout layout, std::uint8_t* out,
                std::size_t out_size, std::size_t stride, std::uint32_t count,
                std::uint32_t& done) {
  int status = GEMIMG_OK;
  const std::size_t bytes = begin_rows(decoder, layout, status);
  if (status != GEMIMG_OK || decoder.at == stage::finished) return status;
  if (out == nullptr && bytes > 0 && count > 0) {
    return fail(decoder, GEMIMG_ERROR_ARGUMENT, "no buffer for the rows");
  }
  if (stride < bytes && count > 1) {
    return fail(decoder, GEMIMG_ERROR_ARGUMENT, "the stride is shorter than a row");
  }
  // The rows this call may write, which the buffer must hold: (rows - 1) strides and a row.
  const std::uint64_t left = decoder.output_rows - decoder.rows_done;
  const std::uint64_t rows = std::min<std::uint64_t>(count, left);
  if (rows > 0 && bytes > 0 &&
      (out_size < bytes || (rows - 1) > (out_size - bytes) / std::max<std::size_t>(stride, 1))) {
    return fail(decoder, GEMIMG_ERROR_LAYOUT,
                "a buffer of " + std::to_string(out_size) + " bytes cannot hold " +
                    std::to_string(rows) + (rows == 1 ? " row of " : " rows of ") +
                    std::to_string(bytes) + " bytes");
  }
  // The row this scan line was last made into, in this call or kept from the one before.
  const std::uint8_t* previous = decoder.row_kept ? decoder.kept.data() : nullptr;
  while (done < count) {
    if (decoder.pending == 0) {
      if (!next_scan_line(decoder)) {
        decoder.at = stage::finished;
        break;
      }
      previous = nullptr;
      decoder.row_kept = false;
    }
    // A picture 0 pixels wide has rows of no bytes: they are counted, and nothing is written
    // (the caller's buffer may be null).
    if (bytes > 0) {
      std::uint8_t* const row = out + done * stride;
      if (previous != nullptr) {
        std::memcpy(row, previous, bytes);
      } else {
        make_output_row(decoder, row);
      }
      previous = row;
    }
    --decoder.pending;
    ++done;
    ++decoder.rows_done;
  }
  if (decoder.pending > 0 && previous != nullptr && previous != decoder.kept.data()) {
    decoder.kept.resize(bytes);
    std::memcpy(decoder.kept.data(), previous, bytes);
    decoder.row_kept = true;
  }
  finish_if_done(decoder);
  return GEMIMG_OK;
}

int decode_row(gemimg_decoder& decoder, gemimg_layout layout, const void*& row,
               std::uint32_t& repeats) {
  std::size_t bytes = decoder.row_bytes;
  if (decoder.at != stage::rows || layout != decoder.layout) {
    int status = GEMIMG_OK;
    bytes = begin_rows(decoder, layout, status);
    if (status != GEMIMG_OK || decoder.at == stage::finished) return status;
  }
  if (decoder.pending == 0) {
    if (!next_scan_line(decoder)) {
      decoder.at = stage::finished;
      return GEMIMG_OK;
    }
    decoder.row_kept = false;
  }
  const int width = decoder.header.width;
  if (layout == GEMIMG_LAYOUT_BITS && decoder.kind->repeats.columns == 1) {
    // The plane line is the row, once its pad bits are clear.
    std::vector<std::uint8_t>& line = decoder.lines[0];
    if (width % 8 != 0) line[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width % 8));
    row = line.data();
  } else {
    if (!decoder.row_kept) {
      decoder.kept.resize(bytes);
      make_output_row(decoder, decoder.kept.data());
      decoder.row_kept = true;
    }
    row = decoder.kept.data();
  }
  repeats = static_cast<std::uint32_t>(decoder.pending);
  decoder.rows_done += repeats;
  decoder.pending = 0;
  finish_if_done(decoder);
  return GEMIMG_OK;
}

int write_png(gemimg_decoder& decoder, gemimg_write_fn write, void* user) {
  if (!png_available()) {
    return fail(decoder, GEMIMG_ERROR_ABSENT, "this library was built without PNG output");
  }
  if (!decoder.refusals[GEMIMG_READING_STORED].empty()) {
    return fail(decoder, GEMIMG_ERROR_FILE, decoder.refusals[GEMIMG_READING_STORED]);
  }
  const img_header& header = decoder.headers[GEMIMG_READING_STORED];
  const output_kind kind = output_for(header, output_format::png, decoder.square);
  decoder.at = stage::rows;
  write_target target{write, user};
  try {
    write_png_image(decoder.input, header, kind,
                    decoder.tracer.emit != nullptr ? &decoder.tracer : nullptr,
                    pm_sink(write_to_target, &target), decoder.clipped);
  } catch (const pm_exit& exit) {
    return fail(decoder, target.failed ? GEMIMG_ERROR_WRITE : GEMIMG_ERROR_FILE, exit.message);
  }
  decoder.at = stage::finished;
  return GEMIMG_OK;
}

}  // namespace

extern "C" {

const char* gemimg_version(void) {
  return GEMIMG_VERSION_TEXT(GEMIMG_VERSION_MAJOR, GEMIMG_VERSION_MINOR, GEMIMG_VERSION_PATCH);
}

unsigned gemimg_features(void) {
  return (png_available() ? GEMIMG_FEATURE_PNG : 0u) |
         (jpeg_reading_available() ? GEMIMG_FEATURE_JPEG : 0u) |
         (gif_reading_available() ? GEMIMG_FEATURE_GIF : 0u);
}

gemimg_decoder* gemimg_decoder_new(void) {
  try {
    return std::make_unique<gemimg_decoder>().release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void gemimg_decoder_free(gemimg_decoder* decoder) {
  std::unique_ptr<gemimg_decoder> owned(decoder);
}

int gemimg_set_buffer(gemimg_decoder* decoder, const void* data, size_t size) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at != stage::source || decoder->has_source || (data == nullptr && size != 0)) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "the source is set once, before the header");
  }
  decoder->input = pm_memoryinput({static_cast<const std::uint8_t*>(data), size});
  decoder->has_source = true;
  return GEMIMG_OK;
}

int gemimg_set_reader(gemimg_decoder* decoder, gemimg_read_fn read, void* user) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at != stage::source || decoder->has_source || read == nullptr) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "the source is set once, before the header");
  }
  return guarded(*decoder, [&] {
    decoder->reader = {read, user};
    decoder->input = pm_callbackinput(read_from_caller, &decoder->reader);
    decoder->has_source = true;
    return GEMIMG_OK;
  });
}

int gemimg_set_reading(gemimg_decoder* decoder, uint32_t reading) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at != stage::source ||
      (reading != GEMIMG_READING_STORED && reading != GEMIMG_READING_CLASSIC)) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "the reading is set before the header");
  }
  decoder->reading = static_cast<gemimg_reading>(reading);
  return GEMIMG_OK;
}

int gemimg_set_square(gemimg_decoder* decoder, int on) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at != stage::source) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "square pixels are set before the header");
  }
  decoder->square = on != 0;
  return GEMIMG_OK;
}

int gemimg_set_limit(gemimg_decoder* decoder, uint64_t largest_pixels) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at != stage::source) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "the limit is set before the header");
  }
  decoder->limit = largest_pixels;
  return GEMIMG_OK;
}

int gemimg_set_trace(gemimg_decoder* decoder, gemimg_trace_fn trace, void* user) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at == stage::failed) return decoder->status;
  decoder->tracer = {trace, user};
  return GEMIMG_OK;
}

int gemimg_read_info(gemimg_decoder* decoder, gemimg_info* info) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at == stage::failed) return decoder->status;
  if (info == nullptr || decoder->at != stage::source || !decoder->has_source) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT,
                "the header is read once, after the source is set");
  }
  const std::uint32_t size = info->size;
  if (size < sizeof(std::uint32_t)) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "the info's size is not set");
  }
  // Filled whole here, then as much of it as the caller's header has.
  gemimg_info whole{};
  const int status = guarded(*decoder, [&] { return read_header(*decoder, whole); });
  whole.size = size;
  std::memcpy(info, &whole, std::min<std::size_t>(size, sizeof whole));
  return status;
}

size_t gemimg_row_bytes(const gemimg_info* info, uint32_t layout) {
  if (info == nullptr || layout > GEMIMG_LAYOUT_GREY8 || info->kind > GEMIMG_KIND_GREY) return 0;
  const auto named = static_cast<gemimg_layout>(layout);
  if (!layout_holds(static_cast<gemimg_kind>(info->kind), named)) return 0;
  return row_size(info->width, named);
}

int gemimg_decode_rows(gemimg_decoder* decoder, uint32_t layout, void* out, size_t out_size,
                       size_t stride, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at == stage::failed) return decoder->status;
  if (layout > GEMIMG_LAYOUT_GREY8)
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "an unknown layout");
  std::uint32_t written = 0;
  const int status = guarded(*decoder, [&] {
    return decode_rows(*decoder, static_cast<gemimg_layout>(layout),
                       static_cast<std::uint8_t*>(out), out_size, stride, count, written);
  });
  if (done != nullptr) *done = written;
  return status;
}

int gemimg_decode_row(gemimg_decoder* decoder, uint32_t layout, const void** row,
                      uint32_t* repeats) {
  if (repeats != nullptr) *repeats = 0;
  if (row != nullptr) *row = nullptr;
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at == stage::failed) return decoder->status;
  if (repeats == nullptr || row == nullptr) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "no place for the row");
  }
  if (layout > GEMIMG_LAYOUT_GREY8)
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT, "an unknown layout");
  return guarded(*decoder, [&] {
    return decode_row(*decoder, static_cast<gemimg_layout>(layout), *row, *repeats);
  });
}

uint32_t gemimg_rows_done(const gemimg_decoder* decoder) {
  return decoder == nullptr ? 0 : decoder->rows_done;
}

uint32_t gemimg_records_clipped(const gemimg_decoder* decoder) {
  return decoder == nullptr ? 0 : decoder->clipped + decoder->scan.clipped;
}

uint64_t gemimg_bytes_read(const gemimg_decoder* decoder) {
  return decoder == nullptr ? 0 : pm_position(decoder->input);
}

int gemimg_status_of(const gemimg_decoder* decoder) {
  return decoder == nullptr ? GEMIMG_ERROR_ARGUMENT : decoder->status;
}

const char* gemimg_message(const gemimg_decoder* decoder) {
  return decoder == nullptr ? "no decoder" : decoder->message.c_str();
}

int gemimg_write_png(gemimg_decoder* decoder, gemimg_write_fn write, void* user) {
  if (decoder == nullptr) return GEMIMG_ERROR_ARGUMENT;
  if (decoder->at == stage::failed) return decoder->status;
  if (write == nullptr || decoder->at != stage::header) {
    return fail(*decoder, GEMIMG_ERROR_ARGUMENT,
                "the PNG is written once, after the header and before any row");
  }
  return guarded(*decoder, [&] { return write_png(*decoder, write, user); });
}

}  // extern "C"
