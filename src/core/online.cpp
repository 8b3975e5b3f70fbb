// The online terminal's key handling and the commands that live with it.
#include "core/online.h"

#include <deque>

#include "config/settings.h"
#include "core/setup.h"
#include "core/startup.h"
#include "core/term_link.h"
#include "dos/files.h"
#include "macro/macro.h"
#include "phonedir/dialing.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "platform/sysinfo.h"
#include "screen/editor.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "script/script.h"
#include "serial/driver.h"
#include "serial/modem.h"

// Weak: the emulator reads these and may keep its own definitions beside its state.
int16_t split_screen = 0;
int16_t half_duplex = 0;
int16_t status_off = 0;

namespace {
uint8_t online_attr() { return uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)); }

void run_setup_changes_if_asked() {
    if (setup_apply_pending) apply_setup_changes();
}

// Typed and pasted text the transmit ring cannot take yet: it goes out as the line takes it,
// so keys are read (and Esc or Alt-X seen) while a long paste waits for a slow host.
std::deque<uint8_t> typed;

// False when the text is dropped: the queue is full.
bool send_typed(uint8_t b) {
    if (typed.empty() && tx_room() > TYPED_RING_RESERVE) {
        com_putc(b);
        return true;
    }
    if (typed.size() >= TYPED_QUEUE_MAX) return false;
    typed.push_back(b);
    return true;
}
}  // namespace

void typed_pump() {
    while (!typed.empty() && tx_room() > TYPED_RING_RESERVE) {
        com_putc(typed.front());
        typed.pop_front();
    }
}

size_t typed_waiting() { return typed.size(); }

void typed_stop() { typed.clear(); }

void local_echo(uint8_t b, bool crlf) {
    switch (b) {
        case 0x08:
            term_echo(0x08);
            term_echo(' ');
            term_echo(0x08);
            break;
        case 0x0d:
            term_echo(0x0d);
            if (crlf) term_echo(0x0a);
            break;
        case 0x11:
        case 0x13:
        case 0x1a:
            break;  // flow control and end-of-file bytes would only confuse the local copy
        default:
            term_echo(b);
    }
}

void process_key(const key_string& k) {
    if (k.empty()) return;
    if (key_is_extended(k)) {
        command_key_dispatch(key_scan(k));
        run_setup_changes_if_asked();
        return;
    }
    uint8_t b = uint8_t(k[0]);
    if (b == 27 && !typed.empty()) {
        typed_stop();  // Esc while text waits for the line stops the paste
        return;
    }
    bool kept = true;
    if (b == 0x08 && settings_flags.bs_swap) {
        b = 0x7f;
    } else if (b == 0x0d && term_newline_mode()) {
        kept = send_typed(0x0d);
        b = 0x0a;
    } else if (b == 0x7f && settings_flags.bs_swap) {
        b = 0x08;
    }
    kept = send_typed(b) && kept;
    if (!kept) return bell();  // past the queue's bound: the text is lost, and the user hears it
    // A password a macro types never shows in clear.
    if (half_duplex) local_echo(macro_key_secret() ? '*' : b, settings_flags.auto_linefeed != 0);
}

void online_clear_screen() {
    term_reset();
    window(1, 1, 80, 24);
    textattr(online_attr());
    clrscr();
    if (split_screen) split_screen_draw();
    status_bar_base();
    status_redraw_all();
}

void connect_follow_up() {
    if (!call_script.empty()) {
        dial_script_flag = 1;
        actions_pending = 1;
    }
    online_clear_screen();
}

void exit_command() {
    // A script that says quit means it; there is nobody to ask.
    // Nor while the terminal is too small to show the question: its notice says Alt-X quits.
    if (script_depth > 0 || fe().rows_shown() == 0) {
        quit_requested = 1;
        return;
    }
    popup_open(57, 18, 78, 22, "");
    cputs("\n Exit Program? ");
    if (ask_key_yes_no() == 'Y') quit_requested = 1;
    popup_close();
}

void time_fix_start_command() {
    char t[12];
    current_time_text(t);
    time_fix_start = t;
    cprintf("\nTime Fix :  %s\n", t);
}

void break_popup(bool open) {
    if (!open) {
        popup_close();
        return;
    }
    popup_open(15, 8, 66, 14, "");
    print_at(23, 3, "Break");
    fe().present();  // the break lasts BL milliseconds: show it while it does
}

void version_box() {
    popup_open(11, 8, 70, 14, PROGRAM_TITLE);
    gotoxy(22, 2);
    cprintf("Free memory: %dk", int(memory_available_k()));
    gotoxy(21, 3);
    pause_for_key();
    popup_close();
}
