// The byte streams the benchmarks feed: a BBS-like stream (CP437 text, colour changes,
// cursor positioning, erase in line, scrolling) and plain text with CR LF, from a fixed seed
// so every run measures the same bytes.
#pragma once
#include <cstdint>
#include <string>

namespace {

// A small deterministic generator, so every run measures the same bytes.
struct lcg {
    uint32_t s = 12345;
    uint32_t next() { return s = s * 1103515245u + 12345u, s >> 8; }
    int below(int n) { return int(next() % uint32_t(n)); }
};

inline std::string bbs_stream(size_t size) {
    lcg r;
    std::string out;
    static const char* words[] = {"The",  "BBS",   "message", "base",     "files",
                                  "door", "sysop", "upload",  "download", "chat",
                                  "node", "ANSI",  "online"};
    while (out.size() < size) {
        switch (r.below(10)) {
            case 0:  // position the cursor and clear the rest of the line
                out += "\033[" + std::to_string(1 + r.below(24)) + ";" +
                       std::to_string(1 + r.below(60)) + "H\033[K";
                break;
            case 1:
            case 2: {  // a colour change
                out += "\033[" + std::to_string(r.below(2)) + ";" +
                       std::to_string(30 + r.below(8)) + ";" + std::to_string(40 + r.below(8)) +
                       "m";
                break;
            }
            case 3: {  // a run of CP437 shading and box characters
                int n = 4 + r.below(20);
                for (int i = 0; i < n; ++i) out += char(0xB0 + r.below(48));
                break;
            }
            case 4:  // a line end: the screen scrolls
                out += "\r\n";
                break;
            case 5:
                out += "\033[" + std::to_string(1 + r.below(10)) + "C";
                break;
            default: {
                int n = 1 + r.below(6);
                for (int i = 0; i < n; ++i) {
                    out += words[r.below(13)];
                    out += ' ';
                }
            }
        }
    }
    return out;
}

inline std::string plain_stream(size_t size) {
    lcg r;
    std::string out;
    while (out.size() < size) {
        int n = 20 + r.below(58);
        for (int i = 0; i < n; ++i) out += char(r.below(6) == 0 ? ' ' : 'a' + r.below(26));
        out += "\r\n";
    }
    return out;
}

}  // namespace
