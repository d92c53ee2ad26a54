// The encoder of the public API: the caller's pixels read as gemenc reads a raw PPM of them, so
// that the kind, the planes, the palette's order and every message are gemenc's, then written
// through the caller's callback.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "gemimg/callbacks.hpp"
#include "gemimg/gemimg.h"
#include "input/picture.hpp"
#include "kovrin/kovrin.hpp"
#include "png/png_reader.hpp"

namespace {

// The caller's picture as the bytes of a raw PPM, made as they are read: the header, then
// each row, a pixel's colour looked up where the picture is of indices.
struct ppm_source {
  const std::uint8_t* pixels;
  std::size_t stride;
  std::uint32_t width;
  std::uint32_t height;
  const std::uint8_t (*palette)[3];  // null for RGB8
  std::uint32_t entries = 0;         // the palette's colours
  std::string head{};
  std::size_t head_at = 0;
  std::uint32_t row = 0;
  std::size_t row_at = 0;               // bytes of the row already given
  std::vector<std::uint8_t> colours{};  // the row of indices as colours
};

std::size_t read_ppm(void* user, void* into, std::size_t room) {
  auto& source = *static_cast<ppm_source*>(user);
  auto* const out = static_cast<std::uint8_t*>(into);
  std::size_t given = 0;
  if (source.head_at < source.head.size()) {
    given = std::min(room, source.head.size() - source.head_at);
    std::memcpy(out, source.head.data() + source.head_at, given);
    source.head_at += given;
  }
  const std::size_t row_bytes = 3 * std::size_t{source.width};
  while (given < room && source.row < source.height && row_bytes > 0) {
    const std::uint8_t* row = source.pixels + source.row * source.stride;
    if (source.palette != nullptr) {
      if (source.row_at == 0) {
        for (std::size_t x = 0; x < source.width; ++x) {
          std::memcpy(source.colours.data() + 3 * x, source.palette[row[x]], 3);
        }
      }
      row = source.colours.data();
    }
    const std::size_t n = std::min(room - given, row_bytes - source.row_at);
    std::memcpy(out + given, row + source.row_at, n);
    given += n;
    source.row_at += n;
    if (source.row_at == row_bytes) {
      source.row_at = 0;
      ++source.row;
    }
  }
  return given;
}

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
  return "";
}

// The caller's palette for a picture gemenc gave a stored palette: the file's palette is the
// caller's, entry for entry, and each pixel the first entry of its colour.
void keep_palette_order(indexed_picture& picture, const ppm_source& source, int asked_planes) {
  const std::uint32_t entries = source.entries;
  const int planes = planes_for(entries, asked_planes);
  std::vector<std::array<int, 3>> stored(std::size_t{1} << planes, {0, 0, 0});
  for (std::size_t i = 0; i < entries; ++i) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      stored[i][channel] = stored_level(source.palette[i][channel], 255);
    }
  }
  // gemenc's index of each colour to the caller's first entry of it.
  std::array<std::uint8_t, 256> map{};
  for (std::size_t rank = 0; rank < static_cast<std::size_t>(picture.colours); ++rank) {
    const auto first =
        std::find(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(entries),
                  picture.palette[rank]);
    map[rank] = static_cast<std::uint8_t>(first - stored.begin());
  }
  for (std::uint8_t& index : picture.indices) index = map[index];
  picture.planes = planes;
  picture.palette = std::move(stored);
}

// Reads the PNM or PNG file of `input` as gemenc does and writes its GEM image to `target`;
// with `keep`, a stored palette in the order of keep's palette.
int encode_input(pm_input& input, const gemimg_encode_options& options, write_target& target,
                 gemimg_encode_result* result, const ppm_source* keep = nullptr,
                 const caller_reader* reader = nullptr) {
  try {
    const bool true_colour = options.true_colour != 0;
    indexed_picture picture = png_signature_ahead(input)
                                  ? read_png_picture(input, options.planes, true_colour)
                              : true_colour ? read_true_colour(input)
                                            : read_picture(input, options.planes);
    if (options.pixel_width != 0) picture.pixel_width = static_cast<int>(options.pixel_width);
    if (options.pixel_height != 0) picture.pixel_height = static_cast<int>(options.pixel_height);
    if (keep != nullptr && picture.kind == gem_kind::stored_palette) {
      keep_palette_order(picture, *keep, options.planes);
    }
    const pm_tracer tracer{options.trace, options.trace_user};
    write_gem(picture, options.trace != nullptr ? &tracer : nullptr,
              pm_sink(write_to_target, &target));
  } catch (const pm_exit& exit) {
    const int status = target.failed                         ? GEMIMG_ERROR_WRITE
                       : reader != nullptr && reader->failed ? GEMIMG_ERROR_READ
                                                             : GEMIMG_ERROR_FILE;
    return finish(result, status, exit.message);
  } catch (const std::exception&) {
    return finish(result, GEMIMG_ERROR_MEMORY, "out of memory");
  }
  return finish(result, GEMIMG_OK, "");
}

int encode(ppm_source& source, const gemimg_encode_options* given, gemimg_write_fn write,
           void* user, gemimg_encode_result* result) {
  if (!sized(given) || !sized(result)) return unsized(result);
  const gemimg_encode_options options = options_of(given);
  const std::size_t row_bytes = std::size_t{source.width} * (source.palette != nullptr ? 1 : 3);
  const bool rows = source.width > 0 && source.height > 0;
  if (write == nullptr || (rows && (source.pixels == nullptr || source.stride < row_bytes))) {
    return finish(result, GEMIMG_ERROR_ARGUMENT, "no pixels, no write callback, or a short stride");
  }
  const std::string refused = refusal(options);
  if (!refused.empty()) return finish(result, GEMIMG_ERROR_ARGUMENT, refused);
  source.head =
      "P6\n" + std::to_string(source.width) + " " + std::to_string(source.height) + "\n255\n";
  write_target target{write, user};
  try {
    source.colours.resize(source.palette != nullptr ? 3 * std::size_t{source.width} : 0);
    pm_input input = pm_callbackinput(read_ppm, &source);
    const bool keep = source.palette != nullptr && options.keep_palette_order != 0;
    return encode_input(input, options, target, result, keep ? &source : nullptr);
  } catch (const std::exception&) {
    return finish(result, GEMIMG_ERROR_MEMORY, "out of memory");
  }
}

}  // namespace

extern "C" {

int gemimg_encode_rgb8(const void* pixels, size_t stride, uint32_t width, uint32_t height,
                       const gemimg_encode_options* options, gemimg_write_fn write, void* user,
                       gemimg_encode_result* result) {
  ppm_source source{static_cast<const std::uint8_t*>(pixels), stride, width, height, nullptr};
  return encode(source, options, write, user, result);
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
  ppm_source source{rows, stride, width, height, palette, entries};
  return encode(source, options, write, user, result);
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
    return encode_input(input, options, target, result, nullptr, &reader);
  } catch (const std::exception&) {
    return finish(result, GEMIMG_ERROR_MEMORY, "out of memory");
  }
}

}  // extern "C"
