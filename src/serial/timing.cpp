#include "serial/timing.h"

#include "platform/clock.h"

// The DOS program calibrated a busy loop (ML); the monotonic clock needs no calibration.
void delay_ms(int n) { sys_clock().sleep_ms(n); }

void wait_seconds(int n) {
    vx_clock& c = sys_clock();
    for (int i = 0; i < n; ++i) {
        int64_t start = c.mono_ms();
        while (c.mono_ms() - start <= 970) c.sleep_ms(55);
    }
}

int32_t time_hundredths() { return sys_clock().hundredths_of_day(); }

int32_t elapsed_hundredths(int32_t start) {
    int32_t now = time_hundredths();
    while (now < start) now += 4320000;  // crossing midnight adds a day in two steps
    return now - start;
}
