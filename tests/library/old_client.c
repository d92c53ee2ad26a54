/* A client of the library as a program built against an older header sees it: its gemimg_info
 * and gemimg_encode_options are each a field shorter (the build makes that header), yet the
 * library fills and reads only the part the client's sizes say, past which guard bytes stay as
 * they were: read past its options, they would ask to keep the palette's order. Writes the
 * file's rows as RGB8 and a small GEM image it encodes, so that the test can compare with the
 * same program built against the current header.
 *
 * usage: old_client FILE.img OUT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gemimg.h"

#define GUARD 0xAB

static int write_out(void* user, const void* bytes, size_t count) {
  return fwrite(bytes, 1, count, (FILE*)user) == count ? 0 : -1;
}

int main(int argc, char** argv) {
  static unsigned char file[1 << 20];
  FILE* in = argc == 3 ? fopen(argv[1], "rb") : NULL;
  if (in == NULL) return 2;
  const size_t size = fread(file, 1, sizeof file, in);
  fclose(in);

  /* The info and the options, each followed by guard bytes the library must leave alone. */
  struct {
    gemimg_info info;
    unsigned char guard[64];
  } held;
  struct {
    gemimg_encode_options options;
    unsigned char guard[64];
  } asked;
  memset(&held, GUARD, sizeof held);
  memset(&asked, 0, sizeof asked);
  memset(asked.guard, GUARD, sizeof asked.guard);
  held.info.size = sizeof held.info;
  asked.options.size = sizeof asked.options;

  gemimg_decoder* decoder = gemimg_decoder_new();
  int status = gemimg_set_buffer(decoder, file, size);
  if (status == GEMIMG_OK) status = gemimg_read_info(decoder, &held.info);
  for (size_t k = 0; k < sizeof held.guard; ++k) {
    if (held.guard[k] != GUARD) return 3; /* written past the client's info */
  }
  if (status != GEMIMG_OK) return 4;
  const size_t row = gemimg_row_bytes(&held.info, GEMIMG_LAYOUT_RGB8);
  const size_t bytes = row * held.info.height;
  unsigned char* rows = malloc(bytes > 0 ? bytes : 1);
  uint32_t done = 0;
  if (rows == NULL) return 5;
  status =
      gemimg_decode_rows(decoder, GEMIMG_LAYOUT_RGB8, rows, bytes, row, held.info.height, &done);
  gemimg_decoder_free(decoder);
  if (status != GEMIMG_OK || done != held.info.height) return 6;
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) return 9;
  fprintf(out, "%u x %u, kind %u\n", (unsigned)held.info.width, (unsigned)held.info.height,
          (unsigned)held.info.kind);
  fwrite(rows, 1, bytes, out);

  free(rows);

  /* Three colours the fixed palette lacks, the last used most: in gemenc's order by use it
   * comes first, in the palette's order last. */
  static const uint8_t palette[3][3] = {{10, 20, 30}, {200, 100, 50}, {7, 7, 7}};
  static const uint8_t indices[8] = {0, 1, 2, 2, 2, 2, 2, 1};
  gemimg_encode_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  status =
      gemimg_encode_indices(indices, 4, 4, 2, palette, 3, &asked.options, write_out, out, &result);
  return fclose(out) == 0 && status == GEMIMG_OK ? 0 : 8;
}
