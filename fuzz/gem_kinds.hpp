// The kind of GEM file the stored reading must make of a file, told from its first words by the
// fuzz targets themselves, to check the library's answer against: the tags and header lengths
// in their order, the first that matches winning. Values are enum gemimg_variant's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "gemimg.h"

namespace gem_kinds {

// Word `index` of the file as a signed big-endian word, where the file holds it.
inline std::optional<int> word(std::span<const std::uint8_t> file, std::size_t index) {
  if (2 * index + 2 > file.size()) return std::nullopt;
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(file[2 * index] << 8 | file[2 * index + 1]));
}

// The tag at bytes 16 to 19, which counts only where the header is long enough to hold it.
inline bool tagged(std::span<const std::uint8_t> file, const char* tag) {
  const std::optional<int> words = word(file, 1);
  return words && *words >= 10 && file.size() >= 20 && std::memcmp(file.data() + 16, tag, 4) == 0;
}

inline bool is_true_colour_planes(int planes) {
  return planes == 16 || planes == 24 || planes == 32;
}

inline std::uint32_t variant_of(std::span<const std::uint8_t> file) {
  const std::optional<int> words = word(file, 1), planes = word(file, 2);
  if (!words || !planes) return GEMIMG_VARIANT_PLAIN;
  if (tagged(file, "TIMG") && *words >= 14) return GEMIMG_VARIANT_TIMG;
  if (tagged(file, "STTT")) return GEMIMG_VARIANT_ST_TAG;
  if (tagged(file, "XIMG") && *words >= 11) {  // with 10 words it has no colour model
    if (is_true_colour_planes(*planes)) return GEMIMG_VARIANT_XIMG_TRUE_COLOUR;
    const int entries = *planes >= 1 && *planes <= 8 ? 1 << *planes : 0;
    return *words >= 11 + 3 * entries ? GEMIMG_VARIANT_XIMG : GEMIMG_VARIANT_XIMG_GREY;
  }
  const std::optional<int> flag = word(file, 8);
  if (*words == 25 && flag == 0x0080 && *planes >= 1 && *planes <= 4) {
    return GEMIMG_VARIANT_ST_HEADER;
  }
  if (*words == 9 && flag == 3 && *planes == 1) return GEMIMG_VARIANT_NINE_WORD_TRUE_COLOUR;
  if (*words == 9 && flag == 1) return GEMIMG_VARIANT_NINE_WORD_GREY;
  if (*words == 9 && flag == 0) return GEMIMG_VARIANT_NINE_WORD_COLOUR;
  return GEMIMG_VARIANT_PLAIN;
}

}  // namespace gem_kinds
