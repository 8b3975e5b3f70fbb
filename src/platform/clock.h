// The clock seam: monotonic milliseconds, sleeping, and the local time of day. The program
// runs on the real clock; tests install a clock whose sleeps only move virtual time, so no
// test waits through a modem's seconds.
#pragma once
#include <atomic>
#include <cstdint>

class vx_clock {
public:
    virtual ~vx_clock() = default;
    virtual int64_t mono_ms() = 0;          // monotonic milliseconds
    virtual int64_t mono_us() { return mono_ms() * 1000; }
    virtual void sleep_ms(int ms) = 0;       // block the caller
    virtual int32_t hundredths_of_day() = 0; // local time of day, hundredths since midnight
    virtual bool is_virtual() const { return false; }
};

vx_clock& sys_clock();             // the clock in force
void clock_install(vx_clock* c);   // nullptr: back to the real clock

// A clock for tests: time moves only when someone sleeps or the test advances it.
class test_clock : public vx_clock {
public:
    std::atomic<int64_t> now_us{0};  // the line's I/O thread reads it too
    int32_t day_base = 12 * 360000;  // noon
    int64_t mono_ms() override { return now_us / 1000; }
    int64_t mono_us() override { return now_us; }
    void sleep_ms(int ms) override {
        if (ms > 0) now_us += int64_t(ms) * 1000;
    }
    int32_t hundredths_of_day() override {
        return int32_t((day_base + now_us / 10000) % 8640000);
    }
    bool is_virtual() const override { return true; }
    void advance_ms(int64_t ms) { now_us += ms * 1000; }
};

// A clock that runs factor times faster than the real one: a peer on the far end still runs
// in real time, so a protocol's seconds of waiting pass in a fraction of one. For tests and
// unattended tools.
class scaled_clock : public vx_clock {
public:
    explicit scaled_clock(int factor);
    int64_t mono_ms() override { return mono_us() / 1000; }
    int64_t mono_us() override;
    void sleep_ms(int ms) override;
    int32_t hundredths_of_day() override {
        return int32_t((12 * 360000 + mono_us() / 10000) % 8640000);
    }

private:
    int factor_;
    int64_t base_;
};

// RAII: install a clock for a scope.
struct clock_scope {
    explicit clock_scope(vx_clock* c) { clock_install(c); }
    ~clock_scope() { clock_install(nullptr); }
    clock_scope(const clock_scope&) = delete;
    clock_scope& operator=(const clock_scope&) = delete;
};
