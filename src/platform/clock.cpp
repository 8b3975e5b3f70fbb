/*
 * Time is read and slept through whichever clock is installed. sys_clock loads an atomic pointer
 * that starts at the real clock; clock_install swaps it without taking ownership, so an installed
 * clock must outlive its use.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace {
class real_clock : public vx_clock {
public:
    int64_t mono_ms() override { return mono_us() / 1000; }
    int64_t mono_us() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    void sleep_ms(int ms) override {
        if (ms <= 0) return;
        timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
        // A signal can cut nanosleep short; it then writes the time left into ts, so looping
        // completes the wait.
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    int32_t hundredths_of_day() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        time_t t = ts.tv_sec;
        struct tm tm;
        localtime_r(&t, &tm);
        return tm.tm_hour * 360000 + tm.tm_min * 6000 + tm.tm_sec * 100 +
               int(ts.tv_nsec / 10000000);
    }
};
real_clock the_real_clock;
// The line's I/O thread reads the clock too; a test may change it while that thread runs.
std::atomic<vx_clock*> current{&the_real_clock};
}  // namespace

namespace {
int64_t real_mono_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

scaled_clock::scaled_clock(int factor) : factor_(factor < 1 ? 1 : factor), base_(real_mono_us()) {}
int64_t scaled_clock::mono_us() { return (real_mono_us() - base_) * factor_; }
void scaled_clock::sleep_ms(int ms) {
    if (ms <= 0) return;
    // With factor 4, 10 ms becomes 10000 / 4 + 1 = 2501 real microseconds; the extra one covers
    // the division's rounding down, so the scaled clock has advanced at least ms on waking.
    int64_t us = int64_t(ms) * 1000 / factor_ + 1;
    timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

vx_clock& sys_clock() { return *current.load(std::memory_order_acquire); }
void clock_install(vx_clock* c) {
    current.store(c ? c : &the_real_clock, std::memory_order_release);
}
