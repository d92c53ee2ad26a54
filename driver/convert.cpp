// One conversion: the header read as the options ask, then the PNG the library writes, or the
// PNM of the rows it decodes.
#include "driver/convert.hpp"

#include <span>

#include "driver/library_streams.hpp"

decoder_owner new_decoder(const run_options& options) {
  decoder_owner decoder(gemimg_decoder_new());
  if (!decoder) pm_error("out of memory");
  const bool stored = options.palette || options.png;
  gemimg_set_reading(decoder.get(), stored ? GEMIMG_READING_STORED : GEMIMG_READING_CLASSIC);
  gemimg_set_square(decoder.get(), options.square ? 1 : 0);
  // The programs' memory follows the width, never the height: they take any picture.
  gemimg_set_limit(decoder.get(), 0);
  if (options.debug) gemimg_set_trace(decoder.get(), trace_program_line, nullptr);
  return decoder;
}

image_start start_image(pm_input& input, const run_options& options) {
  image_start image{new_decoder(options), {}};
  image.info.size = sizeof image.info;
  gemimg_decoder* const decoder = image.decoder.get();
  gemimg_set_reader(decoder, read_program_input, &input);
  const int status = gemimg_read_info(decoder, &image.info);
  if (status != GEMIMG_OK) end_with_library_error(status, gemimg_message(decoder), nullptr);
  return image;
}

void finish_image(image_start& image, const run_options& options, std::FILE* output) {
  gemimg_decoder* const decoder = image.decoder.get();
  const gemimg_info& info = image.info;
  if (options.png) {
    program_output out{output};
    const int status = gemimg_write_png(decoder, write_program_output, &out);
    if (status != GEMIMG_OK) end_with_library_error(status, gemimg_message(decoder), &out);
    return;
  }
  const bool bitmap = info.kind == GEMIMG_KIND_BITMAP;
  const int width = static_cast<int>(info.width);
  pnm_writepnminit(output, width, static_cast<int>(info.height), static_cast<int>(info.maxval),
                   bitmap ? PBM_FORMAT : PPM_FORMAT, false);
  const std::uint32_t layout = bitmap ? GEMIMG_LAYOUT_BITS : GEMIMG_LAYOUT_SAMPLES;
  const std::size_t bytes = gemimg_row_bytes(&info, layout);
  // The rows are kept and written a buffer-full at a time; what is kept goes out before a
  // failure is reported, as each row would have.
  pnm_rows rows;  // its buffer left uninitialised on purpose
  pnm_startrows(rows, output, width, false);
  for (;;) {
    const void* row = nullptr;
    std::uint32_t repeats = 0;
    const int status = gemimg_decode_row(decoder, layout, &row, &repeats);
    if (status != GEMIMG_OK) {
      pnm_flushrows(rows);
      end_with_library_error(status, gemimg_message(decoder), nullptr);
    }
    if (repeats == 0) break;
    const std::span<const std::uint8_t> samples{static_cast<const std::uint8_t*>(row), bytes};
    if (bitmap) {
      pnm_putpbmrow(rows, samples, repeats);
    } else {
      pnm_putppmsamples(rows, samples, repeats);
    }
  }
  pnm_flushrows(rows);
}
