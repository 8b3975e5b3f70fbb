// The online commands, one table entry per scan code. An entry without an action belongs to a
// component that is not built in yet: its key does nothing until that component's command is
// put in its place (the comment names it).
#include <algorithm>
#include <iterator>

#include "capture/capture.h"
#include "core/dial_commands.h"
#include "core/online.h"
#include "core/script_commands.h"
#include "core/setup.h"
#include "core/shell.h"
#include "core/term_link.h"
#include "fileutil/fileutil.h"
#include "macro/macro.h"
#include "phonedir/dialing.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "serial/driver.h"
#include "phonedir/line_dialog.h"
#include "serial/modem.h"
#include "xfer/frontend.h"
#include "xfer/xfer.h"

namespace {
// A command returns 0, or the scan code of a key to execute next (a menu that ended with
// another command key).
using command_fn = int (*)();

struct command_entry {
    uint8_t scan;
    command_fn run;
};

int send(const char* text) {
    host_send(text);
    return 0;
}

// The cursor keys follow the host's cursor-key mode; the others send fixed VT-100 sequences.
int cursor_key(const char* app, const char* normal) {
    return send(term_cursor_key_mode() ? app : normal);
}

int toggle(int16_t& flag) {
    flag = int16_t(!flag);
    status_redraw_all();
    return 0;
}

int printer_toggle() {
    term_set_printer_echo(int16_t(!term_printer_echo()));
    status_redraw_all();
    return 0;
}

int split_toggle() {
    split_screen = int16_t(!split_screen);
    online_clear_screen();
    return 0;
}

// The BIOS flips its Insert bit on every press of Ins; the status line redraws on the change.
int insert_key() {
    keyboard_shift_state ^= 0x80;
    return send("\033On");
}

// PgUp and PgDn are VT-100 keypad keys when the host speaks VT-100; otherwise they are the
// transfer keys and run what Alt-T (send files) and Alt-R (receive files) run.
int page_key(const char* vt100_text, uint8_t transfer_scan) {
    if (term_vt100()) return send(vt100_text);
    return transfer_scan;
}

// The transfers take the protocol of the directory entry in use, else ask for one.
int receive_command() {
    xfer_download(current_call.protocol);
    return 0;
}
int send_command() {
    xfer_upload(current_call.protocol);
    return 0;
}

// Keyboard recording and playback (Ctrl-PgUp, F11, F12).
int record_command() {
    record_keys();
    return 0;
}
int stop_recording_command() {
    stop_recording();
    return 0;
}
int play_command() {
    play_keys();
    return 0;
}

// Capture and the file utilities.
int capture_key() {
    capture_command("");
    return 0;
}
int suspend_key() {
    capture_toggle_suspend();
    return 0;
}
int review_key() {
    review_capture();
    return 0;
}
int ascii_key() {
    ascii_send_file("");
    return 0;
}
template <void (*utility)()>
int utility_key() {
    utility();
    return 0;
}

constexpr command_entry commands[] = {
    {15, [] { return send("\033Ox"); }},  // Shift-Tab
    {16, [] { typed_stop(); hang_up(); return 0; }},  // Alt-Q: hang up (and end a paste)
    {17,
     [] {
         online_clear_screen();
         return 0;
     }},                                       // Alt-W
    {18, [] { return toggle(half_duplex); }},  // Alt-E
    {19, receive_command},                     // Alt-R: receive files
    {20, send_command},                        // Alt-T: send files
    {21, utility_key<cmd_copy_file>},          // Alt-Y
    {22, time_report_command},                 // Alt-U: time_fix_display
    {23, reconfigure_menu},                    // Alt-I: a returned key runs next
    {24, sort_command},                        // Alt-O: sort_menu, then as Alt-D
    {25, utility_key<cmd_print_text>},         // Alt-P
    {30, ascii_key},                           // Alt-A
    {31,
     [] {
         change_parameters();
         return 0;
     }},  // Alt-S
    // Alt-D: phone_directory; a returned key is executed, else connect_follow_up() when the
    // call connected.
    {32, directory_command},
    {33,
     [] {
         time_fix_start_command();
         return 0;
     }},            // Alt-F
    {34, redial_command},  // Alt-G: redial; connected: connect_follow_up(), else as Alt-D
    {35,
     [] {
         help_screen();
         return 0;
     }},  // Alt-H
    {36,
     [] {
         version_box();
         return 0;
     }},            // Alt-J
    {37, utility_key<cmd_delete_file>},     // Alt-K
    {38, utility_key<cmd_list_directory>},  // Alt-L
    {44,
     [] {
         monitor_mode = int16_t(!monitor_mode);
         return 0;
     }},  // Alt-Z
    {45,
     [] {
         exit_command();
         return 0;
     }},            // Alt-X
    {46, capture_key},                   // Alt-C
    {47, utility_key<cmd_view_text>},    // Alt-V
    {48,
     [] {
         send_break();
         return 0;
     }},                                                   // Alt-B
    {49, utility_key<cmd_change_dir>},                     // Alt-N
    {50, key_macro_editor},                                // Alt-M: the key that ended it runs next
    {71, [] { return send("\033[H"); }},                   // Home
    {72, [] { return cursor_key("\033OA", "\033[A"); }},   // Up
    {73, [] { return page_key("\033Or", scan::ALT_T); }},  // PgUp (else as Alt-T)
    {75, [] { return cursor_key("\033OD", "\033[D"); }},   // Left
    {77, [] { return cursor_key("\033OC", "\033[C"); }},   // Right
    {79, [] { return send("\033OR"); }},                   // End
    {80, [] { return cursor_key("\033OB", "\033[B"); }},   // Down
    {81, [] { return page_key("\033Oq", scan::ALT_R); }},  // PgDn (else as Alt-R)
    {82, insert_key},                                      // Ins
    {83,
     [] {
         com_putc(0x7f);
         return 0;
     }},                                   // Del: never swapped
    {114, printer_toggle},                 // Ctrl-PrtSc
    {117, [] { return send("\033OS"); }},  // Ctrl-End
    {120,
     [] {
         dos_run("");
         return 0;
     }},                                           // Alt-1: a shell
    {121, utility_key<cmd_screen_dump>},           // Alt-2
    {122, script_command_key},                     // Alt-3: execute a script
    {123, suspend_key},                            // Alt-4
    {124, [] { return toggle(force_checksum); }},  // Alt-5
    {125, circular_command},  // Alt-6: circular_dial; connected: connect_follow_up(), else Alt-D
    {126, split_toggle},  // Alt-7
    {127, review_key},    // Alt-8
    {128, [] { return toggle(quiet_mode); }},  // Alt-9
    {129, log_note_command},                   // Alt-0: log_note_prompt
    {130, macro_key_command},                  // Alt--: a function-key macro by number
    {131,
     [] {
         execute_dos_command();
         return 0;
     }},                            // Alt-=
    {132, record_command},          // Ctrl-PgUp
    {133, stop_recording_command},  // F11
    {134, play_command},            // F12
    {135,
     [] {
         door_run(0, "");
         return 0;
     }},                                       // Shift-F11: a door
    {136, [] { return toggle(status_off); }},  // Shift-F12
    // Ctrl-F12: printer echo as well, since no terminal can send Ctrl-PrtSc.
    {138, printer_toggle},
};

const command_entry* find_command(uint8_t scan) {
    auto it = std::lower_bound(std::begin(commands), std::end(commands), scan,
                               [](const command_entry& e, uint8_t s) { return e.scan < s; });
    return it != std::end(commands) && it->scan == scan ? it : nullptr;
}
}  // namespace

bool command_table_sorted() {
    // Strictly rising: the lookup is a binary search and a scan code has one command.
    return std::adjacent_find(std::begin(commands), std::end(commands),
                              [](const command_entry& a, const command_entry& b) {
                                  return a.scan >= b.scan;
                              }) == std::end(commands);
}

bool command_key_bound(uint8_t scan) {
    const command_entry* e = find_command(scan);
    return e && e->run;
}

void command_key_dispatch(uint8_t scan) {
    // A menu that ended with another command key has that key executed here, in turn.
    while (scan) {
        const command_entry* e = find_command(scan);
        if (!e || !e->run) return;
        scan = uint8_t(e->run());
    }
}
