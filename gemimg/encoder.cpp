// The encoder of the public API: the caller's pixels numbered where they lie, as gemenc reads a
// raw PPM of them, so that the kind, the planes, the palette's order and every message are
// gemenc's; or a whole PNM, PNG, JPEG or GIF file read as gemenc reads it. Either is written
// through the caller's callback.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "gemimg/callbacks.hpp"
#include "gemimg/gemimg.h"
#include "input/picture.hpp"
#include "kovrin/kovrin.hpp"
#include "png/png_reader.hpp"

namespace {

// The outcome into as much of the caller's result as its size holds.
int finish(gemimg_encode_result* result, int status, const std::string& message) {
  if (result != nullptr && result->size >= 2 * sizeof(std::uint32_t)) {
    gemimg_encode_result whole{};
    whole.size = result->size;
    whole.status = status;
    const std::size_t length = std::min(message.size(), sizeof whole.message - 1);
    std::memcpy(whole.message, message.data(), length);
    const std::size_t room = std::min<std::size_t>(result->size, sizeof whole);
    std::memcpy(result, &whole, room);
    if (room > offsetof(gemimg_encode_result, message)) {
      reinterpret_cast<char*>(result)[room - 1] = '\0';  // a shorter message stays terminated
    }
  }
  return status;
}

// Whether a structure the caller passes is absent or has its size set.
template <typename Sized>
bool sized(const Sized* given) {
  return given == nullptr || given->size >= sizeof(std::uint32_t);
}

int unsized(gemimg_encode_result* result) {
  return finish(result, GEMIMG_ERROR_ARGUMENT, "the options' or the result's size is not set");
}

// The caller's options, as much as its size holds, the rest zero.
gemimg_encode_options options_of(const gemimg_encode_options* given) {
  gemimg_encode_options options{};
  if (given != nullptr)
    std::memcpy(&options, given, std::min<std::size_t>(given->size, sizeof options));
  options.size = sizeof options;
  return options;
}

// What the options ask, checked: "" where they can be met.
std::string refusal(const gemimg_encode_options& options) {
  if (options.planes < 0 || options.planes > 8) {
    return std::to_string(options.planes) + " planes asked for: a GEM image has 1 to 8";
  }
  if (options.true_colour != 0 && options.planes != 0) return "true colour has no planes to choose";
  if (options.pixel_width > 32767 || options.pixel_height > 32767) {
    return "a pixel size is at most 32767 microns";
  }
  if (options.colours != 0 && (options.colours < 2 || options.colours > 256)) {
    return std::to_string(options.colours) +
           " colours asked for: a picture is reduced to 2 to 256 colours";
  }
  if (options.true_colour != 0 && options.colours != 0) {
    return "true colour has no colours to reduce";
  }
  if (options.dither != 0 && options.colours == 0) return "dithering needs colours to reduce to";
  return "";
}

// Ends the run the way its failure asks: the write's, the caller's read's, or the file's.
int failure(const pm_exit& exit, const write_target& target, const caller_reader* reader,
            gemimg_encode_result* result) {
  const int status = target.failed                         ? GEMIMG_ERROR_WRITE
                     : reader != nullptr && reader->failed ? GEMIMG_ERROR_READ
                                                           : GEMIMG_ERROR_FILE;
  return finish(result, status, exit.message);
}

// The picture with the options' pixel size, written to `target`.
void write_picture(indexed_picture& picture, const gemimg_encode_options& options,
                   write_target& target) {
  if (options.pixel_width != 0) picture.pixel_width = static_cast<int>(options.pixel_width);
  if (options.pixel_height != 0) picture.pixel_height = static_cast<int>(options.pixel_height);
  const pm_tracer tracer{options.trace, options.trace_user};
  write_gem(picture, options.trace != nullptr ? &tracer : nullptr,
            pm_sink(write_to_target, &target));
}

// A true-colour picture reduced to the options' colours, written as a picture of those
// colours; one of no more colours than asked, as gemenc writes its pixels. The pixel size stays.
indexed_picture reduced(indexed_picture&& rgb, const gemimg_encode_options& options) {
  const auto width = static_cast<std::uint32_t>(rgb.width);
  const auto height = static_cast<std::uint32_t>(rgb.height);
  const std::span<const std::uint8_t> pixels(rgb.indices.data(), rgb.indices.size());
  const reduced_colours fewer =
      reduce_colours(pixels, width, static_cast<int>(options.colours), options.dither != 0);
  indexed_picture picture =
      fewer.palette.empty()
          ? read_pixel_rows({pixels.data(), 3 * std::size_t{width}, width, height, {}},
                            options.planes, false, false)
          : read_pixel_rows({fewer.indices.data(), width, width, height, fewer.palette},
                            options.planes, false, false);
  picture.pixel_width = rgb.pixel_width;
  picture.pixel_height = rgb.pixel_height;
  return picture;
}

// Reads the PNM, PNG, JPEG or GIF file of `input` as gemenc does and writes its GEM image to
// `target`.
int encode_input(pm_input& input, const gemimg_encode_options& options, write_target& target,
                 gemimg_encode_result* result, const caller_reader& reader) {
  try {
    // A picture to reduce is read as true colour, whatever its colours.
    const bool true_colour = options.true_colour != 0 || options.colours != 0;
    // The kind of file is told by its first bytes.
    indexed_picture picture =
        png_signature_ahead(input) ? read_png_picture(input, options.planes, true_colour)
        : jpeg_ahead(input)        ? read_jpeg_picture(input, options.planes, true_colour)
        : gif_ahead(input)         ? read_gif_picture(input, options.planes, true_colour)
        : true_colour              ? read_true_colour(input)
                                   : read_picture(input, options.planes);
    if (options.colours != 0) picture = reduced(std::move(picture), options);
    write_picture(picture, options, target);
  } catch (const pm_exit& exit) {
    return failure(exit, target, &reader, result);
  } catch (const std::exception&) {
    return finish(result, GEMIMG_ERROR_MEMORY, "out of memory");
  }
  return finish(result, GEMIMG_OK, "");
}

// The caller's pixels, read where they lie as gemenc reads a raw PPM of them; with the options'
// keep_palette_order, a stored palette in the order of the rows' own palette.
int encode(const pixel_rows& rows, const gemimg_encode_options* given, gemimg_write_fn write,
           void* user, gemimg_encode_result* result) {
  if (!sized(given) || !sized(result)) return unsized(result);
  const gemimg_encode_options options = options_of(given);
  const std::size_t row_bytes = std::size_t{rows.width} * (rows.palette.empty() ? 3 : 1);
  const bool any = rows.width > 0 && rows.height > 0;
  if (write == nullptr || (any && (rows.first == nullptr || rows.stride < row_bytes))) {
    return finish(result, GEMIMG_ERROR_ARGUMENT, "no pixels, no write callback, or a short stride");
  }
  const std::string refused = refusal(options);
  if (!refused.empty()) return finish(result, GEMIMG_ERROR_ARGUMENT, refused);
  write_target target{write, user};
  try {
    indexed_picture picture = options.colours != 0
                                  ? reduced(read_pixel_rows(rows, 0, true, false), options)
                                  : read_pixel_rows(rows, options.planes, options.true_colour != 0,
                                                    options.keep_palette_order != 0);
    write_picture(picture, options, target);
  } catch (const pm_exit& exit) {
    return failure(exit, target, nullptr, result);
  } catch (const std::exception&) {
    return finish(result, GEMIMG_ERROR_MEMORY, "out of memory");
  }
  return finish(result, GEMIMG_OK, "");
}

}  // namespace

extern "C" {

int gemimg_encode_rgb8(const void* pixels, size_t stride, uint32_t width, uint32_t height,
                       const gemimg_encode_options* options, gemimg_write_fn write, void* user,
                       gemimg_encode_result* result) {
  const pixel_rows rows{static_cast<const std::uint8_t*>(pixels), stride, width, height, {}};
  return encode(rows, options, write, user, result);
}

int gemimg_encode_indices(const void* indices, size_t stride, uint32_t width, uint32_t height,
                          const uint8_t (*palette)[3], uint32_t entries,
                          const gemimg_encode_options* options, gemimg_write_fn write, void* user,
                          gemimg_encode_result* result) {
  if (!sized(options) || !sized(result)) return unsized(result);
  if (palette == nullptr || entries == 0 || entries > 256) {
    return finish(result, GEMIMG_ERROR_ARGUMENT, "a palette has 1 to 256 colours");
  }
  const auto* const rows = static_cast<const std::uint8_t*>(indices);
  for (std::uint32_t y = 0; rows != nullptr && y < height; ++y) {
    const std::uint8_t* const row = rows + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (row[x] >= entries) {
        return finish(result, GEMIMG_ERROR_ARGUMENT,
                      "index " + std::to_string(row[x]) + " is past the palette's " +
                          std::to_string(entries) + " colours");
      }
    }
  }
  const pixel_rows given{rows, stride, width, height, {palette[0], 3 * std::size_t{entries}}};
  return encode(given, options, write, user, result);
}

int gemimg_encode_file(gemimg_read_fn read, void* read_user, const gemimg_encode_options* given,
                       gemimg_write_fn write, void* write_user, gemimg_encode_result* result) {
  if (!sized(given) || !sized(result)) return unsized(result);
  const gemimg_encode_options options = options_of(given);
  if (read == nullptr || write == nullptr) {
    return finish(result, GEMIMG_ERROR_ARGUMENT, "no read or write callback");
  }
  const std::string refused = refusal(options);
  if (!refused.empty()) return finish(result, GEMIMG_ERROR_ARGUMENT, refused);
  write_target target{write, write_user};
  caller_reader reader{read, read_user};
  try {
    pm_input input = pm_callbackinput(read_from_caller, &reader);
    return encode_input(input, options, target, result, reader);
  } catch (const std::exception&) {
    return finish(result, GEMIMG_ERROR_MEMORY, "out of memory");
  }
}

}  // extern "C"
