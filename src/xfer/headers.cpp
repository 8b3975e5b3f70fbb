// Modem7 names and block 0 of the batch protocols.
#include "xfer/headers.h"

#include <cstdio>
#include <cstring>

namespace {
void put32(uint8_t* d, uint32_t v) {
    // Shifting takes the low byte first whatever the host's byte order, so 0x12345678 is stored as
    // 78 56 34 12.
    for (int i = 0; i < 4; ++i) d[i] = uint8_t(v >> (8 * i));
}
// Modem7 names are DOS names, upper case: a lower-case 'u' in one would read on the far side
// as the byte that rejects the name.
char dos_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
}  // namespace

void modem7_name(const char* file_name, char out[11]) {
    std::memset(out, ' ', 11);
    // The last dot splits the name, so earlier dots stay in the name part: "a.tar.gz" gives
    // "A.TAR", three spaces, then "GZ" and one space.
    const char* dot = std::strrchr(file_name, '.');
    size_t base = dot ? size_t(dot - file_name) : std::strlen(file_name);
    for (size_t i = 0; i < base && i < 8; ++i) out[i] = dos_upper(file_name[i]);
    if (dot)
        for (size_t i = 0; i < 3 && dot[1 + i]; ++i) out[8 + i] = dos_upper(dot[1 + i]);
}

uint8_t modem7_check(const char name[11]) {
    uint8_t sum = SUB;
    for (int i = 0; i < 11; ++i) sum = uint8_t(sum + uint8_t(name[i]));
    return sum;
}

void block0_header_data(uint8_t data[128], int64_t size, uint32_t dos_time, const char* name,
                        bool all_ones_seed) {
    std::memset(data, 0, 128);
    put32(data, size > 0 && size <= int64_t(UINT32_MAX) ? uint32_t(size) : 0);
    put32(data + 4, dos_time);
    // Stopping at 15 leaves byte 23 zero from the memset, so even a cut name is NUL-terminated
    // before the flag at 24.
    for (int i = 0; i < 15 && name[i]; ++i) data[8 + i] = uint8_t(name[i]);
    data[24] = all_ones_seed ? 1 : 0;
    for (int i = 0; i < 15 && XFER_PROGRAM_ID[i]; ++i) data[25 + i] = uint8_t(XFER_PROGRAM_ID[i]);
}

int ymodem_block0_data(uint8_t data[YMODEM_BLOCK0_MAX], const char* name, int64_t size,
                       int64_t mtime) {
    std::memset(data, 0, YMODEM_BLOCK0_MAX);
    if (!name[0]) return 128;
    char num[40];
    int digits = std::snprintf(num, sizeof num, "%lld", (long long)(size < 0 ? 0 : size));
    if (mtime > 0)
        digits += std::snprintf(num + digits, sizeof num - size_t(digits), " %llo",
                                static_cast<unsigned long long>(mtime));
    // name, NUL, size and time, and at least one NUL after them: a 128-byte block when that
    // fits, else a 1024-byte one, where a name is cut only past what Linux allows anyway.
    size_t n = std::strlen(name);
    // With 16 characters of size and time, a name of 110 still fits in 128 bytes; one of 111 moves
    // to 1024, where up to 1006 characters of name fit.
    const int len = n + 2 + size_t(digits) <= 128 ? 128 : YMODEM_BLOCK0_MAX;
    size_t room = size_t(len - 2 - digits);
    if (n > room) n = room;
    std::memcpy(data, name, n);
    // The byte skipped at data[n] is the NUL that ends the name, already there from the memset.
    std::memcpy(data + n + 1, num, size_t(digits));
    return len;
}

void block0_packet(xfer_packet& p, uint8_t header, const uint8_t* data, bool checksum, int len) {
    p.b[0] = header;
    p.b[1] = 0;
    p.b[2] = 0xFF;
    std::memcpy(p.b + 3, data, size_t(len));
    p.count = uint16_t(3 + len);
    if (checksum) {
        uint8_t sum = 0;
        // Only the data bytes are summed; the three header bytes stay outside the check, as they
        // do for the CRC below.
        for (int i = 0; i < len; ++i) sum = uint8_t(sum + data[i]);
        p.b[p.count++] = sum;
        return;
    }
    uint16_t crc = 0;
    for (int i = 0; i < len; ++i) {
        crc = uint16_t(crc ^ (data[i] << 8));
        for (int k = 0; k < 8; ++k) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    p.b[p.count++] = uint8_t(crc >> 8);
    p.b[p.count++] = uint8_t(crc);
}

std::vector<uint8_t> escape_encode(const uint8_t* d, size_t n, const char* set, bool syn_lead) {
    std::vector<uint8_t> out;
    out.reserve(n + n / 8 + 1);
    if (syn_lead) out.push_back(SYN);
    bool at = false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = d[i];
        // Zero is tested first because strchr would match it against the terminator of set and
        // escape every NUL.
        if (!c || !std::strchr(set, c)) {
            out.push_back(c);
            at = false;
        } else if (c == '@') {
            out.push_back(c);
            at = true;
        } else if (c == '\r' && !at) {
            out.push_back(c);
        } else {
            out.push_back(DLE);
            out.push_back(uint8_t(c ^ 0x40));
            at = false;
        }
    }
    return out;
}

int escape_decoder::feed(uint8_t c) {
    // This comes before the other tests so that an escaped control byte counts as data: DLE 56h
    // yields 16h, not a restart. The flag lives in the struct, so a pair may be split between
    // calls.
    if (dle) {
        dle = false;
        return c ^ 0x40;
    }
    if (c == DLE) {
        dle = true;
        return ESC_SKIP;
    }
    // The sender escapes its own XON and XOFF, so a bare one is not packet data.
    if (c == 0x11 || c == 0x13) return ESC_SKIP;
    if (c == SYN && !megalink) return ESC_RESTART;
    return c;
}
