// std::bit_cast where the standard library has it, and the compiler's own built-in where it
// does not (libc++ 13, as emscripten 3.1.6 ships it, has <bit> without bit_cast). Both give the
// same bits, at compile time too; every system's difference in this is here alone.
#pragma once

#include <bit>
#include <type_traits>

template <typename To, typename From>
constexpr To kovrin_bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> &&
                std::is_trivially_copyable_v<From>);
#if defined(__cpp_lib_bit_cast)
  return std::bit_cast<To>(from);
#else
  return __builtin_bit_cast(To, from);
#endif
}
