// The script commands, recognised in the order of one table.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/capture.h"
#include "capture/log.h"
#include "config/settings.h"
#include "dos/files.h"
#include "fileutil/fileutil.h"
#include "macro/macro.h"
#include "phonedir/dialing.h"
#include "phonedir/dirfile.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/screen.h"
#include "screen/hangup.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/results.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "screen/textutil.h"
#include "script/script.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "serial/timing.h"
#include "xfer/frontend.h"
#include "xfer/sendlist.h"
#include "xfer/xfer.h"

namespace {
using tok_t = char (*)[96];
// The commands share this one table of words: token 0 is the command, the rest its arguments, and
// an empty token means none was given. Some commands rewrite tokens in place to hand a value on,
// as ddial_command does for dial.
tok_t T() { return script_env.tokens; }

// The quit flag belongs to the host program and is reached through a link that may be null; then
// no quit is ever pending and set_quit does nothing.
bool quitting() { return script_links.quit_requested && *script_links.quit_requested; }
void set_quit(int v) {
    if (script_links.quit_requested) *script_links.quit_requested = int16_t(v);
}

// Finishes an error message whose beginning the caller has printed: shows the non-empty ones of
// the first five tokens and ends the running script.
void error_tail(script_ctx& ctx) {
    for (int i = 0; i < 5; ++i)
        if (T()[i][0]) cprintf(" {%s} ", T()[i]);
    cputs("\n\n");
    ctx.end = 1;
}

// The tokens go out with nothing between them, so the words ab and cd are sent as abcd. The first
// empty token ends the list.
void send_tokens(bool cr) {
    for (int i = 1; i < SCRIPT_TOKENS && T()[i][0]; ++i) host_send(T()[i]);
    if (cr) host_send("\r");
}

void write_tokens(bool nl) {
    for (int i = 1; i < SCRIPT_TOKENS && T()[i][0]; ++i) cputs(T()[i]);
    if (nl) cputs("\n");
}

// WAIT's handling of one key: as the online terminal takes it, Esc cancelling the script.
void wait_key_event(script_ctx& ctx) {
    key_string k;
    get_key(k);
    if (k.empty()) return;
    if (!key_is_extended(k)) {
        uint8_t c = uint8_t(k.buf[0]);
        if (c == 27)
            script_env.cancel = 1;
        else if (c < 27)
            ctx.cycle_count = 32001;
    }
    if (script_env.cancel) return;
    // A key may make process_key ask for a quit. That request is dropped below so that it does not
    // end the script, but one already pending before the key is kept.
    int16_t quit_before = script_links.quit_requested ? *script_links.quit_requested : 0;
    if (script_links.process_key) script_links.process_key(k);
    // The key handler may leave other colours behind, so the script's own are set again.
    textcolor(script_env.fg);
    textbackground(script_env.bg);
    if (!quit_before) set_quit(0);
}

// Waits until the text arrives, the line has been quiet for the given seconds, or the script is
// cancelled. The limit counts from the last byte received, not from the start, so a host that
// keeps sending is never timed out. FAIL becomes 0 on a match and 1 on a timeout; a cancel seen at
// the top of the loop leaves it as it was.
void wait_command(script_ctx& ctx) {
    int seconds = 0, which = 1;
    wait_arguments(T(), &seconds, &which);
    char text[96];
    copy_bounded(text, T()[which], sizeof text);
    wait_match m;
    bool found = false;
    int64_t last = sys_clock().mono_ms();
    for (;;) {
        if (script_env.cancel) return;
        int got = 0;
        // A fast host fills the ring quicker than a byte per pass: take what is there.
        while (!found && com_rx_ready() && got < 4096) {
            uint8_t b = com_getc();
            // NUL bytes are dropped before they count as traffic, so they neither restart the
            // quiet time nor reach the matcher.
            if (b == 0) continue;
            ++got;
            if (script_env.screen) term_putc(b);
            // A match ends the inner loop at once, which leaves the bytes after the matched text
            // in the receive buffer for the next command.
            found = wait_feed(m, text, b);
        }
        if (got) last = sys_clock().mono_ms();
        if (found) break;
        if (script_links.status_poll) script_links.status_poll(got ? 1 : 0);
        int64_t quiet = sys_clock().mono_ms() - last;
        if (quiet >= int64_t(seconds) * 1000) break;
        if (!got && !key_ready()) {
            // Sleeps at most to the next full second of quiet: after 2300 ms this is 1000 - 300 =
            // 700 ms. The timeout is a whole number of seconds, so it is not overslept.
            int64_t to_second = 1000 - quiet % 1000;
            events_wait(int(to_second));
        }
        wait_key_event(ctx);
    }
    script_env.fail = 0;
    if (found || script_env.cancel) return;
    cprintf("\nERROR: Timeout waiting for {%s}\n\n", text);
    script_env.fail = 1;
}

// Dials the number in token 1; true when connected.
bool dial(script_ctx& ctx, bool from_directory = false) {
    disconnect_bookkeeping();
    char option[96];
    copy_bounded(option, T()[2], sizeof option);
    for (char* p = option; *p; ++p) *p = char(std::toupper(uint8_t(*p)));
    // A directory entry brings its own line format; a typed number gets the configured one.
    if (!from_directory)
        set_line(com_port.current_speed, com_port.current_speed, settings.ST, settings.DA,
                 settings.PA);
    // A name set by NAME or by the directory entry stays; otherwise the number itself stands for
    // the name in the messages.
    if (connection_name.empty()) connection_name = T()[1];
    build_dial_string(T()[1], "", "");
    cprintf("\nDestination ...... %s\nDialing String ... %s\n\n", connection_name.c_str(),
            current_call.dial_string.c_str());
    modem_send(current_call.dial_string.c_str());
    bool connected = false;
    // Four rounds to each second of the CT setting, as each sleeps 250 ms: a CT of 30 gives 120
    // rounds, or 30 seconds of sleeping besides the time spent in read_result.
    for (int round = 0; round < settings.CT * 4; ++round) {
        int r = read_result(0, 0);
        if (result_is_connect(r)) {
            connected = true;
            break;
        }
        if (result_is_failure(r)) break;
        sys_clock().sleep_ms(250);
        // A key that stops the dialing cancels the whole script, whereas a call that merely fails
        // goes through skip_to_end below.
        if (poll_script_keys(ctx.cycle_count)) {
            script_env.cancel = 1;
            return false;
        }
    }
    if (!connected && (option[0] == 'R' || option[0] == 'W')) {
        // The redial loop rings "Press Any Key..." until a key for a call that no script runs.
        // This call is run by one, which must not stop for a user who may not be there.
        fixed_text<16> entry_script = call_script;
        if (call_script.empty()) call_script = ctx.name.c_str();
        connected = redial() == 1;
        call_script = entry_script;
    }
    if (!connected) {
        cprintf("\nCannot make connection with %s\n\n", connection_name.c_str());
        skip_to_end(ctx);
        return false;
    }
    connected_message(0);
    alarm_short(3);
    cputs("\n");
    return true;
}

// Clears what a directory entry would have filled in, so that the password or protocol of an
// earlier call is not carried into this one. connection_name is left alone, which lets a NAME
// before DIAL take effect.
void dial_command(script_ctx& ctx) {
    current_call.last_called = "";
    current_call.password = "";
    current_call.protocol = ' ';
    call_script = "";
    dial(ctx);
}

void ddial_command(script_ctx& ctx) {
    char path[4096];
    dir_path(path, sizeof path);
    // A script names a directory that is there; it does not make a new one as the screen does.
    if (!dir_state.open_flag && (!file_exists(path) || dir_open(0) != 0)) {
        report_access(path);
        skip_to_end(ctx);
        return;
    }
    connection_name = "";
    current_call.last_called = "";
    current_call.password = "";
    current_call.protocol = ' ';
    call_script = "";
    dir_state.dialed_page = dir_state.dialed_slot = 0;
    int16_t page = 0, slot = 0;
    if (dir_lookup_name(T()[1], &page, &slot) != 0) {
        cprintf("\nCannot find %s in the directory.\n\n", T()[1]);
        dir_close();
        skip_to_end(ctx);
        return;
    }
    // Slots count from 1 while the page array counts from 0. The entry is copied, so it stays the
    // same even if the loaded page changes.
    const dir_entry e = dir_state.page.entry[slot - 1];
    take_entry_into_call(e);
    apply_entry_line(e);
    // dial reads the number from token 1, so the phone number replaces the name that was looked
    // up.
    copy_bounded(T()[1], e.phone.c_str(), 96);
    dir_state.last_dialed_slot = slot;
    if (dial(ctx, true)) {
        // The call is booked once, for the entry found, whichever way it connected.
        connect_bookkeeping();
        dir_state.dialed_slot = slot;
        dir_state.dialed_page = page;
        dir_update_after_connect();
    }
    dir_close();
}

// After a second of silence and a flush, sends up to 15 characters a quarter second apart until
// the host sends something, about 3.75 seconds in all. The host's answer is only detected, not
// read, so a following WAIT still sees it.
void autobaud_command(script_ctx& ctx) {
    sys_clock().sleep_ms(1000);
    com_flush_rx();
    // The character is a carriage return unless token 1 holds a word that does not begin with a
    // blank; then it is a space.
    bool space = T()[1][0] && T()[1][0] != ' ';
    for (int i = 0; i < 15; ++i) {
        if (com_rx_ready()) return;
        com_putc(space ? ' ' : '\r');
        delay_ms(250);
    }
    if (com_rx_ready()) return;
    cputs("\nNo response from host.\n\n");
    skip_to_end(ctx);
}

void back_to_start() {
    if (script_links.start_dir) change_dir(script_links.start_dir());
}

void xmit(const char* files) {
    char name[96];
    // The upper-cased copy is for display only; the list is built from the name as typed, because
    // Linux file names are case-sensitive.
    copy_bounded(name, files, sizeof name);
    for (char* p = name; *p; ++p) *p = char(std::toupper(uint8_t(*p)));
    change_dir(settings.UP.c_str());
    send_list_free();
    xfer.result = 0;
    // The same list as the protocol menu builds. It is built before the window opens, so that
    // a name that matches nothing is reported on the online screen, where a script's
    // messages stay, and leaves FAIL set: an empty send is never taken for success.
    send_list_build(files, nullptr);
    // FAIL first takes the outcome of building the list. If there is something to send, the result
    // of the transfer replaces it.
    script_env.fail = xfer.result;
    if (send_list.head) {
        popup_scope w(14, 4, 67, 17, "Transmit");
        cprintf(" Transmiting: %s", name);
        xfer_send_batch();
        script_env.fail = xfer.result;
    }
    send_list_free();
    back_to_start();
}

// Receives into the TP directory and copies the transfer's result to FAIL. The inner block closes
// the pop-up before the start directory is restored.
void recv(const char* file) {
    char name[96];
    copy_bounded(name, file, sizeof name);
    for (char* p = name; *p; ++p) *p = char(std::toupper(uint8_t(*p)));
    {
        popup_scope w(14, 1, 67, 14, "Receive");
        cprintf(" Receiving: %s", name);
        change_dir(settings.TP.c_str());
        send_list_free();
        xfer.result = 0;
        xfer_receive(file);
        script_env.fail = xfer.result;
        send_list_free();
    }
    back_to_start();
}

// The protocol keywords and their letters of the protocol selection.
struct protocol_word {
    const char* word;
    char letter;
};
constexpr protocol_word protocol_words[] = {
    {"WXMODEM", 'E'},    {"YMODEM", 'F'},  {"TELINK", 'A'},   {"1KTELINK", 'B'},
    {"BATCH-YMDM", 'G'}, {"SEALINK", 'I'}, {"MEGALINK", 'K'},
};

// True when the command was a transfer.
bool transfer_command(const char* cmd) {
    // A letter of 0 means that no protocol keyword matched. Together with plain being false it
    // lets the caller go on to the commands tested after the transfers.
    char letter = 0;
    for (const auto& p : protocol_words)
        if (!std::strcmp(cmd, p.word)) letter = p.letter;
    bool plain = !std::strcmp(cmd, "XMIT") || !std::strcmp(cmd, "RECV");
    if (!letter && !plain) return false;
    xfer_select_protocol('X');  // every selection starts from plain Xmodem
    if (letter) {
        xfer_select_protocol(letter);
        bool receive = !strcasecmp(T()[1], "RECV");
        // Moves the file name down to token 1 and empties token 2, so both forms of the command
        // have the same layout from here on.
        copy_bounded(T()[1], T()[2], 96);
        T()[2][0] = 0;
        if (receive)
            recv(T()[1]);
        else
            xmit(T()[1]);
        return true;
    }
    if (!std::strcmp(cmd, "XMIT"))
        xmit(T()[1]);
    else
        recv(T()[1]);
    return true;
}

void log_command() {
    char text[SCRIPT_LINE_BUF] = "  ;";
    // Unlike the send and write loops this one does not stop at an empty token; each adds a blank.
    // snprintf gets the room that is left, so a long line is cut and not overrun.
    for (int i = 1; i < SCRIPT_TOKENS; ++i) {
        size_t n = std::strlen(text);
        std::snprintf(text + n, sizeof text - n, " %s", T()[i]);
    }
    // SCRIPT_EXPAND_MAX has to stay below SCRIPT_LINE_BUF, or this write would fall outside the
    // array.
    text[SCRIPT_EXPAND_MAX] = 0;  // an entry holds at most a line's length
    log_line(text);
}

// Starts a macro by key number or by text and then runs the main loop until it has played out. The
// word KEY is optional.
void function_command() {
    int i = 1;
    if (!strcasecmp(T()[i], "KEY")) ++i;
    int add = -1;
    const char* arg = T()[i];
    if (arg[0] && !std::isdigit(uint8_t(arg[0]))) {
        char mod = char(std::toupper(uint8_t(arg[0])));
        if (mod == 'I') {
            if (T()[i + 1][0]) macro_start(-1, T()[i + 1]);
            arg = nullptr;
        } else {
            // Macro numbers count from 0 in blocks of ten: 3 alone gives 3 - 1 = 2, S 3 gives 12,
            // C 3 gives 22 and A 3 gives 32. Any other word is skipped and adds nothing to the
            // plain number.
            add = mod == 'A' ? 29 : mod == 'C' ? 19 : mod == 'S' ? 9 : -1;
            arg = T()[i + 1];
        }
    }
    if (arg) {
        // F1 to F10 under each modifier; another number names no key and plays nothing.
        int n = script_number(arg);
        if (n < 1 || n > 10) return;
        macro_start(n + add, nullptr);
    }
    set_quit(0);
    script_env.online_wait = 1;
    while (key_seams.playing && key_seams.playing() && !quitting() && script_links.main_tick)
        script_links.main_tick(script_env.screen);
    // If online_wait is still set, a quit request has only ended this wait, so it is cleared and
    // the script goes on. If something cleared online_wait meanwhile, the quit flag is left for
    // the caller to see.
    if (script_env.online_wait) {
        script_env.online_wait = 0;
        set_quit(0);
    }
}

// Hands the keyboard and line to the main loop until a quit is requested. That request normally
// ends only the ONLINE state: it is cleared below and the script continues with its next command.
void online_command() {
    set_quit(0);
    script_env.online_wait = 1;
    while (!quitting() && script_links.main_tick) script_links.main_tick(1);
    if (script_env.online_wait) {
        script_env.online_wait = 0;
        set_quit(0);
    }
    cputs("\nExit from ONLINE status.\n");
}

int16_t switch_of(int16_t current, const char* word) {
    return int16_t(parse_switch(current, word));
}

// Accepts one or two characters, such as C or C:, without checking the second. The range stops at
// U because words starting with V are variable commands. Two-letter commands such as CD must be
// tested before this.
bool is_drive(const char* cmd) {
    size_t n = std::strlen(cmd);
    return (n == 1 || n == 2) && cmd[0] >= 'A' && cmd[0] <= 'U';
}

// Cuts a name at its first '.' after the first character, upper-cased.
void base_name(char* out, const char* in, int max) {
    // out must have room for max + 1 bytes, the last for the terminating NUL.
    copy_bounded(out, in, max + 1);
    for (char* p = out; *p; ++p) *p = char(std::toupper(uint8_t(*p)));
    // The search starts at the second character, so a leading dot stays: .abc.key becomes .ABC.
    if (char* dot = out[0] ? std::strchr(out + 1, '.') : nullptr) *dot = 0;
}

void exch_command(script_ctx& ctx) {
    char kind[96];
    copy_bounded(kind, T()[1], sizeof kind);
    for (char* p = kind; *p; ++p) *p = char(std::toupper(uint8_t(*p)));
    size_t n = std::strlen(kind);
    char path[4096];
    // No word at all, or any beginning of MACROS such as MAC, exchanges the key file; every other
    // word means the dialing directory.
    if (n == 0 || (n <= 6 && !std::strncmp("MACROS", kind, n))) {
        char name[16];
        base_name(name, T()[2], 15);
        fixed_text<18> old = settings.KY;
        // key_file_path is given no name, so the setting is changed first and put back if the file
        // does not exist.
        settings.KY = name;
        key_file_path(path, sizeof path);
        if (!file_exists(path)) {
            settings.KY = old;
            report_access(path);
            script_env.cancel = 1;
            ctx.end = 1;
            return;
        }
        load_key_file();
    } else {
        // The call is booked off and the open directory closed before the new one is checked, so
        // this happens even when the file turns out to be missing.
        disconnect_bookkeeping();
        if (dir_state.open_flag) dir_close();
        char name[16];
        // EXCH DIRECTORY work.dir takes its name from token 2, EXCH work.dir from token 1; both
        // give WORK. The name is cut at 8 characters, and an empty one keeps the present
        // directory.
        base_name(name, !std::strcmp(kind, "DIRECTORY") ? T()[2] : T()[1], 8);
        if (name[0]) {
            char file[32];
            std::snprintf(file, sizeof file, "%s.DIR", name);
            char joined[4096];
            join_path(joined, sizeof joined, settings.DP.c_str(), file);
            resolve_path(joined, path, sizeof path);
            if (!file_exists(path)) {
                report_access(path);
                script_env.cancel = 1;
                ctx.end = 1;
                return;
            }
            settings.PD = name;
        }
    }
    // The exchange is saved with the settings, so it outlasts the script.
    settings_save();
    dir_state.current_page = 0;
    dir_state.current_slot = 1;
}

void spawn_command() {
    // Ten words at most, and one more slot that stays null to end the list. The pointers lead into
    // the token table, which must not change while spawn uses them.
    char* argv[11] = {};
    for (int i = 0; i < 10 && T()[i + 1][0]; ++i) argv[i] = T()[i + 1];
    // Set before the checks, so that every early return reports failure.
    script_env.fail = 1;
    if (!argv[0]) return;  // no program named: nothing to run
    if (!script_links.spawn) {
        cputs("\nPrograms cannot be run from a script in this build.\n");
        return;
    }
    script_env.fail = script_links.spawn(argv) == 0 ? 0 : 1;
}
}  // namespace

// An empty reply marks a free slot. The pattern is looked up first, ignoring case, so a repeated
// WHEN replaces its entry and one without a reply frees it. A new pattern takes the first free
// slot.
void when_command(const char* pattern, const char* reply) {
    when_entry* e = nullptr;
    for (auto& w : script_env.when_table)
        if (!w.reply.empty() && !strcasecmp(w.pattern.c_str(), pattern)) e = &w;
    if (!e && !reply[0]) return;  // nothing to free
    if (!e)
        for (auto& w : script_env.when_table)
            if (w.reply.empty()) {
                e = &w;
                break;
            }
    if (!e) {
        // With the table full, entries are overwritten in turn: when_index runs from 1 to
        // WHEN_ENTRIES and then starts at 1 again.
        if (++script_env.when_index > WHEN_ENTRIES) script_env.when_index = 1;
        e = &script_env.when_table[script_env.when_index - 1];
    }
    e->pattern = pattern;
    e->length = int16_t(e->pattern.size());
    e->reply = reply;
    for (char* p = e->reply.data(); *p; ++p)
        if (*p == '|') *p = '\r';
}

// WAIT 30 FOR login gives 30 seconds and token 3, WAIT FOR login 40 seconds and token 2, WAIT
// login 40 seconds and token 1. A first token whose number is 0 counts as text, so a limit of 0
// cannot be asked for.
void wait_arguments(const char tokens[SCRIPT_TOKENS][96], int* seconds, int* text_token) {
    int n = script_number(tokens[1]);
    int start = n == 0 ? 1 : 2;
    *seconds = n == 0 ? 40 : n;
    *text_token = start;
    for (int i = start; i <= 3; ++i)
        if (!strcasecmp(tokens[i], "FOR")) {
            *text_token = i + 1;
            return;
        }
}

// Adds one byte to the tail of received text and reports whether the tail now ends with the
// awaited text, ignoring case. WHEN replies are sent from here too, so they work during a WAIT. An
// empty text matches at the first byte.
bool wait_feed(wait_match& m, const char* text, uint8_t byte) {
    int tlen = int(std::strlen(text));
    // The top bit is dropped so that text sent with parity still matches.
    m.buf[m.len++] = char(byte & 0x7f);
    m.buf[m.len] = 0;
    // Keeps the tail short: for a text of 6 characters the 47th byte drops the oldest 10 and
    // leaves 37, far more than the match needs. The buffer must hold the text length plus 42
    // bytes, the NUL included.
    if (m.len > tlen + 40) {
        std::memmove(m.buf, m.buf + 10, size_t(m.len - 10 + 1));
        m.len -= 10;
    }
    // Decided before the WHEN loop, which may shorten the buffer and so hide the match.
    bool found = m.len >= tlen && strcasecmp(m.buf + m.len - tlen, text) == 0;
    for (auto& w : script_env.when_table) {
        if (w.reply.empty() || m.len < w.length) continue;
        if (strcasecmp(m.buf + m.len - w.length, w.pattern.c_str()) != 0) continue;
        host_send(w.reply.c_str());
        // The answered pattern is cut from the tail, so the same characters cannot trigger its
        // reply again with the next byte.
        m.len -= w.length;
        m.buf[m.len] = 0;
    }
    return found;
}

// Runs the command in token 0. Names are compared with exact case, so the word must arrive in
// upper case, and the first test that fits wins, which makes the order of the tests part of the
// behaviour.
void script_command(script_ctx& ctx) {
    tok_t t = T();
    const char* cmd = t[0];
    auto is = [&](const char* name) { return std::strcmp(cmd, name) == 0; };
    if (is("SET")) {
        int i = 1, port = settings.CM;
        if (!strncasecmp(t[1], "COM", 3)) {
            // SET COM2 38400 N picks port 2 and reads the speed from token 2. A digit outside 1 to
            // 4 keeps the configured port, but the word is still skipped.
            if (t[1][3] >= '1' && t[1][3] <= '4') port = t[1][3] - '0';
            ++i;
        }
        int32_t speed = cap_speed(normalize_typed_speed(script_number(t[i])));
        char p = char(std::toupper(uint8_t(t[i + 1][0])));
        // A missing or unknown parity letter keeps the configured parity.
        int parity = p == 'N' ? 0 : p == 'E' ? 1 : p == 'O' ? 2 : p == 'M' ? 3 : settings.PA;
        int data = script_number(t[i + 2]), stop = script_number(t[i + 3]);
        // As Alt-S does: the port in use is reprogrammed where it stands, so that a SET in
        // the middle of a call does not end it; another port is opened in its place.
        if (line_parameters_apply(port, speed, parity, data, stop) != 0) {
            std::string msg = std::string("Cannot open the line: ") + com_last_error;
            report_error(msg.c_str());
        }
    } else if (is("ONLINE")) {
        online_command();
    } else if (is("EXIT")) {
        set_quit(1);
        ctx.end = 1;
    } else if (is("ECHO")) {
        script_env.echo = switch_of(script_env.echo, t[1]);
    } else if (is("CAPTURE")) {
        capture_command(t[1]);
    } else if (is("CD")) {
        if (!change_dir(t[1])) {
            cputs("\nERROR: Bad directory, ");
            error_tail(ctx);
        }
    } else if (is_drive(cmd)) {
        // Linux has no drives: the name is accepted and selects nothing.
    } else if (is("DUPLEX") || is("SPLIT") || is("SWAP")) {
        int16_t* flag = is("DUPLEX")  ? script_links.half_duplex
                        : is("SPLIT") ? script_links.split_screen
                                      : &settings_flags.bs_swap;
        // The second word is optional: SPLIT SCREEN ON and SPLIT ON both work, with the switch
        // read from token 2 or token 1.
        bool two = (is("SPLIT") && !strcasecmp(t[1], "SCREEN")) ||
                   (is("SWAP") && !strcasecmp(t[1], "KEYS"));
        if (flag) *flag = switch_of(*flag, t[two ? 2 : 1]);
        if (is("SPLIT") && script_links.clear_screen) script_links.clear_screen();
        status_redraw_all();
    } else if (is("QUIET")) {
        quiet_mode = switch_of(quiet_mode, t[1]);
        status_redraw_all();
    } else if (is("PRINT")) {
        term_printer_echo(parse_switch(term_state.printer_echo, t[1]));
    } else if (is("HANG-UP")) {
        hang_up();
        disconnect_bookkeeping();
    } else if (is("BREAK")) {
        send_break();
    } else if (is("WAIT")) {
        wait_command(ctx);
    } else if (!std::strncmp(cmd, "SEND", 4)) {
        // Any word beginning with SEND comes here, but only SENDLN adds the carriage return. WRITE
        // and WRITELN work the same way.
        send_tokens(is("SENDLN"));
    } else if (is("DIAL")) {
        dial_command(ctx);
    } else if (is("DDIAL")) {
        ddial_command(ctx);
    } else if (is("NAME")) {
        connection_name = t[1];
    } else if (is("AUTOBAUD")) {
        autobaud_command(ctx);
    } else if (is("FLUSH")) {
        com_flush_rx();
    } else if (is("TWAIT")) {
        delay_ms(script_number(t[1]));
        poll_script_keys(ctx.cycle_count);
    } else if (is("AWAIT")) {
        script_await(ctx, t[1]);
    } else if (!std::strncmp(cmd, "WRITE", 5)) {
        write_tokens(is("WRITELN"));
    } else if (is("CLEAR")) {
        if (script_links.clear_screen)
            script_links.clear_screen();
        else
            clrscr();
    } else if (is("GOTOXY")) {
        gotoxy(script_number(t[1]), script_number(t[2]));
    } else if (is("SETCOLOR")) {
        script_env.fg = uint8_t(script_number(t[1]) & 15);
        script_env.bg = uint8_t(script_number(t[2]) & 7);
        textcolor(script_env.fg);
        textbackground(script_env.bg);
    } else if (is("MKWIN")) {
        // Limits a coordinate to 1..hi, so 0 becomes 1 and a column of 100 becomes 80.
        auto c = [&](int i, int hi) {
            int v = script_number(t[i]);
            return v < 1 ? 1 : v > hi ? hi : v;
        };
        // On a full stack popup_open would end the whole program, so a script's extra window is
        // silently ignored instead.
        if (popup_stack.depth < POPUP_SLOTS)
            popup_open(c(1, 80), c(2, 24), c(3, 80), c(4, 24), t[5]);
    } else if (is("RMWIN")) {
        if (popup_stack.depth > 0) popup_close();
    } else if (is("BEEP")) {
        bell();
    } else if (is("EMULATE")) {
        settings_flags.vt100 = int16_t(parse_switch(settings_flags.vt100, t[1]));
        if (settings_seams.terminal) settings_seams.terminal();
    } else if (is("WHEN")) {
        when_command(t[1], !strcasecmp(t[2], "THEN") ? t[3] : t[2]);
    } else if (is("SCREEN")) {
        script_env.screen = strcasecmp(t[1], "OFF") != 0;
    } else if (is("CALL")) {
        char name[96];
        // The name is copied because the called script's commands use the same token table.
        copy_bounded(name, t[1], sizeof name);
        run_script(name);
        // EXIT in the called script leaves the quit flag set, which ends each caller in turn. QUIT
        // sets only its own script's end, so the caller goes on.
        if (quitting()) ctx.end = 1;
    } else if (is("CHAIN")) {
        ctx.chain = t[1];
        ctx.end = 1;
    } else if (is("END")) {
        connection_name = "";
    } else if (is("CYCLE")) {
        script_cycle(ctx, t[1]);
    } else if (is("READLN")) {
        script_readln(ctx, t[1]);
    } else if (is("GETLN")) {
        script_getln(ctx, t[1]);
    } else if (cmd[0] == 'V' && (cmd[1] == 0 || std::isdigit(uint8_t(cmd[1])))) {
        variable_command(t);
    } else if (is("CASE")) {
        ctx.case_subject = t[1];
        ctx.in_case = 1;
        // Both flags are cleared so that the outcome of an earlier CASE does not decide the
        // branches of this one.
        ctx.branch_active = ctx.branch_matched = 0;
    } else if (is("FUNCTION")) {
        function_command();
    } else if (is("EXCH")) {
        exch_command(ctx);
    } else if (is("SHELL")) {
        if (script_links.shell)
            script_links.shell(t[1]);
        else
            cputs("\nPrograms cannot be run from a script in this build.\n");
    } else if (is("SPAWN")) {
        spawn_command();
    } else if (is("KERMIT") || is("ZMODEM") || is("YMODEM-G")) {
        // The external programs of the transfer front end: RECV takes what the sender offers
        // into the download directory, anything else sends token 2 from the upload directory.
        bool receive = !strcasecmp(t[1], "RECV");
        int letter = is("KERMIT") ? 'C' : is("ZMODEM") ? 'H' : 'L';
        change_dir(receive ? settings.TP.c_str() : settings.UP.c_str());
        xfer_external(letter, receive, receive ? "" : t[2]);
        back_to_start();
    } else if (is("ASCII")) {
        ascii_send_file(!strcasecmp(t[1], "XMIT") ? t[2] : t[1]);
    } else if (transfer_command(cmd)) {
    } else if (is("QUIT")) {
        ctx.end = 1;
    } else if (is("ALARM")) {
        // With a count the short alarm rings; without one the full alarm is told how deep the
        // scripts are nested.
        if (t[1][0])
            alarm_short(script_number(t[1]));
        else
            alarm(script_env.depth);
    } else if (is("LOG")) {
        log_command();
    } else {
        // An unknown word is not skipped: error_tail prints the tokens and ends the script.
        cputs("\nERROR: Unknown command, ");
        error_tail(ctx);
    }
}
