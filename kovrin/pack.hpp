// Row packing for the raw writers and the library's rows of bytes: SSE2 where the target has it,
// and the scalar form that handles the tails and every other target (both are tested).
#pragma once

#include <cstdint>
#include <span>

#include "kovrin/kovrin.hpp"

// P6 with maxval below 256: red, green, blue as one byte each; writes 3 * row.size() bytes.
void pack_pixmap_bytes(std::span<const pixel> row, std::uint8_t* out);
void pack_pixmap_bytes_scalar(std::span<const pixel> row, std::uint8_t* out);
