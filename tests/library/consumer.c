/* A program of another project, built against an installed libgemimg: converts one GEM image
 * to the PPM `gemconv -palette` writes (ppm) or the PNG `gemconv -png` writes (png), on
 * standard output. Plain C99 through the public header alone. */
#include <gemimg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Returns 0 only when every byte reached the stream and -1 on a short write; `user` is the FILE*
   that gemimg_write_png is given. */
static int write_out(void* user, const void* bytes, size_t count) {
  return fwrite(bytes, 1, count, (FILE*)user) == count ? 0 : -1;
}

/* Prints the library's message only when there is a decoder, frees it, and returns 1 as the exit
   status. */
static int fail(const char* what, gemimg_decoder* decoder) {
  fprintf(stderr, "consumer: %s: %s\n", what, decoder ? gemimg_message(decoder) : "");
  gemimg_decoder_free(decoder);
  return 1;
}

int main(int argc, char** argv) {
  /* Exactly a file and a format word; anything else exits with status 2. */
  if (argc != 3 || (strcmp(argv[2], "ppm") != 0 && strcmp(argv[2], "png") != 0)) {
    fputs("usage: consumer FILE ppm|png\n", stderr);
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (!file) return fail("cannot open the file", NULL);
  /* At most 1 MiB is read. The buffer is static so that it is not on the stack. */
  static unsigned char bytes[1 << 20];
  size_t size = fread(bytes, 1, sizeof bytes, file);
  fclose(file);

  gemimg_decoder* decoder = gemimg_decoder_new();
  /* The size field tells the library how much of the struct this program has. */
  gemimg_info info = {.size = sizeof info};
  if (!decoder || gemimg_set_buffer(decoder, bytes, size) != GEMIMG_OK ||
      gemimg_read_info(decoder, &info) != GEMIMG_OK)
    return fail("header", decoder);
  fprintf(stderr, "%s %u x %u, %u planes\n", gemimg_version(), (unsigned)info.width,
          (unsigned)info.height, (unsigned)info.planes);

  if (strcmp(argv[2], "png") == 0) {
    if (gemimg_write_png(decoder, write_out, stdout) != GEMIMG_OK) return fail("png", decoder);
  } else {
    size_t row_bytes = gemimg_row_bytes(&info, GEMIMG_LAYOUT_SAMPLES);
    /* The extra byte keeps the request above zero when the height or row size is 0. */
    unsigned char* rows = malloc(row_bytes * info.height + 1);
    uint32_t done = 0;
    if (!rows || gemimg_decode_rows(decoder, GEMIMG_LAYOUT_SAMPLES, rows, row_bytes * info.height,
                                    row_bytes, info.height, &done) != GEMIMG_OK) {
      free(rows);
      return fail("rows", decoder);
    }
    printf("P6\n%u %u\n%u\n", (unsigned)info.width, (unsigned)info.height, (unsigned)info.maxval);
    /* Writes only the `done` rows the decoder filled, `row_bytes` each. */
    fwrite(rows, 1, row_bytes * done, stdout);
    free(rows);
  }
  gemimg_decoder_free(decoder);
  /* Output still buffered may fail only here, so the exit status depends on the flush. */
  return fflush(stdout) == 0 ? 0 : 1;
}
