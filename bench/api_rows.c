/* Decodes a GEM image through libgemimg's public API, every row in the layout named (rgb8,
 * rgba8, indices, bits or samples), into one reused buffer of a few rows, and writes nothing:
 * what the API itself costs, for bench/run's instruction counts. Reads the file into memory and
 * decodes it in place. With -time, prints the decoding's own milliseconds on standard error
 * (the file's reading left out), for bench/run's row against the WebAssembly build.
 *   usage: api_rows [-time] LAYOUT [-classic] FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "gemimg.h"

static int layout_named(const char* name, uint32_t* layout) {
  static const char* const names[] = {"rgb8", "rgba8", "indices", "bits", "samples"};
  for (int i = 0; i < 5; ++i) {
    if (strcmp(name, names[i]) == 0) {
      *layout = (uint32_t)i;
      return 1;
    }
  }
  return 0;
}

static double now_ms(void) {
  struct timespec t;
  timespec_get(&t, TIME_UTC);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  const int timed = argc > 1 && strcmp(argv[1], "-time") == 0;
  argc -= timed;
  argv += timed;
  uint32_t layout = GEMIMG_LAYOUT_RGB8;
  const int classic = argc == 4 && strcmp(argv[2], "-classic") == 0;
  if ((argc != 3 && !classic) || !layout_named(argv[1], &layout)) {
    fprintf(stderr, "usage: api_rows [-time] rgb8|rgba8|indices|bits|samples [-classic] FILE\n");
    return 2;
  }
  FILE* file = fopen(argv[argc - 1], "rb");
  if (file == NULL) {
    perror(argv[argc - 1]);
    return 1;
  }
  size_t size = 0, room = 1 << 20;
  unsigned char* bytes = malloc(room);
  for (size_t got; bytes != NULL && (got = fread(bytes + size, 1, room - size, file)) > 0;) {
    size += got;
    if (size == room) bytes = realloc(bytes, room *= 2);
  }
  fclose(file);
  const double started = now_ms();
  gemimg_decoder* decoder = gemimg_decoder_new();
  gemimg_info info = {.size = sizeof info};
  int status = bytes == NULL || decoder == NULL ? GEMIMG_ERROR_MEMORY : GEMIMG_OK;
  if (status == GEMIMG_OK) status = gemimg_set_buffer(decoder, bytes, size);
  if (status == GEMIMG_OK && classic) status = gemimg_set_reading(decoder, GEMIMG_READING_CLASSIC);
  if (status == GEMIMG_OK) status = gemimg_set_limit(decoder, 0);
  if (status == GEMIMG_OK) status = gemimg_read_info(decoder, &info);
  if (status == GEMIMG_OK) {
    const size_t row = gemimg_row_bytes(&info, layout);
    const uint32_t batch = row > 0 && row < (1 << 16) ? (uint32_t)((1 << 16) / row) : 1;
    unsigned char* rows = malloc(row * batch + 1);
    for (uint32_t left = info.height; status == GEMIMG_OK && left > 0 && rows != NULL;) {
      uint32_t done = 0;
      status = gemimg_decode_rows(decoder, layout, rows, row * batch, row,
                                  left < batch ? left : batch, &done);
      if (done == 0) break;
      left -= done;
    }
    free(rows);
  }
  if (timed) fprintf(stderr, "%.1f\n", now_ms() - started);
  if (status != GEMIMG_OK)
    fprintf(stderr, "api_rows: %s\n", decoder ? gemimg_message(decoder) : "out of memory");
  gemimg_decoder_free(decoder);
  free(bytes);
  return status == GEMIMG_OK ? 0 : 1;
}
