// The caller's write callback as the writers' sink, and whether it failed: a failure the
// caller's write reports is a write error, not the file's.
#pragma once

#include <cstddef>

#include "gemimg/gemimg.h"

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
