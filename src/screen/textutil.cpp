// The small text routines the dialogs use.
#include "screen/textutil.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "serial/driver.h"

void pad_to(char* s, int len) {
    if (len < 0) return;
    int n = int(std::strlen(s));
    if (n > len) n = len;
    for (int i = n; i < len; ++i) s[i] = ' ';
    s[len] = 0;
}

void strip_blanks(char* s) {
    char* a = s;
    while (*a == ' ') ++a;
    int n = int(std::strlen(a));
    while (n > 0 && a[n - 1] == ' ') --n;
    std::memmove(s, a, size_t(n));
    s[n] = 0;
}

void blank_controls(char* s) {
    for (; *s; ++s)
        if (uint8_t(*s) < 32) *s = ' ';
}

void copy_bounded(char* dst, const char* src, int size) {
    if (size <= 0) return;
    int n = 0;
    while (n < size - 1 && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
}

// Paths the program builds use "/"; an empty directory means the current one, and a
// directory that already ends in a separator gets no second one.
void join_path(char* out, int size, const char* dir, const char* name) {
    if (size <= 0) return;
    size_t n = std::strlen(dir);
    if (n == 0)
        std::snprintf(out, size_t(size), "%s", name);
    else if (dir[n - 1] == '/')
        std::snprintf(out, size_t(size), "%s%s", dir, name);
    else
        std::snprintf(out, size_t(size), "%s/%s", dir, name);
}

void speed_text5(int32_t speed, char out[6]) { format_speed(speed, out); }

int32_t normalize_typed_speed(int32_t speed) { return settings_validate_speed(speed, settings.BA); }

int32_t cap_speed(int32_t speed) { return speed > settings.MB ? settings.MB : speed; }
