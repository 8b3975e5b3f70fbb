// Waiting in real time for something another thread or process does: the line's I/O thread, a
// program on the line, a peer. The limit is only a safety net for a test that fails, so it is
// generous: a loaded machine or a sanitizer build may take seconds where an idle one takes
// milliseconds, and a test that passes never waits for it.
#pragma once
#include <chrono>
#include <thread>

constexpr int EVENTUALLY_MS = 30000;

// True as soon as cond() holds; false when it still does not after limit_ms.
template <class F>
bool eventually(F cond, int limit_ms = EVENTUALLY_MS) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
