// The rating line after each file: bytes, time and efficiency against the connect speed.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/screen.h"
#include "serial/driver.h"
#include "xfer/xfer.h"

void xfer_performance_report(file_handle h, const char* label) {
    clreol();
    char up[64];
    std::snprintf(up, sizeof up, "%s", label);
    for (char* p = up; *p; ++p) *p = char(std::toupper(uint8_t(*p)));
    int32_t len = 0;
    if (file_size(h, &len) != 0) return;
    // The elapsed text is "HH:MM.SS" or "   MM.SS".
    char e[12];
    std::snprintf(e, sizeof e, "%s", xfer.elapsed.c_str());
    if (std::strlen(e) < 8) return;
    e[2] = ':';
    if (e[3] == ' ') e[3] = '0';
    int hh = std::atoi(e), mm = std::atoi(e + 3), ss = std::atoi(e + 6);
    int32_t secs = hh * 3600 + mm * 60 + ss;
    if (secs < 1) secs = 1;
    int32_t speed = com_port.link_speed > 0 ? com_port.link_speed : 1;
    int64_t eff = int64_t(len) * 1000 / (int64_t(speed) * secs);
    int32_t cps = len / secs;
    char rating[24];
    if (eff > 150) {
        std::snprintf(rating, sizeof rating, "    ??  ");
        cps = 0;
    } else {
        std::snprintf(rating, sizeof rating, "%6ld %%", long(eff));
    }
    cprintf(" Performance Rating: %s.  %ld cps.\n", rating, long(cps));
}
