// File, directory and clock helpers (bare forms until the file layer is built).
#include "dos/files.h"

#include <cstdio>

#include "serial/timing.h"

void current_time_text(char out[12]) {
    int32_t t = time_hundredths();
    int h = t / 360000, m = t / 6000 % 60, s = t / 100 % 60;
    std::snprintf(out, 12, "%2d:%02d.%02d", (h == 0 ? 24 : h) % 100, m % 60, s % 60);
}
