/* libgemimg: GEM raster images (.IMG) read and written.
 *
 * Reading takes four steps: a decoder, a source (a buffer or a read callback), the header, then
 * the rows, pulled into the caller's buffers in the layout the caller names:
 *
 *     gemimg_decoder *decoder = gemimg_decoder_new();
 *     gemimg_info info = {.size = sizeof info};
 *     gemimg_set_buffer(decoder, bytes, size);
 *     if (gemimg_read_info(decoder, &info) == GEMIMG_OK) {
 *       size_t row = gemimg_row_bytes(&info, GEMIMG_LAYOUT_RGB8);
 *       unsigned char *rows = malloc(row * info.height);  // at most 2^28 pixels: no overflow
 *       uint32_t done = 0;
 *       if (rows) gemimg_decode_rows(decoder, GEMIMG_LAYOUT_RGB8, rows, row * info.height, row,
 *                                    info.height, &done);
 *     }
 *     puts(gemimg_message(decoder));
 *     gemimg_decoder_free(decoder);
 *
 * The message is "" or why decoding stopped; rows [0, done) are valid either way.
 *
 * Errors. Every function that returns an int returns a status, GEMIMG_OK or an error code;
 * the others say what they return. None exits, prints, aborts or throws. The first error a
 * decoder meets stays: every later call on it returns that code, and gemimg_message gives its
 * message (the words the gemconv program prints, without the program's name), whatever the
 * call. Values of the enums are passed as fixed-width integers and checked: any other value is
 * GEMIMG_ERROR_ARGUMENT. A decoder is used by one thread at a time; decoders on different
 * threads are independent, since the library keeps no state of its own outside them.
 *
 * Limits. A decoder refuses, before it takes memory of its size, a picture of more pixels than
 * its limit (GEMIMG_DEFAULT_LIMIT, 2^28, unless gemimg_set_limit says otherwise), after
 * -square's repeats. Its own memory follows the width and the bytes it has read, never the
 * height.
 *
 * Stability. Every 1.x release keeps this header's functions, their meaning and every value of
 * its enums, and links with programs built against any earlier 1.x: structures that pass
 * between the caller and the library start with their size, which the caller sets to
 * sizeof(the structure) as its header has it, so that later releases add fields at the end
 * and fill or read only the part the caller knows; new enum values, functions and fields may
 * come; nothing is removed or changes meaning before 2.0, which would change the library's
 * SONAME.
 *
 * Valid C99 and C++. */
#ifndef GEMIMG_H
#define GEMIMG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own functions, seen from outside a shared build of it. */
#if defined(__GNUC__) && !defined(_WIN32)
#define GEMIMG_API __attribute__((visibility("default")))
#else
#define GEMIMG_API
#endif

/* The library's version, as the package names it. */
#define GEMIMG_VERSION_MAJOR 1
#define GEMIMG_VERSION_MINOR 0
#define GEMIMG_VERSION_PATCH 0
GEMIMG_API const char* gemimg_version(void);

/* What this build of the library can do: GEMIMG_FEATURE_PNG where it writes PNG
 * (gemimg_write_png) and reads it (gemimg_encode_file); a build without zlib and libspng does
 * neither. GEMIMG_FEATURE_JPEG and GEMIMG_FEATURE_GIF where gemimg_encode_file reads JPEG
 * (through libjpeg) and GIF (through giflib). */
#define GEMIMG_FEATURE_PNG 1
#define GEMIMG_FEATURE_JPEG 2
#define GEMIMG_FEATURE_GIF 4
GEMIMG_API unsigned gemimg_features(void);

/* Statuses. */
enum gemimg_status {
  GEMIMG_OK = 0,
  GEMIMG_ERROR_FILE = 1,     /* the file is not a GEM image this reading takes, or damaged;
                                encoding, the picture is not one the encoder can write as asked */
  GEMIMG_ERROR_MEMORY = 2,   /* memory (or a thread) could not be had */
  GEMIMG_ERROR_LIMIT = 3,    /* the picture is larger than gemimg_set_limit allows */
  GEMIMG_ERROR_LAYOUT = 4,   /* the layout asked for cannot hold this picture */
  GEMIMG_ERROR_WRITE = 5,    /* the write callback failed */
  GEMIMG_ERROR_ARGUMENT = 6, /* a null pointer, an unknown value, or a call out of order */
  GEMIMG_ERROR_ABSENT = 7,   /* this build of the library has no PNG */
  GEMIMG_ERROR_READ = 8      /* the read callback reported an error */
};

/* ---- Reading ----------------------------------------------------------------------------- */

typedef struct gemimg_decoder gemimg_decoder;

/* A new decoder with the default options: the stored reading, no trace, no limit beyond what a
 * GEM header holds. NULL where memory is short. */
GEMIMG_API gemimg_decoder* gemimg_decoder_new(void);
/* Frees the decoder (NULL is allowed). The source is not closed: it is the caller's. */
GEMIMG_API void gemimg_decoder_free(gemimg_decoder* decoder);

/* The source: either `size` bytes at `data`, which are read where they are and must stay
 * valid while the decoder reads them, or a callback that copies up to `room` bytes of the
 * file into `into` and returns how many it gave (any number from 1 to `room`), 0 at the end
 * of the file, or a negative value on an error: minus an errno value where it has one, which
 * the message then names ("read error: ..."), else -1 ("read error"). One source per decoder,
 * set before gemimg_read_info. */
typedef int64_t (*gemimg_read_fn)(void* user, void* into, size_t room);
GEMIMG_API int gemimg_set_buffer(gemimg_decoder* decoder, const void* data, size_t size);
GEMIMG_API int gemimg_set_reader(gemimg_decoder* decoder, gemimg_read_fn read, void* user);

/* How the file's colours are read. */
enum gemimg_reading {
  /* The colours as a file that stores them shows them: 1 to 8 planes, a stored palette (XIMG,
   * or Atari ST colour words) where there is one (the fixed sixteen colours for 2 to 4 planes
   * without one, grey levels where the header says so), true colour in each way the era's
   * programs stored it; records that run past their line are clipped there. What
   * `gemconv -palette` and `gemconv -png` read. The default. */
  GEMIMG_READING_STORED = 0,
  /* The classic reading, gemconv's default: 1 or 4 planes only, stored palettes ignored, four
   * planes through the fixed palette as samples 0 to 3. */
  GEMIMG_READING_CLASSIC = 1
};
GEMIMG_API int gemimg_set_reading(gemimg_decoder* decoder, uint32_t reading);

/* With `on` set, every column or every row is repeated to make pixels nearest to square, as
 * `gemconv -square` does (the size in gemimg_info is then the repeated one). */
GEMIMG_API int gemimg_set_square(gemimg_decoder* decoder, int on);

/* The largest width x height (after -square's repeats) the decoder takes; a larger picture is
 * refused with GEMIMG_ERROR_LIMIT by gemimg_read_info, before anything of its size is taken,
 * with a message naming both. GEMIMG_DEFAULT_LIMIT unless set; 0 takes every picture a GEM
 * header can describe (32767 x 32767, and more with repeats): the decoder's own memory grows
 * with the width, never the height, but a caller's buffer for the whole picture would not. */
#define GEMIMG_DEFAULT_LIMIT (UINT64_C(1) << 28)
GEMIMG_API int gemimg_set_limit(gemimg_decoder* decoder, uint64_t largest_pixels);

/* A trace of every record decoded, as `gemconv -debug` prints it: `line` is one line without
 * the program's name or a newline, valid during the call. NULL turns it off. */
typedef void (*gemimg_trace_fn)(void* user, const char* line);
GEMIMG_API int gemimg_set_trace(gemimg_decoder* decoder, gemimg_trace_fn trace, void* user);

/* What a reading makes of a file: the kind of output gemconv writes for it. */
enum gemimg_kind {
  GEMIMG_KIND_REFUSED = 0, /* the reading does not take this file */
  GEMIMG_KIND_BITMAP = 1,  /* one plane, no stored palette: black and white (PBM) */
  GEMIMG_KIND_FIXED = 2,   /* 2 to 4 planes through the fixed palette, samples 0 to 3 */
  GEMIMG_KIND_PALETTE = 3, /* 1 to 8 planes through the stored palette, eight-bit samples */
  GEMIMG_KIND_RGB = 4,     /* true colour (15, 16, 24 or 32 planes, or the 9-word header's one
                              "plane"), eight-bit samples */
  GEMIMG_KIND_GREY = 5     /* 2 to 8 planes of grey levels, through a palette of greys */
};

/* The kinds of GEM file the era's programs wrote, as the stored reading tells them apart (the
 * classic reading reads every file it takes as GEMIMG_VARIANT_PLAIN). */
enum gemimg_variant {
  GEMIMG_VARIANT_PLAIN = 0,                 /* eight words, any extra ignored */
  GEMIMG_VARIANT_XIMG = 1,                  /* the XIMG tag and a palette */
  GEMIMG_VARIANT_XIMG_TRUE_COLOUR = 2,      /* XIMG, 16, 24 or 32 planes of chunky true colour */
  GEMIMG_VARIANT_XIMG_GREY = 3,             /* XIMG with no palette: grey levels, ink sense */
  GEMIMG_VARIANT_ST_TAG = 4,                /* the STTT tag and Atari ST colour words */
  GEMIMG_VARIANT_ST_HEADER = 5,             /* 25 words, word 8 0x0080, ST colour words */
  GEMIMG_VARIANT_TIMG = 6,                  /* the TIMG tag: 15 planes of 5-5-5 true colour */
  GEMIMG_VARIANT_NINE_WORD_TRUE_COLOUR = 7, /* 9 words, word 8 = 3: blue, green, red bytes */
  GEMIMG_VARIANT_NINE_WORD_GREY = 8,        /* 9 words, word 8 = 1: grey levels, ink sense */
  GEMIMG_VARIANT_NINE_WORD_COLOUR = 9       /* 9 words, word 8 = 0: as the plain header */
};

/* Where a palette's colours come from. */
enum gemimg_palette_kind {
  GEMIMG_PALETTE_NONE = 0,      /* none stored: the fixed colours, a bitmap or true colour */
  GEMIMG_PALETTE_XIMG_1000 = 1, /* XIMG levels 0 to 1000 */
  GEMIMG_PALETTE_XIMG_1020 = 2, /* XIMG levels above 1000 somewhere: all scaled by 1020 */
  GEMIMG_PALETTE_ST = 3,        /* Atari ST levels 0 to 7 */
  GEMIMG_PALETTE_STE = 4,       /* Atari STe levels 0 to 15 */
  GEMIMG_PALETTE_GREY = 5       /* no palette: grey levels, 0 white, all planes set black */
};

/* The header's facts, and what each reading makes of it. The caller sets `size` to
 * sizeof(gemimg_info) before gemimg_read_info, which fills that much of it. */
typedef struct gemimg_info {
  uint32_t size;
  uint32_t width; /* the output's size: the header's, times -square's repeats */
  uint32_t height;
  uint32_t stored_width; /* the header's own size */
  uint32_t stored_height;
  uint32_t planes;         /* 1 to 8; true colour 15, 16, 24, 32 (1: 9-word header) */
  uint32_t pattern_length; /* bytes in a pattern run's pattern, 1 to 8 */
  uint32_t pixel_width;    /* the size of a pixel in microns, as stored (0 where none) */
  uint32_t pixel_height;
  uint32_t version;        /* the header's version word (1; any under a tag) */
  uint32_t header_words;   /* the header's length in 16-bit words */
  uint32_t repeat_columns; /* -square's repeats (1 and 1 without it) */
  uint32_t repeat_rows;
  int32_t ximg; /* the header carries the XIMG tag */
  /* The reading the decoder was set to (an enum gemimg_reading), the kind it makes (an enum
   * gemimg_kind), and the samples' largest value in the PNM it gives (1 for a bitmap, 3 for
   * the fixed palette, else 255). */
  uint32_t reading;
  uint32_t kind;
  uint32_t maxval;
  /* What each reading makes of the file (enum gemimg_kind), indexed by enum gemimg_reading. */
  uint32_t kinds[2];
  /* The colours of the indices of GEMIMG_LAYOUT_INDICES for this reading: palette_entries
   * colours (2 for a bitmap: 0 white, 1 black; 2^planes for the fixed palette or a stored
   * one; 0 for true colour), as eight-bit samples and as the PNM's samples (0 to maxval). */
  uint32_t palette_entries;
  uint8_t palette8[256][3];
  uint8_t palette_samples[256][3];
  /* The palette the file stores, each sample as stored: XIMG levels (0 to 1000, or 1020), or
   * the nibbles (0 to 15) of Atari ST colour words; stored_entries is 0 where it stores none. */
  uint32_t stored_entries;
  uint16_t stored_palette[256][3];
  /* What the reading makes of the header (an enum gemimg_variant), where its palette comes from
   * (an enum gemimg_palette_kind), and the pixels chunky XIMG lines are rounded up to: 8 or 16,
   * chosen from the file's records where the two differ for its width (the reading with fewer
   * records clipped at a line end and vertical repeats inside a line; 8 on a tie), which takes
   * the whole file before the header is given; 0 for other kinds. */
  uint32_t variant;
  uint32_t palette_kind;
  uint32_t line_rounding;
  /* The XIMG header's colour model (word 10), or -1 where the header holds none. */
  int32_t colour_model;
} gemimg_info;

/* Reads the header from the source and fills `info`. Called once, before any row. */
GEMIMG_API int gemimg_read_info(gemimg_decoder* decoder, gemimg_info* info);

/* How rows are laid out in the caller's buffer. */
enum gemimg_layout {
  GEMIMG_LAYOUT_RGB8 = 0,    /* red, green, blue, a byte each, a pixel: the PNG's colours */
  GEMIMG_LAYOUT_RGBA8 = 1,   /* the same and 255 */
  GEMIMG_LAYOUT_INDICES = 2, /* a byte a pixel, its index into info.palette8 (not true colour) */
  GEMIMG_LAYOUT_BITS = 3,    /* a bitmap's rows as PBM has them: eight pixels a byte, the first
                                in the top bit, a set bit black, the pad bits 0 (bitmaps only) */
  GEMIMG_LAYOUT_SAMPLES = 4, /* red, green, blue a pixel as the PPM gemconv writes holds them,
                                each 0 to info.maxval (not for bitmaps) */
  GEMIMG_LAYOUT_GREY8 = 5    /* a byte a pixel, its grey level, 0 black (bitmaps and
                                GEMIMG_KIND_GREY only) */
};

/* The bytes of one row of the picture in `layout` (0 where the layout cannot hold it, or is
 * no layout). */
GEMIMG_API size_t gemimg_row_bytes(const gemimg_info* info, uint32_t layout);

/* Decodes the next `count` rows into `out`, which holds `out_size` bytes, row after row
 * `stride` bytes apart (at least gemimg_row_bytes), in `layout`, which stays the same for every
 * call on one picture. A buffer too small for `count` rows is refused with GEMIMG_ERROR_LAYOUT
 * before a row is written. Sets `*done` (where not NULL) to the rows written by this call. The
 * rows written before an error are whole and valid; gemimg_rows_done counts all of them. Asking
 * for rows past the height writes none of them and is not an error. */
GEMIMG_API int gemimg_decode_rows(gemimg_decoder* decoder, uint32_t layout, void* out,
                                  size_t out_size, size_t stride, uint32_t count, uint32_t* done);

/* Decodes the next distinct row, in `layout` as for gemimg_decode_rows, into the decoder's own
 * memory: sets `*row` to its bytes, valid until the next call on the decoder, and `*repeats` to
 * the output rows it stands for (1 or more; 0, with `*row` NULL, past the last row). A writer of
 * files writes it that many times, with no copy at all. The two ways of pulling rows may be
 * mixed; both count in gemimg_rows_done. */
GEMIMG_API int gemimg_decode_row(gemimg_decoder* decoder, uint32_t layout, const void** row,
                                 uint32_t* repeats);

/* The rows written so far. */
GEMIMG_API uint32_t gemimg_rows_done(const gemimg_decoder* decoder);
/* The records so far that ran past the end of their plane line (or true-colour line) and were
 * clipped there, as the stored reading does: some writers end lines so. The classic reading
 * refuses such a record instead. */
GEMIMG_API uint32_t gemimg_records_clipped(const gemimg_decoder* decoder);
/* The bytes of the source the decoder has taken so far: once every row is written, where the
 * image ends; after an error, where the decoder stopped. */
GEMIMG_API uint64_t gemimg_bytes_read(const gemimg_decoder* decoder);

/* The decoder's status and its message: "" while all is well. */
GEMIMG_API int gemimg_status_of(const gemimg_decoder* decoder);
GEMIMG_API const char* gemimg_message(const gemimg_decoder* decoder);

/* A callback that takes `count` bytes of output: returns 0, or an error (an errno value
 * where it has one, which the message then names, else -1). */
typedef int (*gemimg_write_fn)(void* user, const void* bytes, size_t count);

/* Writes the whole picture as the PNG `gemconv -png` writes (with -square where it is set),
 * byte for byte, through `write`, in the stored colours as -png reads them, whatever the reading
 * (a file the classic reading refuses, such as true colour, needs the stored reading, the
 * default, for gemimg_read_info to take it). Called after gemimg_read_info and instead of
 * gemimg_decode_rows. A PNG cut short by a damaged file
 * holds every row before the damage, and the call returns the damage's error. */
GEMIMG_API int gemimg_write_png(gemimg_decoder* decoder, gemimg_write_fn write, void* user);

/* ---- Writing ----------------------------------------------------------------------------- */

/* What the encoder is asked for; zeroed but for `size` (sizeof(gemimg_encode_options)), it does
 * what gemenc does without options. */
typedef struct gemimg_encode_options {
  uint32_t size;
  /* 0: the most compatible kind that holds the colours (black and white, the fixed colours,
   * or a stored palette in the fewest of 1, 2, 4 and 8 planes); 1 to 8: that many planes, as
   * `gemenc -planes N`. */
  int32_t planes;
  int32_t true_colour; /* 24 planes whatever the colours, as `gemenc -truecolour` */
  /* The pixel size in microns for the header; 0 for what gemenc writes: a PNG's or JPEG's own
   * pixel size where it gives one, else 372 x 372. */
  uint32_t pixel_width;
  uint32_t pixel_height;
  gemimg_trace_fn trace; /* gemenc -debug's lines, where not NULL */
  void* trace_user;
  /* gemimg_encode_indices only: where the picture takes a stored palette, the caller's palette
   * as it is, every entry in its place (index i of the pixels is index i of the file), in the
   * fewest of 1, 2, 4 and 8 planes that hold `entries` colours (or `planes` where it holds
   * them), instead of gemenc's order by use. A colour given twice is written as its first
   * entry. Black and white and the fixed colours are written as gemenc writes them. */
  int32_t keep_palette_order;
  /* 2 to 256: a picture of more colours than that is reduced to at most that many (colours
   * chosen in CIELAB, each pixel its nearest), then written as a picture of those colours, in
   * the fewest planes that hold them (or `planes` where it holds them); a picture of no more is
   * written as it is. 0: no reduction, and more than 256 colours are refused. Not with
   * true_colour. The same pixels give the same bytes every time. */
  int32_t colours;
  /* With colours: each pixel's error diffused over its neighbours not yet mapped
   * (Floyd-Steinberg, serpentine), which keeps gradients smooth; 0 maps every pixel to its
   * nearest colour. Not without colours. */
  int32_t dither;
} gemimg_encode_options;

/* Why an encoding failed: the status and the message, "" on success. The caller sets `size` to
 * sizeof(gemimg_encode_result). */
typedef struct gemimg_encode_result {
  uint32_t size;
  int32_t status;
  char message[256];
} gemimg_encode_result;

/* Writes the picture of `width` x `height` eight-bit RGB pixels (rows `stride` bytes apart) as
 * the GEM image gemenc writes of the same pixels, through `write`. `options` and `result` may
 * be NULL; where given, their `size` is set (else GEMIMG_ERROR_ARGUMENT). */
GEMIMG_API int gemimg_encode_rgb8(const void* pixels, size_t stride, uint32_t width,
                                  uint32_t height, const gemimg_encode_options* options,
                                  gemimg_write_fn write, void* user, gemimg_encode_result* result);

/* The same from a byte a pixel indexing `palette` (`entries` colours of eight-bit red, green,
 * blue; an index past them is refused). */
GEMIMG_API int gemimg_encode_indices(const void* indices, size_t stride, uint32_t width,
                                     uint32_t height, const uint8_t (*palette)[3], uint32_t entries,
                                     const gemimg_encode_options* options, gemimg_write_fn write,
                                     void* user, gemimg_encode_result* result);

/* The same from a whole PNM (any kind, raw or plain), PNG, JPEG or GIF file read through
 * `read`, told apart by its first bytes: exactly the GEM image gemenc writes of that file. A
 * JPEG is turned as its Exif orientation says; a GIF's first image is read, its transparency
 * over white. In a build without one of them (see gemimg_features), its files fail with
 * GEMIMG_ERROR_FILE and a message saying so. */
GEMIMG_API int gemimg_encode_file(gemimg_read_fn read, void* read_user,
                                  const gemimg_encode_options* options, gemimg_write_fn write,
                                  void* write_user, gemimg_encode_result* result);

#ifdef __cplusplus
}
#endif

#endif /* GEMIMG_H */
