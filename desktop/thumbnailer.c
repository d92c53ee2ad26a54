/* The desktop's thumbnailer of GEM raster images (gemimg-thumbnailer), on gdk-pixbuf and its
 * loaders: `gemimg-thumbnailer -s SIZE INPUT OUTPUT`, INPUT a file name or a URI, OUTPUT the PNG
 * written, SIZE the largest side it may have.
 *
 * It differs from gdk-pixbuf-thumbnailer in one thing: a damaged or cut file still has its
 * thumbnail. Our loader reports the damage at close, with a pixbuf holding the rows before it
 * (black after them) and their number in its "x-gemimg-rows" option; those rows are the
 * thumbnail, with the loader's message on standard error and status 0. A file that gives no row
 * at all, or that another loader refuses, gives no thumbnail, the message and status 1, as
 * gdk-pixbuf-thumbnailer does.
 *
 * The size is gdk-pixbuf-thumbnailer's: the picture scaled (bilinear), larger or smaller, to
 * SIZE on its longer side, the other side in proportion, rounded to the nearest pixel. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* The pixbuf the loader gives of `data`, or NULL with `error` set. Where the loader reports an
 * error at close after some rows of our loader's, the pixbuf, with the error in `damage`. */
static GdkPixbuf* load(const guchar* data, gsize length, GError** damage, GError** error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = NULL;
  if (!gdk_pixbuf_loader_write(loader, data, length, error)) {
    gdk_pixbuf_loader_close(loader, NULL);
    g_object_unref(loader);
    return NULL;
  }
  GError* failure = NULL;
  const gboolean closed = gdk_pixbuf_loader_close(loader, &failure);
  GdkPixbuf* given = gdk_pixbuf_loader_get_pixbuf(loader);
  if (closed && given != NULL) {
    pixbuf = g_object_ref(given);
  } else if (!closed) {
    const gchar* rows = given != NULL ? gdk_pixbuf_get_option(given, "x-gemimg-rows") : NULL;
    if (rows != NULL && g_ascii_strtoull(rows, NULL, 10) > 0) {
      pixbuf = g_object_ref(given);
      g_propagate_error(damage, failure);
    } else {
      g_propagate_error(error, failure);
    }
  } else {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "no picture");
  }
  g_object_unref(loader);
  return pixbuf;
}

/* `pixbuf` fitted into size x size, as gdk-pixbuf-thumbnailer fits it. */
static GdkPixbuf* fit(GdkPixbuf* pixbuf, int size) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  int to_width = size;
  int to_height = size;
  if (height > width) {
    to_width = (int)(0.5 + (double)width * size / height);
  } else {
    to_height = (int)(0.5 + (double)height * size / width);
  }
  return gdk_pixbuf_scale_simple(pixbuf, MAX(to_width, 1), MAX(to_height, 1), GDK_INTERP_BILINEAR);
}

int main(int argc, char** argv) {
  int size = 0;
  if (argc == 5 && g_strcmp0(argv[1], "-s") == 0) size = atoi(argv[2]);
  if (size < 1 || size > 4096) {
    fprintf(stderr, "usage: gemimg-thumbnailer -s SIZE INPUT OUTPUT\n");
    return 2;
  }
  GFile* input = g_file_new_for_commandline_arg(argv[3]);
  gchar* data = NULL;
  gsize length = 0;
  GError* error = NULL;
  GError* damage = NULL;
  GdkPixbuf* pixbuf = NULL;
  if (g_file_load_contents(input, NULL, &data, &length, NULL, &error)) {
    pixbuf = load((const guchar*)data, length, &damage, &error);
    g_free(data);
  }
  g_object_unref(input);
  if (pixbuf == NULL) {
    fprintf(stderr, "gemimg-thumbnailer: %s: %s\n", argv[3], error->message);
    g_error_free(error);
    return 1;
  }
  if (damage != NULL) {
    fprintf(stderr, "gemimg-thumbnailer: %s: %s (the rows before the damage are shown)\n", argv[3],
            damage->message);
    g_error_free(damage);
  }
  GdkPixbuf* thumbnail = fit(pixbuf, size);
  g_object_unref(pixbuf);
  int status = 0;
  if (thumbnail == NULL || !gdk_pixbuf_save(thumbnail, argv[4], "png", &error, NULL)) {
    fprintf(stderr, "gemimg-thumbnailer: %s: %s\n", argv[4],
            error != NULL ? error->message : "out of memory");
    g_clear_error(&error);
    status = 1;
  }
  g_clear_object(&thumbnail);
  return status;
}
