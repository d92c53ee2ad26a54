// Two pieces of work at once: one on a thread of its own, the other on the caller's, for the
// few places that split their work in two. A thread the system will not give costs speed only.
#pragma once

#include <functional>

// Runs `first` on a new thread and `second` on this one, waits for both and then rethrows what
// `first` threw, else what `second` threw. Where no thread can be had, or `threads` is false,
// both run on this thread, `first` and then `second`: work split this way must not wait for
// its other half, and must give the same result whichever half ends first.
void pm_runtwo(const std::function<void()>& first, const std::function<void()>& second,
               bool threads = true);
