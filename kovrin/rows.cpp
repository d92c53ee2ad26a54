// Row allocation: a run cannot go on without its rows, so failure ends it here.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kovrin/kovrin.hpp"
#include "kovrin/platform.hpp"

namespace {

// What `make` returns, or the end of the run where it finds no memory.
template <typename Make>
auto or_out_of_memory(Make make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  pm_error("out of memory");
}

template <typename Element>
std::vector<Element> allocate(std::size_t count) {
  return or_out_of_memory([count] { return std::vector<Element>(count); });
}

}  // namespace

pixel_row pm_allocrow(std::size_t count) {
  return allocate<pixel>(count);
}

std::vector<std::uint8_t> pm_allocbytes(std::size_t count) {
  return allocate<std::uint8_t>(count);
}

void pm_growpicture(pm_picture_bytes& picture, std::size_t count, std::size_t most) {
  if (count > picture.capacity()) {
    // Twice the room, or all of `most` once that is more than half of it: the old bytes and
    // their copy then never hold more than `most` between them.
    std::size_t room =
        std::max(count, picture.capacity() > SIZE_MAX / 2 ? SIZE_MAX : 2 * picture.capacity());
    if (room > most / 2) room = std::max(count, most);
    pm_picture_bytes larger;
    or_out_of_memory([&] { larger.reserve(room); });
    larger.resize(picture.size());
    if (!picture.empty()) std::memcpy(larger.data(), picture.data(), picture.size());
    picture.swap(larger);
  }
  picture.resize(count);
}

void* pm_largealloc(std::size_t bytes) {
  return platform_allocate_large(bytes);
}

void pm_largefree(void* memory) {
  platform_free_large(memory);
}
