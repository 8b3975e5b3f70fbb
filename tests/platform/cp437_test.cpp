// The CP437 table and its reverse.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437, ControlCodesShowThePcGlyphs) {
    EXPECT_EQ(cp437_string_to_utf8(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)), "☺☻♥♦♣♠•◘");
    EXPECT_EQ(cp437_string_to_utf8("\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"), "○◙♂♀♪♫☼►");
    EXPECT_EQ(cp437_string_to_utf8("\x11\x12\x13\x14\x15\x16\x17\x18"), "◄↕‼¶§▬↨↑");
    EXPECT_EQ(cp437_string_to_utf8("\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"), "↓→←∟↔▲▼⌂");
    EXPECT_EQ(cp437_string_to_utf8(std::string(1, '\0')), " ");
}

TEST(Cp437, HighHalfSpotChecks) {
    struct row {
        uint8_t code;
        const char* utf8;
    } rows[] = {{0x80, "Ç"}, {0x9E, "₧"}, {0xA9, "⌐"}, {0xB0, "░"},     {0xB3, "│"},
                {0xC9, "╔"}, {0xCD, "═"}, {0xDB, "█"}, {0xE1, "ß"},     {0xE6, "µ"},
                {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00a0"}};
    for (const row& r : rows)
        EXPECT_EQ(cp437_string_to_utf8(std::string(1, char(r.code))), r.utf8) << int(r.code);
}

TEST(Cp437, EveryCodeHasItsOwnGlyphAndComesBack) {
    std::set<char32_t> seen;
    for (int c = 1; c < 256; ++c) {
        char32_t u = cp437_unicode[c];
        EXPECT_GE(u, 0x20u) << c;  // never a control character on the host terminal
        EXPECT_TRUE(seen.insert(u).second) << "glyph used twice: " << c;
        if (c >= 0x20) {
            EXPECT_EQ(unicode_to_cp437(u), c);
        }
    }
    // The glyphs of the control codes lead back to their codes through the text form.
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    EXPECT_EQ(utf8_to_cp437(cp437_string_to_utf8(all)), all);
}

TEST(Cp437, ReverseLookup) {
    EXPECT_EQ(unicode_to_cp437(U'A'), 'A');
    EXPECT_EQ(unicode_to_cp437(U'\n'), '\n');
    EXPECT_EQ(unicode_to_cp437(U'☺'), 1);
    EXPECT_EQ(unicode_to_cp437(U'β'), 0xE1);  // the usual stand-in for the PC's sharp s
    EXPECT_EQ(unicode_to_cp437(U'€'), -1);
    EXPECT_EQ(utf8_to_cp437("a€b"), "a?b");
    EXPECT_EQ(utf8_to_cp437("x\xff\xc3", '#'), "x##");  // invalid and cut-short bytes
}

TEST(Cp437, Utf8DecodeRejectsMalformedForms) {
    char32_t u = 0;
    auto dec = [&](const char* s, std::size_t n) {
        return utf8_decode(reinterpret_cast<const uint8_t*>(s), n, u);
    };
    EXPECT_EQ(dec("\xe2\x95\x94", 3), 3);
    EXPECT_EQ(u, 0x2554u);
    EXPECT_EQ(dec("\xe2\x95", 2), 0);           // not complete yet
    EXPECT_EQ(dec("\xc0\xaf", 2), -1);          // overlong
    EXPECT_EQ(dec("\xe0\x80\xaf", 3), -1);      // overlong
    EXPECT_EQ(dec("\xed\xa0\x80", 3), -1);      // surrogate
    EXPECT_EQ(dec("\xf4\x90\x80\x80", 4), -1);  // beyond U+10FFFF
    EXPECT_EQ(dec("\xe2x", 2), -1);
}

}  // namespace
