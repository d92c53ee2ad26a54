// What differs between the systems kovrin runs on, each difference in one place
// (kovrin/platform.cpp, which also holds pm_binarymode); kovrin-internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The name messages begin with: argv[0] without its folders and, on Windows, its ".exe".
std::string platform_program_name(const char* argv0);

// The descriptor kovrin reads `stream` through, or -1 where it reads through the C library.
int platform_descriptor(std::FILE* stream);

// Reads up to `room` bytes from the descriptor, waiting for input on one that does not block;
// 0 at end of input or on a read error.
std::size_t platform_read(int fd, std::uint8_t* into, std::size_t room);
