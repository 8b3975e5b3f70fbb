// The dialing engine and the books of a call. Every wait here sleeps until a received byte,
// a key or its next tick, so Esc and N act at once and an idle wait costs nothing.
#include "phonedir/dialing.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "capture/log.h"
#include "config/settings.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/cursor.h"
#include "screen/editor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "serial/driver.h"
#include "screen/results.h"
#include "serial/modem.h"
#include "serial/timing.h"

// These globals describe the call in hand. The dialing commands fill them, the waiting loops read
// the modem's result codes, and connect_bookkeeping() and disconnect_bookkeeping() turn the
// outcome into log lines and directory totals.
fixed_text<32> connection_name;
fixed_text<16> call_script;
fixed_text<12> call_start;
// Set by connect_bookkeeping() and cleared by disconnect_bookkeeping(), which returns at once
// while this is 0. That lets every dialing command call it first without checking for an open
// call.
int16_t call_connected = 0;
current_call_t current_call;
dialing_links_t dialing_links;

namespace {
constexpr char PARITY_LETTERS[] = "NEOM";

int64_t now_ms() { return sys_clock().mono_ms(); }

bool is_indicator(char c) { return c == '-' || c == '+' || c == '*' || c == '!'; }

// The mask keeps the index inside the four letters, so 0 to 3 give N, E, O and M and a larger
// value wraps round.
char parity_letter(int p) { return PARITY_LETTERS[p & 3]; }

void stamp_call_start() {
    char t[12];
    current_time_text(t);
    call_start = t;
}

// Sleeps until a byte arrives, a key is typed or the deadline (at most a second, so the
// status line keeps its clock). The screen is shown before every sleep.
void nap_until(int64_t deadline) {
    // A deadline already passed gives zero or less and returns without sleeping. A sleep may also
    // end before the deadline, so callers test their own clock again in a loop.
    int64_t left = deadline - now_ms();
    if (left <= 0 || key_ready() || com_rx_ready()) return;
    events_wait(int(left < 1000 ? left : 1000));
}

// The same for a wait that reads only keys: bytes left in the receive ring do not end it.
void nap_for_key(int64_t deadline) {
    int64_t left = deadline - now_ms();
    if (left <= 0 || key_ready()) return;
    events_wait(int(left < 1000 ? left : 1000));
}

// A pause that a typed key cuts short (the key stays for the caller to read), with what the
// window says on the screen meanwhile.
void pause_unless_key(int ms) {
    // The loop is needed because one nap lasts at most a second. A key already waiting on entry
    // makes the pause end at once.
    int64_t end = now_ms() + ms;
    while (now_ms() < end && !key_ready()) nap_for_key(end);
}

// Returns 0 for no key and for an extended key, so a scan code is not mistaken for a command
// letter.
char upper_key(const key_string& k) {
    if (k.empty() || key_is_extended(k)) return 0;
    return char(std::toupper(uint8_t(k.buf[0])));
}

bool is_esc(const key_string& k) { return !k.empty() && !key_is_extended(k) && k.buf[0] == 27; }

// Whatever arrives in the second after the command is thrown away; otherwise the next attempt
// could read a late reply as its own result.
void stop_dialing() {
    print_at(23, 9, "Disconnecting.");
    clreol();
    modem_send("A\r");
    fe().present();
    wait_seconds(1);
    com_flush_rx();
}

void show_indicators() {
    cprintf("\n Prefixes & Suffixes: \n   -  .... %s\n   +  .... %s\n", settings.PF.c_str(),
            settings.Pplus.c_str());
    cprintf("   *  .... %s\n   !  .... %s", settings.Pstar.c_str(), settings.Pbang.c_str());
}

// The current line format, kept across a set_line that programs the dialing format.
struct line_format {
    int16_t stop, data, parity;
};
line_format format_now() { return {com_port.stop_bits, com_port.data_bits, com_port.parity}; }

// Dialing always runs in the default format; the call's own format is kept for the CONNECT.
void program_dialing_line(int32_t speed, line_format keep) {
    // set_line() programs the default format, then the three fields are put back, so com_port
    // describes the call's format while the line runs in the dialing one. The format is passed by
    // value, so format_now() as an argument is read before set_line() runs.
    com_port.current_speed = speed;
    set_line(speed, speed, settings.ST, settings.DA, settings.PA);
    com_port.stop_bits = keep.stop;
    com_port.data_bits = keep.data;
    com_port.parity = keep.parity;
}

// The per-attempt lines of the redial and circular windows.
void show_call_lines() {
    cprintf("\n  Destination ....... %s\n  Last Called At .... %s", connection_name.c_str(),
            current_call.last_called.c_str());
    cprintf("\n  Dialing String .... %s\n  Parameters ........ %ld %c %d %d",
            current_call.dial_string.c_str(), long(com_port.current_speed),
            parity_letter(com_port.parity), int(com_port.data_bits), int(com_port.stop_bits));
}

// Changes the entry in memory only; the caller must write the page. The time is cut to its first
// five characters, and clearing the mark takes the entry out of later circles.
void entry_connected_now(dir_entry& e) {
    char t[12];
    current_date_text(t);
    e.date = t;
    current_time_text(t);
    e.time = std::string_view(t, 5);
    e.calls = int16_t(e.calls + 1);
    e.mark = DIR_MARK_OFF;
}
}  // namespace

// Codes that are neither a connect nor a failure, such as 0, 2 and 11, leave the waiting loops
// running. A code added to one list must stay out of the other.
bool result_is_connect(int r) {
    return r == 1 || r == 5 || r == 9 || r == 10 || (r >= 13 && r <= 18);
}
bool result_is_failure(int r) { return r == 3 || r == 4 || r == 6 || r == 7 || r == 8 || r == 12; }

// Returns nullptr for any other character, which build_dial_string() skips. The pointer refers to
// the setting itself, not to a copy.
const char* indicator_string(char c) {
    switch (c) {
        case '-':
            return settings.PF.c_str();
        case '+':
            return settings.Pplus.c_str();
        case '*':
            return settings.Pstar.c_str();
        case '!':
            return settings.Pbang.c_str();
        default:
            return nullptr;
    }
}

// Moves up to two indicators from each end of the number into the prefix and suffix, then expands
// them. With prefix "*" and number "-555+", the result is PR, Pstar, PF, 555, Pplus, PO. A third
// indicator in a row stays in the number as a plain character. Null arguments count as empty.
void build_dial_string(const char* number, const char* prefix, const char* suffix) {
    std::string num = number ? number : "";
    std::string pre = prefix ? prefix : "", suf = suffix ? suffix : "";
    for (int i = 0; i < 2 && !num.empty() && is_indicator(num.front()); ++i) {
        pre += num.front();
        num.erase(0, 1);
    }
    // Characters come off the end backwards, so each is inserted at the front to keep the written
    // order. The number's own suffixes then go before the caller's.
    std::string tail;
    for (int i = 0; i < 2 && !num.empty() && is_indicator(num.back()); ++i) {
        tail.insert(tail.begin(), num.back());
        num.pop_back();
    }
    suf = tail + suf;
    std::string out = settings.PR.str();
    for (char c : pre)
        if (const char* s = indicator_string(c)) out += s;
    out += num;
    for (char c : suf)
        if (const char* s = indicator_string(c)) out += s;
    out += settings.PO.str();
    current_call.dial_string = out;  // cut at 81 characters
}

// Takes text such as "-12+" apart into prefix "-", suffix "+" and the returned 12. The suffix is
// peeled first, so text made of a single indicator counts as a suffix. Each buffer holds two
// characters and a terminator.
int split_entry_number(const char* text, char prefix[3], char suffix[3]) {
    std::string t = text ? text : "";
    std::string suf, pre;
    for (int i = 0; i < 2 && !t.empty() && is_indicator(t.back()); ++i) {
        suf.insert(suf.begin(), t.back());
        t.pop_back();
    }
    for (int i = 0; i < 2 && !t.empty() && is_indicator(t.front()); ++i) {
        pre += t.front();
        t.erase(0, 1);
    }
    std::snprintf(prefix, 3, "%s", pre.c_str());
    std::snprintf(suffix, 3, "%s", suf.c_str());
    // Reading stops at the first character that is not a digit, so text without a leading digit
    // gives 0.
    int n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') break;
        // Digits stop being added once n has six of them, which keeps the int from overflowing:
        // "1234567" gives 123456.
        if (n < 100000) n = n * 10 + (c - '0');
    }
    return n;
}

// Replaces values the line cannot use: a speed of 0 or less becomes the default BA, a speed above
// MB is cut to it, a parity above 3 becomes 0, data bits other than 7 become 8 and stop bits other
// than 2 become 1.
void apply_entry_line(const dir_entry& e) {
    int32_t speed = e.baud > 0 ? e.baud : settings.BA;
    if (speed > settings.MB) speed = settings.MB;
    int parity = e.parity <= 3 ? e.parity : 0;
    int data = e.data_bits == 7 ? 7 : 8;
    int stop = e.stop_bits == 2 ? 2 : 1;
    program_dialing_line(speed, {int16_t(stop), int16_t(data), int16_t(parity)});
    // The entry decides with T or F; any other character falls back to the program setting. Strip
    // below works the same way, while half duplex has no such fallback and is on only for T.
    settings_flags.vt100 = e.vt100 == 'T' ? 1 : e.vt100 == 'F' ? 0 : settings.VT.first() == 'T';
    if (dialing_links.set_half_duplex) dialing_links.set_half_duplex(e.half_duplex == 'T');
    current_call.strip = e.strip == 'T' ? 1 : e.strip == 'F' ? 0 : settings.SR.first() == 'T';
}

void take_entry_into_call(const dir_entry& e) {
    connection_name = e.name.view();
    call_script = e.script.view();
    current_call.protocol = e.protocol;
    current_call.password = e.password.view();
    // Trimming the leading blanks makes an entry with blank date and time show an empty text
    // instead of spaces.
    std::string last = e.date.str() + " " + e.time.str();
    size_t a = last.find_first_not_of(' ');
    current_call.last_called = a == std::string::npos ? "" : last.substr(a);
}

void dial_entry(int slot, const char* prefix, const char* suffix) {
    // Slots count from 1, while the page array counts from 0. A slot outside the loaded page is
    // ignored before any state changes.
    if (slot < 1 || slot > dir_state.page.count) return;
    dir_state.dialed_slot = int16_t(slot);
    dir_state.dialed_page = dir_state.current_page;
    dir_state.from_directory = 1;
    const dir_entry& e = dir_state.page.entry[slot - 1];
    apply_entry_line(e);
    build_dial_string(e.phone.c_str(), prefix, suffix);
    take_entry_into_call(e);
    modem_send(current_call.dial_string.c_str());
    stamp_call_start();
    call_progress();
    // A redial of this number books this entry, whether or not this attempt connected.
    dir_state.last_dialed_slot = dir_state.dialed_slot;
    // A failed attempt must leave no entry for disconnect_bookkeeping() to charge. redial()
    // restores the slot from last_dialed_slot if it connects later.
    if (!current_call.dial_connected) dir_state.dialed_slot = 0;
}

// Expects the dialing string to have been sent already. The outcome is left in dial_connected and
// busy; unlike redial(), it does not call connect_bookkeeping() itself.
void call_progress() {
    current_call.busy = 0;
    current_call.dial_connected = 0;
    skip_disconnect = 0;
    disconnect_bookkeeping();
    popup_scope w(14, 10, 67, 16, "Call Progress");
    cursor_hide();
    gotoxy(1, 2);
    cprintf(" Destination ...... %s\n Dialing Status ... Dialing.\n\n", connection_name.c_str());
    print_highlighted(" [Esc] Exit.");
    pause_unless_key(2000);
    // Drops what came in during the first two seconds, so that the loop below starts reading with
    // an empty receive ring.
    com_flush_rx();
    print_at(21, 3, "Waiting for CONNECT.");
    // CT is held between 40 and 1500 and each unit is worth 1200 ms here, so the wait runs from 48
    // seconds to 30 minutes.
    int ct = settings.CT < 40 ? 40 : settings.CT > 1500 ? 1500 : settings.CT;
    int64_t deadline = now_ms() + int64_t(ct) * 20 * 60;
    while (now_ms() < deadline) {
        if (com_rx_ready()) {
            int r = read_result(21, 3);
            if (result_is_connect(r)) current_call.dial_connected = 1;
            if (r == 3 || r == 7) current_call.busy = 1;
            if (result_is_connect(r) || result_is_failure(r)) {
                clear_line_at(1, 5);
                pause_unless_key(2000);
                break;
            }
            // Looks for more received bytes at once; the keyboard is polled and the loop sleeps
            // only when the ring is empty.
            continue;
        }
        key_string k;
        get_key(k);
        if (is_esc(k)) {
            host_send("A\r");
            break;
        }
        nap_until(deadline);
    }
    cursor_restore();
}

void manual_dial() {
    // Clearing the flag first makes sure the old call is really closed. This also has to come
    // before dialed_slot is zeroed below, because that slot names the entry the old call's totals
    // belong to.
    skip_disconnect = 0;
    disconnect_bookkeeping();
    popup_scope w(32, 1, 75, 11, "Manual Dial");
    show_indicators();
    cputs("\n\n Enter Phone Number: ");
    current_call.password = "";
    call_script = "";
    current_call.last_called = "";
    // A typed number has no directory entry, so no slot may remain that a later connect or redial
    // would book.
    dir_state.dialed_page = dir_state.dialed_slot = dir_state.last_dialed_slot = 0;
    current_call.protocol = ' ';
    char number[48] = "";
    edit_allow_exit = 0;
    edit_line(number, 40, 0);
    cputs("\n");
    std::string typed = number;
    // Returning before build_dial_string() leaves the previous dialing string in place.
    if (typed.find_first_not_of(' ') == std::string::npos) return;  // nothing to dial
    build_dial_string(number, "", "");
    change_parameters();
    program_dialing_line(com_port.current_speed, format_now());
    current_call.strip = settings.SR.first() == 'T';
    connection_name = "Manual Dial";
    modem_send(current_call.dial_string.c_str());
    stamp_call_start();
    call_progress();
    dir_state.from_directory = 0;
}

// Repeats the last dialing string until it connects, returning 1, or until Esc, returning 0. It
// also returns 0 when nothing has been dialed yet.
int redial() {
    skip_disconnect = 0;
    disconnect_bookkeeping();
    if (current_call.dial_string.empty()) return 0;
    cursor_hide();
    char title[40];
    std::snprintf(title, sizeof title, "Redial Every %d Seconds", int(settings.RT));
    popup_scope w(7, 5, 75, 17, title);
    program_dialing_line(com_port.current_speed, format_now());
    show_call_lines();
    cprintf(
        "\n  First Dialed At ...\n  Last Dialed At ....\n  Dial Count ........ %d\n"
        "  Dialing Status ....\n",
        0);
    modem_speaker(false);
    char t[12];
    current_time_text(t);
    print_at(23, 6, t);
    const int rt = settings.RT, ct = settings.CT;
    for (int count = 1;; ++count) {
        clear_line_at(1, 11);
        stamp_call_start();
        print_at(23, 7, call_start.c_str());
        print_at(23, 9, "Dialing.");
        clreol();
        printf_at(23, 8, "%d", count);
        modem_send(current_call.dial_string.c_str());
        pause_unless_key(3000);
        com_flush_rx();
        print_at(23, 9, "Waiting for CONNECT.");
        gotoxy(1, 11);
        print_highlighted("  [Esc] Exit");
        // One counter covers both phases: above rt it waits for a result, from rt down it shows
        // the countdown. With rt 30 and ct 45 it runs from 72 to 1: 42 seconds of waiting, which
        // with the 3 second pause above make 45, then 30 of countdown.
        for (int s = rt + ct - 2; s > 1;) {
            --s;
            if (s <= rt) {
                printf_at(22, 9, " Countdown: %d seconds.", s);
                clreol();
                gotoxy(1, 11);
                print_highlighted("  [N]ext, [Esc] Exit");
                clreol();
            }
            int64_t end = now_ms() + 1000;
            while (now_ms() < end) {
                status_redraw_all();
                key_string k;
                get_key(k);
                if (is_esc(k)) {
                    stop_dialing();
                    cursor_restore();
                    return 0;
                }
                if (upper_key(k) == 'N' && s <= rt) {
                    // Zero ends the counting loop once the inner loop is left, so the next attempt
                    // starts at once.
                    s = 0;
                    break;
                }
                if (com_rx_ready()) {
                    // Results are read during the countdown too, so a late connect is still
                    // accepted and a late failure restarts the countdown.
                    int r = read_result(23, 9);
                    if (result_is_connect(r)) {
                        cursor_restore();
                        // dial_entry() zeroed dialed_slot when its attempt failed. It must be back
                        // before the bookkeeping so that the call is credited to its entry; after
                        // a manual dial both are 0 and the directory is left alone.
                        if (dir_state.last_dialed_slot)
                            dir_state.dialed_slot = dir_state.last_dialed_slot;
                        connect_bookkeeping();
                        if (dir_state.dialed_slot) dir_update_after_connect();
                        if (call_script.empty()) connected_message(1);
                        return 1;
                    }
                    if (result_is_failure(r)) {
                        // The loop decrements before it tests, so rt + 1 becomes rt and the
                        // countdown starts with its full length.
                        s = rt + 1;
                        pause_unless_key(4000);
                        break;
                    }
                    continue;
                }
                nap_until(end);
            }
        }
    }
}

namespace {
// The history of one marked entry. It lives in circular_dial()'s table, so the first time and the
// count carry over from round to round.
struct circle_slot {
    char first[10] = {};  // first-dial time; [0] 0 while free, CIRCLE_CANCELLED when cancelled
    int16_t count = 0;
};
// Tells circular_dial() that the last circle_attempt() connected. It is reset once at the start of
// the command, since a connect ends the circle.
int16_t circle_connected = 0;

// The failures worth repeating. Of the other failure codes, 4 and 12 cancel the entry and 6 stops
// the whole circle when no Repeat is chosen.
bool busy_like(int r) { return r == 3 || r == 7 || r == 8; }

// One entry of the circle, dialed once (or again while Repeat is chosen).
void circle_attempt(const dir_entry& e, circle_slot& cs, bool& running) {
    clrscr();
    take_entry_into_call(e);
    build_dial_string(e.phone.c_str(), "", "");
    for (;;) {
        // Repeat holds for one redial; each pass starts without it and the user must choose it
        // again.
        bool repeat = false;
        stamp_call_start();
        // Set only while the slot is free, so repeats and later rounds keep the time of the very
        // first attempt.
        if (!cs.first[0]) std::snprintf(cs.first, sizeof cs.first, "%.9s", call_start.c_str());
        ++cs.count;
        apply_entry_line(e);
        show_call_lines();
        cprintf("\n  First Dialed At ... %s\n  Now Dialing At .... %s", cs.first,
                call_start.c_str());
        cprintf("\n  Dial Count ........ %d\n  Dial Status ....... Dialing\n\n", int(cs.count));
        print_highlighted("  [N]ext, [C]ancel, [R]epeat, [Esc] Exit");
        com_drain_tx();
        com_flush_rx();
        modem_send(current_call.dial_string.c_str());
        pause_unless_key(3000);
        com_flush_rx();
        // Seconds to wait, at least 40; the loop shows the number and spends one second on each
        // step.
        int n = settings.CT < 40 ? 40 : settings.CT;
        print_at(23, 9, "Waiting for CONNECT.");
        while (n > 0) {
            printf_at(45, 9, "%d. ", n);
            --n;
            int64_t end = now_ms() + 1000;
            while (now_ms() < end) {
                status_redraw_all();
                key_string k;
                get_key(k);
                // R only notes the wish and keeps waiting. Any other key gives up this attempt:
                // Esc also stops the circle, C also cancels the entry, and the rest move on to the
                // next one.
                if (!k.empty()) {
                    if (upper_key(k) == 'R') {
                        repeat = true;
                        clear_line_at(1, 11);
                        print_at(1, 11, "  Repeat, if BUSY, is selected.");
                        continue;
                    }
                    stop_dialing();
                    if (is_esc(k)) running = false;
                    if (upper_key(k) == 'C') cs.first[0] = CIRCLE_CANCELLED;
                    return;
                }
                if (!com_rx_ready()) {
                    nap_until(end);
                    continue;
                }
                int r = read_result(23, 9);
                if (result_is_connect(r)) {
                    circle_connected = 1;
                    return;
                }
                if (!result_is_failure(r)) continue;
                clear_line_at(1, 11);
                if (!repeat) {
                    if (busy_like(r)) {
                        gotoxy(1, 11);
                        print_highlighted("  [N]ext, [R]epeat, [Esc] Exit");
                        clreol();
                        // Without an answer in five seconds repeat stays false, and the return
                        // below moves on to the next entry.
                        int64_t until = now_ms() + 5000;
                        while (now_ms() < until) {
                            key_string a;
                            get_key(a);
                            char c = upper_key(a);
                            if (c == 'N') break;
                            if (c == 'R') {
                                repeat = true;
                                clear_line_at(1, 11);
                                break;
                            }
                            if (is_esc(a)) {
                                running = false;
                                break;
                            }
                            // Only keys are read here. nap_until() would return at once while
                            // received bytes are waiting, and the loop would spin.
                            nap_for_key(until);
                        }
                    } else if (r == 4 || r == 12) {
                        cs.first[0] = CIRCLE_CANCELLED;
                        return;
                    } else if (r == 6) {
                        running = false;
                        return;
                    }
                }
                if (!repeat) return;
                if (busy_like(r)) {
                    print_at(1, 11, "  Repeating on BUSY.");
                    clreol();
                    pause_unless_key(1000);
                    // Ends the outer wait as well as this one; with repeat set, control reaches
                    // the top of the dialing loop and dials the same entry again.
                    n = 0;
                    clrscr();
                    break;
                }
            }
        }
        if (!repeat) return;
    }
}
}  // namespace

int circular_dial() {
    // Entries are numbered from 1, so indexes 1 to CIRCLE_MAX are used and CIRCLE_SLOTS must be
    // larger than CIRCLE_MAX. New slots start out free.
    auto table = std::make_unique<circle_slot[]>(CIRCLE_SLOTS);
    skip_disconnect = 0;
    circle_connected = 0;
    disconnect_bookkeeping();
    modem_speaker(false);
    // The directory may already be open for the caller. Only a handle opened here is closed at the
    // end.
    bool opened_here = dir_state.handle == NO_FILE;
    if (opened_here) {
        char path[4096];
        dir_path(path, sizeof path);
        if (file_open(path, FILE_READ_WRITE, &dir_state.handle) != 0) {
            dir_state.handle = NO_FILE;
            report_access(path);
            alarm(0);
            return 0;
        }
    }
    dir_state.open_flag = 1;
    int16_t page_shown = dir_state.current_page;
    int result = 0;
    {
        popup_scope w(7, 5, 75, 17, "Circular Dialing");
        bool running = true;
        while (running && !result) {
            // c numbers the marked entries within a round and picks their table slots; dialed
            // counts the attempts made in that round.
            int c = 0, dialed = 0;
            int pages = dir_page_count();
            for (int page = 0; page < pages && running && c < CIRCLE_MAX && !result; ++page) {
                if (dir_read_page(page) != 0) break;
                dir_state.dialed_page = int16_t(page);
                for (int slot = 1; slot <= dir_state.page.count && running; ++slot) {
                    dir_state.dialed_slot = int16_t(slot);
                    dir_entry& e = dir_state.page.entry[slot - 1];
                    if (e.mark != DIR_MARK_ON) continue;
                    // A cancelled entry has lost its mark, so those after it would move down a
                    // number. Skipping cancelled slots keeps each with its own history: with slots
                    // 1, 2 and 3 in use and 2 cancelled, the next round's second marked entry
                    // passes over 2 and gets 3 again.
                    ++c;
                    while (c <= CIRCLE_MAX && table[c].first[0] == CIRCLE_CANCELLED) ++c;
                    if (c > CIRCLE_MAX) break;
                    ++dialed;
                    circle_attempt(e, table[c], running);
                    if (table[c].first[0] == CIRCLE_CANCELLED) {
                        e.mark = DIR_MARK_OFF;
                        // Pages are read again in every round, so the cleared mark must be written
                        // or the entry would be dialed again.
                        dir_write_page(page);
                    }
                    if (circle_connected) {
                        connect_bookkeeping();
                        entry_connected_now(e);
                        dir_write_page(page);
                        if (call_script.empty()) connected_message(1);
                        result = 1;
                        break;
                    }
                }
                // Leaves before dialed_slot is zeroed below; a connected call needs it for its
                // totals when it ends.
                if (result) break;
                dir_state.last_dialed_slot = dir_state.dialed_slot;
                dir_state.dialed_slot = 0;
            }
            // Reached when no marks are left or the first page cannot be read. Without this exit
            // the outer loop would run on with nothing to dial.
            if (!result && dialed == 0) {
                cputs("\n\n\n");
                clreol();
                pause_for_key();
                break;
            }
        }
    }
    if (opened_here) {
        file_close(dir_state.handle);
        dir_state.handle = NO_FILE;
        dir_state.open_flag = 0;
    } else {
        // The rounds loaded other pages into the shared buffer, so the page the caller was showing
        // is read back.
        dir_read_page(page_shown);
    }
    dir_state.current_page = page_shown;
    return result;
}

void connect_bookkeeping() {
    char t[12];
    current_time_text(t);
    current_call.connect_time = t;
    char line[160];
    std::snprintf(line, sizeof line, "CONNECT %ld %-32s%s", long(com_port.link_speed),
                  connection_name.c_str(), current_call.dial_string.c_str());
    log_line(line);
    call_connected = 1;
    status_name_redraw_request();
    // Starts the byte counts from zero for this call; disconnect_bookkeeping() hands them to the
    // directory.
    call_totals = {};
    status_redraw_all();
    if (current_call.strip) com_port.strip = 1;
}

void disconnect_bookkeeping() {
    if (!call_connected) return;
    // A request to skip is used up by one call and leaves the connection open in the books.
    // Callers that must close it clear the flag first.
    if (skip_disconnect) {
        skip_disconnect = 0;
        return;
    }
    call_connected = 0;
    char el[12];
    elapsed_text(current_call.connect_time.c_str(), el);
    char line[40];
    std::snprintf(line, sizeof line, "DISCONNECT  %s", el);
    log_line(line);
    status_name_redraw_request();
    status_redraw_all();
    if (dir_state.dialed_slot) {
        int h, m, s;
        time_text_parse(el, &h, &m, &s);
        // Seconds are dropped: 1 hour, 5 minutes and 59 seconds count as 65 minutes. The totals
        // must be passed on before they are zeroed below.
        dir_add_call_totals(h * 60 + m, call_totals.sent, call_totals.received);
    }
    call_totals = {};
}

void connected_message(int wait) {
    clrscr();
    cprintf("CONNECT with %s", connection_name.c_str());
    if (!wait) return;
    cputs("\nPress Any Key...");
    alarm(0);
    cputs("\n");
}

void time_fix_display(const char* time_fix) {
    char now[12], used_fix[12], used_call[12];
    current_time_text(now);
    elapsed_text(time_fix, used_fix);
    // The session column counts from the moment of dialing, while the DISCONNECT log line counts
    // from the connect time.
    elapsed_text(call_start.c_str(), used_call);
    cputs("\n            Time Fix   Session\n");
    cputs("            --------   --------\n");
    cprintf("Starting :  %s", time_fix);
    // Moving to column 24 lines the second column up with its heading, whatever the length of the
    // first text.
    gotoxy(24, wherey());
    cprintf("%s\n", call_start.c_str());
    cprintf("Current  :  %s", now);
    gotoxy(24, wherey());
    cprintf("%s\n", now);
    cputs("            --------   --------\n");
    cprintf("Used     :  %s", used_fix);
    gotoxy(24, wherey());
    cprintf("%s\n", used_call);
}
