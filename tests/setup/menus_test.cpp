// The Reconfigure menu and its sub-menus driven by keys: what each item edits and how it lands
// in VX.CNF, the layout, when the file is written, and the line reopened after a change.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "core/online.h"
#include "setup/setup_fixture.h"
#include "support/eventually.h"
#include "support/test_names.h"

namespace {

// Items of the main menu and of the sub-menus it opens, each typed after Alt-I and followed by
// Esc at the main prompt: the line VX.CNF holds afterwards.
struct item_case {
    const char* keys;
    const char* line;
};

// The test's name: the line it expects and the keys, stable from build to build.
std::string case_name(const item_case& c) {
    return test_name(std::string(c.line) + " from " + c.keys);
}
void PrintTo(const item_case& c, std::ostream* os) { *os << case_name(c); }

class item_table : public setup_test, public ::testing::WithParamInterface<item_case> {};

TEST_P(item_table, lands_in_the_file) {
    type(GetParam().keys);
    type("\x1b");
    EXPECT_EQ(reconfigure_menu(), 0);
    EXPECT_EQ(keys.ran_dry, 0) << "the menu wanted more keys";
    EXPECT_TRUE(keys.keys.empty()) << "the menu ended early";
    EXPECT_EQ(setup_apply_pending, 1);
    EXPECT_TRUE(cnf_has_line(GetParam().line)) << cnf();
    EXPECT_EQ(popup_stack.depth, 0);
}

const item_case item_cases[] = {
    {"1\r2\r", "CM=2"},
    {"1\r7\r", "CM=1"},  // no such port
    {"2\r2\r", "ST=2"},
    {"3\r7\r", "DA=7"},
    // Parity: a letter of NEOM in either case; anything else is none.
    {"4\rE\r", "PA=1"},
    {"4\ro\r", "PA=2"},
    {"4\rm\r", "PA=3"},
    {"4\rE\r4\rX\r", "PA=0"},
    // Speeds are typed as text and kept as their number, then made valid.
    {"5\r115\r", "BA=115200"},
    {"5\r2400\r5\r600\r", "BA=1200"},
    {"6\r38\r", "MB=38400"},
    {"7\r1234\r", "ML=1234"},
    {"8\r1\r", "XO=1"},
    {"9\r3\r", "XF=3"},
    {"10\r true\r", "VT=TRUE"},
    {"11\r30\r", "RT=30"},
    {"12\rtrue\r", "FC=TRUE"},
    {"13\r45\r", "CT=45"},
    {"14\rATDP\r", "PR=ATDP"},
    {"15\rABCDEFGHIJKLMNOP\r", "PO=ABCDEFGHIJKLM"},  // 13 characters at most
    {"16\rATM2|\r", "SY=ATM2|"},
    {"17\rATM|\r", "SN=ATM|"},
    {"18\r~~ATH|\r", "HU=~~ATH|"},
    {"19\rATZ|\r", "MI=ATZ|"},
    {"19\r\b\r", "MI="},  // a line without a modem wants no init string
    {"20\rtrue\r", "LF=TRUE"},
    {"21\r#\r", "CC=#"},
    {"21\r\b\r", "CC=;"},  // an emptied field keeps the character
    {"22\r16\r", "MX=16"},
    {"22\r2\r", "MX=4"},
    {"24\rtrue\r", "LG=TRUE"},
    {"25\rFALSE\r", "AW=FALSE"},
    {"31\rno\r", "AR=NO"},
    {"32\rtrue\r", "WN=TRUE"},
    {"33\rtrue\r", "EW=TRUE"},
    {"34\rtrue\r", "SR=TRUE"},
    {"35\r999\r", "CL=256"},
    {"36\rATH1ABCDEFGH\r", "HN=ATH1ABCD"},
    {"37\rATH|\r", "HY=ATH|"},
    // Numbers that name no item are ignored.
    {"99\r1\r2\r", "CM=2"},
    // The sub-menus.
    {"23\r1^\r\x1b", "PC=^"},
    {"23\r2crlf\r\x1b", "EL=CRLF"},
    {"23\r325\r\x1b", "AD=25"},
    {"23\r4true\r\x1b", "BP=TRUE"},
    {"26\r1true\r\x1b", "CS=TRUE"},
    {"26\r2true\r\x1b", "FD=TRUE"},
    {"27\r1ATX4\r\x1b", "PF=ATX4"},
    {"27\r49W\x1b\x1b", "P!=9W"},  // Esc leaves this field, keeping what was typed
    {"28\r1\r14\r\x1b", "FG=14"},
    {"28\r16\r5\r\x1b", "DV=5"},
    {"28\r3\r\r\x1b", "WF=0"},  // the value starts from 0
    {"29\r1\r0,OKAY\r\x1b", "RC=0,0,OKAY"},
    {"30\r1\rslow\r\x1b", "DM=SLOW"},
    {"30\r2\rno\r\x1b", "CK=NO"},
    {"30\r3\r5\r\x1b", "SB=5"},
    {"30\r4\rno\r\x1b", "MM=NO"},
    {"30\r7\rtrue\r\x1b", "SO=TRUE"},
    {"30\r8\r1\rAT&B3|\r\x1b\x1b", "S2=AT&B3|"},
    {"30\r9\rtrue\r\x1b", "PG=TRUE"},
    {"30\r10\r66\r\x1b", "LP=66"},
    {"30\r11\rtrue\r\x1b", "BS=TRUE"},
    {"30\r14\r100\r\x1b", "BL=100"},
    {"30\r15\r500\r\x1b", "TL=500"},
    {"30\r13\r1/var/tmp/dir/\r\x1b\x1b", "DP=/var/tmp/dir"},
    {"30\r13\r2/srv/up\r\x1b\x1b", "UP=/srv/up"},
    {"30\r13\r3/srv/down\r\x1b\x1b", "TP=/srv/down"},
    {"30\r13\r4/srv/scripts\r\x1b\x1b", "SP=/srv/scripts"},
    {"30\r13\r8/srv/cap\r\x1b\x1b", "CP=/srv/cap"},
    {"30\r13\r9/var/log/vx\r\x1b\x1b", "LO=/var/log/vx"},
    {"30\r5\r2/dev/ttyUSB0\r\x1b\x1b", "D2=/dev/ttyUSB0"},
    {"30\r5\r4TELNET:localhost:2323\r\x1b\x1b", "D4=TELNET:localhost:2323"},
};

INSTANTIATE_TEST_SUITE_P(keys, item_table, ::testing::ValuesIn(item_cases),
                         [](const auto& info) { return case_name(info.param); });

TEST_F(setup_test, main_menu_layout) {
    type("\x1b");
    reconfigure_menu();
    ASSERT_EQ(keys.shots.size(), 1u);
    const std::string& s = keys.shots[0];
    // The window is the whole terminal area; its inside starts at column 2, row 2.
    EXPECT_NE(row_of(1, 1, 80, &s).find("Reconfigure.  Use: | for CR, ~ for delay."),
              std::string::npos);
    struct {
        int row, col;
        const char* text;
    } lines[] = {
        {3, 2, "   1. COM port (1,2,3,4) .. 1"},
        {6, 2, "   4. Parity type ......... N"},
        {7, 2, "   5. Baud rate (default) .  1200"},
        {8, 2, "   6. Baud rate (maximum) . 19200"},
        {12, 2, "  10. VT-100 emulation .... FALSE"},
        {16, 2, "  14. Modem dial prefix ... ATDT"},
        {20, 2, "  18. Modem hang-up ....... ~+++~ATH|"},
        {21, 2, "  19. Modem initialize .... AT V1 Q0 E0 X1 S0=0 S2=43|"},
        {3, 44, "20. Auto Linefeed mode ... FALSE"},
        {4, 44, "21. Macro comment char ... ;"},
        {5, 44, "22. # of Xmodem buffers .. 8"},
        {6, 44, "23. ASCII Transmit parameters."},
        {12, 44, "29. Setup modem result codes."},
        {20, 44, "37. Modem On-Hook ........ ATH0|"},
        {23, 4, "Enter the number to change or [Esc] to exit:"},
    };
    for (auto& l : lines) {
        int end = l.col == 2 ? 43 : 79;
        if (l.row == 21 || l.row == 23) end = 79;
        EXPECT_EQ(rtrim(row_of(l.row, l.col, end, &s)), l.text) << "row " << l.row;
    }
    // The prompt's bracketed part is in the hi-lite colours, the rest in the lo-lite ones.
    uint8_t hi = uint8_t((settings.HB & 7) << 4 | settings.HF);
    uint8_t lo = uint8_t((settings.OB & 7) << 4 | settings.OF);
    EXPECT_EQ(uint8_t(s[size_t(video_offset(34, 23)) + 1]), hi);  // "[Esc]"
    EXPECT_EQ(uint8_t(s[size_t(video_offset(4, 23)) + 1]), lo);
}

TEST_F(setup_test, long_values_stay_in_their_column) {
    settings.PR = "ATDT*70,,1234567";  // 16 characters: more than the 13 cells it has
    type("\x1b");
    reconfigure_menu();
    const std::string& s = keys.shots.at(0);
    EXPECT_EQ(row_of(16, 30, 43, &s), "ATDT*70,,1234 ");
    EXPECT_EQ(rtrim(row_of(16, 44, 79, &s)), "33. Exploding windows? ... FALSE");
}

TEST_F(setup_test, esc_at_once_writes_nothing) {
    const std::string before = "CM=1\r\nBA=2400\r\n";
    {
        std::ofstream f(cnf_path(), std::ios::binary);
        f << before;
    }
    struct stat st0 {};
    ASSERT_EQ(stat(cnf_path().c_str(), &st0), 0);
    int log_reopens = 0;
    static int* counter = nullptr;
    counter = &log_reopens;
    settings_seams.log = [] { ++*counter; };
    type("\x1b");
    reconfigure_menu();
    struct stat st1 {};
    ASSERT_EQ(stat(cnf_path().c_str(), &st1), 0);
    EXPECT_EQ(cnf(), before);
    EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(setup_apply_pending, 0);
    EXPECT_EQ(log_reopens, 0);
    // Enter at the prompt ends the menu the same way.
    type("\r");
    reconfigure_menu();
    EXPECT_EQ(cnf(), before);
    EXPECT_EQ(setup_apply_pending, 0);
}

TEST_F(setup_test, choosing_an_item_saves_even_unchanged) {
    ASSERT_FALSE(std::filesystem::exists(cnf_path()));
    int log_reopens = 0;
    static int* counter = nullptr;
    counter = &log_reopens;
    settings_seams.log = [] { ++*counter; };
    type("7\r\r\x1b");
    reconfigure_menu();
    EXPECT_TRUE(cnf_has_line("ML=50")) << cnf();
    EXPECT_TRUE(cnf_has_line("RC=18,18,CONNECT 19200/ARQ"));
    EXPECT_EQ(setup_apply_pending, 1);
    EXPECT_EQ(log_reopens, 1) << "the log follows LG and LO as the menu closes";
}

TEST_F(setup_test, a_save_that_fails_is_reported) {
    program_dir = dir + "/gone";
    const std::string path = dir + "/gone/VX.CNF";
    type("24\rTRUE\r\x1b");
    type("x");  // the pause after the message
    reconfigure_menu();
    EXPECT_EQ(keys.ran_dry, 0);
    std::string shown = screen_dump();
    EXPECT_NE(shown.find(" ERROR: Cannot write " + path + ": No such file or directory."),
              std::string::npos)
        << shown;
    EXPECT_EQ(settings.LG.str(), "TRUE") << "the value stays in force for this run";
    EXPECT_FALSE(std::filesystem::exists(dir + "/gone"));
    // The save tells only its first failure; the menu tells the next one itself.
    clrscr();
    type("24\rFALSE\r\x1b");
    type("x");
    reconfigure_menu();
    EXPECT_EQ(keys.ran_dry, 0);
    shown = screen_dump();
    EXPECT_NE(shown.find(" ERROR: Cannot write " + path + "."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Strike any key"), std::string::npos) << shown;
}

TEST_F(setup_test, a_save_cut_short_leaves_the_old_file) {
    const std::string before = "CM=1\r\nBA=2400\r\n";
    {
        std::ofstream f(cnf_path(), std::ios::binary);
        f << before;
    }
    // Writes past 64 bytes fail (as on a full disk) for as long as the menu runs.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    type("5\r9600\r\x1b");
    type("x");  // the pause after the message
    reconfigure_menu();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(cnf(), before);
    EXPECT_NE(screen_dump().find(" ERROR: Cannot write " + cnf_path()), std::string::npos)
        << screen_dump();
    EXPECT_EQ(keys.ran_dry, 0);
    // Nothing is left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(setup_test, typed_speed_shows_as_typed) {
    type("5\r115\r\x1b");
    reconfigure_menu();
    // As Enter was read, the field showed what was typed, not the speed it stands for.
    EXPECT_EQ(row_of(7, 30, 35, &shot_back(1)), "115   ");
    EXPECT_EQ(settings.BA, 115200);
}

TEST_F(setup_test, vt100_follows_the_item_at_once) {
    struct watch : setup_keys {
        std::vector<int16_t> vt;
        bool read_key(key_string& out) override {
            vt.push_back(settings_flags.vt100);
            return setup_keys::read_key(out);
        }
    } w;
    frontend_install(&w);
    w.push_keys("10\rtrue\r\x1b");
    reconfigure_menu();
    ASSERT_EQ(w.vt.size(), 9u);
    EXPECT_EQ(w.vt[7], 0);  // while "true" is typed
    EXPECT_EQ(w.vt[8], 1);  // back at the prompt, before the menu closes
    EXPECT_EQ(settings.VT.str(), "TRUE");
    frontend_install(&keys);
}

TEST_F(setup_test, colours_are_taken_as_typed) {
    type("1\r99\r\x1b");
    screen_colors_menu();
    EXPECT_EQ(settings.FG, 99) << "no range check while typing";
    EXPECT_EQ(setup_state.colours_changed, 1);
    // The old value was blanked before the new one was typed.
    EXPECT_EQ(row_of(6, 42, 43, &keys.shots.at(2)), "  ");
    const std::string& first = keys.shots.at(0);
    EXPECT_EQ(rtrim(row_of(6, 5, 47, &first)), "   1. Online foreground ............ 7");
    EXPECT_EQ(rtrim(row_of(8, 48, 76, &first)), "      Color Numbers");
    EXPECT_EQ(row_of(9, 48, 72, &first), std::string(25, char(196)));
    EXPECT_EQ(rtrim(row_of(17, 48, 76, &first)), "7: Gray     15: White");
    EXPECT_EQ(rtrim(row_of(23, 5, 76, &first)), "  Which One?");
    EXPECT_NE(row_of(4, 32, 48, &first).find("Screen Colors"), std::string::npos);
}

TEST_F(setup_test, colour_menu_asks_the_status_line_to_redraw) {
    type("28\r13\r4\r\x1b\x1b");
    reconfigure_menu();
    EXPECT_EQ(settings.TF, 4);
    EXPECT_EQ(cell_read(1, 25).attr, uint8_t((settings.TB & 7) << 4 | 4));
}

TEST_F(setup_test, long_paths_scroll_and_are_kept_whole) {
    std::string path = "/home/somebody/with/a/rather/long/directory/name/for/the/phone/book";
    while (path.size() < 300) path += "/and/deeper";  // longer than the DOS program's 61 too
    ASSERT_GT(path.size(), 255u);
    type("1" + path + "\r\x1b");
    path_names_menu();
    EXPECT_EQ(settings.DP.str(), path);
    ASSERT_EQ(settings_save(), 0);
    EXPECT_TRUE(cnf_has_line("DP=" + path)) << "the file keeps it whole";
    // While typing, the field showed the tail; afterwards it shows the start again, in the
    // 34 cells from column 38 of the window, and the frame beside it stays.
    EXPECT_EQ(row_of(8, 42, 75, &shot_back(1)), path.substr(path.size() - 33) + " ");
    EXPECT_EQ(row_of(8, 42, 75, &shot_back(0)), path.substr(0, 34));
    EXPECT_EQ(row_of(8, 76, 76, &shot_back(0)), " ");
    // The "n/a" rows choose nothing.
    const std::string& first = keys.shots.at(0);
    EXPECT_EQ(rtrim(row_of(12, 5, 76, &first)), "   5. Default File Section PATH .... n/a");
    EXPECT_EQ(rtrim(row_of(18, 5, 76, &first)), "  Which One?");
}

TEST_F(setup_test, misc_rows_and_the_line_devices_row) {
    type("5\r\x1b\x1b");
    misc_menu();
    const std::string& first = keys.shots.at(0);
    EXPECT_EQ(rtrim(row_of(5, 5, 76, &first)), "   1. DMA option: FAST/SLOW ........ FAST");
    EXPECT_EQ(rtrim(row_of(9, 5, 76, &first)), "   5. Line devices of COM1 to COM4.");
    EXPECT_EQ(rtrim(row_of(10, 5, 76, &first)), "   6. Modem answer string .......... n/a");
    EXPECT_EQ(rtrim(row_of(16, 5, 76, &first)), "  12. Default messages to NO KILL .. n/a");
    EXPECT_EQ(rtrim(row_of(19, 5, 76, &first)), "  15. ~ delay time, millisecs ...... 1000");
    // The devices' window over it.
    const std::string& dev = keys.shots.at(2);
    EXPECT_NE(row_of(7, 30, 50, &dev).find("Line Devices"), std::string::npos);
    EXPECT_EQ(rtrim(row_of(9, 5, 76, &dev)), "   1. COM1 line device ............. MODEM");
    EXPECT_EQ(rtrim(row_of(12, 5, 76, &dev)), "   4. COM4 line device ............. MODEM");
    EXPECT_EQ(rtrim(row_of(14, 5, 76, &dev)),
              "  MODEM, /dev/ttyUSB0, EXEC:command, TCP:host:port or TELNET:host:port");
    EXPECT_EQ(rtrim(row_of(16, 5, 76, &dev)), "  Which One?");
    EXPECT_EQ(keys.ran_dry, 0);
}

TEST_F(setup_test, the_line_devices_say_when_the_command_line_names_the_line) {
    line_override = "EXEC:sleep 9";
    type("\x1b");
    line_devices_menu();
    EXPECT_EQ(rtrim(row_of(13, 5, 76, &keys.shots.at(0))),
              "  This run COM1 is EXEC:sleep 9 (from --line)");
    line_override.clear();
    type("\x1b");
    line_devices_menu();
    EXPECT_EQ(rtrim(row_of(13, 5, 76, &keys.shots.at(1))), "");
}

// Everything the line has sent since the peer started, read until text arrives (a program on
// the line starts in real time).
std::string receive_until(const std::string& text) {
    std::string got;
    eventually([&] {
        while (com_rx_ready()) got += char(com_getc());
        return got.find(text) != std::string::npos;
    });
    return got;
}

TEST_F(setup_test, a_new_device_for_the_port_in_use_reopens_the_line) {
    line_override = "EXEC:sleep 1";  // chosen for one run; a device set on screen wins
    type("30\r5\r1EXEC:printf READY-$((6*7)); sleep 5\r\x1b\x1b\x1b");
    reconfigure_menu();
    EXPECT_EQ(setup_state.device_changed, 1);
    EXPECT_TRUE(cnf_has_line("D1=EXEC:printf READY-$((6*7)); sleep 5")) << cnf();
    ASSERT_EQ(setup_apply_pending, 1);
    apply_setup_changes();
    EXPECT_EQ(setup_apply_pending, 0);
    EXPECT_EQ(com_port.device_name, "EXEC:printf READY-$((6*7)); sleep 5");
    EXPECT_TRUE(line_override.empty());
    EXPECT_NE(receive_until("READY-42").find("READY-42"), std::string::npos);
}

TEST_F(setup_test, a_program_typed_as_a_device_needs_no_confirming) {
    // VX.CNF is not in the user's own program directory: programs it names wait for a yes,
    // but one typed on screen is the user's own choice.
    std::string own = dir + "/own";
    const char* x = std::getenv("XDG_CONFIG_HOME");
    std::string saved = x ? x : "";
    setenv("XDG_CONFIG_HOME", own.c_str(), 1);
    program_dir_trusted = 0;
    type("30\r5\r1EXEC:printf TYPED; sleep 5\r\x1b\x1b\x1b");
    reconfigure_menu();
    apply_setup_changes();
    if (x)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(com_is_open()) << com_last_error;
    EXPECT_NE(receive_until("TYPED").find("TYPED"), std::string::npos);
    EXPECT_TRUE(settings_command_allowed("EXEC:printf TYPED; sleep 5"));
    program_dir_trusted = 1;
}

TEST_F(setup_test, another_ports_device_leaves_the_line_alone) {
    type("30\r5\r3EXEC:true\r\x1b\x1b\x1b");
    reconfigure_menu();
    EXPECT_EQ(setup_state.device_changed, 0);
    apply_setup_changes();
    EXPECT_EQ(com_port.device_name, "PEER") << "the line in use stays open";
}

TEST_F(setup_test, a_device_that_cannot_open_is_reported_and_can_be_fixed) {
    type("30\r5\r1/nonexistent/ttyVX\r\x1b\x1b\x1b");
    reconfigure_menu();
    type("x");  // the pause after the message
    apply_setup_changes();
    EXPECT_FALSE(com_is_open());
    std::string shown = screen_dump();
    EXPECT_NE(shown.find(" ERROR: Cannot open the line: /nonexistent/ttyVX: No such file or "
                         "directory."),
              std::string::npos)
        << shown;
    // The same menu puts it right.
    type("30\r5\r1EXEC:printf BACK; sleep 5\r\x1b\x1b\x1b");
    reconfigure_menu();
    apply_setup_changes();
    EXPECT_TRUE(com_is_open());
    EXPECT_NE(receive_until("BACK").find("BACK"), std::string::npos);
    EXPECT_EQ(keys.ran_dry, 0);
}

TEST_F(setup_test, item_1_reopens_the_line_on_the_new_port) {
    settings.D[1] = "EXEC:printf PORT-2; sleep 5";
    type("1\r2\r\x1b");
    reconfigure_menu();
    EXPECT_EQ(setup_state.port_changed, 1);
    EXPECT_EQ(com_port.device_name, "PEER") << "nothing happens before the menu has returned";
    apply_setup_changes();
    EXPECT_EQ(com_port.port_number, 2);
    EXPECT_EQ(com_port.device_name, "EXEC:printf PORT-2; sleep 5");
    EXPECT_NE(receive_until("PORT-2").find("PORT-2"), std::string::npos);
}

TEST_F(setup_test, alt_i_runs_the_menu_and_the_online_loop_applies_it) {
    settings.D[1] = "EXEC:printf ALT-I; sleep 5";
    type("1\r2\r28\r1\r14\r\x1b\x1b");
    process_key(make_ext_key(scan::ALT_I));
    EXPECT_EQ(keys.ran_dry, 0);
    EXPECT_EQ(setup_apply_pending, 0) << "applied once the command returned";
    EXPECT_EQ(com_port.port_number, 2);
    EXPECT_NE(receive_until("ALT-I").find("ALT-I"), std::string::npos);
    // The online colours are the new ones.
    EXPECT_EQ(current_attr(), uint8_t((settings.BG & 7) << 4 | 14));
    EXPECT_TRUE(cnf_has_line("FG=14"));
}

TEST_F(setup_test, alt_s_opens_change_parameters) {
    type("\x1b");
    process_key(make_ext_key(scan::ALT_S));
    ASSERT_EQ(keys.shots.size(), 1u);
    EXPECT_NE(row_of(6, 12, 69, &keys.shots[0]).find("Change Parameters"), std::string::npos);
    EXPECT_EQ(popup_stack.depth, 0);
}

TEST_F(setup_test, item_1_on_the_same_port_leaves_the_line_open) {
    // The peer's bytes wait in the receive ring; a reopened line would have emptied it.
    ASSERT_EQ(write(peer, "HOLD", 4), 4);
    ASSERT_TRUE(eventually([] { return rx_ring.count.load() >= 4; }));
    ASSERT_EQ(rx_ring.count.load(), 4u);
    type("1\r1\r\x1b");
    reconfigure_menu();
    apply_setup_changes();
    EXPECT_EQ(com_port.device_name, "PEER");
    EXPECT_EQ(rx_ring.count.load(), 4u);
    EXPECT_EQ(setup_state.port_changed, 0);
}

}  // namespace
