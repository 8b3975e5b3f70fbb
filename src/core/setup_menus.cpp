// The Reconfigure menu and its sub-menus. Every menu is a table of items; each item names the
// setting it edits and how, so the drawing of a value and its edit read the same entry.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "capture/capture.h"
#include "core/setup.h"
#include "core/startup.h"
#include "phonedir/dialing.h"
#include "script/script.h"
#include "xfer/xfer.h"
#include "core/setup.h"
#include "dos/files.h"
#include "platform/screen.h"
#include "screen/statusline.h"
#include "screen/popup.h"
#include "screen/editor.h"
#include "screen/textutil.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "xfer/xfer.h"

setup_state_t setup_state;
int16_t setup_apply_pending = 0;

namespace {

enum class kind {
    none,       // an "n/a" row
    number,     // edit_number, len digits
    text,       // edit_line, len characters (Esc is text)
    text_exit,  // the same with Esc leaving the field
    speed,      // the five-column speed as 6 characters of text, stored as its number
    parity,     // one letter of "NEOM"
    character,  // one character
    vt,         // text; the VT-100 flag follows at once
    colour,     // blanked, then a number of len digits starting from 0
    device,     // a line device: text, and the port in use reopens when it changes
    menu,       // opens another menu
};

struct item {
    const char* label;  // up to the value's column
    kind how;
    int16_t* number = nullptr;
    char* text = nullptr;  // a text setting's buffer, edited in place
    int len = 0;           // most characters typed
    int view = 0;          // cells the value shows in (0: as many as typed); longer values scroll
    void (*run)() = nullptr;
    int32_t* speed = nullptr;
    int16_t port = 0;  // a line device's COM port
};

item num(const char* label, int16_t& v, int digits) {
    item i{label, kind::number};
    i.number = &v;
    i.len = digits;
    return i;
}
template <std::size_t N>
item txt(const char* label, fixed_text<N>& t, int len, int view = 0, kind how = kind::text) {
    item i{label, how};
    i.text = t.buf;
    i.len = len < int(N - 1) ? len : int(N - 1);  // never more than the setting holds
    i.view = view;
    return i;
}
item sub(const char* label, void (*run)()) {
    item i{label, kind::menu};
    i.run = run;
    return i;
}
item spd(const char* label, int32_t& v) {
    item i{label, kind::speed};
    i.speed = &v;
    i.len = 6;
    return i;
}
item colour(const char* label, int16_t& v) {
    item i = num(label, v, 2);
    i.how = kind::colour;
    return i;
}

template <std::size_t N>
item dev(const char* label, fixed_text<N>& t, int port) {
    item i = txt(label, t, 255, 35, kind::device);
    i.port = int16_t(port);
    return i;
}

char parity_letter(int pa) { return pa >= 0 && pa <= 3 ? "NEOM"[pa] : '?'; }

int parity_of_letter(char c) {
    const char* p = std::strchr("NEOM", std::toupper(static_cast<unsigned char>(c)));
    return c && p ? int(p - "NEOM") : 0;
}

void upper_trim(char* s) {
    strip_blanks(s);
    for (; *s; ++s) *s = char(std::toupper(static_cast<unsigned char>(*s)));
}

// The value as a menu line shows it, cut to the cells it has.
std::string shown_value(const item& it) {
    char buf[32];
    std::string v;
    switch (it.how) {
        case kind::number:
        case kind::colour:
            std::snprintf(buf, sizeof buf, "%d", int(*it.number));
            v = buf;
            break;
        case kind::parity:
            v = std::string(1, parity_letter(settings.PA));
            break;
        case kind::character:
            v = std::string(1, settings.CC);
            break;
        case kind::speed:
            speed_text5(*it.speed, buf);
            v = buf;
            break;
        case kind::text:
        case kind::text_exit:
        case kind::vt:
        case kind::device:
            v = it.text;
            break;
        default:
            break;
    }
    if (it.view > 0 && int(v.size()) > it.view) v.resize(size_t(it.view));
    return v;
}

// The edit of one item, with the cursor at the value's place (x, y) of the window.
void edit_item(const item& it, int x, int y) {
    gotoxy(x, y);
    switch (it.how) {
        case kind::none:
            break;
        case kind::number:
            edit_number(it.number, it.len);
            break;
        case kind::colour: {
            cputs(std::string(size_t(it.len), ' ').c_str());
            gotoxy(x, y);
            int16_t v = 0;
            edit_number(&v, it.len);
            *it.number = v;
            break;
        }
        case kind::text:
            edit_line_view(it.text, it.len, 0, it.view);
            break;
        case kind::device: {
            std::string before = it.text;
            edit_line_view(it.text, it.len, 0, it.view);
            if (before == it.text) break;
            // A program the user types here is one they mean to run, wherever VX.CNF is.
            if (strncasecmp(it.text, "EXEC:", 5) == 0 && !settings_command_allowed(it.text))
                settings_command_confirm(it.text);
            if (it.port == com_port.port_number) setup_state.device_changed = 1;
            break;
        }
        case kind::text_exit:
            edit_allow_exit = 1;
            edit_line_view(it.text, it.len, 0, it.view);
            break;
        case kind::vt:
            edit_line(it.text, it.len, 0);
            upper_trim(it.text);
            settings_flags.vt100 = it.text[0] == 'T';
            status_redraw_all();
            break;
        case kind::speed: {
            char buf[8];
            speed_text5(*it.speed, buf);
            edit_line(buf, it.len, 0);
            *it.speed = int32_t(std::strtol(buf, nullptr, 10));
            break;
        }
        case kind::parity: {
            char buf[2] = {parity_letter(settings.PA), 0};
            edit_line(buf, 1, 0);
            settings.PA = int16_t(parity_of_letter(buf[0]));
            break;
        }
        case kind::character: {
            char buf[2] = {settings.CC, 0};
            edit_line(buf, 1, 0);
            if (buf[0]) settings.CC = buf[0];  // an emptied field keeps the old character
            break;
        }
        case kind::menu:
            it.run();
            break;
    }
}

// A "Which One?" sub-menu: its window, its lines, and the column its values are edited at.
struct sub_menu {
    int left, top, right, bottom;
    const char* title;
    int col;
    bool two_digits;
    const char* prompt;
};

// Prints the items, then the prompt, and edits the items chosen until Enter or Esc there.
// decorate draws what else the window shows; chosen runs before each chosen item's edit.
template <std::size_t N>
void run_sub_menu(const sub_menu& m, const item (&items)[N], void (*decorate)() = nullptr,
                  void (*chosen)() = nullptr) {
    popup_scope w(m.left, m.top, m.right, m.bottom, m.title);
    for (const item& it : items) {
        cputs("\n");
        cputs(it.label);
        cputs(shown_value(it).c_str());
    }
    cputs(m.prompt);
    int px = wherex(), py = wherey();
    if (decorate) {
        decorate();
        gotoxy(px, py);
    }
    for (int n; (n = which_one_key(px, py, m.two_digits)) >= 0;) {
        if (n < 1 || n > int(N)) continue;
        if (chosen) chosen();
        edit_item(items[n - 1], m.col, n + 1);
    }
}

// The main menu's items: 1 to 19 in the left column, 20 to 37 in the right one.
constexpr int LEFT_VALUE_COL = 29, RIGHT_COL = 43, RIGHT_VALUE_COL = 70;
constexpr int LEFT_VIEW = 13, MI_VIEW = 40, RIGHT_VIEW = 9;

const item* main_items() {
    settings_t& s = settings;
    static const item items[37] = {
        num("   1. COM port (1,2,3,4) .. ", s.CM, 1),
        num("   2. Number of stopbits .. ", s.ST, 1),
        num("   3. Number of databits .. ", s.DA, 1),
        {"   4. Parity type ......... ", kind::parity},
        spd("   5. Baud rate (default) . ", s.BA),
        spd("   6. Baud rate (maximum) . ", s.MB),
        num("   7. Millisec Loop Count . ", s.ML, 4),
        num("   8. XON char, decimal ... ", s.XO, 3),
        num("   9. XOFF char, decimal .. ", s.XF, 3),
        txt("  10. VT-100 emulation .... ", s.VT, 5, LEFT_VIEW, kind::vt),
        num("  11. Seconds to redial ... ", s.RT, 5),
        txt("  12. Carrier is forced? .. ", s.FC, 5, LEFT_VIEW),
        num("  13. Carrier timeout ..... ", s.CT, 5),
        txt("  14. Modem dial prefix ... ", s.PR, 13, LEFT_VIEW),
        txt("  15. Modem dial postfix .. ", s.PO, 13, LEFT_VIEW),
        txt("  16. Modem speaker - ON .. ", s.SY, 13, LEFT_VIEW),
        txt("  17. Modem speaker - OFF . ", s.SN, 13, LEFT_VIEW),
        txt("  18. Modem hang-up ....... ", s.HU, 13, LEFT_VIEW),
        txt("  19. Modem initialize .... ", s.MI, 40, MI_VIEW),
        txt("20. Auto Linefeed mode ... ", s.LF, 5, RIGHT_VIEW),
        {"21. Macro comment char ... ", kind::character},
        num("22. # of Xmodem buffers .. ", s.MX, 3),
        sub("23. ASCII Transmit parameters.", ascii_transmit_menu),
        txt("24. Keep a LOG file ...... ", s.LG, 5, RIGHT_VIEW),
        txt("25. Auto line wrap mode .. ", s.AW, 5, RIGHT_VIEW),
        sub("26. CTS & DTE Options.", cts_dte_menu),
        sub("27. Setup prefixes & suffixes.", prefixes_menu),
        sub("28. Setup screen colors.", screen_colors_menu),
        sub("29. Setup modem result codes.", [] { result_codes_menu(); }),
        sub("30. Setup miscellaneous options.", misc_menu),
        txt("31. Auto Redial on BUSY .. ", s.AR, 5, RIGHT_VIEW),
        txt("32. Stop window whistle? . ", s.WN, 5, RIGHT_VIEW),
        txt("33. Exploding windows? ... ", s.EW, 5, RIGHT_VIEW),
        txt("34. 8th bit stripping? ... ", s.SR, 5, RIGHT_VIEW),
        num("35. Capture buffer, KB ... ", s.CL, 3),
        txt("36. Modem Off-Hook ....... ", s.HN, 8, RIGHT_VIEW),
        txt("37. Modem On-Hook ........ ", s.HY, 8, RIGHT_VIEW),
    };
    return items;
}

void draw_main_menu(const item* items) {
    for (int n = 1; n <= 37; ++n) {
        const item& it = items[n - 1];
        bool left = n <= 19;
        gotoxy(left ? 1 : RIGHT_COL, left ? n + 1 : n - 18);
        cputs(it.label);
        cputs(shown_value(it).c_str());
    }
}

// The save tells the first failure of a run itself; later ones are told here, since each is
// a change the user has just made that will not be kept.
void report_save_failure() {
    if (!settings_take_report()) {
        std::string what = "write " + settings_file_path();
        report_cannot(what.c_str());
    }
    pause_for_key();
}

// The colour numbers beside the colour menu's items.
void draw_colour_legend() {
    static const char* const legend[] = {
        "      Color Numbers",       nullptr,
        "0: Black     8: Dark Gray", "1: Blue      9: L. Blue",
        "2: Green    10: L. Green",  "3: Cyan     11: L. Cyan",
        "4: Red      12: L. Red",    "5: Purple   13: L. Purple",
        "6: Brown    14: Yellow",    "7: Gray     15: White",
    };
    for (int i = 0; i < 10; ++i) {
        gotoxy(44, 4 + i);
        cputs(legend[i] ? legend[i] : std::string(25, char(196)).c_str());
    }
}

}  // namespace

int reconfigure_menu() {
    setup_apply_pending = 0;
    setup_state = setup_state_t();
    setup_state.mx_at_open = settings.MX;
    const item* items = main_items();
    {
        popup_scope w(1, 1, 80, 24, "Reconfigure.  Use: | for CR, ~ for delay.");
        draw_main_menu(items);
        gotoxy(3, 22);
        print_highlighted("Enter the number to change or [Esc] to exit: ");
        int px = wherex(), py = wherey();
        for (int n; (n = which_one_key(px, py, true)) >= 0;) {
            if (n < 1 || n > 37) continue;
            setup_apply_pending = 1;
            if (n == 1) setup_state.port_changed = 1;
            edit_item(items[n - 1], n <= 19 ? LEFT_VALUE_COL : RIGHT_VALUE_COL,
                      n <= 19 ? n + 1 : n - 18);
        }
    }
    if (!setup_apply_pending) return 0;
    settings_apply();
    if (setup_state.colours_changed) {
        status_bar_base();
        status_redraw_all();
    }
    if (settings_save() != 0) report_save_failure();  // the old file stays as it was
    return 0;
}

void screen_colors_menu() {
    settings_t& s = settings;
    static const item items[] = {
        colour("   1. Online foreground ............ ", s.FG),
        colour("   2. Online background ............ ", s.BG),
        colour("   3. Window foreground ............ ", s.WF),
        colour("   4. Window background ............ ", s.WB),
        colour("   5. Window frame foreground ...... ", s.WR),
        colour("   6. Window frame background ...... ", s.WS),
        colour("   7. Window title foreground ...... ", s.WU),
        colour("   8. Window title background ...... ", s.WV),
        colour("   9. Option hi-lite foreground .... ", s.HF),
        colour("  10. Option hi-lite background .... ", s.HB),
        colour("  11. Option lo-lite foreground .... ", s.OF),
        colour("  12. Option lo-lite background .... ", s.OB),
        colour("  13. Status Line foreground ....... ", s.TF),
        colour("  14. Status Line background ....... ", s.TB),
        colour("  15. Phone Dir hi-lite foreground . ", s.DU),
        colour("  16. Phone Dir hi-lite background . ", s.DV),
    };
    sub_menu m{4, 4, 77, 24, "Screen Colors", 38, true, "\n\n  Which One? "};
    run_sub_menu(m, items, draw_colour_legend, [] { setup_state.colours_changed = 1; });
}

void path_names_menu() {
    settings_t& s = settings;
    // Linux paths are longer than the 34 cells the window has for them: the field scrolls.
    static const item items[] = {
        txt("   1. Phone directory PATH ......... ", s.DP, PATH_MAX, 34),
        txt("   2. Default Upload directory ..... ", s.UP, PATH_MAX, 34),
        txt("   3. Default Download directory ... ", s.TP, PATH_MAX, 34),
        txt("   4. Default Script directory ..... ", s.SP, PATH_MAX, 34),
        {"   5. Default File Section PATH .... n/a", kind::none},
        {"   6. Default Message Base PATH .... n/a", kind::none},
        {"   7. Sysop Message Base PATH ...... n/a", kind::none},
        txt("   8. Default Capture directory .... ", s.CP, PATH_MAX, 34),
        txt("   9. Log file PATH ................ ", s.LO, PATH_MAX, 34),
    };
    run_sub_menu({4, 6, 77, 19, "PATH Names", 38, false, "\n\n  Which One? "}, items);
}

void misc_menu() {
    settings_t& s = settings;
    static const item items[] = {
        txt("   1. DMA option: FAST/SLOW ........ ", s.DM, 4),
        txt("   2. Check diskspace before D/L? .. ", s.CK, 5),
        num("   3. Minutes until screen blanks .. ", s.SB, 4),
        txt("   4. Play music from BBS? ......... ", s.MM, 5),
        // The DOS program's host-mode row: on Linux, where each COM port's line device is set.
        sub("   5. Line devices of COM1 to COM4.", line_devices_menu),
        {"   6. Modem answer string .......... n/a", kind::none},
        txt("   7. BIOS Video, TRUE/FALSE/MIXED . ", s.SO, 5),
        sub("   8. Setup for non-Hayes modems.", [] { non_hayes_menu(); }),
        txt("   9. Paginate printer output ...... ", s.PG, 5),
        num("  10. Lines per printed page ....... ", s.LP, 3),
        txt("  11. Swap BackSpace & Del keys? ... ", s.BS, 5),
        {"  12. Default messages to NO KILL .. n/a", kind::none},
        sub("  13. Setup program PATH names.", path_names_menu),
        num("  14. BREAK time, millisecs ........ ", s.BL, 4),
        num("  15. ~ delay time, millisecs ...... ", s.TL, 4),
    };
    run_sub_menu({4, 3, 77, 22, "Miscellaneous", 38, true, "\n\n  Which One? "}, items);
}

void prefixes_menu() {
    settings_t& s = settings;
    static const item items[] = {
        txt("  1. Indicator char. [-] ... ", s.PF, 30, 0, kind::text_exit),
        txt("  2.       ''        [+] ... ", s.Pplus, 30, 0, kind::text_exit),
        txt("  3.       ''        [*] ... ", s.Pstar, 30, 0, kind::text_exit),
        txt("  4.       ''        [!] ... ", s.Pbang, 30, 0, kind::text_exit),
    };
    run_sub_menu({10, 7, 71, 15, "Prefixes & Suffixes", 30, false, "\n\n  Which One? "}, items);
}

void ascii_transmit_menu() {
    settings_t& s = settings;
    static const item items[] = {
        txt("   1. Line pacing character ............ ", s.PC, 2),
        txt("   2. End-of-Line mode (LF/CR/CRLF) .... ", s.EL, 5),
        num("   3. Inter-character delay, millisec .. ", s.AD, 4),
        txt("   4. Pad empty lines with blanks? ..... ", s.BP, 5),
    };
    run_sub_menu({16, 7, 65, 15, "ASCII Transmit", 42, false, "\n\n   Which One? "}, items);
}

void cts_dte_menu() {
    settings_t& s = settings;
    static const item items[] = {
        txt("   1. Use CTS flow control? ............ ", s.CS, 5),
        txt("   2. Fixed DTE baud rate? ............. ", s.FD, 5),
    };
    run_sub_menu({16, 9, 65, 15, "CTS & DTE Options", 42, false, "\n\n   Which One? "}, items);
}

namespace {
// A line named on the command line stands in for the device of the port in use this run.
void show_line_override() {
    if (line_override.empty()) return;
    gotoxy(1, 6);
    std::string note = "  This run COM" + std::to_string(com_port.port_number) + " is " +
                       line_override + " (from --line)";
    if (note.size() > 72) note.resize(72);
    cputs(note.c_str());
}
}  // namespace

void line_devices_menu() {
    settings_t& s = settings;
    static const item items[] = {
        dev("   1. COM1 line device ............. ", s.D[0], 1),
        dev("   2. COM2 line device ............. ", s.D[1], 2),
        dev("   3. COM3 line device ............. ", s.D[2], 3),
        dev("   4. COM4 line device ............. ", s.D[3], 4),
    };
    run_sub_menu({4, 7, 77, 18, "Line Devices", 38, false,
                  "\n\n  MODEM, /dev/ttyUSB0, EXEC:command, TCP:host:port or TELNET:host:port"
                  "\n\n  Which One? "},
                 items, show_line_override);
}

void apply_setup_changes() {
    setup_apply_pending = 0;
    textattr(uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)));
    popup_reset();
    // Reopening ends what runs on the line (a call on the built-in modem, a network link, a
    // program), so item 1 reopens it only for another port, or to retry a line that is down.
    bool other_port = settings.CM != com_port.port_number || !com_is_open() || com_line_down();
    if ((setup_state.port_changed && other_port) || setup_state.device_changed) {
        // A device chosen on screen for the port in use is meant for this run too.
        if (setup_state.device_changed) line_override.clear();
        com_close();
        com_port.port_number = settings.CM;
        if (com_open() != 0) {
            // The program goes on without a line; the menu can name another device.
            std::string msg = std::string("Cannot open the line: ") + com_last_error;
            report_error(msg.c_str());
            pause_for_key();
        }
        status_redraw_all();
    }
    setup_state.port_changed = setup_state.device_changed = 0;
    if (settings.MX != setup_state.mx_at_open) {
        setup_state.mx_at_open = settings.MX;
        xfer_disk_buffer();
    }
}
