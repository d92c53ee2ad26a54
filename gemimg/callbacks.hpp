// The caller's callbacks as the library's sink and source, and whether they failed: a failure
// the caller's callback reports is a write or read error, not the file's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gemimg/gemimg.h"
#include "kovrin/kovrin.hpp"

struct write_target {
  gemimg_write_fn write;
  void* user;
  bool failed = false;
};

// A pm_sink's write function over a write_target.
inline int write_to_target(void* user, const void* bytes, std::size_t count) {
  auto& target = *static_cast<write_target*>(user);
  const int error = target.write(target.user, bytes, count);
  if (error != 0) target.failed = true;
  return error;
}

// The caller's read callback as an input's read function: a failure it reports ends the run
// with its own message ("read error: ..."), and is noted, to be told apart from the file's end
// and from damage.
struct caller_reader {
  gemimg_read_fn read;
  void* user;
  bool failed = false;
};

inline std::size_t read_from_caller(void* user, void* into, std::size_t room) {
  auto& reader = *static_cast<caller_reader*>(user);
  const std::int64_t got = reader.read(reader.user, into, room);
  if (got >= 0) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), room));
  }
  reader.failed = true;
  if (got < -1 && got > -4096) pm_error("read error: %s", std::strerror(static_cast<int>(-got)));
  pm_error("read error");
}
