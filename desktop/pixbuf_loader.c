/* gdk-pixbuf's loader of GEM raster images (libpixbufloader-gemimg.so), on libgemimg's public
 * API alone.
 *
 * gdk-pixbuf pushes the file in pieces (load_increment); the decoder pulls it through a read
 * callback. The decoder therefore runs on a stack of its own (a coroutine: ucontext's
 * makecontext and swapcontext), whose read callback, once the piece handed over is used up,
 * switches back to the caller's stack until the next piece comes. There is no second thread:
 * a forked child carries on a load its parent began, and a loader dropped without
 * gdk_pixbuf_loader_close (which never calls the module again) leaves no thread waiting, only
 * its memory, as any module's context is left. Rows are decoded straight into the pixbuf's
 * memory and announced when the caller's stack has them.
 *
 * Where no stack can be had, the pieces are kept instead and decoded from memory, all at once,
 * on the caller's stack when the file ends: the same pixbuf, rows and errors, shown only at the
 * end.
 *
 * Limits. The decoder takes pictures of up to 2^28 pixels (16384 x 16384, the library's
 * default, set here by name), a pixbuf of 768 MB at most; a GEM header may claim 32767 x 32767,
 * 3 GB, which is refused with the library's message before any pixbuf is made. The pixbuf's
 * memory comes zeroed from the system (g_try_malloc0: fresh pages, given as they are written),
 * so that a picture larger than its data fills takes memory for the rows that arrive only.
 *
 * Damage. A damaged or cut file gives the rows before the damage and the library's message,
 * always at stop_load (gdk_pixbuf_loader_close), so that callers that keep the pixbuf of a
 * failed close, such as gemimg-thumbnailer, show them (their number is the pixbuf's option
 * "x-gemimg-rows"); the rows after the damage stay black, as
 * the zeroed memory is, which marks the damage and takes no memory.
 *
 * The colours are the stored ones, and pixels far from square are repeated into proportion, as
 * `gemconv -png -square` shows them, every kind as the library's RGB8 rows (palettes, grey
 * levels and true colour alike); the pixel size in microns is the pixbuf's x-dpi and y-dpi
 * options (the smaller size both ways where rows or columns are repeated). */
/* mmap's MAP_ANONYMOUS, MAP_NORESERVE and MAP_STACK. */
#define _DEFAULT_SOURCE
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <gemimg.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

/* The pixels a picture may have: the library's default, named here as the loader's choice. */
#define LOADER_LIMIT (UINT64_C(1) << 28)
/* The decoder's stack: reserved, not committed (the decoder touches some tens of KB of it),
 * below a page it may not touch. */
#define STACK_BYTES ((size_t)1 << 20)
#define GUARD_BYTES ((size_t)1 << 16)

/* Where the decoder is. */
enum decoder_state {
  DECODER_RUNNING,    /* decoding, or not yet begun */
  DECODER_WANTS_DATA, /* waiting for the next piece of the file */
  DECODER_HAS_INFO,   /* the header is read: waiting for the pixbuf */
  DECODER_DONE        /* every row written, or stopped by an error */
};

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;

  gemimg_decoder* decoder;
  gemimg_info info;
  /* The decoder's stack (NULL where none could be had) and the two sides' registers. */
  void* stack;
  ucontext_t caller;
  ucontext_t decoding;
  enum decoder_state state;
  /* The piece being handed over, and whether the file has ended. */
  const guchar* data;
  gsize left;
  gboolean end;
  /* The pixbuf, once made (NULL where the caller wants none: the decoder then stops). */
  GdkPixbuf* pixbuf;
  guint32 rows_announced;
  int status; /* the decoder's status once done */
  /* Without a stack: the file so far, `kept_length` of `kept_room` bytes. */
  guchar* kept;
  gsize kept_length;
  gsize kept_room;
} gem_context;

/* On the decoder's stack: back to the caller's until it resumes the decoder. */
static void yield_to_caller(gem_context* context, enum decoder_state state) {
  context->state = state;
  swapcontext(&context->decoding, &context->caller);
  context->state = DECODER_RUNNING;
}

/* On the caller's stack: the decoder runs until it waits or is done. */
static void resume_decoder(gem_context* context) {
  swapcontext(&context->caller, &context->decoding);
}

/* The decoder's read callback: the bytes of the piece handed over, or 0 once the file has
 * ended. */
static int64_t read_piece(void* user, void* into, size_t room) {
  gem_context* context = user;
  while (context->left == 0 && !context->end) yield_to_caller(context, DECODER_WANTS_DATA);
  const size_t given = MIN(room, context->left);
  if (given > 0) {
    memcpy(into, context->data, given);
    context->data += given;
    context->left -= given;
  }
  return (int64_t)given;
}

/* The pixbuf's rows one by one, straight into its memory. The decoder's status. */
static int decode_into(gem_context* context, GdkPixbuf* pixbuf) {
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const size_t stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
  const size_t row = gemimg_row_bytes(&context->info, GEMIMG_LAYOUT_RGB8);
  int status = GEMIMG_OK;
  for (guint32 y = 0; y < context->info.height && status == GEMIMG_OK; ++y) {
    status = gemimg_decode_rows(context->decoder, GEMIMG_LAYOUT_RGB8, pixels + y * stride, row,
                                stride, 1, NULL);
  }
  return status;
}

static int read_header(gem_context* context) {
  context->info.size = sizeof context->info;
  int status = gemimg_set_limit(context->decoder, LOADER_LIMIT);
  /* Pixels far from square are repeated into proportion, as gemconv -square makes them. */
  if (status == GEMIMG_OK) status = gemimg_set_square(context->decoder, 1);
  if (status == GEMIMG_OK) status = gemimg_read_info(context->decoder, &context->info);
  return status;
}

/* The decoder's stack starts here: the header, then the pixbuf's rows. The context's address
 * comes in two halves, as makecontext passes ints. */
static void decode_picture(unsigned high, unsigned low) {
  gem_context* context = (gem_context*)(((uintptr_t)high << 16 << 16) | (uintptr_t)low);
  int status = gemimg_set_reader(context->decoder, read_piece, context);
  if (status == GEMIMG_OK) status = read_header(context);
  if (status == GEMIMG_OK) {
    yield_to_caller(context, DECODER_HAS_INFO);
    if (context->pixbuf != NULL) status = decode_into(context, context->pixbuf);
  }
  context->status = status;
  context->state = DECODER_DONE;
  /* Returning resumes the caller (uc_link). */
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

static void free_pixels(guchar* pixels, gpointer data) {
  (void)data;
  g_free(pixels);
}

/* An RGB pixbuf whose memory is zeroed by the system, page by page as it is written (NULL
 * where memory is short). At most 2^28 pixels: no overflow. */
static GdkPixbuf* new_pixbuf(uint32_t width, uint32_t height) {
  const gsize stride = ((gsize)width * 3 + 3) & ~(gsize)3;
  guchar* pixels = g_try_malloc0_n(stride, height);
  if (pixels == NULL) return NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, (int)width,
                                               (int)height, (int)stride, free_pixels, NULL);
  if (pixbuf == NULL) g_free(pixels);
  return pixbuf;
}

/* On the caller's stack, with the header read: the size asked of the caller, and the pixbuf
 * made and announced (context->pixbuf, NULL where the caller wants none). FALSE with `error`
 * set where it cannot be. */
static gboolean answer_header(gem_context* context, GError** error) {
  const gemimg_info* info = &context->info;
  int width = (int)info->width;
  int height = (int)info->height;
  if (width == 0 || height == 0) {
    /* A GEM header may say so; a pixbuf has at least one pixel. */
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the picture has no pixels");
    return FALSE;
  }
  if (context->size_func != NULL) context->size_func(&width, &height, context->user_data);
  if (width == 0 || height == 0) return TRUE;
  GdkPixbuf* pixbuf = new_pixbuf(info->width, info->height);
  if (pixbuf == NULL) {
    set_out_of_memory(error);
    return FALSE;
  }
  /* Repeated rows or columns make every pixel the smaller size, both ways. */
  const gboolean repeated = info->repeat_columns > 1 || info->repeat_rows > 1;
  const uint32_t smaller = MIN(info->pixel_width, info->pixel_height);
  set_dpi(pixbuf, "x-dpi", repeated ? smaller : info->pixel_width);
  set_dpi(pixbuf, "y-dpi", repeated ? smaller : info->pixel_height);
  context->pixbuf = pixbuf;
  if (context->prepared_func != NULL) context->prepared_func(pixbuf, NULL, context->user_data);
  return TRUE;
}

/* The rows written since the last announcement, announced. */
static void announce_rows(gem_context* context) {
  const guint32 ready = gemimg_rows_done(context->decoder);
  if (context->pixbuf == NULL || ready <= context->rows_announced) return;
  if (context->updated_func != NULL) {
    context->updated_func(context->pixbuf, 0, (int)context->rows_announced,
                          (int)context->info.width, (int)(ready - context->rows_announced),
                          context->user_data);
  }
  context->rows_announced = ready;
}

/* Runs the decoder until it needs more of the file or is done, answering the header on the
 * way and announcing the rows written. FALSE with `error` set where the header cannot be
 * answered (the decoder is then done). */
static gboolean run_decoder(gem_context* context, GError** error) {
  for (;;) {
    resume_decoder(context);
    if (context->state == DECODER_HAS_INFO) {
      if (!answer_header(context, error)) {
        /* The decoder is left where it waits: it is never resumed. */
        context->state = DECODER_DONE;
        context->status = GEMIMG_OK;
        return FALSE;
      }
      continue;
    }
    announce_rows(context);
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
  context->state = DECODER_RUNNING;
  /* The decoder's stack; where none can be had (or getcontext fails) the pieces are kept for
   * stop_load instead. */
  void* stack = mmap(NULL, STACK_BYTES, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return context;
  if (mprotect(stack, GUARD_BYTES, PROT_NONE) != 0 || getcontext(&context->decoding) != 0) {
    munmap(stack, STACK_BYTES);
    return context;
  }
  context->stack = stack;
  context->decoding.uc_stack.ss_sp = (guchar*)stack + GUARD_BYTES;
  context->decoding.uc_stack.ss_size = STACK_BYTES - GUARD_BYTES;
  context->decoding.uc_link = &context->caller;
  const uintptr_t address = (uintptr_t)context;
  makecontext(&context->decoding, (void (*)(void))decode_picture, 2,
              (unsigned)(address >> 16 >> 16), (unsigned)(address & 0xFFFFFFFFu));
  return context;
}

/* Without a stack: the piece added to the file kept, whose memory doubles as it fills. */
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

/* Without a stack, once the file has ended: the file kept, decoded on the caller's stack as
 * the decoder's stack decodes it. FALSE with `error` set where the header is not answered;
 * the decoder's status in context->status. */
static gboolean decode_kept(gem_context* context, GError** error) {
  int status = gemimg_set_buffer(context->decoder, context->kept, context->kept_length);
  if (status == GEMIMG_OK) status = read_header(context);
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
  if (context->stack == NULL) return keep_piece(context, buf, size, error);
  /* Bytes past the picture's end, or past the damage, which stop_load reports. */
  if (context->state == DECODER_DONE || size == 0) return TRUE;
  context->data = buf;
  context->left = size;
  const gboolean ok = run_decoder(context, error);
  /* The piece is the caller's only during this call. */
  context->left = 0;
  return ok;
}

/* The row the decoder was writing when it stopped early, zeroed as the rows after it are,
 * and those rows announced with it. */
static void show_rest(gem_context* context) {
  if (context->pixbuf == NULL || context->rows_announced >= context->info.height) return;
  const guint32 done = context->rows_announced;
  const size_t stride = (size_t)gdk_pixbuf_get_rowstride(context->pixbuf);
  memset(gdk_pixbuf_get_pixels(context->pixbuf) + done * stride, 0,
         (size_t)context->info.width * 3);
  if (context->updated_func != NULL) {
    context->updated_func(context->pixbuf, 0, (int)done, (int)context->info.width,
                          (int)(context->info.height - done), context->user_data);
  }
}

static gboolean stop_load(gpointer data, GError** error) {
  gem_context* context = data;
  gboolean ok = TRUE;
  if (context->stack != NULL) {
    context->end = TRUE;
    if (context->state != DECODER_DONE) ok = run_decoder(context, error);
  } else {
    ok = decode_kept(context, error);
  }
  if (ok && context->status != GEMIMG_OK) {
    set_error(error, context->status, gemimg_message(context->decoder));
    ok = FALSE;
  }
  if (!ok && context->pixbuf != NULL) {
    /* The rows before the damage, counted for the thumbnailer, which shows them. */
    gchar rows[16];
    g_snprintf(rows, sizeof rows, "%u", (unsigned)context->rows_announced);
    gdk_pixbuf_set_option(context->pixbuf, "x-gemimg-rows", rows);
    show_rest(context);
  }
  if (context->pixbuf != NULL) g_object_unref(context->pixbuf);
  gemimg_decoder_free(context->decoder);
  if (context->stack != NULL) munmap(context->stack, STACK_BYTES);
  g_free(context->kept);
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
