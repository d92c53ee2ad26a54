/* gdk-pixbuf's loader of GEM raster images (libpixbufloader-gemimg.so), on libgemimg's public
 * API alone.
 *
 * gdk-pixbuf pushes the file in pieces (load_increment); the decoder pulls it through a read
 * callback. The decoder therefore runs on a thread of its own, whose read callback waits for
 * the next piece: each load_increment hands its piece over, waits until the decoder has taken
 * all of it (or has the header, or has finished), then announces the rows decoded so far. The
 * two threads never run at once, and rows are decoded straight into the pixbuf's memory.
 *
 * Where no second thread can be had, the pieces are kept instead and decoded from memory, all
 * at once, on the caller's thread when the file ends: the same pixbuf, rows and errors, shown
 * only at the end.
 *
 * The colours are the stored ones, as `gemconv -png` shows them, every kind as the library's
 * RGB8 rows (palettes, grey levels and true colour alike); the pixel size in microns is the
 * pixbuf's x-dpi and y-dpi options. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <gemimg.h>
#include <string.h>

/* Where the decoder's thread is. */
enum worker_state {
  WORKER_RUNNING,    /* decoding, or about to */
  WORKER_WANTS_DATA, /* waiting for the next piece of the file */
  WORKER_HAS_INFO,   /* the header is read: waiting for the pixbuf */
  WORKER_DONE        /* every row written, or stopped by an error */
};

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;

  GMutex lock;
  GCond changed;
  GThread* thread;
  gemimg_decoder* decoder;
  gemimg_info info;
  enum worker_state state;
  /* The piece being handed over, and whether the file has ended. */
  const guchar* data;
  gsize left;
  gboolean end;
  /* The pixbuf, once made (NULL where the caller wants none: the decoder then stops). */
  GdkPixbuf* pixbuf;
  gboolean answered;  /* the header has been answered with a pixbuf or none */
  guint32 rows_ready; /* rows written into the pixbuf */
  guint32 rows_announced;
  int status; /* the decoder's status once done */
  /* Without a thread: the file so far, `kept_length` of `kept_room` bytes. */
  guchar* kept;
  gsize kept_length;
  gsize kept_room;
} gem_context;

/* The decoder's read callback, on its thread: the bytes of the piece handed over, or 0 once
 * the file has ended. */
static int64_t read_piece(void* user, void* into, size_t room) {
  gem_context* context = user;
  g_mutex_lock(&context->lock);
  while (context->left == 0 && !context->end) {
    context->state = WORKER_WANTS_DATA;
    g_cond_broadcast(&context->changed);
    g_cond_wait(&context->changed, &context->lock);
  }
  context->state = WORKER_RUNNING;
  const size_t given = MIN(room, context->left);
  if (given > 0) {
    memcpy(into, context->data, given);
    context->data += given;
    context->left -= given;
  }
  g_mutex_unlock(&context->lock);
  return (int64_t)given;
}

static void finish_worker(gem_context* context, int status) {
  g_mutex_lock(&context->lock);
  context->status = status;
  context->state = WORKER_DONE;
  g_cond_broadcast(&context->changed);
  g_mutex_unlock(&context->lock);
}

/* The pixbuf's rows one by one, straight into its memory, counted in rows_ready as they come.
 * The decoder's status. */
static int decode_into(gem_context* context, GdkPixbuf* pixbuf) {
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const size_t stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
  const size_t row = gemimg_row_bytes(&context->info, GEMIMG_LAYOUT_RGB8);
  int status = GEMIMG_OK;
  for (guint32 y = 0; y < context->info.height && status == GEMIMG_OK; ++y) {
    status = gemimg_decode_rows(context->decoder, GEMIMG_LAYOUT_RGB8, pixels + y * stride, row,
                                stride, 1, NULL);
    g_atomic_int_set((gint*)&context->rows_ready, (gint)gemimg_rows_done(context->decoder));
  }
  return status;
}

/* The decoder's thread: the header, then the pixbuf's rows. */
static gpointer decode_picture(gpointer user) {
  gem_context* context = user;
  int status = gemimg_set_reader(context->decoder, read_piece, context);
  context->info.size = sizeof context->info;
  if (status == GEMIMG_OK) status = gemimg_read_info(context->decoder, &context->info);
  if (status != GEMIMG_OK) {
    finish_worker(context, status);
    return NULL;
  }
  g_mutex_lock(&context->lock);
  context->state = WORKER_HAS_INFO;
  g_cond_broadcast(&context->changed);
  while (!context->answered) g_cond_wait(&context->changed, &context->lock);
  context->state = WORKER_RUNNING;
  GdkPixbuf* pixbuf = context->pixbuf;
  g_mutex_unlock(&context->lock);
  finish_worker(context, pixbuf != NULL ? decode_into(context, pixbuf) : GEMIMG_OK);
  return NULL;
}

static void set_error(GError** error, int status, const char* message) {
  const int code = status == GEMIMG_ERROR_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                 : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

static void set_out_of_memory(GError** error) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                      "out of memory");
}

/* x-dpi or y-dpi of a pixel `microns` wide, where the header gives a size. */
static void set_dpi(GdkPixbuf* pixbuf, const char* key, uint32_t microns) {
  if (microns == 0) return;
  char value[16];
  g_snprintf(value, sizeof value, "%u", (unsigned)((25400u + microns / 2) / microns));
  gdk_pixbuf_set_option(pixbuf, key, value);
}

/* On the caller's thread, with the decoder waiting at the header: the size asked of the
 * caller, and the pixbuf made and announced. FALSE with `error` set where it cannot be. */
static gboolean answer_header(gem_context* context, GError** error) {
  const gemimg_info* info = &context->info;
  gboolean ok = TRUE;
  GdkPixbuf* pixbuf = NULL;
  int width = (int)info->width;
  int height = (int)info->height;
  if (width == 0 || height == 0) {
    /* A GEM header may say so; a pixbuf has at least one pixel. */
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the picture has no pixels");
    ok = FALSE;
  } else if (context->size_func != NULL) {
    context->size_func(&width, &height, context->user_data);
  }
  if (ok && width != 0 && height != 0) {
    pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)info->width, (int)info->height);
    if (pixbuf == NULL) {
      set_out_of_memory(error);
      ok = FALSE;
    } else {
      set_dpi(pixbuf, "x-dpi", info->pixel_width);
      set_dpi(pixbuf, "y-dpi", info->pixel_height);
      if (context->prepared_func != NULL) context->prepared_func(pixbuf, NULL, context->user_data);
    }
  }
  g_mutex_lock(&context->lock);
  context->pixbuf = pixbuf;
  context->answered = TRUE;
  context->state = WORKER_RUNNING;
  g_cond_broadcast(&context->changed);
  g_mutex_unlock(&context->lock);
  return ok;
}

/* The rows written since the last announcement, announced. */
static void announce_rows(gem_context* context) {
  const guint32 ready = (guint32)g_atomic_int_get((gint*)&context->rows_ready);
  if (context->pixbuf == NULL || ready <= context->rows_announced) return;
  if (context->updated_func != NULL) {
    context->updated_func(context->pixbuf, 0, (int)context->rows_announced,
                          (int)context->info.width, (int)(ready - context->rows_announced),
                          context->user_data);
  }
  context->rows_announced = ready;
}

/* Waits until the decoder needs more of the file or is done, answering the header on the way
 * and announcing the rows written. FALSE with `error` set where decoding failed. */
static gboolean run_decoder(gem_context* context, GError** error) {
  for (;;) {
    g_mutex_lock(&context->lock);
    while (context->state == WORKER_RUNNING ||
           (context->state == WORKER_WANTS_DATA && (context->left > 0 || context->end))) {
      g_cond_wait(&context->changed, &context->lock);
    }
    const enum worker_state state = context->state;
    g_mutex_unlock(&context->lock);
    if (state == WORKER_HAS_INFO) {
      if (!answer_header(context, error)) return FALSE;
      continue;
    }
    announce_rows(context);
    if (state == WORKER_DONE && context->status != GEMIMG_OK) {
      set_error(error, context->status, gemimg_message(context->decoder));
      return FALSE;
    }
    return TRUE;
  }
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError** error) {
  gem_context* context = g_new0(gem_context, 1);
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->decoder = gemimg_decoder_new();
  if (context->decoder == NULL) {
    g_free(context);
    set_out_of_memory(error);
    return NULL;
  }
  g_mutex_init(&context->lock);
  g_cond_init(&context->changed);
  context->state = WORKER_RUNNING;
  /* NULL where no thread can be had: the pieces are then kept for stop_load. */
  context->thread = g_thread_try_new("gemimg", decode_picture, context, NULL);
  return context;
}

/* Without a thread: the piece added to the file kept, whose memory doubles as it fills. */
static gboolean keep_piece(gem_context* context, const guchar* buf, guint size, GError** error) {
  if (size == 0) return TRUE;
  gsize needed = 0;
  if (!g_size_checked_add(&needed, context->kept_length, size)) {
    set_out_of_memory(error);
    return FALSE;
  }
  if (needed > context->kept_room) {
    gsize room = 0;
    if (!g_size_checked_mul(&room, needed, 2)) room = needed;
    guchar* grown = g_try_realloc(context->kept, room);
    if (grown == NULL) {
      set_out_of_memory(error);
      return FALSE;
    }
    context->kept = grown;
    context->kept_room = room;
  }
  memcpy(context->kept + context->kept_length, buf, size);
  context->kept_length = needed;
  return TRUE;
}

/* Without a thread, once the file has ended: the file kept, decoded on the caller's thread as
 * the decoder's thread decodes it. FALSE with `error` set where the header is not answered;
 * the decoder's status in context->status. */
static gboolean decode_kept(gem_context* context, GError** error) {
  int status = gemimg_set_buffer(context->decoder, context->kept, context->kept_length);
  context->info.size = sizeof context->info;
  if (status == GEMIMG_OK) status = gemimg_read_info(context->decoder, &context->info);
  if (status == GEMIMG_OK) {
    if (!answer_header(context, error)) return FALSE;
    if (context->pixbuf != NULL) status = decode_into(context, context->pixbuf);
    announce_rows(context);
  }
  context->status = status;
  return TRUE;
}

static gboolean load_increment(gpointer data, const guchar* buf, guint size, GError** error) {
  gem_context* context = data;
  if (context->thread == NULL) return keep_piece(context, buf, size, error);
  g_mutex_lock(&context->lock);
  const gboolean done = context->state == WORKER_DONE;
  if (!done && size > 0) {
    context->data = buf;
    context->left = size;
    g_cond_broadcast(&context->changed);
  }
  g_mutex_unlock(&context->lock);
  if (done) return TRUE; /* bytes past the picture's end */
  const gboolean ok = run_decoder(context, error);
  /* The piece is the caller's only during this call. */
  g_mutex_lock(&context->lock);
  context->left = 0;
  g_mutex_unlock(&context->lock);
  return ok;
}

/* The rows not decoded, where decoding stopped early: white, not whatever memory held, and
 * announced with the rest. */
static void clear_rest(gem_context* context) {
  if (context->pixbuf == NULL || context->rows_announced >= context->info.height) return;
  const guint32 done = context->rows_announced;
  const size_t stride = (size_t)gdk_pixbuf_get_rowstride(context->pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(context->pixbuf);
  for (guint32 y = done; y < context->info.height; ++y) {
    memset(pixels + y * stride, 0xFF, (size_t)context->info.width * 3);
  }
  if (context->updated_func != NULL) {
    context->updated_func(context->pixbuf, 0, (int)done, (int)context->info.width,
                          (int)(context->info.height - done), context->user_data);
  }
}

static gboolean stop_load(gpointer data, GError** error) {
  gem_context* context = data;
  gboolean ok;
  if (context->thread != NULL) {
    g_mutex_lock(&context->lock);
    context->end = TRUE;
    g_cond_broadcast(&context->changed);
    g_mutex_unlock(&context->lock);
    ok = run_decoder(context, error);
    g_thread_join(context->thread);
  } else {
    ok = decode_kept(context, error);
  }
  if (ok && context->status != GEMIMG_OK) {
    set_error(error, context->status, gemimg_message(context->decoder));
    ok = FALSE;
  }
  if (!ok) clear_rest(context);
  if (context->pixbuf != NULL) g_object_unref(context->pixbuf);
  gemimg_decoder_free(context->decoder);
  g_free(context->kept);
  g_mutex_clear(&context->lock);
  g_cond_clear(&context->changed);
  g_free(context);
  return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  /* The XIMG, TIMG or STTT tag at byte 16, whatever the version word; else version 1 in the
   * first word and a plain header of 8 or 9 words, or one of 25 words with 0x0080 in word 8. */
  static GdkPixbufModulePattern signature[] = {
      {"xxxxxxxxxxxxxxxxXIMG", "xxxxxxxxxxxxxxxx    ", 100},
      {"xxxxxxxxxxxxxxxxTIMG", "xxxxxxxxxxxxxxxx    ", 100},
      {"xxxxxxxxxxxxxxxxSTTT", "xxxxxxxxxxxxxxxx    ", 100},
      {"x\001x\031xxxxxxxxxxxxx\200", "z z xxxxxxxxxxxxz ", 90},
      {"x\001x\010", "z z ", 80},
      {"x\001x\011", "z z ", 80},
      {NULL, NULL, 0}};
  static gchar* mime_types[] = {"image/x-gem", NULL};
  static gchar* extensions[] = {"img", "ximg", NULL};
  info->name = "gemimg";
  info->signature = signature;
  info->description = "GEM raster image";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
