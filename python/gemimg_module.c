/* The Python module gemimg: GEM raster images read and written through libgemimg's public API.
 *
 *   gemimg.info(source, reading="stored", square=False) -> dict of the header's facts
 *   gemimg.decode(source, reading="stored", layout="rgb", square=False) -> gemimg.Picture
 *   gemimg.encode(data, width, height, mode, palette=None, planes=0, true_colour=False,
 *                 pixel_width=0, pixel_height=0, colors=0, dither=False) -> bytes of a GEM
 *                 image
 *   gemimg.encode_file(data, planes=0, true_colour=False) -> bytes of the GEM image gemenc
 *                 writes of a whole PNM, PNG, JPEG or GIF file's bytes
 *
 * This is gemimg._gemimg, which the package gemimg (gemimg/__init__.py) shows as gemimg. A
 * source is a bytes-like object (read in place: bytes are the file's bytes, never a path), a
 * path (str or os.PathLike), or a file object with .readinto or .read. Decoding and encoding run
 * without the GIL; a file object's method is called with the GIL taken back for each read. Every
 * failure of the library raises gemimg.Error, a ValueError whose message is the library's own.
 * Decoding refuses a picture of more pixels than `limit`, or where it is None than the package's
 * setting gemimg.MAX_PIXELS (GEMIMG_DEFAULT_LIMIT unless changed; 0 or None for no limit). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "gemimg.h"

static PyObject* gemimg_error_type(PyObject* module);

/* ---- Sources ----------------------------------------------------------------------------- */

/* Where a decoder's bytes come from, and what must be released after it. */
typedef struct source {
  Py_buffer view;        /* a bytes-like object, while view.obj is set */
  FILE* file;            /* a path opened here */
  PyObject* read;        /* a file object's bound readinto or read */
  int read_into;         /* whether `read` is readinto */
  PyObject* raised_type; /* an exception the file object raised, kept for the caller */
  PyObject* raised_value;
  PyObject* raised_trace;
} source;

static int64_t read_file(void* user, void* into, size_t room) {
  source* s = (source*)user;
  const size_t got = fread(into, 1, room, s->file);
  if (got == 0 && ferror(s->file)) return errno > 0 ? -(int64_t)errno : -1;
  return (int64_t)got;
}

/* Calls the file object's method with the GIL; an exception it raises ends the file here and is
 * raised again once the decoder has stopped. */
static int64_t read_object(void* user, void* into, size_t room) {
  source* s = (source*)user;
  int64_t given = 0;
  PyGILState_STATE state = PyGILState_Ensure();
  PyObject* got = NULL;
  if (s->raised_type != NULL) {
    given = -1;
    goto done;
  }
  if (room > PY_SSIZE_T_MAX) room = PY_SSIZE_T_MAX;
  if (s->read_into) {
    PyObject* view = PyMemoryView_FromMemory((char*)into, (Py_ssize_t)room, PyBUF_WRITE);
    if (view == NULL) goto failed;
    got = PyObject_CallOneArg(s->read, view);
    /* The view must not outlive the call: a reader that kept it would write into freed bytes. */
    PyObject* released = PyObject_CallMethod(view, "release", NULL);
    Py_DECREF(view);
    if (released == NULL) goto failed;
    Py_DECREF(released);
    if (got == NULL) goto failed;
    if (got == Py_None) goto done; /* a non-blocking stream with nothing yet: taken as the end */
    Py_ssize_t n = PyLong_AsSsize_t(got);
    if (n == -1 && PyErr_Occurred()) goto failed;
    if (n < 0 || (size_t)n > room) {
      PyErr_SetString(PyExc_ValueError, "readinto() returned a count outside the buffer");
      goto failed;
    }
    given = (int64_t)n;
  } else {
    got = PyObject_CallFunction(s->read, "n", (Py_ssize_t)room);
    if (got == NULL) goto failed;
    if (got == Py_None) goto done;
    Py_buffer bytes;
    if (PyObject_GetBuffer(got, &bytes, PyBUF_SIMPLE) != 0) goto failed;
    if ((size_t)bytes.len > room) {
      PyBuffer_Release(&bytes);
      PyErr_SetString(PyExc_ValueError, "read() returned more bytes than asked for");
      goto failed;
    }
    memcpy(into, bytes.buf, (size_t)bytes.len);
    given = (int64_t)bytes.len;
    PyBuffer_Release(&bytes);
  }
  goto done;
failed:
  PyErr_Fetch(&s->raised_type, &s->raised_value, &s->raised_trace);
  given = -1; /* a read error, which the exception kept explains */
done:
  Py_XDECREF(got);
  PyGILState_Release(state);
  return given;
}

/* Sets the decoder's source from `object`; 0, or -1 with an exception set. */
static int open_source(PyObject* object, source* s, gemimg_decoder* decoder) {
  memset(s, 0, sizeof *s);
  if (PyObject_CheckBuffer(object)) {
    if (PyObject_GetBuffer(object, &s->view, PyBUF_SIMPLE) != 0) return -1;
    gemimg_set_buffer(decoder, s->view.buf, (size_t)s->view.len);
    return 0;
  }
  if (PyUnicode_Check(object) || PyObject_HasAttrString(object, "__fspath__")) {
    PyObject* path = NULL;
    if (!PyUnicode_FSConverter(object, &path)) return -1;
    PyThreadState* thread = PyEval_SaveThread();
    s->file = fopen(PyBytes_AS_STRING(path), "rb");
    PyEval_RestoreThread(thread);
    if (s->file == NULL) {
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, object);
      Py_DECREF(path);
      return -1;
    }
    Py_DECREF(path);
    gemimg_set_reader(decoder, read_file, s);
    return 0;
  }
  s->read = PyObject_GetAttrString(object, "readinto");
  s->read_into = s->read != NULL;
  if (s->read == NULL) {
    PyErr_Clear();
    s->read = PyObject_GetAttrString(object, "read");
  }
  if (s->read == NULL) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError,
                 "a GEM image is read from bytes, a path or a file object, not %.100s",
                 Py_TYPE(object)->tp_name);
    return -1;
  }
  gemimg_set_reader(decoder, read_object, s);
  return 0;
}

static void close_source(source* s) {
  if (s->view.obj != NULL) PyBuffer_Release(&s->view);
  if (s->file != NULL) fclose(s->file);
  Py_XDECREF(s->read);
  Py_XDECREF(s->raised_type);
  Py_XDECREF(s->raised_value);
  Py_XDECREF(s->raised_trace);
  memset(s, 0, sizeof *s);
}

/* Raises what stopped the decoder: the file object's own exception where it raised one, else
 * gemimg.Error with the library's message and status. Returns NULL. */
static PyObject* raise_failure(PyObject* module, source* s, const gemimg_decoder* decoder,
                               int status) {
  if (s->raised_type != NULL) {
    PyErr_Restore(s->raised_type, s->raised_value, s->raised_trace);
    s->raised_type = s->raised_value = s->raised_trace = NULL;
    return NULL;
  }
  if (status == GEMIMG_ERROR_MEMORY) return PyErr_NoMemory();
  const char* message = decoder != NULL ? gemimg_message(decoder) : "no decoder";
  /* The limit's message says how this module's caller takes a larger picture. */
  PyObject* text =
      status == GEMIMG_ERROR_LIMIT
          ? PyUnicode_FromFormat("%s (gemimg.MAX_PIXELS or limit= takes more)", message)
          : PyUnicode_FromString(message);
  if (text == NULL) return NULL;
  PyObject* error = PyObject_CallOneArg(gemimg_error_type(module), text);
  Py_DECREF(text);
  if (error == NULL) return NULL;
  PyObject* code = PyLong_FromLong(status);
  if (code == NULL || PyObject_SetAttrString(error, "status", code) != 0) {
    Py_XDECREF(code);
    Py_DECREF(error);
    return NULL;
  }
  Py_DECREF(code);
  PyErr_SetObject((PyObject*)Py_TYPE(error), error);
  Py_DECREF(error);
  return NULL;
}

/* ---- Names ------------------------------------------------------------------------------- */

typedef struct name_value {
  const char* name;
  int value;
} name_value;

static const name_value READINGS[] = {
    {"stored", GEMIMG_READING_STORED}, {"classic", GEMIMG_READING_CLASSIC}, {NULL, 0}};
static const name_value LAYOUTS[] = {{"rgb", GEMIMG_LAYOUT_RGB8},
                                     {"rgba", GEMIMG_LAYOUT_RGBA8},
                                     {"indices", GEMIMG_LAYOUT_INDICES},
                                     {"bits", GEMIMG_LAYOUT_BITS},
                                     {"samples", GEMIMG_LAYOUT_SAMPLES},
                                     {"grey8", GEMIMG_LAYOUT_GREY8},
                                     {NULL, 0}};
/* Pillow's name for each layout's bytes (samples: RGB of 0 to maxval). The bits are PBM's, a set
 * bit black, which Pillow calls the raw mode "1;I" of its mode "1" (where a set bit is white):
 * Image.frombytes("1", size, data, "raw", "1;I"). */
static const char* const LAYOUT_MODES[] = {"RGB", "RGBA", "P", "1;I", "RGB", "L"};
/* The names of enum gemimg_kind, enum gemimg_variant and enum gemimg_palette_kind, in order. */
static const char* const KINDS[] = {"refused", "bitmap", "fixed", "palette", "rgb", "grey"};
static const char* const VARIANTS[] = {
    "plain",     "ximg", "ximg_true_colour",      "ximg_grey",      "st_tag",
    "st_header", "timg", "nine_word_true_colour", "nine_word_grey", "nine_word_colour"};
static const char* const PALETTE_KINDS[] = {"none", "ximg_1000", "ximg_1020", "st", "ste", "grey"};

/* The value named `text` (NULL: the first); -1 with ValueError set for an unknown name. */
static int named(const name_value* table, const char* what, const char* text) {
  if (text == NULL) return table[0].value;
  for (const name_value* entry = table; entry->name != NULL; ++entry) {
    if (strcmp(entry->name, text) == 0) return entry->value;
  }
  PyErr_Format(PyExc_ValueError, "unknown %s '%.50s'", what, text);
  return -1;
}

static const char* kind_name(enum gemimg_kind kind) {
  return (unsigned)kind < sizeof KINDS / sizeof KINDS[0] ? KINDS[kind] : "refused";
}

/* The name of `value` in `names` (`count` of them), or None for a value this module does not
 * know (a newer library's); a new reference. */
static PyObject* name_of(const char* const* names, size_t count, uint32_t value) {
  return value < count ? PyUnicode_FromString(names[value]) : Py_NewRef(Py_None);
}

/* ---- Reading ----------------------------------------------------------------------------- */

/* The largest picture in pixels that `value` allows: an int of 0 or more, or None for none (0);
 * 0 with *ok cleared and an exception set for anything else. */
static uint64_t limit_value(PyObject* value, int* ok) {
  *ok = 1;
  if (value == Py_None) return 0;
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "a limit in pixels is an int or None, not %.100s",
                 Py_TYPE(value)->tp_name);
    *ok = 0;
    return 0;
  }
  const unsigned long long pixels = PyLong_AsUnsignedLongLong(value);
  if (pixels == (unsigned long long)-1 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) { /* negative, or past 64 bits */
      PyErr_Clear();
      PyErr_SetString(PyExc_ValueError, "a limit in pixels is 0 (none) to 2**64 - 1");
    }
    *ok = 0;
    return 0;
  }
  return (uint64_t)pixels;
}

/* The limit a call gives (`given`, NULL where it gives none), else the setting MAX_PIXELS of the
 * package gemimg (of this module where the package is not loaded), else the library's default.
 * *ok cleared with an exception set where a value is not a limit. */
static uint64_t limit_of(PyObject* module, PyObject* given, int* ok) {
  if (given != NULL && given != Py_None) return limit_value(given, ok);
  *ok = 1;
  PyObject* name = PyUnicode_FromString("gemimg");
  if (name == NULL) {
    *ok = 0;
    return 0;
  }
  PyObject* holder = PyImport_GetModule(name);
  Py_DECREF(name);
  if (holder == NULL && PyErr_Occurred()) {
    *ok = 0;
    return 0;
  }
  if (holder == NULL) holder = Py_NewRef(module);
  PyObject* setting = PyObject_GetAttrString(holder, "MAX_PIXELS");
  Py_DECREF(holder);
  if (setting == NULL) {
    PyErr_Clear();
    return GEMIMG_DEFAULT_LIMIT;
  }
  const uint64_t pixels = limit_value(setting, ok);
  Py_DECREF(setting);
  if (!*ok)
    PyErr_Format(PyExc_ValueError,
                 "gemimg.MAX_PIXELS is not a limit in pixels: it is 0 "
                 "or None (no limit), or more");
  return pixels;
}

/* A decoder on `object` with its header read into `info`, refusing a picture of more than
 * `limit` pixels (0: none); NULL with an exception set. */
static gemimg_decoder* start_decoder(PyObject* module, PyObject* object, int reading, int square,
                                     uint64_t limit, source* s, gemimg_info* info) {
  gemimg_decoder* decoder = gemimg_decoder_new();
  if (decoder == NULL) {
    PyErr_NoMemory();
    return NULL;
  }
  if (open_source(object, s, decoder) != 0) {
    gemimg_decoder_free(decoder);
    return NULL;
  }
  gemimg_set_reading(decoder, (uint32_t)reading);
  gemimg_set_square(decoder, square);
  gemimg_set_limit(decoder, limit);
  memset(info, 0, sizeof *info);
  info->size = sizeof *info;
  PyThreadState* thread = PyEval_SaveThread();
  const int status = gemimg_read_info(decoder, info);
  PyEval_RestoreThread(thread);
  if (status != GEMIMG_OK) {
    raise_failure(module, s, decoder, status);
    gemimg_decoder_free(decoder);
    close_source(s);
    return NULL;
  }
  return decoder;
}

static PyObject* palette_bytes(const void* palette, uint32_t entries) {
  return PyBytes_FromStringAndSize((const char*)palette, (Py_ssize_t)(3 * entries));
}

/* Sets dict[key] = value and drops the reference to value; -1 where either failed. */
static int put(PyObject* dict, const char* key, PyObject* value) {
  if (value == NULL) return -1;
  const int status = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return status;
}

static PyObject* info_dict(const gemimg_info* info) {
  PyObject* d = PyDict_New();
  if (d == NULL) return NULL;
  PyObject* kinds = Py_BuildValue("{ssss}", "stored", kind_name(info->kinds[GEMIMG_READING_STORED]),
                                  "classic", kind_name(info->kinds[GEMIMG_READING_CLASSIC]));
  PyObject* stored = Py_None;
  Py_INCREF(stored);
  if (info->stored_entries > 0) {
    Py_DECREF(stored);
    stored = PyTuple_New((Py_ssize_t)info->stored_entries);
    for (uint32_t i = 0; stored != NULL && i < info->stored_entries; ++i) {
      PyObject* entry = Py_BuildValue("(HHH)", info->stored_palette[i][0],
                                      info->stored_palette[i][1], info->stored_palette[i][2]);
      if (entry == NULL)
        Py_CLEAR(stored);
      else
        PyTuple_SET_ITEM(stored, (Py_ssize_t)i, entry);
    }
  }
  const int failed =
      put(d, "width", PyLong_FromUnsignedLong(info->width)) ||
      put(d, "height", PyLong_FromUnsignedLong(info->height)) ||
      put(d, "stored_width", PyLong_FromUnsignedLong(info->stored_width)) ||
      put(d, "stored_height", PyLong_FromUnsignedLong(info->stored_height)) ||
      put(d, "planes", PyLong_FromUnsignedLong(info->planes)) ||
      put(d, "pattern_length", PyLong_FromUnsignedLong(info->pattern_length)) ||
      put(d, "pixel_width", PyLong_FromUnsignedLong(info->pixel_width)) ||
      put(d, "pixel_height", PyLong_FromUnsignedLong(info->pixel_height)) ||
      put(d, "version", PyLong_FromUnsignedLong(info->version)) ||
      put(d, "header_words", PyLong_FromUnsignedLong(info->header_words)) ||
      put(d, "repeat_columns", PyLong_FromUnsignedLong(info->repeat_columns)) ||
      put(d, "repeat_rows", PyLong_FromUnsignedLong(info->repeat_rows)) ||
      put(d, "ximg", PyBool_FromLong(info->ximg)) ||
      put(d, "reading",
          PyUnicode_FromString(READINGS[info->reading == GEMIMG_READING_CLASSIC].name)) ||
      put(d, "kind", PyUnicode_FromString(kind_name(info->kind))) ||
      put(d, "maxval", PyLong_FromUnsignedLong(info->maxval)) || put(d, "kinds", kinds) ||
      put(d, "palette", palette_bytes(info->palette8, info->palette_entries)) ||
      put(d, "palette_samples", palette_bytes(info->palette_samples, info->palette_entries)) ||
      put(d, "stored_palette", stored) ||
      put(d, "variant", name_of(VARIANTS, sizeof VARIANTS / sizeof VARIANTS[0], info->variant)) ||
      put(d, "palette_kind",
          name_of(PALETTE_KINDS, sizeof PALETTE_KINDS / sizeof PALETTE_KINDS[0],
                  info->palette_kind)) ||
      put(d, "line_rounding", PyLong_FromUnsignedLong(info->line_rounding));
  if (failed) {
    Py_DECREF(d);
    return NULL;
  }
  return d;
}

static PyObject* gemimg_info_function(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source", "reading", "square", "limit", NULL};
  PyObject* object;
  const char* reading_name = NULL;
  int square = 0;
  PyObject* limit_object = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$spO:info", keywords, &object, &reading_name,
                                   &square, &limit_object)) {
    return NULL;
  }
  const int reading = named(READINGS, "reading", reading_name);
  if (reading < 0) return NULL;
  int ok;
  const uint64_t limit = limit_of(module, limit_object, &ok);
  if (!ok) return NULL;
  source s;
  gemimg_info info;
  gemimg_decoder* decoder = start_decoder(module, object, reading, square, limit, &s, &info);
  if (decoder == NULL) return NULL;
  gemimg_decoder_free(decoder);
  close_source(&s);
  return info_dict(&info);
}

static PyTypeObject* picture_type(PyObject* module);

static PyStructSequence_Field PICTURE_FIELDS[] = {
    {"width", "columns"},
    {"height", "rows"},
    {"layout", "the layout of data: rgb, rgba, indices, bits, samples or grey8"},
    {"mode",
     "Pillow's name for the bytes: RGB, RGBA, P (indices), L (grey8), or 1;I (bits), "
     "the raw mode of mode 1 with a set bit black"},
    {"data", "the rows, one after another, without padding between them"},
    {"palette", "the colours of the indices as eight-bit RGB bytes (None for true colour)"},
    {"maxval", "the largest sample of the samples layout (1 for a bitmap, 3 or 255)"},
    {"kind", "what the reading makes of the file: bitmap, fixed, palette, rgb or grey"},
    {"clipped", "the records clipped at the end of their line, as the stored reading does"},
    {NULL, NULL}};

/* The first eight fields are the tuple a Picture has always been; clipped is named only. */
static PyStructSequence_Desc PICTURE_DESC = {
    "gemimg.Picture", "A decoded GEM image: its size, layout and bytes.", PICTURE_FIELDS, 8};

/* ---- Decoder: the rows a few at a time ------------------------------------------------------ */

/* A decoder on one source, for rows pulled into the caller's buffers: what the Pillow plugin
 * uses, so that a large picture goes into Pillow's image without a second copy of it whole. */
static struct PyModuleDef MODULE;

typedef struct decoder_object {
  PyObject_HEAD PyObject* module;
  gemimg_decoder* decoder;
  source src;
  gemimg_info info;
  uint32_t layout;
  size_t row_bytes;
  int busy; /* a call is decoding without the GIL: another thread must not enter */
  /* The decoder's counts, kept when it is freed: a with block's reader asks after it ends. */
  uint32_t rows_done;
  uint32_t records_clipped;
} decoder_object;

static void decoder_release(decoder_object* self) {
  if (self->decoder != NULL) {
    self->rows_done = gemimg_rows_done(self->decoder);
    self->records_clipped = gemimg_records_clipped(self->decoder);
  }
  gemimg_decoder_free(self->decoder);
  self->decoder = NULL;
  close_source(&self->src);
}

static PyObject* decoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source", "reading", "layout", "square", "limit", NULL};
  PyObject* object;
  const char* reading_name = NULL;
  const char* layout_name = NULL;
  int square = 0;
  PyObject* limit_object = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$sspO", keywords, &object, &reading_name,
                                   &layout_name, &square, &limit_object)) {
    return NULL;
  }
  const int reading = named(READINGS, "reading", reading_name);
  if (reading < 0) return NULL;
  const int layout = named(LAYOUTS, "layout", layout_name);
  if (layout < 0) return NULL;
  PyObject* module = PyState_FindModule(&MODULE);
  if (module == NULL) {
    PyErr_SetString(PyExc_ImportError, "the gemimg module is not loaded");
    return NULL;
  }
  int ok;
  const uint64_t limit = limit_of(module, limit_object, &ok);
  if (!ok) return NULL;
  decoder_object* self = (decoder_object*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->module = Py_NewRef(module);
  self->layout = (uint32_t)layout;
  self->decoder = start_decoder(module, object, reading, square, limit, &self->src, &self->info);
  if (self->decoder == NULL) {
    Py_DECREF(self);
    return NULL;
  }
  /* The source's callback was given the address of a struct on start_decoder's caller's side:
   * here that is the object itself, which stays where it is. */
  self->row_bytes = gemimg_row_bytes(&self->info, self->layout);
  /* A row of no pixels has no bytes in any layout: whether the layout holds the picture is
   * asked of a row of one. */
  gemimg_info one_column = self->info;
  one_column.width = 1;
  if (self->row_bytes == 0 &&
      (self->info.width > 0 || gemimg_row_bytes(&one_column, self->layout) == 0)) {
    unsigned char scratch[8];
    const int status = gemimg_decode_rows(self->decoder, self->layout, scratch, sizeof scratch,
                                          sizeof scratch, 1, NULL);
    raise_failure(module, &self->src, self->decoder,
                  status != GEMIMG_OK ? status : GEMIMG_ERROR_LAYOUT);
    Py_DECREF(self);
    return NULL;
  }
  return (PyObject*)self;
}

static void decoder_dealloc(decoder_object* self) {
  decoder_release(self);
  Py_XDECREF(self->module);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Decodes up to `count` rows into `out` without the GIL; the rows written, or -1 with an
 * exception set. */
static Py_ssize_t decoder_rows(decoder_object* self, char* out, uint32_t count) {
  if (self->decoder == NULL) {
    PyErr_SetString(PyExc_ValueError, "the decoder is closed");
    return -1;
  }
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the decoder is in use by another thread");
    return -1;
  }
  self->busy = 1;
  uint32_t done = 0;
  PyThreadState* thread = PyEval_SaveThread();
  const int status =
      gemimg_decode_rows(self->decoder, self->layout, out, (size_t)count * self->row_bytes,
                         self->row_bytes, count, &done);
  PyEval_RestoreThread(thread);
  self->busy = 0;
  if (status != GEMIMG_OK || self->src.raised_type != NULL) {
    raise_failure(self->module, &self->src, self->decoder, status);
    return -1;
  }
  return (Py_ssize_t)done;
}

/* The rows not yet decoded; -1 with ValueError set where the decoder is closed. */
static int64_t rows_left(const decoder_object* self) {
  if (self->decoder == NULL) {
    PyErr_SetString(PyExc_ValueError, "the decoder is closed");
    return -1;
  }
  return (int64_t)self->info.height - gemimg_rows_done(self->decoder);
}

static PyObject* decoder_readinto(decoder_object* self, PyObject* target) {
  const int64_t left = rows_left(self);
  if (left < 0) return NULL;
  Py_buffer view;
  if (PyObject_GetBuffer(target, &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) return NULL;
  size_t fits = self->row_bytes > 0 ? (size_t)view.len / self->row_bytes : (size_t)left;
  if (fits > (uint64_t)left) fits = (size_t)left;
  if (fits == 0 && left > 0) {
    /* 0 is the end of the picture: a buffer that holds no row is the caller's mistake. */
    PyErr_Format(PyExc_ValueError, "a buffer of %zd bytes holds no row of %zu bytes", view.len,
                 self->row_bytes);
    PyBuffer_Release(&view);
    return NULL;
  }
  const Py_ssize_t done = decoder_rows(self, (char*)view.buf, (uint32_t)fits);
  PyBuffer_Release(&view);
  return done < 0 ? NULL : PyLong_FromSsize_t(done);
}

/* The address of the array of row pointers of a Pillow image core of a byte a pixel, mode P or L,
 * of the decoder's size: what its unsafe_ptrs attribute gives as "image8". NULL with an
 * exception set where the object is not that. */
static char* const* pillow_rows(const decoder_object* self, PyObject* core) {
  PyObject* mode = PyObject_GetAttrString(core, "mode");
  PyObject* size = mode != NULL ? PyObject_GetAttrString(core, "size") : NULL;
  PyObject* pointers = size != NULL ? PyObject_GetAttrString(core, "unsafe_ptrs") : NULL;
  char* const* rows = NULL;
  if (pointers != NULL) {
    PyObject* wanted = Py_BuildValue("(II)", self->info.width, self->info.height);
    const int same_size = wanted != NULL ? PyObject_RichCompareBool(size, wanted, Py_EQ) : -1;
    Py_XDECREF(wanted);
    const char* name = PyUnicode_Check(mode) ? PyUnicode_AsUTF8(mode) : NULL;
    if (same_size == 1 && name != NULL && (strcmp(name, "P") == 0 || strcmp(name, "L") == 0) &&
        PyTuple_Check(pointers)) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(pointers); ++i) {
        const char* key;
        unsigned long long address;
        if (PyArg_ParseTuple(PyTuple_GET_ITEM(pointers, i), "sK", &key, &address) &&
            strcmp(key, "image8") == 0) {
          rows = (char* const*)(uintptr_t)address;
        }
      }
    }
    if (!PyErr_Occurred() && rows == NULL) {
      PyErr_SetString(PyExc_TypeError, "not an image of a byte a pixel of the picture's size");
    }
  }
  Py_XDECREF(mode);
  Py_XDECREF(size);
  Py_XDECREF(pointers);
  return PyErr_Occurred() ? NULL : rows;
}

/* Decodes the rest of the rows straight into the rows of a Pillow image core (mode P or L, the
 * picture's size; the decoder's layout indices or grey8, a byte a pixel): no copy of them on the
 * way. Rows that lie one after another in the image's memory are decoded in one call. */
static PyObject* decoder_into_image(decoder_object* self, PyObject* core) {
  if (self->layout != GEMIMG_LAYOUT_INDICES && self->layout != GEMIMG_LAYOUT_GREY8) {
    PyErr_SetString(PyExc_ValueError, "rows go into an image in the indices or grey8 layout only");
    return NULL;
  }
  char* const* rows = pillow_rows(self, core);
  if (rows == NULL) return NULL;
  uint32_t y = self->decoder == NULL ? 0 : gemimg_rows_done(self->decoder);
  while (y < self->info.height) {
    uint32_t run = 1;
    while (y + run < self->info.height && rows[y + run] == rows[y] + run * self->row_bytes) ++run;
    const Py_ssize_t done = decoder_rows(self, rows[y], run);
    if (done < 0) return NULL;
    if (done == 0) break;
    y += (uint32_t)done;
  }
  return PyLong_FromUnsignedLong(y);
}

static PyObject* decoder_read(decoder_object* self, PyObject* args) {
  Py_ssize_t wanted = -1;
  if (args != NULL && !PyArg_ParseTuple(args, "|n:read", &wanted)) return NULL;
  const int64_t left = rows_left(self);
  if (left < 0) return NULL;
  const uint32_t count = (uint32_t)(wanted < 0 || (int64_t)wanted > left ? left : (int64_t)wanted);
  if (self->row_bytes > 0 && (size_t)count > (size_t)PY_SSIZE_T_MAX / self->row_bytes) {
    return PyErr_NoMemory();
  }
  PyObject* rows = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(count * self->row_bytes));
  if (rows == NULL) return NULL;
  const Py_ssize_t done = count > 0 ? decoder_rows(self, PyBytes_AS_STRING(rows), count) : 0;
  if (done < 0) {
    Py_DECREF(rows);
    return NULL;
  }
  if ((size_t)done != count && _PyBytes_Resize(&rows, done * (Py_ssize_t)self->row_bytes) != 0) {
    return NULL;
  }
  return rows;
}

static PyObject* decoder_close(decoder_object* self, PyObject* unused) {
  (void)unused;
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the decoder is in use by another thread");
    return NULL;
  }
  decoder_release(self);
  Py_RETURN_NONE;
}

static PyObject* decoder_enter(decoder_object* self, PyObject* unused) {
  (void)unused;
  return Py_NewRef((PyObject*)self);
}

static PyObject* decoder_exit(decoder_object* self, PyObject* args) {
  (void)args;
  return decoder_close(self, NULL);
}

static PyObject* decoder_get_info(decoder_object* self, void* unused) {
  (void)unused;
  return info_dict(&self->info);
}

static PyObject* decoder_get_number(decoder_object* self, void* which) {
  switch ((intptr_t)which) {
    case 0:
      return PyLong_FromUnsignedLong(self->info.width);
    case 1:
      return PyLong_FromUnsignedLong(self->info.height);
    case 2:
      return PyLong_FromSize_t(self->row_bytes);
    case 3:
      return PyLong_FromUnsignedLong(self->decoder == NULL ? self->rows_done
                                                           : gemimg_rows_done(self->decoder));
    default:
      return PyLong_FromUnsignedLong(self->decoder == NULL ? self->records_clipped
                                                           : gemimg_records_clipped(self->decoder));
  }
}

static PyObject* decoder_get_layout(decoder_object* self, void* unused) {
  (void)unused;
  return PyUnicode_FromString(LAYOUTS[self->layout].name);
}

static PyMethodDef DECODER_METHODS[] = {
    {"readinto", (PyCFunction)decoder_readinto, METH_O,
     "readinto(buffer) -> int\n\nDecodes as many whole rows as the writable buffer holds (fewer "
     "at the end of the picture), one after another; returns how many, 0 after the last."},
    {"read", (PyCFunction)decoder_read, METH_VARARGS,
     "read(rows=-1) -> bytes\n\nThe next rows (all that are left by default)."},
    {"_into_pillow_image", (PyCFunction)decoder_into_image, METH_O,
     "_into_pillow_image(core) -> int\n\nFor the Pillow plugin: the rest of the rows straight "
     "into a Pillow image core of mode P or L and the picture's size, through its unsafe_ptrs; "
     "returns the rows done."},
    {"close", (PyCFunction)decoder_close, METH_NOARGS, "Frees the decoder; the source is kept."},
    {"__enter__", (PyCFunction)decoder_enter, METH_NOARGS, NULL},
    {"__exit__", (PyCFunction)decoder_exit, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef DECODER_GETSET[] = {
    {"info", (getter)decoder_get_info, NULL, "the header's facts, as gemimg.info gives them", NULL},
    {"width", (getter)decoder_get_number, NULL, "columns", (void*)0},
    {"height", (getter)decoder_get_number, NULL, "rows", (void*)1},
    {"row_bytes", (getter)decoder_get_number, NULL, "the bytes of one row in the layout", (void*)2},
    {"rows_done", (getter)decoder_get_number, NULL, "the rows decoded so far", (void*)3},
    {"records_clipped", (getter)decoder_get_number, NULL,
     "the records so far clipped at the end of their line, as the stored reading does", (void*)4},
    {"layout", (getter)decoder_get_layout, NULL, "the layout the rows are given in", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyTypeObject DECODER_TYPE = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "gemimg.Decoder",
    .tp_basicsize = sizeof(decoder_object),
    .tp_dealloc = (destructor)decoder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "Decoder(source, *, reading='stored', layout='rgb', square=False, limit=None)\n\n"
        "A GEM image's rows, pulled a few at a time with readinto() or read().",
    .tp_methods = DECODER_METHODS,
    .tp_getset = DECODER_GETSET,
    .tp_new = decoder_new};

/* decode(): a Decoder's rows, all of them, as a Picture. */
static PyObject* gemimg_decode_function(PyObject* module, PyObject* args, PyObject* kwargs) {
  decoder_object* rows = (decoder_object*)decoder_new(&DECODER_TYPE, args, kwargs);
  if (rows == NULL) return NULL;
  PyObject* data = decoder_read(rows, NULL);
  PyObject* result = NULL;
  if (data != NULL && PyBytes_GET_SIZE(data) != (Py_ssize_t)(rows->row_bytes * rows->info.height)) {
    /* The decoder gives every row or an error; fewer rows and no error would be its fault. */
    PyErr_SetString(PyExc_RuntimeError, "the decoder stopped before the last row");
  } else if (data != NULL) {
    result = PyStructSequence_New(picture_type(module));
  }
  if (result != NULL) {
    const gemimg_info* info = &rows->info;
    PyObject* palette = info->kind == GEMIMG_KIND_RGB
                            ? Py_NewRef(Py_None)
                            : palette_bytes(info->palette8, info->palette_entries);
    PyObject* items[9] = {PyLong_FromUnsignedLong(info->width),
                          PyLong_FromUnsignedLong(info->height),
                          PyUnicode_FromString(LAYOUTS[rows->layout].name),
                          PyUnicode_FromString(LAYOUT_MODES[rows->layout]),
                          Py_NewRef(data),
                          palette,
                          PyLong_FromUnsignedLong(info->maxval),
                          PyUnicode_FromString(kind_name(info->kind)),
                          PyLong_FromUnsignedLong(gemimg_records_clipped(rows->decoder))};
    int missing = 0;
    for (Py_ssize_t i = 0; i < 9; ++i) {
      if (items[i] == NULL) missing = 1;
      PyStructSequence_SetItem(result, i, items[i]);
    }
    if (missing) Py_CLEAR(result);
  }
  Py_XDECREF(data);
  Py_DECREF(rows);
  return result;
}

/* ---- Writing ----------------------------------------------------------------------------- */

/* The encoder's output, gathered in memory without the GIL. */
typedef struct gathered {
  char* bytes;
  size_t size;
  size_t room;
} gathered;

static int gather(void* user, const void* bytes, size_t count) {
  gathered* g = (gathered*)user;
  if (count > g->room - g->size) {
    size_t room = g->room > 0 ? g->room : 65536;
    while (count > room - g->size) {
      if (room > ((size_t)PY_SSIZE_T_MAX) / 2) return ENOMEM;
      room *= 2;
    }
    char* grown = (char*)PyMem_RawRealloc(g->bytes, room);
    if (grown == NULL) return ENOMEM;
    g->bytes = grown;
    g->room = room;
  }
  memcpy(g->bytes + g->size, bytes, count);
  g->size += count;
  return 0;
}

/* The palette as entries of three bytes: bytes-like (3 a colour), or a sequence of (r, g, b).
 * 0, or -1 with an exception set. */
static int read_palette(PyObject* object, uint8_t (*palette)[3], uint32_t* entries) {
  if (PyObject_CheckBuffer(object)) {
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) return -1;
    if (view.len % 3 != 0 || view.len > 768 || view.len == 0) {
      PyBuffer_Release(&view);
      PyErr_SetString(PyExc_ValueError, "a palette holds 1 to 256 colours of three bytes");
      return -1;
    }
    memcpy(palette, view.buf, (size_t)view.len);
    *entries = (uint32_t)(view.len / 3);
    PyBuffer_Release(&view);
    return 0;
  }
  PyObject* sequence = PySequence_Fast(object, "a palette is bytes or a sequence of (r, g, b)");
  if (sequence == NULL) return -1;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
  if (count < 1 || count > 256) {
    Py_DECREF(sequence);
    PyErr_SetString(PyExc_ValueError, "a palette holds 1 to 256 colours of three bytes");
    return -1;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    int r, g, b;
    if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(sequence, i), "iii;a colour is (r, g, b)", &r,
                          &g, &b)) {
      Py_DECREF(sequence);
      return -1;
    }
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) {
      Py_DECREF(sequence);
      PyErr_SetString(PyExc_ValueError, "a colour's samples are 0 to 255");
      return -1;
    }
    palette[i][0] = (uint8_t)r;
    palette[i][1] = (uint8_t)g;
    palette[i][2] = (uint8_t)b;
  }
  *entries = (uint32_t)count;
  Py_DECREF(sequence);
  return 0;
}

/* A converter for PyArg_Parse*'s "O&": an int of 0 to 2^32 - 1 into a uint32_t; OverflowError
 * for any other int (where "I" would keep its low 32 bits), TypeError for what is no int. */
static int to_u32(PyObject* object, void* into) {
  PyObject* number = PyNumber_Index(object);
  if (number == NULL) return 0;
  const unsigned long long value = PyLong_AsUnsignedLongLong(number);
  Py_DECREF(number);
  if (value == (unsigned long long)-1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return 0;
    PyErr_Clear();
  } else if (value <= UINT32_MAX) {
    *(uint32_t*)into = (uint32_t)value;
    return 1;
  }
  PyErr_SetString(PyExc_OverflowError, "a size is 0 to 4294967295");
  return 0;
}

static PyObject* encoded_or_error(PyObject* module, int status, const gemimg_encode_result* result,
                                  gathered* out);

static PyObject* gemimg_encode_function(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data",         "width",  "height",      "mode",
                             "palette",      "planes", "true_colour", "pixel_width",
                             "pixel_height", "colors", "dither",      NULL};
  PyObject* data_object;
  uint32_t width, height;
  const char* mode;
  PyObject* palette_object = Py_None;
  int planes = 0, true_colour = 0, colours = 0, dither = 0;
  uint32_t pixel_width = 0, pixel_height = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO&O&s|O$ipO&O&ip:encode", keywords, &data_object,
                                   to_u32, &width, to_u32, &height, &mode, &palette_object, &planes,
                                   &true_colour, to_u32, &pixel_width, to_u32, &pixel_height,
                                   &colours, &dither)) {
    return NULL;
  }
  const int indexed = strcmp(mode, "P") == 0;
  if (!indexed && strcmp(mode, "RGB") != 0) {
    PyErr_Format(PyExc_ValueError, "the mode is RGB or P, not '%.20s'", mode);
    return NULL;
  }
  uint8_t palette[256][3];
  uint32_t entries = 0;
  if (indexed) {
    if (palette_object == Py_None) {
      PyErr_SetString(PyExc_ValueError, "mode P needs a palette");
      return NULL;
    }
    if (read_palette(palette_object, palette, &entries) != 0) return NULL;
  } else if (palette_object != Py_None) {
    PyErr_SetString(PyExc_ValueError, "a palette goes with mode P only");
    return NULL;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(data_object, &view, PyBUF_SIMPLE) != 0) return NULL;
  const size_t stride = (size_t)width * (indexed ? 1u : 3u);
  if ((height > 0 && stride > (size_t)PY_SSIZE_T_MAX / height) ||
      (size_t)view.len != stride * height) {
    PyErr_Format(PyExc_ValueError, "%lu x %lu pixels of mode %s are %zu bytes, not %zd",
                 (unsigned long)width, (unsigned long)height, mode, stride * height, view.len);
    PyBuffer_Release(&view);
    return NULL;
  }
  gemimg_encode_options options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.planes = planes;
  options.true_colour = true_colour;
  options.pixel_width = pixel_width;
  options.pixel_height = pixel_height;
  options.colours = colours;
  options.dither = dither;
  gemimg_encode_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  gathered out = {NULL, 0, 0};
  PyThreadState* thread = PyEval_SaveThread();
  const int status =
      indexed
          ? gemimg_encode_indices(view.buf, stride, width, height, (const uint8_t(*)[3])palette,
                                  entries, &options, gather, &out, &result)
          : gemimg_encode_rgb8(view.buf, stride, width, height, &options, gather, &out, &result);
  PyEval_RestoreThread(thread);
  PyBuffer_Release(&view);
  return encoded_or_error(module, status, &result, &out);
}

/* A whole file in memory, read by the encoder through its read callback. */
typedef struct memory_file {
  const uint8_t* next;
  size_t left;
} memory_file;

static int64_t read_memory(void* user, void* into, size_t room) {
  memory_file* file = (memory_file*)user;
  const size_t count = room < file->left ? room : file->left;
  if (count > 0) memcpy(into, file->next, count);
  file->next += count;
  file->left -= count;
  return (int64_t)count;
}

static PyObject* gemimg_encode_file_function(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "planes", "true_colour", NULL};
  PyObject* data_object;
  int planes = 0, true_colour = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$ip:encode_file", keywords, &data_object,
                                   &planes, &true_colour)) {
    return NULL;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(data_object, &view, PyBUF_SIMPLE) != 0) return NULL;
  gemimg_encode_options options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.planes = planes;
  options.true_colour = true_colour;
  gemimg_encode_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  gathered out = {NULL, 0, 0};
  memory_file file = {(const uint8_t*)view.buf, (size_t)view.len};
  PyThreadState* thread = PyEval_SaveThread();
  const int status = gemimg_encode_file(read_memory, &file, &options, gather, &out, &result);
  PyEval_RestoreThread(thread);
  PyBuffer_Release(&view);
  return encoded_or_error(module, status, &result, &out);
}

/* The encoder's bytes, or the exception its status and message make; `out` is freed. */
static PyObject* encoded_or_error(PyObject* module, int status, const gemimg_encode_result* result,
                                  gathered* out) {
  PyObject* encoded = NULL;
  if (status == GEMIMG_OK) {
    encoded = PyBytes_FromStringAndSize(out->bytes, (Py_ssize_t)out->size);
  } else if (status == GEMIMG_ERROR_MEMORY) {
    PyErr_NoMemory();
  } else {
    PyObject* error = PyObject_CallFunction(gemimg_error_type(module), "s", result->message);
    if (error != NULL) {
      PyObject* code = PyLong_FromLong(status);
      if (code != NULL && PyObject_SetAttrString(error, "status", code) == 0) {
        PyErr_SetObject((PyObject*)Py_TYPE(error), error);
      }
      Py_XDECREF(code);
      Py_DECREF(error);
    }
  }
  PyMem_RawFree(out->bytes);
  return encoded;
}

/* ---- The module -------------------------------------------------------------------------- */

typedef struct module_state {
  PyObject* error;
  PyTypeObject* picture;
  PyTypeObject* decoder;
} module_state;

static module_state* state_of(PyObject* module) {
  return (module_state*)PyModule_GetState(module);
}
static PyObject* gemimg_error_type(PyObject* module) {
  return state_of(module)->error;
}
static PyTypeObject* picture_type(PyObject* module) {
  return state_of(module)->picture;
}

static PyMethodDef METHODS[] = {
    {"info", (PyCFunction)(void (*)(void))gemimg_info_function, METH_VARARGS | METH_KEYWORDS,
     "info(source, *, reading='stored', square=False, limit=None) -> dict\n\n"
     "The header's facts and what the reading makes of the file: its kind, variant (plain,\n"
     "ximg, ximg_true_colour, ximg_grey, st_tag, st_header, timg, nine_word_true_colour,\n"
     "nine_word_grey or nine_word_colour), palette_kind (none, ximg_1000, ximg_1020, st, ste or\n"
     "grey) and line_rounding (8 or 16 for chunky XIMG lines, else 0)."},
    {"decode", (PyCFunction)(void (*)(void))gemimg_decode_function, METH_VARARGS | METH_KEYWORDS,
     "decode(source, *, reading='stored', layout='rgb', square=False, limit=None) -> Picture\n\n"
     "The whole picture in one of the layouts rgb, rgba, indices, bits (bitmaps), samples or\n"
     "grey8 (bitmaps and grey levels)."},
    {"encode", (PyCFunction)(void (*)(void))gemimg_encode_function, METH_VARARGS | METH_KEYWORDS,
     "encode(data, width, height, mode, palette=None, *, planes=0, true_colour=False,\n"
     "       pixel_width=0, pixel_height=0, colors=0, dither=False) -> bytes\n\n"
     "A GEM image of RGB pixels (mode 'RGB') or of indices into a palette (mode 'P'), as gemenc\n"
     "writes it; colors=N (2 to 256) reduces more colours than N to N at most, as gemenc -colors\n"
     "N, and dither=True diffuses the error, as -dither."},
    {"encode_file", (PyCFunction)(void (*)(void))gemimg_encode_file_function,
     METH_VARARGS | METH_KEYWORDS,
     "encode_file(data, *, planes=0, true_colour=False) -> bytes\n\n"
     "The GEM image gemenc writes of a whole PNM, PNG, JPEG or GIF file, told by its first\n"
     "bytes (a JPEG turned as its Exif orientation says, a GIF's first image over white)."},
    {NULL, NULL, 0, NULL}};

static int module_exec(PyObject* module) {
  module_state* state = state_of(module);
  state->error = PyErr_NewExceptionWithDoc(
      "gemimg.Error", "A GEM image that cannot be read or written; the message is the library's.",
      PyExc_ValueError, NULL);
  if (state->error == NULL || PyModule_AddObjectRef(module, "Error", state->error) != 0) return -1;
  state->picture = PyStructSequence_NewType(&PICTURE_DESC);
  if (state->picture == NULL ||
      PyModule_AddObjectRef(module, "Picture", (PyObject*)state->picture) != 0) {
    return -1;
  }
  if (PyType_Ready(&DECODER_TYPE) != 0) return -1;
  state->decoder = (PyTypeObject*)Py_NewRef((PyObject*)&DECODER_TYPE);
  if (PyModule_AddObjectRef(module, "Decoder", (PyObject*)state->decoder) != 0) {
    return -1;
  }
  PyObject* limit = PyLong_FromUnsignedLongLong(GEMIMG_DEFAULT_LIMIT);
  const int added = limit != NULL ? PyModule_AddObjectRef(module, "DEFAULT_LIMIT", limit) : -1;
  Py_XDECREF(limit);
  if (added != 0) return -1;
  return PyModule_AddStringConstant(module, "library_version", gemimg_version());
}

static int module_traverse(PyObject* module, visitproc visit, void* arg) {
  Py_VISIT(state_of(module)->error);
  Py_VISIT(state_of(module)->picture);
  Py_VISIT(state_of(module)->decoder);
  return 0;
}

static int module_clear(PyObject* module) {
  Py_CLEAR(state_of(module)->error);
  Py_CLEAR(state_of(module)->picture);
  Py_CLEAR(state_of(module)->decoder);
  return 0;
}

static void module_free(void* module) {
  module_clear((PyObject*)module);
}

static struct PyModuleDef MODULE = {PyModuleDef_HEAD_INIT,
                                    "gemimg._gemimg",
                                    "GEM raster images (.IMG) read and written through libgemimg.",
                                    sizeof(module_state),
                                    METHODS,
                                    NULL,
                                    module_traverse,
                                    module_clear,
                                    module_free};

PyMODINIT_FUNC PyInit__gemimg(void) {
  PyObject* module = PyModule_Create(&MODULE);
  if (module != NULL && module_exec(module) != 0) Py_CLEAR(module);
  return module;
}
