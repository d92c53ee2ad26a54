// Two pieces of work at once: one on a thread of its own, the other on the caller's, for the
// few places that split their work in two. A thread the system will not give costs speed only.
#pragma once

#include <cstddef>
#include <functional>

// Work on fewer bytes than this is done on the caller's thread alone: starting a thread costs
// more than the second half of so little work.
inline constexpr std::size_t PM_THREAD_BYTES = std::size_t{1} << 16;
inline bool pm_worth_threads(std::size_t bytes) {
  return bytes >= PM_THREAD_BYTES;
}

// Runs `first` on a new thread and `second` on this one, waits for both and then rethrows what
// `first` threw, else what `second` threw. Where no thread can be had, or `threads` is false,
// both run on this thread, `first` and then `second`: work split this way must not wait for
// its other half, and must give the same result whichever half ends first.
void pm_runtwo(const std::function<void()>& first, const std::function<void()>& second,
               bool threads = true);
