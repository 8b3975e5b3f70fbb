// The performance rating printed and logged after each transferred file.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "dos/files.h"
#include "platform/screen.h"
#include "serial/driver.h"
#include "serial/modem.h"

// Rates a finished transfer from its length, the line speed and an elapsed-time text, then prints
// the result, books the bytes in call_totals and offers a log line to a hook. Each
// performance_report form ends in performance_report_length, which takes its figures from
// perf_compute. The two-argument form reads transfer_elapsed, so that must be set before the call.
call_transfer_totals call_totals;
fixed_text<12> transfer_elapsed;

// strtol stops at the first non-digit, so "   12.34" gives 0, 12 and 34, or 754 seconds. A null or
// empty text leaves zeros and yields 1, which keeps the divisions in perf_compute away from zero.
int32_t elapsed_text_seconds(const char* elapsed) {
    // "%2d:%02d.%02d", or "   %2d.%02d" under an hour: hours, minutes and seconds stand at
    // columns 0, 3 and 6 once the hour's blanks read as "  :0".
    char t[12] = {};
    std::snprintf(t, sizeof t, "%s", elapsed ? elapsed : "");
    t[2] = ':';
    if (t[3] == ' ') t[3] = '0';
    long h = std::strtol(t, nullptr, 10);
    long m = std::strtol(t + 3, nullptr, 10);
    long s = std::strtol(t + 6, nullptr, 10);
    long total = h * 3600 + m * 60 + s;
    return int32_t(total < 1 ? 1 : total);
}

// The factor 1000 is 10 bits a byte times 100 per cent: 115200 bytes in 120 s at 9600 gives
// 115200000 / 1152000 = 100.
perf_rating perf_compute(int32_t length, int32_t connect_speed, const char* elapsed) {
    perf_rating r{};
    r.seconds = elapsed_text_seconds(elapsed);
    // 64-bit: length x 1000 passes 32 bits for files above 2 MB.
    int64_t eff =
        connect_speed > 0 ? int64_t(length) * 1000 / (int64_t(connect_speed) * r.seconds) : 999;
    // The division truncates, so 150.9 still passes as 150.
    r.valid = connect_speed > 0 && eff <= 150;
    // Capped before narrowing, since a huge file on a slow line can pass 32 bits.
    r.efficiency = int32_t(eff > 999999 ? 999999 : eff);
    r.cps = r.valid ? length / r.seconds : 0;
    r.counted = r.valid ? length : 0;
    return r;
}

int performance_report(const char* file, const char* label, const char* elapsed) {
    char path[4096];
    resolve_path(file ? file : "", path, sizeof path);
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    // The error_code form does not throw for a missing file, so this leaves before anything is
    // printed or booked.
    if (ec) return 1;
    performance_report_length(size > 0x7fffffff ? 0x7fffffff : int32_t(size), label, elapsed);
    return 0;
}

void performance_report_length(int32_t length, const char* label, const char* elapsed) {
    clreol();
    char name[96];
    std::snprintf(name, sizeof name, "%s", label ? label : "");
    // Upper case lets the "TX:" test below match a label typed in any case.
    for (char* p = name; *p; ++p) *p = char(std::toupper(uint8_t(*p)));

    perf_rating r = perf_compute(length, com_port.link_speed, elapsed);
    char rating[16], bytes[16];
    if (r.valid) {
        std::snprintf(rating, sizeof rating, "%6ld %%", long(r.efficiency));
        std::snprintf(bytes, sizeof bytes, "%8ld", long(length));
    } else {
        std::snprintf(rating, sizeof rating, "    ??  ");
        std::snprintf(bytes, sizeof bytes, "    ??  ");
    }
    cprintf(" Performance Rating: %s.  %ld cps.\n", rating, long(r.cps));

    // The label alone decides the direction: without "TX:" the bytes count as received.
    if (std::strstr(name, "TX:"))
        call_totals.sent += r.counted;
    else
        call_totals.received += r.counted;

    char log[192];
    std::snprintf(log, sizeof log, "  %-23s%s  %s  %s", name, bytes, elapsed ? elapsed : "",
                  rating);
    if (line_seams.perf_log) line_seams.perf_log(log);
}

int performance_report(const char* file, const char* label) {
    return performance_report(file, label, transfer_elapsed.c_str());
}
