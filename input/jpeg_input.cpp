// gemenc's way in from JPEG, through libjpeg: the decoder's rows made eight-bit RGB and handed
// to the same row interface as PNG's, turned as the Exif orientation says (read here from the
// APP1 block, every read bounds-checked). libjpeg's failures come back through longjmp to the
// one small step that called it, which holds nothing with a destructor; every warning is taken
// as damage. A build without libjpeg (GEMCONV_JPEG off) says so for any JPEG.
#include "input/picture.hpp"
#include "input/reading.hpp"

#if GEMCONV_HAVE_JPEG
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#endif

#if GEMCONV_HAVE_JPEG

namespace {

// ---- Exif orientation -------------------------------------------------------------------------

// A 16- or 32-bit number of the TIFF structure at `at`, in its byte order; false where it
// does not lie wholly inside `bytes`.
bool read_16(std::span<const std::uint8_t> bytes, std::uint64_t at, bool big, std::uint32_t& v) {
  if (at > bytes.size() || bytes.size() - at < 2) return false;
  const std::uint32_t a = bytes[static_cast<std::size_t>(at)];
  const std::uint32_t b = bytes[static_cast<std::size_t>(at) + 1];
  v = big ? a << 8 | b : b << 8 | a;
  return true;
}

bool read_32(std::span<const std::uint8_t> bytes, std::uint64_t at, bool big, std::uint32_t& v) {
  std::uint32_t first = 0, second = 0;
  if (!read_16(bytes, at, big, first) || !read_16(bytes, at + 2, big, second)) return false;
  v = big ? first << 16 | second : second << 16 | first;
  return true;
}

// The orientation (1 to 8) an APP1 block's Exif data gives in its first directory, 1 where it
// gives none, or none that can be trusted: a block too short for what it claims, a tag of
// another type or count, a value outside 1 to 8.
int exif_orientation(std::span<const std::uint8_t> app1) {
  constexpr std::array<std::uint8_t, 6> EXIF{'E', 'x', 'i', 'f', 0, 0};
  constexpr std::uint32_t ORIENTATION_TAG = 0x0112;
  constexpr std::uint32_t SHORT_TYPE = 3;
  if (app1.size() < EXIF.size() || !std::equal(EXIF.begin(), EXIF.end(), app1.begin())) return 1;
  const std::span<const std::uint8_t> tiff = app1.subspan(EXIF.size());
  if (tiff.size() < 8) return 1;
  bool big = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big = true;
  } else if (tiff[0] != 'I' || tiff[1] != 'I') {
    return 1;
  }
  std::uint32_t magic = 0, directory = 0, entries = 0;
  if (!read_16(tiff, 2, big, magic) || magic != 42 || !read_32(tiff, 4, big, directory) ||
      !read_16(tiff, directory, big, entries)) {
    return 1;
  }
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = std::uint64_t{directory} + 2 + std::uint64_t{12} * i;
    std::uint32_t tag = 0, type = 0, count = 0, value = 0;
    if (!read_16(tiff, entry, big, tag)) return 1;
    if (tag != ORIENTATION_TAG) continue;
    if (!read_16(tiff, entry + 2, big, type) || !read_32(tiff, entry + 4, big, count) ||
        type != SHORT_TYPE || count != 1 || !read_16(tiff, entry + 8, big, value)) {
      return 1;
    }
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// Where the pixel shown at (x, y) of the turned picture lies in the decoded one of `width` x
// `height`, for each orientation: 2 and 4 mirror, 3 turns half round, 6 and 8 turn a quarter
// (clockwise and back), 5 and 7 mirror about a diagonal.
void source_of(int orientation, std::size_t width, std::size_t height, std::size_t x, std::size_t y,
               std::size_t& sx, std::size_t& sy) {
  switch (orientation) {
    case 2:
      sx = width - 1 - x, sy = y;
      break;
    case 3:
      sx = width - 1 - x, sy = height - 1 - y;
      break;
    case 4:
      sx = x, sy = height - 1 - y;
      break;
    case 5:
      sx = y, sy = x;
      break;
    case 6:
      sx = y, sy = height - 1 - x;
      break;
    case 7:
      sx = width - 1 - y, sy = height - 1 - x;
      break;
    case 8:
      sx = width - 1 - y, sy = x;
      break;
    default:
      sx = x, sy = y;
      break;
  }
}

// ---- libjpeg -----------------------------------------------------------------------------------

// The decompressor and what its callbacks reach: the input, and where a failure jumps back to
// with its message. Nothing here has a destructor of its own.
struct jpeg_state {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  std::jmp_buf back{};
  pm_input* input = nullptr;
  std::array<char, JMSG_LENGTH_MAX> message{};
  bool ended = false;  // the input ended before the decoder was done
  bool created = false;
};

jpeg_state& state_of(j_common_ptr common) {
  return *static_cast<jpeg_state*>(common->client_data);
}

[[noreturn]] void jump_back(jpeg_state& state) {
  std::longjmp(state.back, 1);
}

void error_exit(j_common_ptr common) {
  jpeg_state& state = state_of(common);
  (*common->err->format_message)(common, state.message.data());
  jump_back(state);
}

// A warning (level -1) is damage the decoder would paper over; trace lines are dropped.
void emit_message(j_common_ptr common, int level) {
  if (level < 0) error_exit(common);
}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

// Everything libjpeg was given is used: the input's next bytes, all that are buffered, are
// handed over and taken from the input at once.
void hand_over(jpeg_state& state) {
  pm_input& input = *state.input;
  state.source.next_input_byte = input.bytes + input.next;
  state.source.bytes_in_buffer = input.end - input.next;
  input.next = input.end;
}

boolean fill_input_buffer(j_decompress_ptr info) {
  jpeg_state& state = state_of(reinterpret_cast<j_common_ptr>(info));
  if (!pm_refill(*state.input)) {
    state.ended = true;
    jump_back(state);
  }
  hand_over(state);
  return TRUE;
}

void skip_input_data(j_decompress_ptr info, long count) {
  jpeg_state& state = state_of(reinterpret_cast<j_common_ptr>(info));
  if (count <= 0) return;
  auto left = static_cast<std::size_t>(count);
  while (left > state.source.bytes_in_buffer) {
    left -= state.source.bytes_in_buffer;
    state.source.bytes_in_buffer = 0;
    fill_input_buffer(info);
  }
  state.source.next_input_byte += left;
  state.source.bytes_in_buffer -= left;
}

// The steps that call libjpeg, each returning false where it failed (the message in `state`).
bool create(jpeg_state& state) {
  state.info.err = jpeg_std_error(&state.errors);
  state.errors.error_exit = error_exit;
  state.errors.emit_message = emit_message;
  state.info.client_data = &state;
  if (setjmp(state.back) != 0) return false;
  jpeg_create_decompress(&state.info);
  state.created = true;
  state.source.init_source = init_source;
  state.source.fill_input_buffer = fill_input_buffer;
  state.source.skip_input_data = skip_input_data;
  state.source.resync_to_restart = jpeg_resync_to_restart;
  state.source.term_source = term_source;
  state.info.src = &state.source;
  hand_over(state);
  jpeg_save_markers(&state.info, JPEG_APP0 + 1, 0xFFFF);
  return true;
}

bool read_header(jpeg_state& state) {
  if (setjmp(state.back) != 0) return false;
  jpeg_read_header(&state.info, TRUE);
  return true;
}

bool start(jpeg_state& state) {
  if (setjmp(state.back) != 0) return false;
  jpeg_start_decompress(&state.info);
  return true;
}

bool read_line(jpeg_state& state, std::uint8_t* line) {
  if (setjmp(state.back) != 0) return false;
  JSAMPROW row = line;
  jpeg_read_scanlines(&state.info, &row, 1);
  return true;
}

// Reads on to the end of image, so that damage after the last row is found too.
bool finish(jpeg_state& state) {
  if (setjmp(state.back) != 0) return false;
  jpeg_finish_decompress(&state.info);
  return true;
}

// The decompressor, destroyed however the reading ends.
struct jpeg_decoding {
  jpeg_state state;
  jpeg_decoding() = default;
  jpeg_decoding(const jpeg_decoding&) = delete;
  jpeg_decoding& operator=(const jpeg_decoding&) = delete;
  ~jpeg_decoding() {
    if (state.created) jpeg_destroy_decompress(&state.info);
  }
};

[[noreturn]] void fail(const jpeg_state& state) {
  if (state.ended) pm_error("end of file in the JPEG");
  pm_error("damaged JPEG: %s", state.message.data());
}

constexpr int MICRONS_PER_INCH = 25400;
constexpr int MICRONS_PER_CENTIMETRE = 10000;

// The nearest whole microns of a pixel `density` to the unit of `unit_microns`; 0 where a
// header word cannot hold it.
int microns_of(int unit_microns, unsigned density) {
  if (density == 0) return 0;
  const unsigned microns = (2u * static_cast<unsigned>(unit_microns) + density) / (2u * density);
  return microns <= static_cast<unsigned>(LARGEST_SIDE) ? static_cast<int>(microns) : 0;
}

// One eight-bit level of ink and black as RGB gives it: the light each lets through, as the
// nearest level to (255 - c)(255 - k) / 255.
std::uint8_t light_of(unsigned clear, unsigned clear_black) {
  const unsigned product = clear * clear_black + 128;
  return static_cast<std::uint8_t>((product + (product >> 8)) >> 8);
}

}  // namespace

bool jpeg_reading_available() {
  return true;
}

indexed_picture read_jpeg_picture(pm_input& input, int planes, bool true_colour, bool threads) {
  jpeg_decoding decoding;
  jpeg_state& state = decoding.state;
  state.input = &input;
  if (!create(state) || !read_header(state)) fail(state);
  jpeg_decompress_struct& info = state.info;
  if (info.image_width > static_cast<JDIMENSION>(LARGEST_SIDE) ||
      info.image_height > static_cast<JDIMENSION>(LARGEST_SIDE)) {
    pm_error("%u x %u pixels: a GEM image holds at most %d x %d", info.image_width,
             info.image_height, LARGEST_SIDE, LARGEST_SIDE);
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // Photoshop and those that follow it (with an Adobe marker) store CMYK inverted: 255 no ink.
  const bool inverted = cmyk && info.saw_Adobe_marker != 0;
  int orientation = 1;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && marker->data != nullptr) {
      orientation = exif_orientation({marker->data, marker->data_length});
      if (orientation != 1) break;
    }
  }
  if (!start(state)) fail(state);

  const std::size_t width = info.output_width;
  const std::size_t height = info.output_height;
  const bool turned = orientation >= 5;
  indexed_picture picture;
  picture.width = static_cast<int>(turned ? height : width);
  picture.height = static_cast<int>(turned ? width : height);
  if (info.saw_JFIF_marker != 0 && (info.density_unit == 1 || info.density_unit == 2)) {
    const int unit = info.density_unit == 1 ? MICRONS_PER_INCH : MICRONS_PER_CENTIMETRE;
    const int across = microns_of(unit, info.X_density);
    const int down = microns_of(unit, info.Y_density);
    if (across > 0 && down > 0) {
      picture.pixel_width = turned ? down : across;
      picture.pixel_height = turned ? across : down;
    }
  }

  // One decoded row as eight-bit RGB into `rgb`, three bytes a pixel of the decoded width.
  std::vector<std::uint8_t> inks = pm_allocbytes(cmyk ? 4 * width : 0);
  std::size_t decoded = 0;
  const auto decode_row = [&](std::uint8_t* rgb) {
    if (!read_line(state, cmyk ? inks.data() : rgb)) fail(state);
    if (cmyk) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* ink = inks.data() + 4 * x;
        const auto clear = [&](std::size_t i) { return inverted ? ink[i] : 255u - ink[i]; };
        for (std::size_t i = 0; i < 3; ++i) rgb[3 * x + i] = light_of(clear(i), clear(3));
      }
    }
    if (++decoded == height && !finish(state)) fail(state);
  };
  if (orientation == 1) {
    read_rgb8_picture(picture, planes, true_colour, threads,
                      [&](std::span<std::uint8_t> rgb) { decode_row(rgb.data()); });
    return picture;
  }
  // Turned or mirrored: the whole picture decoded first, its room growing with the rows read.
  pm_picture_bytes whole;
  const std::size_t line = 3 * width;
  for (std::size_t y = 0; y < height; ++y) {
    pm_growpicture(whole, (y + 1) * line, line * height);
    decode_row(whole.data() + y * line);
  }
  std::size_t y = 0;
  read_rgb8_picture(picture, planes, true_colour, threads, [&](std::span<std::uint8_t> rgb) {
    for (std::size_t x = 0; x < rgb.size() / 3; ++x) {
      std::size_t sx = 0, sy = 0;
      source_of(orientation, width, height, x, y, sx, sy);
      std::memcpy(rgb.data() + 3 * x, whole.data() + sy * line + 3 * sx, 3);
    }
    ++y;
  });
  return picture;
}

#else

bool jpeg_reading_available() {
  return false;
}

indexed_picture read_jpeg_picture(pm_input&, int, bool, bool) {
  pm_error("this gemenc was built without JPEG input");
}

#endif
