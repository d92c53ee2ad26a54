/* gdk_pixbuf_new_from_file of two files in turns, a GEM picture through our loader and the PNG
 * of it through gdk-pixbuf's own PNG loader: the median seconds of each on one line, after the
 * pixels are checked equal. With `once`, one load of one file, printing the pixbuf's bytes, for
 * its peak memory under peak_rss. The environment names the loaders and the MIME database.
 *   usage: pixbuf_load RUNS GEM PNG | pixbuf_load once FILE */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static GdkPixbuf* load(const char* path) {
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
  if (pixbuf == NULL) {
    fprintf(stderr, "pixbuf_load: %s: %s\n", path, error->message);
    exit(1);
  }
  return pixbuf;
}

static double seconds_to_load(const char* path) {
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  g_object_unref(load(path));
  clock_gettime(CLOCK_MONOTONIC, &end);
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_n_channels(a) != 3 || gdk_pixbuf_get_n_channels(b) != 3) {
    return 0;
  }
  const guchar* pa = gdk_pixbuf_read_pixels(a);
  const guchar* pb = gdk_pixbuf_read_pixels(b);
  const size_t sa = (size_t)gdk_pixbuf_get_rowstride(a), sb = (size_t)gdk_pixbuf_get_rowstride(b);
  for (size_t y = 0; y < (size_t)height; ++y) {
    if (memcmp(pa + y * sa, pb + y * sb, 3 * (size_t)width) != 0) return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "once") == 0) {
    GdkPixbuf* pixbuf = load(argv[2]);
    printf("%zu\n", gdk_pixbuf_get_byte_length(pixbuf));
    g_object_unref(pixbuf);
    return 0;
  }
  if (argc != 4) {
    fprintf(stderr, "usage: pixbuf_load RUNS GEM PNG | pixbuf_load once FILE\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  GdkPixbuf* gem = load(argv[2]);
  GdkPixbuf* png = load(argv[3]);
  const int same = same_pixels(gem, png);
  g_object_unref(gem);
  g_object_unref(png);
  if (!same || runs < 1 || runs > 99) {
    fprintf(stderr, "pixbuf_load: %s\n", same ? "1 to 99 runs" : "the pixels differ");
    return 1;
  }
  double times[2][99];
  for (int i = 0; i < runs; ++i) {
    times[0][i] = seconds_to_load(argv[2]);
    times[1][i] = seconds_to_load(argv[3]);
  }
  for (int k = 0; k < 2; ++k) qsort(times[k], (size_t)runs, sizeof(double), by_value);
  printf("%.4f %.4f\n", times[0][runs / 2], times[1][runs / 2]);
  return 0;
}
