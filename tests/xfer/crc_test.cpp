/*
 * Checks the block check code against known answers, then against a complete packet. Both tests
 * drive it in the same order: choose check_mode, reset, add the data bytes, finish. The mode,
 * check_hi and check_lo are shared state, so a result must be read before the next reset.
 */
#include <gtest/gtest.h>

#include "xfer/xfer.h"

namespace {
uint32_t run_check(int mode, uint16_t seed, const char* text) {
    xfer.check_mode = int16_t(mode);
    check_reset(seed);
    xfer_packet p;
    for (const char* c = text; *c; ++c) check_add_byte(uint8_t(*c));
    p.count = 0;
    check_finish(p);
    // Modes 0 and 1 are read from check_hi alone; in mode 2 it holds the upper 16 bits, so
    // 0x2DFD2D88 arrives as 0x2DFD and 0x2D88.
    return mode == 2 ? uint32_t(check_hi) << 16 | check_lo : check_hi;
}
}  // namespace

TEST(BlockCheck, KnownValuesOverTheNineDigits) {
    EXPECT_EQ(run_check(1, 0, "123456789"), 0x31C3u);
    EXPECT_EQ(run_check(2, 0, "123456789"), 0x2DFD2D88u);
    EXPECT_EQ(run_check(2, 0xFFFF, "123456789"), 0xDD7694F5u);
    EXPECT_EQ(run_check(0, 0, "123456789"),
              uint32_t((0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39) & 0xFF));
}

TEST(BlockCheck, FinishComparesThePacketTail) {
    // A block as it comes off the line: header, number, complement, data, check bytes.
    for (int mode = 0; mode <= 2; ++mode) {
        xfer.check_mode = int16_t(mode);
        xfer_packet p;
        p.b[0] = SOH;
        p.b[1] = 1;
        p.b[2] = 254;
        p.count = 3;
        check_reset(0);
        for (int i = 0; i < 128; ++i) {
            p.b[p.count++] = uint8_t(i * 7);
            check_add_byte(uint8_t(i * 7));
        }
        xfer_packet probe = p;
        check_finish(probe);
        uint16_t hi = check_hi, lo = check_lo;
        if (mode == 0) {
            p.b[p.count++] = uint8_t(hi);
        } else {
            // High byte first; the packet then ends at 133 bytes in mode 1 and 135 in mode 2.
            p.b[p.count++] = uint8_t(hi >> 8);
            p.b[p.count++] = uint8_t(hi);
            if (mode == 2) {
                p.b[p.count++] = uint8_t(lo >> 8);
                p.b[p.count++] = uint8_t(lo);
            }
        }
        check_reset(0);
        for (int i = 3; i < 131; ++i) check_add_byte(p.b[i]);
        EXPECT_EQ(check_finish(p), 0) << "mode " << mode;
        // The data stays as it was, so the computed value does too, and only the comparison with
        // the tail can fail.
        p.b[p.count - 1] ^= 1;
        check_reset(0);
        for (int i = 3; i < 131; ++i) check_add_byte(p.b[i]);
        EXPECT_NE(check_finish(p), 0) << "mode " << mode;
    }
    xfer.check_mode = 0;
}
