// What the keys of the online terminal send to the host.
#include "online_fixture.h"

namespace {
// One key and the exact bytes it must put on the line under the given modes. An empty bytes means
// the key must send nothing at all, which is checked just as strictly as a sequence.
struct key_case {
    const char* name;
    key_string key;
    bool bs_swap, newline_mode, cursor_keys, vt100;
    std::string bytes;
};

key_string ext(uint8_t s) { return make_ext_key(s); }
key_string ch(uint8_t c) { return make_key(c); }

// Rows that share a key differ in one flag, so a failure points at that mode. Home is run with
// cursor_keys on and still expects ESC [ H, whereas the arrows change from ESC [ to ESC O. A new
// row needs no particular place, since the loop sets every flag again for each one.
const key_case key_cases[] = {
    {"plain letter", ch('a'), false, false, false, false, "a"},
    {"backspace", ch(8), false, false, false, false, "\x08"},
    {"backspace swapped", ch(8), true, false, false, false, "\x7f"},
    {"ctrl-backspace", ch(0x7f), false, false, false, false, "\x7f"},
    {"ctrl-backspace swapped", ch(0x7f), true, false, false, false, "\x08"},
    {"enter", ch(13), false, false, false, false, "\r"},
    {"enter in new-line mode", ch(13), false, true, false, false, "\r\n"},
    {"del is never swapped", ext(scan::DEL), true, false, false, false, "\x7f"},
    {"shift-tab", ext(scan::SHIFT_TAB), false, false, false, false, "\033Ox"},
    {"up", ext(scan::UP), false, false, false, false, "\033[A"},
    {"up in cursor-key mode", ext(scan::UP), false, false, true, false, "\033OA"},
    {"down", ext(scan::DOWN), false, false, false, false, "\033[B"},
    {"down in cursor-key mode", ext(scan::DOWN), false, false, true, false, "\033OB"},
    {"right", ext(scan::RIGHT), false, false, false, false, "\033[C"},
    {"right in cursor-key mode", ext(scan::RIGHT), false, false, true, false, "\033OC"},
    {"left", ext(scan::LEFT), false, false, false, false, "\033[D"},
    {"left in cursor-key mode", ext(scan::LEFT), false, false, true, false, "\033OD"},
    {"home", ext(scan::HOME), false, false, true, false, "\033[H"},
    {"end", ext(scan::END), false, false, false, false, "\033OR"},
    {"ins", ext(scan::INS), false, false, false, false, "\033On"},
    {"ctrl-end", ext(scan::CTRL_END), false, false, false, false, "\033OS"},
    {"pgup in VT-100 mode", ext(scan::PGUP), false, false, false, true, "\033Or"},
    {"pgdn in VT-100 mode", ext(scan::PGDN), false, false, false, true, "\033Oq"},
    // Without VT-100 they are the transfer keys: nothing goes to the host.
    {"pgup without VT-100", ext(scan::PGUP), false, false, false, false, ""},
    {"pgdn without VT-100", ext(scan::PGDN), false, false, false, false, ""},
};
}  // namespace

TEST_F(online_test, keys_send_their_bytes) {
    for (const key_case& c : key_cases) {
        settings.BS = c.bs_swap ? "TRUE" : "FALSE";
        settings_apply();
        term_set_newline_mode(c.newline_mode);
        // One flag drives both modes, so the arrow rows show their joint effect and cannot tell
        // which of the two changes the prefix.
        term_set_keypad_mode(c.cursor_keys);
        term_set_cursor_key_mode(c.cursor_keys);
        term_set_vt100(c.vt100);
        // PgUp and PgDn without VT-100 open the transfer window: Esc there leaves it.
        bool transfer = !c.vt100 && key_is_extended(c.key) &&
                        (key_scan(c.key) == scan::PGUP || key_scan(c.key) == scan::PGDN);
        // Esc has to be queued before process_key, because the window opens and reads its key
        // inside that call.
        if (transfer) keys.push_key(make_key(27));
        process_key(c.key);
        // This relies on sent() handing over just the bytes since the last call: after "a" from
        // the first row, the second expects "\x08" alone.
        EXPECT_EQ(sent(), c.bytes) << c.name;
        if (transfer) {
            EXPECT_TRUE(keys.keys.empty()) << c.name << ": the transfer window took Esc";
        }
    }
}

TEST_F(online_test, half_duplex_echoes_typed_keys) {
    press_ext(scan::ALT_E);
    ASSERT_EQ(half_duplex, 1);
    for (char c : std::string("abc")) press(uint8_t(c));
    press(8);     // shown as BS, blank, BS
    press(0x11);  // XON goes to the host but is not shown
    // After "abc" the cursor is in column 4. The first BS moves it to 3, the blank wipes the c,
    // and the second BS returns it to 3. An echoed XON would have moved it on.
    EXPECT_EQ(row_text(1, 1, 4), "ab  ");
    EXPECT_EQ(cursor_col(), 3);

    settings.LF = "TRUE";
    settings_apply();
    press(13);  // CR LF locally with auto-linefeed
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_col(), 1);
    press('d');
    EXPECT_EQ(row_text(2, 1, 1), "d");
    // The host gets the backspace and XON as typed, and a single CR for Enter: the linefeed was
    // added on the screen only.
    EXPECT_EQ(sent(), std::string("abc\x08\x11\rd"));

    settings.LF = "FALSE";
    settings_apply();
    // The cursor now stands on the d in column 1, so in the last step an echoed z would overwrite
    // it and be noticed.
    press(13);  // CR alone: back to column 1 of the same row
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_col(), 1);

    press_ext(scan::ALT_E);
    press('z');
    EXPECT_EQ(row_text(2, 1, 1), "d");  // full duplex: nothing shown
}

TEST_F(online_test, toggles_flip_and_ask_for_a_status_redraw) {
    struct toggle_case {
        uint8_t scan;
        // A lambda converts to this pointer only if it captures nothing and returns exactly
        // int16_t, so a state of another type needs an explicit return type.
        int16_t (*state)();
    };
    const toggle_case toggles[] = {
        {scan::ALT_E, [] { return half_duplex; }},
        {scan::ALT_Z, [] { return monitor_mode; }},
        {128, [] { return quiet_mode; }},                      // Alt-9
        {124, [] { return force_checksum; }},                  // Alt-5
        {114, [] { return term_printer_echo(); }},             // Ctrl-PrtSc
        {scan::CTRL_F12, [] { return term_printer_echo(); }},  // the key a terminal can send
        {scan::SHIFT_F12, [] { return status_off; }},
    };
    // The second press must bring the state back to 0, as two rows read the same printer echo and
    // the later one expects to start from off.
    for (const toggle_case& t : toggles) {
        status_redraw = 0;
        press_ext(t.scan);
        EXPECT_EQ(t.state(), 1) << int(t.scan);
        if (t.scan != scan::ALT_Z) {
            EXPECT_EQ(status_redraw, 15) << int(t.scan);
        }
        press_ext(t.scan);
        EXPECT_EQ(t.state(), 0) << int(t.scan);
    }
    EXPECT_EQ(sent(), "");
}

TEST_F(online_test, command_table_is_sorted_and_keys_of_missing_parts_do_nothing) {
    EXPECT_TRUE(command_table_sorted());
    EXPECT_TRUE(command_key_bound(scan::CTRL_F12));
    EXPECT_FALSE(command_key_bound(scan::F1));  // macro keys never reach the commands
    // Keys whose components are not built in yet: nothing on the line, nothing on the screen.
    std::string before(reinterpret_cast<const char*>(video_mem), SCREEN_BYTES);
    status_redraw = 0;
    EXPECT_TRUE(command_key_bound(scan::ALT_R));
    EXPECT_TRUE(command_key_bound(scan::ALT_T));
    press_ext(uint8_t(255));  // a scan code no command has
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(video_mem), SCREEN_BYTES), before);
}

TEST_F(online_test, time_fix_takes_the_time_of_day) {
    // The clock counts hundredths of a second since midnight: 9:30:05 is 34205 seconds, hence
    // 3420500. The hour is padded with a blank to two places, which makes the stored text eight
    // characters long.
    clk.day_base = (9 * 3600 + 30 * 60 + 5) * 100;
    press_ext(scan::ALT_F);
    EXPECT_EQ(time_fix_start.view(), " 9:30.05");
    EXPECT_EQ(row_text(2, 1, 20), "Time Fix :   9:30.05");
}

TEST_F(online_test, connect_follow_up_runs_the_entry_script_next) {
    // A marker away from the top left corner, so that the clearing can be seen.
    cell_write(5, 5, 'X', 7);
    connect_follow_up();
    EXPECT_EQ(dial_script_flag, 0);
    EXPECT_EQ(cell_read(5, 5).ch, ' ');  // the screen is cleared either way

    // With a name set, the call only raises the two flags. The script does not run here: read_key
    // later turns the pending flag into the script command's key.
    call_script = "LOGON";
    connect_follow_up();
    EXPECT_EQ(dial_script_flag, 1);
    EXPECT_EQ(actions_pending, 1);
}
