// kovrin: the portable-map support library: command-line set-up, messages, input streams,
// big-endian reads, pixel rows and the PNM header and row writers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <vector>

// Vector paths: SSE2 on x86-64, unless the build asks for the scalar paths only
// (-DGEMCONV_SIMD=OFF). Every vector path has a scalar twin that gives the same bytes.
#if defined(__SSE2__) && !defined(GEMCONV_SCALAR_ONLY)
#define KOVRIN_SSE2 1
#endif

// How a run ends early. pm_error, pm_usage and the informational options of pnm_init throw
// it. The program's run frame catches it, has pm_report print it and returns `status`; the
// many-files run catches it for each file, reports that file and goes on with the next.
struct pm_exit {
  int status;
  std::string message;  // without the program's name; empty for a quiet end
  bool usage = false;   // a usage report: `message` is the synopsis
};

struct pixel {
  std::uint32_t r, g, b;
};
using pixel_row = std::vector<pixel>;

// Kind codes: the plain variant's magic number, 'P' in the high byte.
inline constexpr int PBM_FORMAT = 0x5031;  // "P1", bitmap
inline constexpr int PGM_FORMAT = 0x5032;  // "P2", greymap
inline constexpr int PPM_FORMAT = 0x5033;  // "P3", pixmap
// What a file read says it is: the plain codes above, or its raw variant.
inline constexpr int RPBM_FORMAT = 0x5034;  // "P4"
inline constexpr int RPGM_FORMAT = 0x5035;  // "P5"
inline constexpr int RPPM_FORMAT = 0x5036;  // "P6"

// What a PNM header says.
struct pnm_info {
  int cols;
  int rows;
  int maxval;  // 1 for bitmaps
  int format;  // one of the six codes above
};

// What --help and --version print for the program.
struct pm_program {
  const char* name;  // for --version, and messages when argv[0] gives no name
  const char* version;
  const char* synopsis;       // the usage report's text after the program name
  const char* help_synopsis;  // --help's first line after the program name: every option
  const char* options;        // one line per option, each ending in a newline
  const char* forms;          // --help's opening lines, before the usage: the common commands
};

// Command line and messages (kovrin/command_line.cpp, kovrin/messages.cpp).
// pnm_init takes -plain, --help (or -h) and --version wherever they stand, removing them from
// argv.
void pnm_init(int* argc, char** argv, const pm_program& program);
int pm_keymatch(const char* argument, const char* keyword, int min_length);
// Whether the command line that pnm_init took asked for plain output (-plain).
bool pm_plainoutput();
[[noreturn]] void pm_usage(const char* synopsis);
[[noreturn]] void pm_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where a trace's lines go (-debug): a caller's function, given each line without a newline.
using pm_trace_function = void (*)(void* user, const char* line);
struct pm_tracer {
  pm_trace_function emit = nullptr;
  void* user = nullptr;
};
// Formats one line and hands it to the tracer.
void pm_trace(const pm_tracer& tracer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The tracer that prints each line as pm_message does, after the program's name.
pm_tracer pm_messagetracer();
void pm_report(const pm_exit& exit);
// The line pm_report prints for `exit`, without newline; empty for a quiet end.
std::string pm_exitline(const pm_exit& exit);
// Where pm_message and pm_report write: standard error unless the caller says otherwise.
// Returns the stream used before, for the caller to put back.
std::FILE* pm_message_stream(std::FILE* stream);
// Makes a stream pass bytes unchanged, as every stream of a run must (a no-op on POSIX).
void pm_binarymode(std::FILE* stream);
// The command line as UTF-8 words, argv[0] first: on Windows from the wide command line, which
// holds every file name as typed, elsewhere `argv` as it is (kovrin/platform.cpp).
std::vector<std::string> pm_utf8args(int argc, char** argv);

// Input streams (kovrin/input.cpp), read through kovrin's own buffer: straight from the file
// descriptor when the stream has one (a read takes what is there, so a pipe is never waited on
// for more than the image needs, and one that does not block is waited on only while it is
// empty), else, for a stream in memory, through the stream's own reads. Once wrapped, a stream is
// read only through these. An input may also be a caller's bytes in memory, read where they are,
// or a caller's function that hands over the bytes as they come.
using pm_read_function = std::size_t (*)(void* user, void* into, std::size_t room);
struct pm_input {
  std::FILE* file = nullptr;
  int fd = -1;
  pm_read_function read = nullptr;  // gives up to `room` bytes, 0 at the end
  void* user = nullptr;             // read's argument
  std::vector<std::uint8_t> buffer;
  const std::uint8_t* bytes = nullptr;  // buffer's bytes, or the caller's memory
  std::size_t next = 0;                 // the next unread byte of bytes
  std::size_t end = 0;                  // one past the last byte read into bytes
  std::uint64_t before = 0;             // bytes of the stream that came before bytes[0]

  pm_input() = default;
  pm_input(pm_input&&) = default;  // bytes stays valid: a vector's move keeps its memory
  pm_input& operator=(pm_input&&) = default;
  pm_input(const pm_input&) = delete;  // a copy's bytes would be the original's
  pm_input& operator=(const pm_input&) = delete;
};

// "-" is standard input; other names are UTF-8. Failure ends the run ("NAME: Is a directory"
// for a folder, on every system).
pm_input pm_openr(const char* name);
// As pm_openr, for a caller that names the file itself: a failure gives an input without a
// file, and the reason's errno value in `error_number`.
pm_input pm_tryopenr(const char* name, int& error_number);

// Temporary outputs, written whole before they are renamed into place. pm_catchinterrupts,
// once, has an interrupt (SIGINT, SIGTERM or SIGHUP; Ctrl+C, Ctrl+Break or a closed console on
// Windows) remove the temporary being written before the process ends as the interrupt ends it.
void pm_catchinterrupts();
// Creates a new file of a UTF-8 name for binary output, as the temporary being written:
// nullptr on failure, with the reason's errno value in `error_number` (EEXIST for a name
// taken). One at a time: each is released before the next is created.
std::FILE* pm_createtemporary(const char* name, int& error_number);
// The temporary has been renamed into place or removed: an interrupt leaves its name alone.
void pm_releasetemporary();
// The identity of the file a UTF-8 name leads to (links followed), equal for two names of one
// file: false where the name leads to none.
bool pm_fileid(const char* name, std::array<std::uint64_t, 2>& id);
// The same of an open stream (standard input redirected from a file included): false for a
// stream of no file.
bool pm_streamid(std::FILE* stream, std::array<std::uint64_t, 2>& id);
// Whether the stream is a terminal.
bool pm_isterminal(std::FILE* stream);
// Ends the run if `input` (the standard input a run would read; null for none) or `output`
// (where binary output would go; null for none) is a terminal: nothing is waited for from a
// terminal, and no binary is written to one.
void pm_refuseterminals(std::FILE* input, std::FILE* output);
// A file name as messages show it: control characters escaped (\n, \t, \r, \xHH), so that a
// message stays one line and no terminal sequence passes; everything else as it is.
std::string pm_printable(const char* name);
pm_input pm_wrapinput(std::FILE* file);
// `memory` read where it is, which must outlive the input; and a caller's read function.
pm_input pm_memoryinput(std::span<const std::uint8_t> memory);
pm_input pm_callbackinput(pm_read_function read, void* user);
void pm_close(pm_input& input);
int pm_readbigshort(pm_input& input, std::int16_t* value);  // 0, or -1 at end of input

// How many bytes of the stream have been read through `input`.
inline std::uint64_t pm_position(const pm_input& input) {
  return input.before + input.next;
}

// Reads more into the buffer, keeping what is unread; false at end of input or a read error.
bool pm_refill(pm_input& input);
// Hands over up to `room` bytes: those already buffered, or where there are none, one read of
// the stream straight into `into` (a read takes what is there, as pm_refill's does). Returns how
// many, 0 at end of input or a read error.
std::size_t pm_readinto(pm_input& input, std::uint8_t* into, std::size_t room);

// Reads the rest of the input into memory (a memory input is there already) and returns it
// unread: the next reads take it from there. The memory grows with the bytes read.
std::span<const std::uint8_t> pm_readall(pm_input& input);

inline int pm_getc(pm_input& input) {
  if (input.next == input.end && !pm_refill(input)) return EOF;
  return input.bytes[input.next++];
}

// Reads the next `count` bytes (at most 4096) as one run: all of them, or fewer only where the
// input ends first. The span points into the input's buffer and stays valid until the next
// read from `input`.
std::span<const std::uint8_t> pm_readbytes_refill(pm_input& input, std::size_t count);
inline std::span<const std::uint8_t> pm_readbytes(pm_input& input, std::size_t count) {
  if (input.end - input.next >= count) {
    const std::span<const std::uint8_t> bytes{input.bytes + input.next, count};
    input.next += count;
    return bytes;
  }
  return pm_readbytes_refill(input, count);
}

// Output streams (kovrin/output.cpp). A failed write ends the run: quietly for a closed pipe,
// with a message otherwise; closing reports a failed final write.
void pm_writebytes(std::FILE* stream, std::span<const std::uint8_t> bytes);
// Ends the run after a failed write of that errno value, as pm_writebytes does.
[[noreturn]] void pm_write_failed(int error_number);
// Binary output to a stream, or to a caller's function that takes the bytes and returns 0, or
// an error: an errno value, which the message names, or -1. A failed write ends the run with
// "write error" (a stream's closed pipe quietly, as above).
using pm_write_function = int (*)(void* user, const void* bytes, std::size_t count);
struct pm_sink {
  std::FILE* file = nullptr;
  pm_write_function write = nullptr;
  void* user = nullptr;

  pm_sink() = default;
  pm_sink(std::FILE* stream) : file(stream) {}  // NOLINT: a stream is a sink
  pm_sink(pm_write_function function, void* argument) : write(function), user(argument) {}
};
void pm_writebytes(const pm_sink& sink, std::span<const std::uint8_t> bytes);
void pm_closeout(std::FILE* stream);

// Rows (kovrin/rows.cpp). None returns without the memory it was asked for.
pixel_row pm_allocrow(std::size_t count);
std::vector<std::uint8_t> pm_allocbytes(std::size_t count);

// Memory for a whole picture, filled once by its owner: where the system gives large pages on
// request, in them, so that first touching tens of megabytes takes a fault every 2 MiB instead
// of every 4 KiB (kovrin/rows.cpp). pm_largealloc returns nullptr on failure. A picture's bytes
// are left as they were when it grows (no zeroes written only to be overwritten).
void* pm_largealloc(std::size_t bytes);
void pm_largefree(void* memory);
template <typename T>
struct pm_picture_allocator {
  using value_type = T;
  pm_picture_allocator() = default;
  template <typename U>
  explicit pm_picture_allocator(const pm_picture_allocator<U>&) {}
  T* allocate(std::size_t count) {
    void* const memory = count > SIZE_MAX / sizeof(T) ? nullptr : pm_largealloc(count * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) noexcept { pm_largefree(memory); }
  // Default-initialised, not value-initialised: resize leaves new bytes unwritten.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(static_cast<Args&&>(args)...);
  }
  bool operator==(const pm_picture_allocator&) const = default;
};
using pm_picture_bytes = std::vector<std::uint8_t, pm_picture_allocator<std::uint8_t>>;
// Makes `picture` `count` bytes long, keeping its bytes; where it must move, its room doubles,
// up to `most` (the whole picture): a picture read row by row is copied about once in all, takes
// at most four times the room of the bytes it holds, and no more at its peak than `most`.
// Failure ends the run.
void pm_growpicture(pm_picture_bytes& picture, std::size_t count, std::size_t most);

// PNM input (kovrin/pnm_read.cpp): every kind, raw or plain, maxval 1 to 65535, every read
// checked; every fault ends the run with one message. The header ends at the single white
// space after its last number; what follows the image is never read.
pnm_info pnm_readpnminit(pm_input& input);
// Reads the next row into the first `info.cols` pixels of `row`, every sample 0 to maxval. A
// bitmap's black is 0 and white 1 (maxval 1); a greymap's grey is all three samples.
void pnm_readpnmrow(pm_input& input, const pnm_info& info, std::span<pixel> row);
// Raw images (P4, P5, P6) a row of bytes at a time, as the file stores them, every sample
// checked against maxval: pnm_rawrowbytes bytes into `bytes`.
std::size_t pnm_rawrowbytes(const pnm_info& info);
void pnm_readrawrow(pm_input& input, const pnm_info& info, std::span<std::uint8_t> bytes);

// PNM output (kovrin/pnm_write.cpp). Raw P4/P6 unless plain output is forced by the flag or
// by the -plain option that pnm_init took. The header is the stream's first output, so
// pnm_writepnminit also gives the stream a large buffer. Pixmaps take a maxval of 1 to 255.
void pnm_writepnminit(std::FILE* stream, int cols, int rows, int maxval, int format,
                      bool force_plain);
// A bitmap row from packed bits, eight pixels a byte, the first in the most significant bit, a
// set bit black; `bits` holds at least (cols + 7) / 8 bytes, and bits past `cols` are ignored.
void pnm_writepbmrow(std::FILE* stream, std::span<const std::uint8_t> bits, int cols,
                     bool force_plain);
// A pixmap row of the first `cols` pixels, every sample at most the header's maxval.
void pnm_writeppmrow(std::FILE* stream, std::span<const pixel> row, int cols, bool force_plain);
// The same from samples of a byte each, red, green and blue a pixel: 3 x cols of them.
void pnm_writeppmsamples(std::FILE* stream, std::span<const std::uint8_t> samples, int cols,
                         bool force_plain);

// The rows of one image kept in a buffer and written a buffer-full at a time, where the
// writers above write each row as it comes: the same bytes, without a write a row, which is
// most of a narrow row's cost. Rows are added once for every time they stand in the image;
// pnm_flushrows writes what is kept, before anything else is written to the stream and at the
// end. Every write is checked as pm_writebytes checks it.
inline constexpr std::size_t PNM_ROWS_BUFFER_BYTES = 1 << 16;
struct pnm_rows {
  std::FILE* stream = nullptr;
  std::size_t cols = 0;
  bool plain = false;
  std::size_t used = 0;
  std::array<std::uint8_t, PNM_ROWS_BUFFER_BYTES> buffer;  // written before it is read
};
// Rows of `cols` pixels (0 or more) to `stream`, plain as pnm_writepnminit decides.
void pnm_startrows(pnm_rows& rows, std::FILE* stream, int cols, bool force_plain);
// A bitmap row, as pnm_writepbmrow takes it, `copies` times.
void pnm_putpbmrow(pnm_rows& rows, std::span<const std::uint8_t> bits, std::uint32_t copies);
// A pixmap row of byte samples, as pnm_writeppmsamples takes it, `copies` times.
void pnm_putppmsamples(pnm_rows& rows, std::span<const std::uint8_t> samples, std::uint32_t copies);
void pnm_flushrows(pnm_rows& rows);
