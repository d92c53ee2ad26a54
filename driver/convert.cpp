// One conversion: the header read as the options ask, the output chosen, the image written.
#include "driver/convert.hpp"

image_start start_image(pm_input& input, const run_options& options) {
  image_start image{read_img_header(input, options.palette || options.png), {}};
  image.kind = choose_output(image.header, options.png ? output_format::png : output_format::pnm);
  if (options.square) image.kind.repeats = square_repeats(image.header);
  return image;
}

void finish_image(pm_input& input, const image_start& image, const run_options& options,
                  std::FILE* output) {
  const pm_tracer tracer = pm_messagetracer();
  write_image(input, image.header, image.kind, options.debug ? &tracer : nullptr, output);
}
