// What differs between the systems kovrin runs on, each difference in one place
// (kovrin/platform.cpp, which also holds pm_binarymode and pm_utf8args); kovrin-internal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The name messages begin with: argv[0] without its folders and, on Windows, its ".exe".
std::string platform_program_name(const char* argv0);

// Opens the file of a UTF-8 name for reading, as std::fopen does; nullptr and errno on
// failure, EISDIR for a folder on every system.
std::FILE* platform_fopen(const char* name, const char* mode);

// Has SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and a closed console on Windows) remove
// the temporary being written, if any, before the process ends as the interrupt would end it.
// An interrupt that whoever started the process left ignored stays ignored.
void platform_catch_interrupts();

// Creates the file of a UTF-8 name for writing, failing if it exists, as the temporary being
// written: the one that an interrupt removes until platform_release_temporary. nullptr and
// errno on failure (EEXIST for a name taken). Binary, with the permissions a new file
// normally gets.
std::FILE* platform_create_temporary(const char* name);

// The temporary has been renamed into place or removed: an interrupt leaves its name be.
void platform_release_temporary();

// The identity of the file a UTF-8 name leads to (links followed): its device and file number,
// or its volume and file index on Windows. false when the name leads to no file.
bool platform_file_id(const char* name, std::array<std::uint64_t, 2>& id);

// The identity of the file an open stream reads or writes, as platform_file_id gives it: false
// for a stream of no file (in memory) or one the system cannot say.
bool platform_stream_id(std::FILE* stream, std::array<std::uint64_t, 2>& id);

// Whether the stream is a terminal.
bool platform_terminal(std::FILE* stream);

// The descriptor kovrin reads `stream` through, or -1 for a stream that has none (in memory).
int platform_descriptor(std::FILE* stream);

// Reads up to `room` bytes from the descriptor, taking what is there (a pipe is not waited on
// for more) and waiting for input on one that does not block; 0 at end of input or on a read
// error.
std::size_t platform_read(int fd, std::uint8_t* into, std::size_t room);

// Whether a failed write's errno says the reader of a pipe has gone.
bool platform_pipe_closed(int error_number);

// Memory of `bytes` for a large buffer, freed with platform_free_large; nullptr on failure.
void* platform_allocate_large(std::size_t bytes);
void platform_free_large(void* memory);
