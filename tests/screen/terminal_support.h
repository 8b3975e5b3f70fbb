// Shared set-up of the terminal tests: a blank screen, default settings, a fresh emulator, the
// test clock, the recorder speaker and a capture of what term_out hands on.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/printer.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/sound.h"
#include "screen/terminal.h"
#include "serial/driver.h"

inline std::string captured_bytes;
inline void capture_into_string(uint8_t c) { captured_bytes += char(c); }

class terminal_test : public ::testing::Test {
  protected:
    test_clock clock;
    clock_scope clock_in_force{&clock};
    speaker_recorder speaker;

    void SetUp() override {
        settings = settings_t();
        settings_flags = settings_derived_t();
        screen_init();
        term_state = term_state_t();
        monitor_mode = 0;
        skip_disconnect = 0;
        term_reset();
        window(1, 1, 80, 24);
        speaker_install(&speaker);
        bell_reset();
        captured_bytes.clear();
        line_seams.capture = capture_into_string;
    }
    void TearDown() override {
        speaker_install(nullptr);
        line_seams.capture = nullptr;
    }

    static void dialect(bool vt100) { settings_flags.vt100 = vt100; }
    static void feed(std::string_view s) {
        for (char c : s) term_putc(uint8_t(c));
    }
    // Row r's characters with the blanks at its end cut off.
    static std::string row(int r) {
        std::string s;
        for (int c = 1; c <= SCREEN_COLS; ++c) s += char(cell_read(c, r).ch);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static uint8_t attr_at(int col, int r) { return cell_read(col, r).attr; }
};

// A terminal whose printer writes to a fresh temporary file (path), removed afterwards.
class printer_file_test : public terminal_test {
  protected:
    std::string path;
    void SetUp() override {
        terminal_test::SetUp();
        char tmpl[] = "/tmp/vx-printer-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        settings.PT = ">" + path;
    }
    void TearDown() override {
        printer_end_job();
        std::remove(path.c_str());
        terminal_test::TearDown();
    }
};
