// Waiting for a window to show a picture: the window system draws on its own schedule, so a
// test reads again for a while before it calls the picture wrong. Platform-free; the caller
// says how to count the differing pixels.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace velmora_test {

// differences(first) counts the differing pixels and describes the first few in `first`;
// the check passes as soon as it returns 0 and fails after two seconds.
template <typename CountDifferences>
void expect_window_shows(CountDifferences differences) {
    std::string first;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int differing = 0;
    do {
        differing = differences(first);
        if (differing == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < give_up);
    ADD_FAILURE() << differing << " pixels differ:" << first;
}

}  // namespace velmora_test
