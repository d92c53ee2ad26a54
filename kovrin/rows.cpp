// Row allocation: a run cannot go on without its rows, so failure ends it here.
#include <new>
#include <stdexcept>

#include "kovrin/kovrin.hpp"
#include "kovrin/platform.hpp"

namespace {

template <typename Element, typename Allocator = std::allocator<Element>>
std::vector<Element, Allocator> allocate(std::size_t count) {
  try {
    return std::vector<Element, Allocator>(count);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  pm_error("out of memory");
}

}  // namespace

pixel_row pm_allocrow(std::size_t count) {
  return allocate<pixel>(count);
}

std::vector<std::uint8_t> pm_allocbytes(std::size_t count) {
  return allocate<std::uint8_t>(count);
}

pm_picture_bytes pm_allocpicture(std::size_t count) {
  return allocate<std::uint8_t, pm_picture_allocator<std::uint8_t>>(count);
}

void* pm_largealloc(std::size_t bytes) {
  return platform_allocate_large(bytes);
}

void pm_largefree(void* memory) {
  platform_free_large(memory);
}
