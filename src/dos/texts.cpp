// The time and date texts shown on the screen and written to the log, and the small string
// operations that go with them.
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "dos/files.h"
#include "platform/clock.h"

// When not zero, this replaces the system date in current_date_text. It is packed as year, month
// and day, two digits each: 991231 gives "12-31-99".
int32_t date_override = 0;
// Holds the last result of elapsed_text, and rate_of takes its seconds from here, so elapsed_text
// must run first for the rate to fit the transfer.
char elapsed_last[12] = "    0.00";

namespace {
// Reads a number from pos up to, but not including, len: blanks are skipped, a minus is accepted,
// and the first other character ends it. No digits give 0. The 100000 bound stops the value before
// it can overflow.
int digits_at(const char* t, size_t len, size_t pos) {
    int v = 0;
    bool neg = false;
    while (pos < len && t[pos] == ' ') ++pos;
    if (pos < len && t[pos] == '-') {
        neg = true;
        ++pos;
    }
    while (pos < len && t[pos] >= '0' && t[pos] <= '9' && v < 100000) v = v * 10 + (t[pos++] - '0');
    return neg ? -v : v;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
}  // namespace

// Both forms are eight characters wide, with minutes at column 3 and seconds at column 6, which is
// what time_text_parse relies on.
void time_text(int h, int m, int s, char out[12]) {
    if (h == 0)
        std::snprintf(out, 12, "   %2d.%02d", m % 100, s % 100);
    else
        std::snprintf(out, 12, "%2d:%02d.%02d", h % 100, m % 100, s % 100);
}

void current_time_text(char out[12]) {
    int32_t t = sys_clock().hundredths_of_day();
    int h = t / 360000 % 24, m = t / 6000 % 60, s = t / 100 % 60;
    // Midnight's hour goes in as 24, because 0 would select the short form without hours: five
    // past midnight is "24:05.00".
    time_text(h == 0 ? 24 : h, m, s, out);
}

void date_text(int month, int day, int year, char out[12]) {
    std::snprintf(out, 12, "%2d-%02d-%02d", month % 100, day % 100, ((year % 100) + 100) % 100);
}

void current_date_text(char out[12]) {
    if (date_override) {
        date_text(date_override / 100 % 100, date_override % 100, date_override / 10000, out);
        return;
    }
    time_t now = std::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    date_text(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, out);
}

// A time text in either form: the third character is taken as ':' and a blank fourth as '0',
// so "    2.05" reads as 0 hours, 2 minutes, 5 seconds.
void time_text_parse(const char* text, int* h, int* m, int* s) {
    char t[12] = {};
    // Works on a copy, as the separators are overwritten below. A null text reads as empty and
    // gives three zeros.
    std::snprintf(t, sizeof t, "%s", text ? text : "");
    size_t len = std::strlen(t);
    if (len > 2) t[2] = ':';
    if (len > 3 && t[3] == ' ') t[3] = '0';
    *h = digits_at(t, len < 2 ? len : 2, 0);
    *m = digits_at(t, len < 5 ? len : 5, 3);
    *s = digits_at(t, len < 8 ? len : 8, 6);
}

void elapsed_text(const char* start, char out[12]) {
    char now[12];
    current_time_text(now);
    int h0, m0, s0, h1, m1, s1;
    time_text_parse(start, &h0, &m0, &s0);
    time_text_parse(now, &h1, &m1, &s1);
    int s = s1 - s0, m = m1 - m0, h = h1 - h0;
    // Borrows as in subtraction by hand: from 23:59.50 to 24:00.10 the differences 1, -59, -40
    // become 0 hours, 0 minutes, 20 seconds.
    if (s < 0) {
        s += 60;
        --m;
    }
    if (m < 0) {
        m += 60;
        --h;
    }
    // A negative hour means midnight was passed, so spans of a day or more cannot be told apart
    // from shorter ones.
    if (h < 0) h += 24;
    time_text(h, m, s, out);
    std::memcpy(elapsed_last, out, sizeof elapsed_last);
}

// Seconds are ignored. An end before the start counts as the next day: 23:50 to 1:05 is 65 - 1430
// + 1440 = 75 minutes.
int minutes_between(const char* start, const char* end) {
    int h0, m0, s0, h1, m1, s1;
    time_text_parse(start, &h0, &m0, &s0);
    time_text_parse(end, &h1, &m1, &s1);
    int d = (h1 * 60 + m1) - (h0 * 60 + m0);
    return d < 0 ? d + 24 * 60 : d;
}

// Computed in 64 bits: a 32-bit bytes x 1000 overflows from 2 MB on.
void rate_of(int32_t bytes, int32_t line_speed, int32_t* cps, int32_t* efficiency) {
    int h, m, s;
    time_text_parse(elapsed_last, &h, &m, &s);
    int64_t secs = int64_t(h) * 3600 + m * 60 + s;
    // Less than a second counts as one, which also keeps the divisions below from dividing by
    // zero.
    if (secs < 1) secs = 1;
    *cps = int32_t(bytes / secs);
    // A percentage, counting ten bits to a byte: 48000 bytes in 50 seconds at 9600 give 100.
    int64_t e = line_speed > 0 ? int64_t(bytes) * 1000 / (int64_t(line_speed) * secs) : 0;
    *efficiency = e > INT32_MAX ? INT32_MAX : int32_t(e);
}

// The separators are tried in order over the whole string, so a ';' wins over an earlier blank: "a
// b;c" gives 3.
int list_separator(const char* s) {
    for (char sep : {';', ' ', ','})
        if (const char* p = std::strchr(s, sep)) return int(p - s);
    return -1;
}

void str_insert(char* s, int size, const char* text, int pos1) {
    int len = int(std::strlen(s)), tl = int(std::strlen(text));
    // Positions count from 1; one past the end appends.
    int at = pos1 < 1 ? 0 : pos1 - 1 > len ? len : pos1 - 1;
    // When space is short the inserted text is cut, not the tail: "XYZ" put into "abc" at 2 with
    // size 6 leaves "aXYbc".
    if (len + tl > size - 1) tl = size - 1 - len < 0 ? 0 : size - 1 - len;
    std::memmove(s + at + tl, s + at, size_t(len - at + 1));
    std::memcpy(s + at, text, size_t(tl));
}

void str_delete(char* s, int pos1, int count) {
    int len = int(std::strlen(s));
    if (pos1 < 1 || pos1 > len || count <= 0) return;
    int at = pos1 - 1;
    if (count > len - at) count = len - at;
    // The extra byte carries the terminator along.
    std::memmove(s + at, s + at + count, size_t(len - at - count + 1));
}

// The result counts from 0, unlike the positions the other helpers take. An empty needle is found
// at 0.
int str_find(const char* hay, const char* needle, bool ignore_case) {
    size_t hl = std::strlen(hay), nl = std::strlen(needle);
    if (nl == 0) return 0;
    for (size_t i = 0; i + nl <= hl; ++i) {
        size_t k = 0;
        while (k < nl &&
               (ignore_case ? fold(hay[i + k]) == fold(needle[k]) : hay[i + k] == needle[k]))
            ++k;
        if (k == nl) return int(i);
    }
    return -1;
}

void str_ltrim(char* s) {
    size_t i = 0;
    while (s[i] == ' ') ++i;
    if (i) std::memmove(s, s + i, std::strlen(s + i) + 1);
}

void str_substr(char* dst, int size, const char* src, int pos1, int len) {
    if (size <= 0) return;
    int sl = int(std::strlen(src));
    int at = pos1 < 1 ? 0 : pos1 - 1;
    int n = at >= sl || len <= 0 ? 0 : len < sl - at ? len : sl - at;
    if (n > size - 1) n = size - 1;
    // memmove lets dst and src be the same buffer. A start past the end copies nothing and leaves
    // an empty string.
    std::memmove(dst, src + at, size_t(n));
    dst[n] = 0;
}
