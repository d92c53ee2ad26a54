/* GIMP 2.10's file plug-in for GEM raster images (file-gemimg), on libgemimg's public API alone.
 *
 * Opening: the stored colours, as `gemconv -png` shows them: a bitmap or a picture of planes as
 * an indexed image of its palette (two colours for a bitmap: white, then black), grey levels as
 * a grayscale image, true colour of any kind as RGB; pixels far from square repeated into
 * proportion, as `gemconv -square` repeats them; the resolution from the pixel size in microns
 * (the smaller size both ways where rows or columns are repeated).
 *
 * Exporting: what gemenc writes of the same pixels, with its choices (the most compatible kind
 * that holds the colours) and its messages, or with the export's options: the planes
 * (automatic, 1, 2, 4 or 8, or true colour, as gemenc's -planes and -truecolour) and a colour
 * reduction (at most N colours, dithered or not), asked for in a dialog, given as the
 * procedure's parameters by a script, and remembered between exports; an indexed image keeps
 * its palette in its order; transparency is laid over white, as gemenc lays a PNG's; the pixel
 * size from the image's resolution. */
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
#define PLUG_IN_BINARY "file-gemimg"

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
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
      {GIMP_PDB_INT32, "planes",
       "The planes: 0 the fewest that hold the colours (the most compatible kind), 1 to 8 that "
       "many, 24 true colour"},
      {GIMP_PDB_INT32, "colours",
       "Colour reduction: 0 none (more than 256 colours are refused), 2 to 256 at most that many"},
      {GIMP_PDB_INT32, "dither", "With colours: dither the reduced colours (0 or 1)"}};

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

/* The export's options, remembered between exports (gimp_set_data under the procedure's name)
 * and given to a script as the procedure's last three parameters; all zero is what gemenc
 * writes without options. */
typedef struct {
  gint32 planes;  /* 0: the fewest that hold the colours; 1 to 8; TRUE_COLOUR */
  gint32 colours; /* 0: no reduction; 2 to 256: at most that many */
  gint32 dither;  /* 0 or 1, with colours */
} export_options;

#define TRUE_COLOUR 24

/* NULL where `options` are ones the export takes, else why not (a static string). */
static const char* refusal_of(const export_options* options) {
  if (options->planes < 0 || (options->planes > 8 && options->planes != TRUE_COLOUR)) {
    return "planes: 0 (automatic), 1 to 8, or 24 (true colour)";
  }
  if (options->colours < 0 || options->colours == 1 || options->colours > 256) {
    return "colours: 0 (no reduction) or 2 to 256";
  }
  if (options->dither != 0 && options->dither != 1) return "dither: 0 or 1";
  return NULL;
}

static int write_file(void* user, const void* bytes, size_t count) {
  return fwrite(bytes, 1, count, user) == count ? 0 : -1;
}

/* The pixel size in microns of `dpi` dots an inch, as a header holds it. */
static uint32_t microns_of(gdouble dpi) {
  if (!(dpi > 0)) return 0;
  return (uint32_t)CLAMP(lround(25400.0 / dpi), 1, 32767);
}

/* ---- Colour reduction: the export's options handed to the encoder ----------------------
 * The library reduces a picture's colours through gemimg_encode_options' `colours` and
 * `dither`; configure tells whether the gemimg.h built against has them
 * (GEMIMG_PLUGIN_REDUCTION). Without them a request for a reduction is refused, never
 * quietly ignored. FALSE with `message` set where it is refused. */
static gboolean ask_for_reduction(gemimg_encode_options* options, gint32 colours, gint32 dither,
                                  gchar** message) {
#ifdef GEMIMG_PLUGIN_REDUCTION
  (void)message;
  options->colours = colours;
  options->dither = dither;
  return TRUE;
#else
  (void)options;
  if (colours == 0 && dither == 0) return TRUE;
  *message = g_strdup(
      "colour reduction needs libgemimg with the colours and dither options of "
      "gemimg_encode_options, which the libgemimg this plug-in was built with does not have: "
      "export with Colours 0, or reduce the colours first (Image > Mode > Indexed)");
  return FALSE;
#endif
}

/* The encoder's message in GIMP's words, where it says what to do (a new string). */
static gchar* in_gimps_words(const char* message) {
  static const char many[] = "write true colour (24 planes) or reduce the colours";
  if (g_str_has_suffix(message, many)) {
    return g_strdup_printf(
        "%.*sreduce the colours first (Image > Mode > Indexed, 256 colours at most"
#ifdef GEMIMG_PLUGIN_REDUCTION
        ", or Colours in the export's options"
#endif
        "), or export true colour (Planes: True colour)",
        (int)(strlen(message) - strlen(many)), message);
  }
  return g_strdup(message);
}

/* Encodes the drawable's pixels through the library, writing `file`; FALSE with `message` set
 * where it cannot. */
static gboolean encode_drawable(gint32 image, gint32 drawable, const export_options* chosen,
                                FILE* file, gchar** message) {
  const gint width = gimp_drawable_width(drawable);
  const gint height = gimp_drawable_height(drawable);
  gemimg_encode_options options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  if (chosen->planes == TRUE_COLOUR) {
    options.true_colour = 1;
  } else {
    options.planes = chosen->planes;
  }
  if (!ask_for_reduction(&options, chosen->colours, chosen->dither, message)) return FALSE;
  gdouble x_dpi = 0, y_dpi = 0;
  gimp_image_get_resolution(image, &x_dpi, &y_dpi);
  options.pixel_width = microns_of(x_dpi);
  options.pixel_height = microns_of(y_dpi);
  gemimg_encode_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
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
      *message = g_strdup("out of memory");
      return FALSE;
    }
    gegl_buffer_get(buffer, &all, 1.0, gimp_drawable_get_format(drawable), indices,
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    options.keep_palette_order = 1;
    status = gemimg_encode_indices(indices, (size_t)width, (uint32_t)width, (uint32_t)height,
                                   (const uint8_t(*)[3])palette, (uint32_t)entries, &options,
                                   write_file, file, &result);
    g_free(indices);
    g_free(palette);
  } else {
    /* Every other kind as eight-bit RGB, transparency laid over white. */
    const gsize pixels = (gsize)width * (gsize)height;
    guchar* rgba = g_try_malloc(pixels * 4);
    if (rgba == NULL) {
      g_object_unref(buffer);
      *message = g_strdup("out of memory");
      return FALSE;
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
                                &options, write_file, file, &result);
    g_free(rgba);
  }
  g_object_unref(buffer);
  if (status != GEMIMG_OK) {
    *message = in_gimps_words(result.message);
    return FALSE;
  }
  return TRUE;
}

/* Exports to `filename`; FALSE with `message` set where it cannot (and no file left). */
static gboolean save_image(const gchar* filename, gint32 image, gint32 drawable,
                           const export_options* options, gchar** message) {
  FILE* file = g_fopen(filename, "wb");
  if (file == NULL) {
    *message = g_strdup_printf("%s: %s", gimp_filename_to_utf8(filename), g_strerror(errno));
    return FALSE;
  }
  const gboolean encoded = encode_drawable(image, drawable, options, file, message);
  const gboolean closed = fclose(file) == 0;
  if (!encoded || !closed) {
    if (encoded) *message = g_strdup(g_strerror(errno));
    g_unlink(filename);
    return FALSE;
  }
  return TRUE;
}

/* The export dialog: `options` as the user leaves them; FALSE where the export is cancelled. */
static gboolean ask_for_options(export_options* options) {
  GtkWidget* dialog = gimp_export_dialog_new("GEM", PLUG_IN_BINARY, SAVE_PROCEDURE);
  GtkWidget* table = gtk_table_new(3, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 12);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), table, TRUE, TRUE, 0);

  GtkWidget* planes = gimp_int_combo_box_new(
      "Automatic (the fewest that hold the colours)", 0, "1 (2 colours)", 1, "2 (4 colours)", 2,
      "4 (16 colours)", 4, "8 (256 colours)", 8, "True colour (24 planes)", TRUE_COLOUR, NULL);
  if (!gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(planes), options->planes)) {
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(planes), 0);
  }
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, "_Planes:", 0.0, 0.5, planes, 1, FALSE);

  GtkWidget* colours = gtk_spin_button_new_with_range(0, 256, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(colours), options->colours);
  gimp_help_set_help_data(colours,
                          "0: no reduction (more than 256 colours are refused); 2 to 256: "
                          "at most that many colours, each pixel the nearest of them",
                          NULL);
  gimp_table_attach_aligned(GTK_TABLE(table), 0, 1, "_Colours (0 = no reduction):", 0.0, 0.5,
                            colours, 1, TRUE);

  GtkWidget* dither = gtk_check_button_new_with_mnemonic("_Dither the reduced colours");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(dither), options->dither != 0);
  gtk_table_attach(GTK_TABLE(table), dither, 0, 2, 2, 3, GTK_FILL, GTK_FILL, 0, 0);
  gtk_widget_show_all(dialog);

  const gboolean accepted = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (accepted) {
    gint value = 0;
    if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(planes), &value)) options->planes = value;
    options->colours = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(colours));
    options->dither = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dither)) ? 1 : 0;
  }
  gtk_widget_destroy(dialog);
  return accepted;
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
  } else if (strcmp(name, SAVE_PROCEDURE) == 0 && (count == 5 || count >= 8)) {
    const GimpRunMode mode = (GimpRunMode)params[0].data.d_int32;
    gint32 image = params[1].data.d_int32;
    gint32 drawable = params[2].data.d_int32;
    /* The options: a script's parameters (none from a caller of the five that every export
     * takes: what gemenc writes without options), or the ones remembered. */
    export_options options = {0, 0, 0};
    if (mode == GIMP_RUN_NONINTERACTIVE) {
      if (count >= 8) {
        options.planes = params[5].data.d_int32;
        options.colours = params[6].data.d_int32;
        options.dither = params[7].data.d_int32;
      }
    } else {
      gimp_get_data(SAVE_PROCEDURE, &options);
    }
    const char* refused = refusal_of(&options);
    if (refused != NULL && mode != GIMP_RUN_INTERACTIVE) {
      message = g_strdup(refused);
    } else {
      if (refused != NULL) options = (export_options){0, 0, 0};
      GimpExportReturn exported = GIMP_EXPORT_IGNORE;
      if (mode == GIMP_RUN_INTERACTIVE || mode == GIMP_RUN_WITH_LAST_VALS) {
        gimp_ui_init(PLUG_IN_BINARY, FALSE);
        exported = gimp_export_image(&image, &drawable, "GEM",
                                     GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                         GIMP_EXPORT_CAN_HANDLE_INDEXED);
        if (exported == GIMP_EXPORT_CANCEL ||
            (mode == GIMP_RUN_INTERACTIVE && !ask_for_options(&options))) {
          if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
          values[0].data.d_status = GIMP_PDB_CANCEL;
          return;
        }
        refused = refusal_of(&options);
      }
      gboolean saved = FALSE;
      if (refused != NULL) {
        message = g_strdup(refused);
      } else {
        saved = save_image(params[3].data.d_string, image, drawable, &options, &message);
      }
      if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
      if (saved) {
        /* Remembered for the next export, whichever way these came. */
        gimp_set_data(SAVE_PROCEDURE, &options, sizeof options);
        values[0].data.d_status = GIMP_PDB_SUCCESS;
        return;
      }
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
