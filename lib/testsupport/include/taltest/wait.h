// A test's bounded wait for the event it checks.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace taltest {

// Polls cond every pollMs until it holds, for at most ms of real time (a
// bound on the clock, not on a count of polls: a poll takes longer on a
// loaded machine); true once it holds.
inline bool wait_until(const std::function<bool()> &cond, int ms, int pollMs = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace taltest
