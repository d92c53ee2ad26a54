// Two pieces of work at once, or one after the other where the system gives no thread.
#include "kovrin/tasks.hpp"

#include <exception>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Runs `task`, keeping what it throws: nothing may leave a thread's function.
void kept(const std::function<void()>& task, std::exception_ptr& failure) noexcept {
  try {
    task();
  } catch (...) {
    failure = std::current_exception();
  }
}

}  // namespace

void pm_runtwo(const std::function<void()>& first, const std::function<void()>& second,
               bool threads) {
  std::exception_ptr first_failure, second_failure;
  std::thread helper;
  if (threads) {
    // A thread cannot start without memory for its stack, and the system may have no more
    // threads to give: then the first half waits for the second.
    try {
      helper = std::thread([&] { kept(first, first_failure); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  const bool alone = !helper.joinable();
  if (alone) kept(first, first_failure);
  kept(second, second_failure);
  if (!alone) helper.join();
  if (first_failure) std::rethrow_exception(first_failure);
  if (second_failure) std::rethrow_exception(second_failure);
}
