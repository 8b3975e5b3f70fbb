// The setup menus under test: the headless screen photographed at every key, the settings at
// their defaults, VX.CNF in a directory of the test's own, and a line on an in-process peer.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "capture/capture.h"
#include "core/setup.h"
#include "core/startup.h"
#include "phonedir/dialing.h"
#include "script/script.h"
#include "xfer/xfer.h"
#include "core/setup.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "serial/driver.h"

// Keys as text: "\r" Enter, "\x1b" Esc, "\b" Backspace; a test that runs out of keys gets Esc
// (so a menu waiting for more ends) and the count of those says the keys did not fit.
class setup_keys : public headless_frontend {
  public:
    bool read_key(key_string& out) override {
        shots.emplace_back(reinterpret_cast<const char*>(video_mem), SCREEN_BYTES);
        if (headless_frontend::read_key(out)) return true;
        ++ran_dry;
        out = make_key(27);
        return true;
    }
    bool key_waiting() override { return !keys.empty(); }
    std::vector<std::string> shots;
    int ran_dry = 0;
};

// Row text from column a to b of a screen picture, or of the screen as it is.
inline std::string row_of(int row, int a, int b, const std::string* shot = nullptr) {
    std::string s;
    for (int c = a; c <= b; ++c)
        s += shot ? (*shot)[size_t(video_offset(c, row))] : char(cell_read(c, row).ch);
    return s;
}
inline std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
inline std::string screen_dump(const std::string* shot = nullptr) {
    std::string out;
    for (int r = 1; r <= 25; ++r) out += rtrim(row_of(r, 1, 80, shot)) + "\n";
    return out;
}

class setup_test : public ::testing::Test {
  protected:
    test_clock clk;
    clock_scope cs{&clk};
    setup_keys keys;
    std::string dir;
    int peer = -1;

    void SetUp() override {
        char t[] = "/tmp/vxsetup.XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        frontend_install(&keys);
        screen_init();
        settings = settings_t();
        settings_flags = settings_derived_t();
        settings_reset_file_state();
        settings_forget_confirmations();
        program_dir_trusted = 1;
        program_dir = dir;
        settings_apply();
        popup_reset();
        window(1, 1, 80, 24);
        textattr(7);
        setup_apply_pending = 0;
        setup_state = setup_state_t();
        line_override.clear();
        com_port.port_number = 1;
        com_port.current_speed = 2400;
        com_port.data_bits = 8;
        com_port.parity = 0;
        com_port.stop_bits = 1;
        ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
    }
    void TearDown() override {
        com_close();
        if (peer >= 0) close(peer);
        settings_seams.log = nullptr;
        line_override.clear();
        frontend_install(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void type(const std::string& s) { keys.push_keys(s); }
    std::string cnf_path() const { return dir + "/VX.CNF"; }
    std::string cnf() const {
        std::ifstream f(cnf_path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool cnf_has_line(const std::string& line) const {
        return ("\n" + cnf()).find("\n" + line + "\r\n") != std::string::npos;
    }
    // The screen as it was when the i-th key from the end was read (0: the last one).
    const std::string& shot_back(size_t i = 0) const {
        return keys.shots.at(keys.shots.size() - 1 - i);
    }
};
