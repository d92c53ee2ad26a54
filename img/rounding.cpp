// The rounding of chunky XIMG lines, chosen from the file: some writers round a line up to 8
// pixels and others to 16, and the header does not say which. Read the wrong way, records run
// past line ends and vertical repeats turn up inside lines; read the right way they fit.
#include <algorithm>
#include <vector>

#include "img/img_reader.hpp"
#include "kovrin/kovrin.hpp"

namespace {

// The faults of reading every scan line of `body` with lines rounded to `rounding` pixels: the
// records clipped at a line end and the repeats past a line's start. A reading that meets damage
// counts it as one more and stops there; the end of the data only stops it.
std::uint64_t faults(std::span<const std::uint8_t> body, img_header header, int rounding) {
  header.rounding = rounding;
  pm_input input = pm_memoryinput(body);
  std::vector<std::uint8_t> line = pm_allocbytes(segment_bytes(header));
  std::uint32_t clipped = 0, misplaced = 0;
  std::uint64_t damage = 0;
  try {
    int row = 0;
    while (row < header.height && pm_position(input) < body.size()) {
      const int repeat = decode_plane_line(input, header, plane_layout::packed, line,
                                           line_trace{nullptr, 0, row, &clipped, &misplaced});
      row += repeat == NO_REPEAT ? 1 : repeat;  // a repeat of 0 stands for no rows
    }
  } catch (const pm_exit& exit) {
    if (exit.message != "end of file reached") damage = 1;
  }
  return std::uint64_t{clipped} + misplaced + damage;
}

}  // namespace

int choose_rounding(std::span<const std::uint8_t> body, const img_header& header) {
  const int width = header.width;
  if ((width + 7) / 8 * 8 == (width + 15) / 16 * 16) return 8;
  return faults(body, header, 16) < faults(body, header, 8) ? 16 : 8;
}
