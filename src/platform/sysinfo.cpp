#include "platform/sysinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The value of the line "name: N kB", or -1 when the text has no such line.
int64_t meminfo_field(const char* text, const char* name) {
    size_t n = std::strlen(name);
    for (const char* p = text; p && *p;) {
        if (std::strncmp(p, name, n) == 0 && p[n] == ':')
            return std::strtoll(p + n + 1, nullptr, 10);
        p = std::strchr(p, '\n');
        if (p) ++p;
    }
    return -1;
}
}  // namespace

int32_t memory_available_k_from(const char* meminfo_text) {
    // Kernels before 3.14 have no MemAvailable; free memory is the nearest figure they give.
    int64_t k = meminfo_field(meminfo_text, "MemAvailable");
    if (k < 0) k = meminfo_field(meminfo_text, "MemFree");
    if (k < 0) return 0;
    return k > INT32_MAX ? INT32_MAX : int32_t(k);
}

int32_t memory_available_k() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char buf[8192];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    return memory_available_k_from(buf);
}
