// The three block checks. Both CRCs are kept in their augmented form (the data bits shifted
// through the register, then zero bytes to flush it) because the MegaLink seed is defined on
// that register, not on the table form.
#include "xfer/xfer.h"

uint16_t check_hi = 0, check_lo = 0;

void check_reset(uint16_t seed) {
    check_hi = seed;
    check_lo = seed;
}

void crc16_add_byte(uint8_t byte) {
    uint16_t r = check_hi;
    for (int i = 7; i >= 0; --i) {
        bool out = r & 0x8000;
        r = uint16_t((r << 1) | ((byte >> i) & 1));
        if (out) r ^= 0x1021;
    }
    check_hi = r;
}

void crc32_add_byte(uint8_t byte) {
    uint32_t r = uint32_t(check_hi) << 16 | check_lo;
    for (int i = 0; i < 8; ++i) {
        bool out = r & 1;
        r = (r >> 1) | (uint32_t((byte >> i) & 1) << 31);
        if (out) r ^= 0xEDB88320u;
    }
    check_hi = uint16_t(r >> 16);
    check_lo = uint16_t(r);
}

void check_add_byte(uint8_t byte) {
    switch (xfer.check_mode) {
        case 0:
            check_hi = uint16_t((check_hi + byte) & 0xFF);
            break;
        case 1:
            crc16_add_byte(byte);
            break;
        default:
            crc32_add_byte(byte);
            break;
    }
}

int check_bytes() { return xfer.check_mode == 0 ? 1 : xfer.check_mode == 1 ? 2 : 4; }

int check_finish(const xfer_packet& p) {
    const uint8_t* t = p.b + p.count;
    switch (xfer.check_mode) {
        case 0:
            return p.count >= 1 && t[-1] == (check_hi & 0xFF) ? 0 : 1;
        case 1:
            crc16_add_byte(0);
            crc16_add_byte(0);
            return p.count >= 2 && (t[-2] << 8 | t[-1]) == check_hi ? 0 : 1;
        default:
            for (int i = 0; i < 4; ++i) crc32_add_byte(0);
            return p.count >= 4 && (t[-4] << 8 | t[-3]) == check_hi &&
                           (t[-2] << 8 | t[-1]) == check_lo
                       ? 0
                       : 1;
    }
}
