#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tess::test {

// Polls `condition` every `interval` until it holds and returns true; when `bound` passes first, the
// test fails naming `what` it waited for, and false is returned.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds bound, const std::string& what,
             std::chrono::milliseconds interval = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "waited " << std::chrono::duration<double>(bound).count() << " s for " << what;
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace tess::test
