// Small text routines: blanks, bounded copies, paths joined with "/".
#include "platform/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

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
