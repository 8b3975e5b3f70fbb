// Shared set-up for the window-layer tests: the headless screen, a test clock and the
// recording speaker, with the settings at their defaults.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "core/blanker.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/cursor.h"
#include "screen/editor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "screen/textutil.h"

struct windows_fixture : ::testing::Test {
    headless_frontend term;
    test_clock clock;
    speaker_recorder speaker;

    void SetUp() override {
        clock_install(&clock);
        frontend_install(&term);
        speaker_install(&speaker);
        settings = settings_t();
        quiet_mode = 0;
        alarm_tone = 660;
        edit_allow_exit = 0;
        seams_reset();
        bell_reset();
        screen_init();
        popup_reset();
        window(1, 1, 80, 24);
        cursor_normal();
    }
    void TearDown() override {
        popup_close_all();
        speaker_install(nullptr);
        frontend_install(nullptr);
        clock_install(nullptr);
    }

    // The characters of a row from column a to b.
    static std::string row_text(int row, int a, int b) {
        std::string s;
        for (int c = a; c <= b; ++c) s += char(cell_read(c, row).ch);
        return s;
    }
    static uint8_t attr(int fg, int bg) { return uint8_t((bg & 7) << 4 | (fg & 0x8f)); }
    void keys(const std::string& ascii) { term.push_keys(ascii); }
    void ext(uint8_t scan) { term.push_ext(scan); }
};
