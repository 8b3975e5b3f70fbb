// Shared set-up for the macro tests: the headless screen and keyboard, a test clock, a
// program directory of its own, the player and the recorder in the key reader's seams.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/startup.h"
#include "macro/macro.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/editor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "serial/driver.h"

struct macro_fixture : ::testing::Test {
    headless_frontend term;
    test_clock clock;
    speaker_recorder speaker;
    std::filesystem::path dir;
    static inline std::string password;

    void SetUp() override {
        clock_install(&clock);
        frontend_install(&term);
        speaker_install(&speaker);
        settings = settings_t();
        settings.TL = 0;
        settings.AD = 0;
        quiet_mode = 1;
        edit_allow_exit = 0;
        char tmpl[] = "/tmp/vx_macro_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        program_dir = dir.string();
        com_port.link_speed = 2400;
        com_port.port_number = 2;
        macro_reset();
        key_seams = macro_key_seams();
        password = "";
        macro_sources.password = [] { return password.c_str(); };
        screen_init();
        popup_reset();
        window(1, 1, 80, 24);
    }
    void TearDown() override {
        popup_close_all();
        macro_reset();
        seams_reset();
        std::filesystem::remove_all(dir);
        speaker_install(nullptr);
        frontend_install(nullptr);
        clock_install(nullptr);
    }

    // A key as the tables write it: the character itself when printable, {cN} for another
    // character and {sN} for an extended key with scan code N.
    static std::string describe(const key_string& k) {
        if (key_is_extended(k)) return "{s" + std::to_string(key_scan(k)) + "}";
        uint8_t c = uint8_t(k[0]);
        if (c >= 32 && c < 127) return std::string(1, char(c));
        return "{c" + std::to_string(c) + "}";
    }
    // Every key the key reader gives until nothing plays and the keyboard is empty.
    std::string read_all(int limit = 4000) {
        std::string out;
        for (int i = 0; i < limit; ++i) {
            key_string k;
            get_key(k);
            if (!k.empty())
                out += describe(k);
            else if (!key_seams.playing() && term.keys.empty())
                break;
        }
        return out;
    }
    // The player alone, without the key reader that starts function keys' macros.
    static std::string play_all() {
        std::string out;
        for (int i = 0; i < 4000 && macro_play.playing; ++i) {
            key_string k;
            macro_next_key(k);
            if (!k.empty()) out += describe(k);
        }
        return out;
    }
    std::string slurp(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void spit(const std::filesystem::path& p, const std::string& data) {
        std::ofstream f(p, std::ios::binary);
        f << data;
    }
    static std::string row_text(int row, int a, int b) {
        std::string s;
        for (int c = a; c <= b; ++c) s += char(cell_read(c, row).ch);
        return s;
    }
    bool screen_has(const std::string& text) {
        for (int r = 1; r <= 25; ++r)
            if (row_text(r, 1, 80).find(text) != std::string::npos) return true;
        return false;
    }
};
