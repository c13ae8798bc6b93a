// The run's clock and sleep, the same on every platform: whole milliseconds of a monotonic
// clock counted from the first reading, truncated, and a sleep that no signal cuts short.
// The standard library maps them onto CLOCK_MONOTONIC (Linux) or the performance counter
// (mingw-w64's winpthreads).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace velmora {

class MillisecondClock {
public:
    std::int64_t milliseconds_now() {
        const auto now = std::chrono::steady_clock::now();
        if (!origin_) origin_ = now;
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - *origin_).count();
    }

private:
    std::optional<std::chrono::steady_clock::time_point> origin_;
};

// Suspends the calling thread for duration_ms; sleep_until resumes after an interruption.
inline void pause_thread_ms(std::int64_t duration_ms) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms));
}

}  // namespace velmora
