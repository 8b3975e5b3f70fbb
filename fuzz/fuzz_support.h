// Shared by the fuzz targets: a scratch directory that lives as long as the process, files
// written whole into it, and the one way a target reports a broken invariant (an abort, which
// libFuzzer turns into a saved crash input).
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        // Memory-backed when the system has it: the atomic saves sync every file they write.
        std::string t =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/vxfuzz.XXXXXX" : "/tmp/vxfuzz.XXXXXX";
        const char* p = mkdtemp(t.data());
        if (!p) std::abort();
        return std::string(p);
    }();
    return dir;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

inline std::string read_file(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
