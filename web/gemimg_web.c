/* The page's way into libgemimg: a few plain functions over the public API, exported to
 * JavaScript. Numbers and pointers into the module's memory cross; the facts of a header
 * cross as one JSON text. Nothing here keeps state outside the objects it hands out. */
#include <emscripten/emscripten.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "gemimg.h"

/* One picture being read: the decoder over the caller's bytes and its header's facts. */
typedef struct web_picture {
  gemimg_decoder* decoder;
  gemimg_info info;
  int status;
  char facts[16384];
} web_picture;

/* Bytes written by the library (a PNG, a GEM image) and how the writing ended. */
typedef struct web_output {
  unsigned char* data;
  size_t size;
  size_t room;
  int status;
  char message[256];
} web_output;

typedef struct facts_writer {
  char* at;
  size_t left;
} facts_writer;

static void put(facts_writer* w, const char* format, unsigned a, unsigned b, unsigned c) {
  const int wrote = snprintf(w->at, w->left, format, a, b, c);
  if (wrote > 0 && (size_t)wrote < w->left) {
    w->at += wrote;
    w->left -= (size_t)wrote;
  }
}

static void write_facts(web_picture* p) {
  const gemimg_info* i = &p->info;
  facts_writer w = {p->facts, sizeof p->facts};
  put(&w, "{\"width\":%u,\"height\":%u,\"planes\":%u,", i->width, i->height, i->planes);
  put(&w, "\"storedWidth\":%u,\"storedHeight\":%u,", i->stored_width, i->stored_height, 0);
  put(&w, "\"repeatColumns\":%u,\"repeatRows\":%u,", i->repeat_columns, i->repeat_rows, 0);
  put(&w, "\"patternLength\":%u,\"pixelWidth\":%u,\"pixelHeight\":%u,", i->pattern_length,
      i->pixel_width, i->pixel_height);
  put(&w, "\"version\":%u,\"headerWords\":%u,\"ximg\":%u,", i->version, i->header_words,
      (unsigned)i->ximg);
  put(&w, "\"kind\":%u,\"kinds\":[%u,%u],", (unsigned)i->kind, (unsigned)i->kinds[0],
      (unsigned)i->kinds[1]);
  put(&w, "\"variant\":%u,\"paletteKind\":%u,\"lineRounding\":%u,", i->variant, i->palette_kind,
      i->line_rounding);
  put(&w, "\"maxval\":%u,\"palette\":[", i->maxval, 0, 0);
  for (uint32_t k = 0; k < i->palette_entries && k < 256; ++k) {
    put(&w, k ? ",[%u,%u,%u]" : "[%u,%u,%u]", i->palette8[k][0], i->palette8[k][1],
        i->palette8[k][2]);
  }
  put(&w, "],\"stored\":[", 0, 0, 0);
  for (uint32_t k = 0; k < i->stored_entries && k < 256; ++k) {
    put(&w, k ? ",[%u,%u,%u]" : "[%u,%u,%u]", i->stored_palette[k][0], i->stored_palette[k][1],
        i->stored_palette[k][2]);
  }
  put(&w, "]}", 0, 0, 0);
}

/* Opens `size` bytes at `bytes` (which stay the caller's, valid until web_close) in the
 * reading asked for (0 stored, 1 classic), with `square` set as `gemconv -square` (columns or
 * rows repeated where the header's pixels are far from square; the facts' width and height
 * are then the repeated size), and reads the header, refusing a picture of more than `limit`
 * pixels after the repeats (0: any size) with GEMIMG_ERROR_LIMIT. NULL where memory is short;
 * else see web_status and web_message. */
EMSCRIPTEN_KEEPALIVE web_picture* web_open(const void* bytes, size_t size, int classic,
                                           uint32_t limit, int square) {
  web_picture* p = calloc(1, sizeof *p);
  if (p == NULL) return NULL;
  p->decoder = gemimg_decoder_new();
  if (p->decoder == NULL) {
    free(p);
    return NULL;
  }
  p->status = gemimg_set_buffer(p->decoder, bytes, size);
  if (p->status == GEMIMG_OK && classic) {
    p->status = gemimg_set_reading(p->decoder, GEMIMG_READING_CLASSIC);
  }
  if (p->status == GEMIMG_OK) p->status = gemimg_set_square(p->decoder, square);
  p->info.size = sizeof p->info;
  /* The page's limit for a picture it draws (its canvas); 0 for the header's facts alone,
   * which take memory of the width only. */
  if (p->status == GEMIMG_OK) p->status = gemimg_set_limit(p->decoder, limit);
  if (p->status == GEMIMG_OK) p->status = gemimg_read_info(p->decoder, &p->info);
  if (p->status == GEMIMG_OK) write_facts(p);
  return p;
}

EMSCRIPTEN_KEEPALIVE int web_status(const web_picture* p) {
  return gemimg_status_of(p->decoder);
}
EMSCRIPTEN_KEEPALIVE const char* web_message(const web_picture* p) {
  return gemimg_message(p->decoder);
}
/* The header's facts as JSON, "" where the header was not read. */
EMSCRIPTEN_KEEPALIVE const char* web_facts(const web_picture* p) {
  return p->facts;
}
EMSCRIPTEN_KEEPALIVE uint32_t web_rows_done(const web_picture* p) {
  return gemimg_rows_done(p->decoder);
}
/* The records so far clipped at the end of their line, as the stored reading does. */
EMSCRIPTEN_KEEPALIVE uint32_t web_records_clipped(const web_picture* p) {
  return gemimg_records_clipped(p->decoder);
}

/* Decodes the next `count` rows into `out`, as RGBA8 (width * 4 bytes a row) with `rgba` set,
 * else as RGB8 (width * 3): the rows written (fewer at the end or at damage; then web_message
 * says why). */
EMSCRIPTEN_KEEPALIVE uint32_t web_rows(web_picture* p, void* out, uint32_t count, int rgba) {
  uint32_t done = 0;
  if (p->status == GEMIMG_OK) {
    const size_t row = (size_t)p->info.width * (rgba ? 4 : 3);
    gemimg_decode_rows(p->decoder, rgba ? GEMIMG_LAYOUT_RGBA8 : GEMIMG_LAYOUT_RGB8, out,
                       row * count, row, count, &done);
  }
  return done;
}

EMSCRIPTEN_KEEPALIVE void web_close(web_picture* p) {
  if (p == NULL) return;
  gemimg_decoder_free(p->decoder);
  free(p);
}

static int append(void* user, const void* bytes, size_t count) {
  web_output* o = user;
  if (count > o->room - o->size) {
    size_t room = o->room ? o->room : 65536;
    while (count > room - o->size) {
      if (room > SIZE_MAX / 2) return -1;
      room *= 2;
    }
    unsigned char* grown = realloc(o->data, room);
    if (grown == NULL) return -1;
    o->data = grown;
    o->room = room;
  }
  memcpy(o->data + o->size, bytes, count);
  o->size += count;
  return 0;
}

static web_output* new_output(void) {
  return calloc(1, sizeof(web_output));
}

/* The PNG `gemconv -png` writes of the GEM image in `size` bytes at `bytes`, or with `square`
 * set the one `gemconv -png -square` writes. A damaged file's PNG holds the rows before the
 * damage, and the status and message say why it stopped. */
EMSCRIPTEN_KEEPALIVE web_output* web_png(const void* bytes, size_t size, int square) {
  web_output* o = new_output();
  gemimg_decoder* decoder = gemimg_decoder_new();
  if (o == NULL || decoder == NULL) {
    free(o);
    gemimg_decoder_free(decoder);
    return NULL;
  }
  gemimg_info info = {.size = sizeof info};
  o->status = gemimg_set_buffer(decoder, bytes, size);
  if (o->status == GEMIMG_OK) o->status = gemimg_set_square(decoder, square);
  /* Any size: the PNG is written a row at a time, so that its memory follows the file's
   * data (the PNG it makes), never the header's size. */
  if (o->status == GEMIMG_OK) o->status = gemimg_set_limit(decoder, 0);
  if (o->status == GEMIMG_OK) o->status = gemimg_read_info(decoder, &info);
  if (o->status == GEMIMG_OK) o->status = gemimg_write_png(decoder, append, o);
  snprintf(o->message, sizeof o->message, "%s", gemimg_message(decoder));
  gemimg_decoder_free(decoder);
  return o;
}

/* The GEM image gemenc writes of `width` x `height` RGB8 pixels (of its usual 372 x 372 micron
 * pixels): `planes` 0 for gemenc's own choice or 1 to 8 as -planes, `true_colour` as
 * -truecolour, `colours` 0 for every colour or 2 to 256 as -colors, `dither` as -dither. The
 * status and the library's message say why where it cannot. */
EMSCRIPTEN_KEEPALIVE web_output* web_encode(const void* rgb, uint32_t width, uint32_t height,
                                            int planes, int true_colour, int colours, int dither) {
  web_output* o = new_output();
  if (o == NULL) return NULL;
  const gemimg_encode_options options = {.size = sizeof options,
                                         .planes = planes,
                                         .true_colour = true_colour,
                                         .colours = colours,
                                         .dither = dither};
  gemimg_encode_result result = {.size = sizeof result};
  o->status =
      gemimg_encode_rgb8(rgb, (size_t)width * 3, width, height, &options, append, o, &result);
  snprintf(o->message, sizeof o->message, "%s", result.message);
  return o;
}

/* Bytes handed to the library as a file, a read at a time. */
typedef struct web_input {
  const unsigned char* at;
  size_t left;
} web_input;

static int64_t take(void* user, void* into, size_t room) {
  web_input* in = user;
  const size_t count = room < in->left ? room : in->left;
  memcpy(into, in->at, count);
  in->at += count;
  in->left -= count;
  return (int64_t)count;
}

/* The GEM image gemenc writes of the PNG (or PNM) file in `size` bytes at `bytes`, read by the
 * library as gemenc reads it (its transparency laid on white, its pHYs pixel size), with
 * `planes`, `true_colour`, `colours` and `dither` as for web_encode. */
EMSCRIPTEN_KEEPALIVE web_output* web_encode_file(const void* bytes, size_t size, int planes,
                                                 int true_colour, int colours, int dither) {
  web_output* o = new_output();
  if (o == NULL) return NULL;
  const gemimg_encode_options options = {.size = sizeof options,
                                         .planes = planes,
                                         .true_colour = true_colour,
                                         .colours = colours,
                                         .dither = dither};
  web_input in = {bytes, size};
  gemimg_encode_result result = {.size = sizeof result};
  o->status = gemimg_encode_file(take, &in, &options, append, o, &result);
  snprintf(o->message, sizeof o->message, "%s", result.message);
  return o;
}

EMSCRIPTEN_KEEPALIVE const unsigned char* web_output_data(const web_output* o) {
  return o->data;
}
EMSCRIPTEN_KEEPALIVE size_t web_output_size(const web_output* o) {
  return o->size;
}
EMSCRIPTEN_KEEPALIVE int web_output_status(const web_output* o) {
  return o->status;
}
EMSCRIPTEN_KEEPALIVE const char* web_output_message(const web_output* o) {
  return o->message;
}
EMSCRIPTEN_KEEPALIVE void web_output_free(web_output* o) {
  if (o == NULL) return;
  free(o->data);
  free(o);
}

/* The CRC-32 the zip format stores, continued from `crc` (0 to begin). */
EMSCRIPTEN_KEEPALIVE uint32_t web_crc32(uint32_t crc, const void* bytes, size_t size) {
  return (uint32_t)crc32(crc, bytes, (uInt)size);
}
