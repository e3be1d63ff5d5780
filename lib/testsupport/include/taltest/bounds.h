// Upper bounds of the tests' waits for events.  A test waits for the event
// it checks and goes on the moment it comes; the bound only ends a test
// whose event never comes.  It is sized for a heavily loaded machine (three
// busy processes per core beside a parallel run of the suite), where a
// program gets a small share of a core: zel8main's start takes about 7.5 s
// on a quiet machine and several times that under such load.
#pragma once

namespace taltest {

// A program's start up to the line that says it is ready.
constexpr int kStartBoundMs = 300000;
// A short tool run to its end, a stop in order, one answer of a running
// system (a ray, a reply, a line of output).
constexpr int kEventBoundMs = 120000;

// Whether this program is built with the sanitizers (-DTAL_SANITIZE=ON): it
// then runs 2 to 5 times slower.  A figure that only means something at full
// speed (a rate, losses of a real-time path) is printed there and not
// asserted, and the test says so (GTEST_SKIP() with the reason where nothing
// else is left to check).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

} // namespace taltest
