// Select graphic rendition: the colour map with bold and blink, reverse, hidden, the online
// colours after a reset, and the erase colours of each dialect.
#include <vector>

#include "terminal_support.h"

namespace {

struct colour_case {
    const char* sgr;
    uint8_t attr;  // of a character written afterwards
};

TEST_F(terminal_test, select_graphic_rendition_table) {
    const std::vector<colour_case> cases = {
        {"1;33", 0x0E},  // yellow is PC 6, bold adds 8
        {"33", 0x06},      {"0", 0x07},    {"7", 0x70}, {"44", 0x17},    {"5", 0x87},
        {"5;1;32", 0x8A},  {"31;8", 0x00}, {"4", 0x01}, {"36;41", 0x43}, {"99", 0x07},
        {"1;37;40", 0x0F}, {"32;1", 0x0A},  // bold after the colour rebuilds the foreground
    };
    for (const colour_case& c : cases) {
        feed("\033[0m\033[" + std::string(c.sgr) + "mX\033[1;1H");
        EXPECT_EQ(attr_at(1, 1), c.attr) << "ESC [ " << c.sgr << " m";
    }
}

TEST_F(terminal_test, reset_colours_follow_the_settings) {
    settings.FG = 2;
    settings.BG = 1;
    feed("\033[1;31m\033[0mA\033[7mB");
    EXPECT_EQ(attr_at(1, 1), 0x12);
    EXPECT_EQ(attr_at(2, 1), 0x21);
}

TEST_F(terminal_test, erase_uses_online_colours_in_vt100_and_current_in_ansi) {
    feed("\033[44m\033[2J");
    EXPECT_EQ(attr_at(40, 10), 0x17);  // ANSI: the current background
    dialect(true);
    feed("\033[44m\033[2J");
    EXPECT_EQ(attr_at(40, 10), 0x07);  // VT-100: the online colours
}

TEST_F(terminal_test, vt100_scrolls_in_online_colours) {
    dialect(true);
    feed("\033[41m\033[24;1H\r\n");
    EXPECT_EQ(attr_at(1, 24), 0x07);
    dialect(false);
    feed("\033[41m\r\n");
    EXPECT_EQ(attr_at(1, 24), 0x47);
}

TEST_F(terminal_test, restore_cursor_brings_back_the_colours) {
    feed("\033[1;33m\033[s\033[0;32m\033[uX");
    EXPECT_EQ(attr_at(1, 1), 0x0E);
}

}  // namespace
