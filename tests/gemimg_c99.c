/* The public header as a C99 program sees it: built with the C compiler, pedantic and with
 * every warning an error, using its types, constants and functions. */
#include "gemimg.h"

int gemimg_c99_reads(const void* data, size_t size, unsigned char* rows, size_t stride,
                     size_t rows_size);

int gemimg_c99_reads(const void* data, size_t size, unsigned char* rows, size_t stride,
                     size_t rows_size) {
  gemimg_info info = {.size = sizeof info};
  uint32_t done = 0;
  int status;
  gemimg_encode_options options = {.size = sizeof options, .planes = 4};
  gemimg_encode_result result = {.size = sizeof result};
  gemimg_decoder* decoder = gemimg_decoder_new();
  (void)options;
  (void)result;
  if (decoder == NULL) return GEMIMG_ERROR_MEMORY;
  status = gemimg_set_reading(decoder, GEMIMG_READING_CLASSIC);
  if (status == GEMIMG_OK) status = gemimg_set_limit(decoder, GEMIMG_DEFAULT_LIMIT);
  if (status == GEMIMG_OK) status = gemimg_set_buffer(decoder, data, size);
  if (status == GEMIMG_OK) status = gemimg_read_info(decoder, &info);
  if (status == GEMIMG_OK && gemimg_row_bytes(&info, GEMIMG_LAYOUT_RGB8) <= stride) {
    const uint32_t layout = GEMIMG_LAYOUT_RGB8;
    status = gemimg_decode_rows(decoder, layout, rows, rows_size, stride, info.height, &done);
  }
  gemimg_decoder_free(decoder);
  return status == GEMIMG_OK && info.kind != GEMIMG_KIND_REFUSED ? (int)done : -status;
}
