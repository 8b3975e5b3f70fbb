// The online terminal under test: the headless front end, a test clock, and the line's far
// end held by the test so it can read what was sent and send what the host says.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "config/settings.h"
#include "core/online.h"
#include "core/startup.h"
#include "core/term_link.h"
#include "phonedir/dialing.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "script/script.h"
#include "serial/driver.h"
#include "support/eventually.h"
#include "support/line_sent.h"
#include "xfer/xfer.h"

// A headless front end that photographs the screen whenever a key is taken, so a test can
// see what a dialog showed while it waited.
class snapshot_frontend : public headless_frontend {
  public:
    bool read_key(key_string& out) override {
        if (keys.empty()) return false;
        shots.emplace_back(reinterpret_cast<const char*>(video_mem), SCREEN_BYTES);
        if (redraw_on_read) status_redraw_all();  // as a carrier change or the poll count would
        return headless_frontend::read_key(out);
    }
    std::vector<std::string> shots;
    bool redraw_on_read = false;
};

// Row text of a screen picture (or the live screen), columns from..to inclusive.
inline std::string row_text(int row, int from = 1, int to = 80, const std::string* shot = nullptr) {
    std::string s;
    for (int c = from; c <= to; ++c)
        s += shot ? (*shot)[size_t(video_offset(c, row))] : char(cell_read(c, row).ch);
    return s;
}

class online_test : public ::testing::Test {
  protected:
    test_clock clk;
    clock_scope cs{&clk};
    snapshot_frontend keys;
    int peer = -1;

    void SetUp() override {
        frontend_install(&keys);
        screen_init();
        settings = settings_t();
        settings_apply();
        popup_reset();
        half_duplex = monitor_mode = split_screen = status_off = 0;
        quiet_mode = force_checksum = cable_connect = call_connected = 0;
        script_depth = 0;
        connection_name = "";
        call_script = "";
        keyboard_shift_state = 0;
        quit_requested = 0;
        dial_script_flag = 0;
        actions_pending = 0;
        typed_stop();
        bell_reset();
        line_seams.wait = give_way_to_keys;
        term_set_newline_mode(0);
        term_set_keypad_mode(0);
        term_set_cursor_key_mode(0);
        term_set_vt100(0);
        term_set_printer_echo(0);
        term_set_region(1, 24);
        term_set_origin_mode(0);
        term_set_auto_wrap(1);
        com_port.current_speed = 9600;
        ASSERT_EQ(com_open_device(make_peer_line(peer)), 0);
        // The line's thread reports carrier once it runs.
        eventually([] { return carrier_present(); });
        window(1, 1, 80, 24);
        textattr(7);
    }
    void TearDown() override {
        line_seams.wait = nullptr;
        typed_stop();
        com_close();
        if (peer >= 0) close(peer);
        frontend_install(nullptr);
    }

    // Everything the program has sent so far.
    std::string sent() { return read_sent(peer); }

    // The host sends text; wait (in real time, generously) until it is in the receive ring.
    void host_says(const std::string& text) {
        ASSERT_EQ(write(peer, text.data(), text.size()), ssize_t(text.size()));
        eventually([&] { return rx_ring.count.load() >= text.size(); });
        ASSERT_GE(rx_ring.count.load(), text.size());
    }

    void press(uint8_t ascii) { process_key(make_key(ascii)); }
    void press_ext(uint8_t scan) { process_key(make_ext_key(scan)); }
};
