/* GIMP 2.10's file plug-in for GEM raster images (file-gemimg), on libgemimg's public API alone.
 *
 * Opening: the stored colours, as `gemconv -png` shows them: a bitmap or a picture of planes as
 * an indexed image of its palette (two colours for a bitmap: white, then black), grey levels as
 * a grayscale image, true colour of any kind as RGB; pixels far from square repeated into
 * proportion, as `gemconv -square` repeats them; the resolution from the pixel size in microns
 * (the smaller size both ways where rows or columns are repeated).
 *
 * Exporting: what gemenc writes of the same pixels, with its choices (the most compatible kind
 * that holds the colours) and its messages (more than 256 colours are refused, as gemenc refuses
 * them); an indexed image keeps its palette in its order; transparency is laid over white, as
 * gemenc lays a PNG's; the pixel size from the image's resolution. */
#include <errno.h>
#include <gemimg.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <math.h>
#include <string.h>

#define LOAD_PROCEDURE "file-gemimg-load"
#define SAVE_PROCEDURE "file-gemimg-save"
#define MIME_TYPE "image/x-gem"
#define EXTENSIONS "img,ximg"

static void query(void);
static void run(const gchar* name, gint count, const GimpParam* params, gint* return_count,
                GimpParam** return_values);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the file to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"}};
  static const GimpParamDef load_returns[] = {{GIMP_PDB_IMAGE, "image", "Output image"}};
  static const GimpParamDef save_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_IMAGE, "image", "Input image"},
      {GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"},
      {GIMP_PDB_STRING, "filename", "The name of the file to export the image in"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"}};

  gimp_install_procedure(LOAD_PROCEDURE, "Loads GEM raster images",
                         "Opens a GEM raster image (.IMG) of 1 to 8 planes, grey levels or true "
                         "colour in the colours it stores, its resolution from the pixel size.",
                         "gemconv developers", "gemconv developers", "2026", "GEM raster image",
                         NULL, GIMP_PLUGIN, G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_returns),
                         load_args, load_returns);
  gimp_register_file_handler_mime(LOAD_PROCEDURE, MIME_TYPE);
  gimp_register_magic_load_handler(LOAD_PROCEDURE, EXTENSIONS, "",
                                   "0,long,0x00010008,0,long,0x00010009,0,long,0x00010019,"
                                   "16,string,XIMG,16,string,TIMG,16,string,STTT");

  gimp_install_procedure(SAVE_PROCEDURE, "Exports GEM raster images",
                         "Writes the image as the GEM raster image gemenc writes of the same "
                         "pixels; an indexed image keeps its palette's order.",
                         "gemconv developers", "gemconv developers", "2026", "GEM raster image",
                         "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0,
                         save_args, NULL);
  gimp_register_file_handler_mime(SAVE_PROCEDURE, MIME_TYPE);
  gimp_register_save_handler(SAVE_PROCEDURE, EXTENSIONS, "");
}

/* ---- Opening --------------------------------------------------------------------------- */

/* The pixels a picture may have: the library's default, 2^28 (16384 x 16384), named here as the
 * plug-in's choice. GIMP holds an image in tiles of 1 to 3 bytes a pixel and, once it is shown,
 * a projection of 4 more: 1 to 2 GB at the limit already, where the 32767 x 32767 a GEM header
 * may claim would be 4 to 8 GB, refused instead with the library's message before the image is
 * made. Below the limit the layer's tiles are taken as the rows are written into them, so a
 * picture larger than its data fills takes memory for the rows the data gives. */
#define PLUG_IN_LIMIT (UINT64_C(1) << 28)

/* The rows, a strip at a time, into the layer's buffer in `format`. */
static int decode_into(gemimg_decoder* decoder, const gemimg_info* info, uint32_t layout,
                       const Babl* format, GeglBuffer* buffer) {
  const size_t stride = gemimg_row_bytes(info, layout);
  const guint32 strip = (guint32)CLAMP((1u << 20) / MAX(stride, 1), 1, 256);
  guchar* rows = g_try_malloc(stride * strip);
  if (rows == NULL) return GEMIMG_ERROR_MEMORY;
  int status = GEMIMG_OK;
  for (guint32 y = 0; y < info->height && status == GEMIMG_OK; y += strip) {
    guint32 done = 0;
    status = gemimg_decode_rows(decoder, layout, rows, stride * strip, stride, strip, &done);
    if (done > 0) {
      gegl_buffer_set(buffer, GEGL_RECTANGLE(0, (gint)y, (gint)info->width, (gint)done), 0, format,
                      rows, (gint)stride);
    }
    if (done < strip) break;
  }
  g_free(rows);
  return status;
}

/* The image of the file named `filename`, or -1 with `message` set. */
static gint32 load_image(const gchar* filename, gchar** message) {
  gchar* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (!g_file_get_contents(filename, &bytes, &size, &error)) {
    *message = g_strdup(error->message);
    g_error_free(error);
    return -1;
  }
  gemimg_decoder* decoder = gemimg_decoder_new();
  gemimg_info info;
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  gint32 image = -1;
  /* Pixels far from square are repeated into proportion, as gemconv -square makes them. */
  if (decoder != NULL && gemimg_set_limit(decoder, PLUG_IN_LIMIT) == GEMIMG_OK &&
      gemimg_set_square(decoder, 1) == GEMIMG_OK &&
      gemimg_set_buffer(decoder, bytes, size) == GEMIMG_OK &&
      gemimg_read_info(decoder, &info) == GEMIMG_OK) {
    if (info.width == 0 || info.height == 0) {
      *message = g_strdup("the picture has no pixels");
      gemimg_decoder_free(decoder);
      g_free(bytes);
      return -1;
    }
    /* The image's kind and the library's layout that fills it: RGB rows, grey levels, or
     * indices into the palette. */
    GimpImageBaseType base = GIMP_INDEXED;
    GimpImageType type = GIMP_INDEXED_IMAGE;
    enum gemimg_layout layout = GEMIMG_LAYOUT_INDICES;
    if (info.kind == GEMIMG_KIND_RGB) {
      base = GIMP_RGB;
      type = GIMP_RGB_IMAGE;
      layout = GEMIMG_LAYOUT_RGB8;
    } else if (info.kind == GEMIMG_KIND_GREY) {
      base = GIMP_GRAY;
      type = GIMP_GRAY_IMAGE;
      layout = GEMIMG_LAYOUT_GREY8;
    }
    image = gimp_image_new((gint)info.width, (gint)info.height, base);
    gimp_image_set_filename(image, filename);
    if (base == GIMP_INDEXED) {
      gimp_image_set_colormap(image, &info.palette8[0][0], (gint)info.palette_entries);
    }
    if (info.pixel_width > 0 && info.pixel_height > 0) {
      /* Repeated rows or columns make every pixel the smaller size, both ways. */
      const double x = 25400.0 / info.pixel_width, y = 25400.0 / info.pixel_height;
      const gboolean repeated = info.repeat_columns > 1 || info.repeat_rows > 1;
      gimp_image_set_resolution(image, repeated ? MAX(x, y) : x, repeated ? MAX(x, y) : y);
    }
    const gint32 layer = gimp_layer_new(image, "Background", (gint)info.width, (gint)info.height,
                                        type, 100, gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    decode_into(decoder, &info, layout, gimp_drawable_get_format(layer), buffer);
    g_object_unref(buffer);
  }
  if (decoder == NULL || gemimg_status_of(decoder) != GEMIMG_OK) {
    *message = g_strdup(decoder == NULL ? "out of memory" : gemimg_message(decoder));
    if (image != -1) gimp_image_delete(image);
    image = -1;
  }
  gemimg_decoder_free(decoder);
  g_free(bytes);
  return image;
}

/* ---- Exporting ------------------------------------------------------------------------- */

static int write_file(void* user, const void* bytes, size_t count) {
  return fwrite(bytes, 1, count, user) == count ? 0 : -1;
}

/* The pixel size in microns of `dpi` dots an inch, as a header holds it. */
static uint32_t microns_of(gdouble dpi) {
  if (!(dpi > 0)) return 0;
  return (uint32_t)CLAMP(lround(25400.0 / dpi), 1, 32767);
}

/* The encoder's message in GIMP's words, where it says what to do (a new string). */
static gchar* in_gimps_words(const char* message) {
  static const char many[] = "write true colour (24 planes) or reduce the colours";
  if (g_str_has_suffix(message, many)) {
    return g_strdup_printf(
        "%.*sreduce the colours first (Image > Mode > Indexed, 256 colours at most)",
        (int)(strlen(message) - strlen(many)), message);
  }
  return g_strdup(message);
}

/* Encodes the drawable's pixels through the library, writing `file`. */
static int encode_drawable(gint32 image, gint32 drawable, FILE* file,
                           gemimg_encode_result* result) {
  const gint width = gimp_drawable_width(drawable);
  const gint height = gimp_drawable_height(drawable);
  gemimg_encode_options options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  gdouble x_dpi = 0, y_dpi = 0;
  gimp_image_get_resolution(image, &x_dpi, &y_dpi);
  options.pixel_width = microns_of(x_dpi);
  options.pixel_height = microns_of(y_dpi);
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  const GeglRectangle all = {0, 0, width, height};
  int status;
  if (gimp_drawable_is_indexed(drawable) && !gimp_drawable_has_alpha(drawable)) {
    /* The indices as they are, and the palette in its order. */
    gint entries = 0;
    guchar* palette = gimp_image_get_colormap(image, &entries);
    guchar* indices = g_try_malloc((gsize)width * (gsize)height);
    if (palette == NULL || indices == NULL) {
      g_free(palette);
      g_free(indices);
      g_object_unref(buffer);
      strcpy(result->message, "out of memory");
      return result->status = GEMIMG_ERROR_MEMORY;
    }
    gegl_buffer_get(buffer, &all, 1.0, gimp_drawable_get_format(drawable), indices,
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    options.keep_palette_order = 1;
    status = gemimg_encode_indices(indices, (size_t)width, (uint32_t)width, (uint32_t)height,
                                   (const uint8_t(*)[3])palette, (uint32_t)entries, &options,
                                   write_file, file, result);
    g_free(indices);
    g_free(palette);
  } else {
    /* Every other kind as eight-bit RGB, transparency laid over white. */
    const gsize pixels = (gsize)width * (gsize)height;
    guchar* rgba = g_try_malloc(pixels * 4);
    if (rgba == NULL) {
      g_object_unref(buffer);
      strcpy(result->message, "out of memory");
      return result->status = GEMIMG_ERROR_MEMORY;
    }
    gegl_buffer_get(buffer, &all, 1.0, babl_format("R'G'B'A u8"), rgba, GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    for (gsize i = 0; i < pixels; ++i) {
      const guint alpha = rgba[4 * i + 3];
      for (int c = 0; c < 3; ++c) {
        rgba[3 * i + (gsize)c] =
            (guchar)((rgba[4 * i + (gsize)c] * alpha + 255 * (255 - alpha) + 127) / 255);
      }
    }
    status = gemimg_encode_rgb8(rgba, 3 * (size_t)width, (uint32_t)width, (uint32_t)height,
                                &options, write_file, file, result);
    g_free(rgba);
  }
  g_object_unref(buffer);
  return status;
}

/* Exports to `filename`; FALSE with `message` set where it cannot. */
static gboolean save_image(const gchar* filename, gint32 image, gint32 drawable, gchar** message) {
  FILE* file = g_fopen(filename, "wb");
  if (file == NULL) {
    *message = g_strdup_printf("%s: %s", gimp_filename_to_utf8(filename), g_strerror(errno));
    return FALSE;
  }
  gemimg_encode_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  const int status = encode_drawable(image, drawable, file, &result);
  const gboolean closed = fclose(file) == 0;
  if (status != GEMIMG_OK || !closed) {
    *message = status != GEMIMG_OK ? in_gimps_words(result.message) : g_strdup(g_strerror(errno));
    g_unlink(filename);
    return FALSE;
  }
  return TRUE;
}

static void run(const gchar* name, gint count, const GimpParam* params, gint* return_count,
                GimpParam** return_values) {
  static GimpParam values[2];
  gchar* message = NULL;
  gegl_init(NULL, NULL);
  *return_count = 1;
  *return_values = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

  if (strcmp(name, LOAD_PROCEDURE) == 0 && count >= 2) {
    const gint32 image = load_image(params[1].data.d_string, &message);
    if (image != -1) {
      *return_count = 2;
      values[0].data.d_status = GIMP_PDB_SUCCESS;
      values[1].type = GIMP_PDB_IMAGE;
      values[1].data.d_image = image;
      return;
    }
  } else if (strcmp(name, SAVE_PROCEDURE) == 0 && count >= 4) {
    const GimpRunMode mode = (GimpRunMode)params[0].data.d_int32;
    gint32 image = params[1].data.d_int32;
    gint32 drawable = params[2].data.d_int32;
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    if (mode == GIMP_RUN_INTERACTIVE || mode == GIMP_RUN_WITH_LAST_VALS) {
      gimp_ui_init("file-gemimg", FALSE);
      exported = gimp_export_image(&image, &drawable, "GEM",
                                   GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                       GIMP_EXPORT_CAN_HANDLE_INDEXED);
      if (exported == GIMP_EXPORT_CANCEL) {
        values[0].data.d_status = GIMP_PDB_CANCEL;
        return;
      }
    }
    const gboolean saved = save_image(params[3].data.d_string, image, drawable, &message);
    if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    if (saved) {
      values[0].data.d_status = GIMP_PDB_SUCCESS;
      return;
    }
  } else {
    return;
  }
  values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
  if (message != NULL) {
    /* The message lives as long as the values GIMP reads after this call. */
    *return_count = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = message;
  }
}
