// Row allocation: a run cannot go on without its rows, so failure ends it here.
#include <new>
#include <stdexcept>

#include "kovrin/kovrin.hpp"

namespace {

template <typename Element>
std::vector<Element> allocate(std::size_t count) {
  try {
    return std::vector<Element>(count);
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
