#include "core/startup.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/capture.h"
#include "capture/log.h"
#include "config/settings.h"
#include "core/blanker.h"
#include "core/cmdline.h"
#include "core/dial_commands.h"
#include "core/online.h"
#include "capture/capture.h"
#include "core/setup.h"
#include "core/startup.h"
#include "phonedir/dialing.h"
#include "script/script.h"
#include "xfer/xfer.h"
#include "core/shell.h"
#include "core/script_commands.h"
#include "core/trust.h"
#include "xfer/frontend.h"
#include "dos/files.h"
#include "macro/macro.h"
#include "phonedir/dialing.h"
#include "phonedir/dirfile.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/printer.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "serial/timing.h"
#include "xfer/xfer.h"

int16_t quit_requested = 0;
fixed_text<PATH_MAX> start_dir;
int16_t actions_pending = 1;
int16_t open_directory_flag = 1;
int16_t capture_at_start_flag = 0;
int16_t script_arg_flag = 0;
fixed_text<62> script_arg_name;
int16_t dial_script_flag = 0;
int16_t door_return_flag = 0;
int16_t last_carrier = 0;
int16_t cable_connect = 0;
fixed_text<12> time_fix_start, session_start;
int arg_count = 0;
const char* arg_table[MAX_ARGS];

namespace {
int16_t poll_counter = 0;
int64_t last_check_ms = 0;
int32_t blank_start = 0;

std::string current_dir() {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return ".";
    return buf;
}

// Trim spaces and strip one trailing separator (a lone drive letter gets ":").
std::string normalise_dir(std::string s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    for (char& c : s)
        if (c == '\\') c = '/';
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void restart_idle() { blank_start = time_hundredths(); }

// While received bytes are being shown, an answer to the host that waits on a full ring gives
// way to a key: the user must be able to leave a host that asks and never reads.
bool online_receiving = false;

// A key typed while a network line connects gives the connect up (and is used up).
bool key_aborts_connect() {
    if (!fe().key_waiting()) return false;
    key_string k;
    fe().read_key(k);
    return true;
}

// A host that does not answer must not hold the program: while a TCP or TELNET line connects
// the user sees so, and a key gives up.
int open_line() {
    // After a door the line comes from the loader, open as the program left it.
    const char* handed = door_return_flag ? std::getenv(LINE_HANDOVER_ENV) : nullptr;
    if (handed && *handed) {
        std::string h = handed, why;
        unsetenv(LINE_HANDOVER_ENV);  // not for the programs this one starts
        if (door_line_adopt(h, why) == 0) return 0;
        std::snprintf(com_last_error, sizeof com_last_error, "%s", why.c_str());
        return 1;
    }
    std::string dev = com_device_wanted();
    bool network =
        strncasecmp(dev.c_str(), "TCP:", 4) == 0 || strncasecmp(dev.c_str(), "TELNET:", 7) == 0;
    if (!network) return com_open();
    popup_scope p(10, 10, 71, 13, "");
    cprintf(" Connecting to %.40s\r\n Press any key to give up", dev.c_str());
    fe().present();
    return com_open();
}

// Without VXPATH the program directory is the start directory when a VX.CNF is there (the
// DOS habit), else the user's own one (~/.config/vxcomm), made at the first start. Only the
// user's own directory, or VXPATH's, is trusted to name commands.
void choose_program_dir(const std::string& here) {
    char own[PATH_MAX];
    user_program_dir(own, sizeof own);
    char cnf[PATH_MAX + 16];
    resolve_path((here + "/VX.CNF").c_str(), cnf, sizeof cnf);
    if (file_exists(cnf) || !own[0] || make_dirs(own) != 0) {
        program_dir = here;
        program_dir_trusted = int16_t(same_dir(here.c_str(), own));
        return;
    }
    program_dir = own;
}

// The status line's view of the program: the capture, the call and the online modes.
void status_fields_of_program(status_fields& f) {
    f.capture_state = capture_state;
    f.capture_kilobytes = capture_kilobytes;
    f.call_name = connection_name.c_str();
    f.call_connected = call_connected;
    f.call_start = call_start.c_str();
    f.cable_connect = cable_connect;
    f.carrier = last_carrier;
    f.half_duplex = half_duplex;
    f.checksum = force_checksum;
    f.status_off = status_off;
}
}  // namespace

void seams_reset() {
    console_seams = {};
    console_seams.ring_bell = bell;
    settings_seams = {};
    settings_seams.terminal = term_settings_changed;
    line_seams = {};
    line_seams.poll = status_poll;
    key_seams = {};
    key_seams.poll = status_poll;
    key_seams.idle_ms = idle_timeout_ms;
    status_seams = {};
    status_seams.fields = status_fields_of_program;
    line_connect_abort = nullptr;
    macro_sources = {};
    dialing_links = {};
    capture_sources = {};
}

void wire_components() {
    seams_reset();
    settings_seams.idle = restart_idle;
    line_seams.break_popup = break_popup;
    line_seams.wait = give_way_to_keys;
    key_seams = macro_key_seams();
    key_seams.poll = status_poll;
    key_seams.idle_ms = idle_timeout_ms;
    line_connect_abort = key_aborts_connect;
    // Hang-up, carrier loss, the transfers' rating lines and the settings reach the dialing
    // engine and the log.
    line_seams.disconnect = disconnect_bookkeeping;
    line_seams.perf_log = log_line;
    settings_seams.log = [] {
        log_end();
        log_begin();
    };
    // %P in a function-key macro types the password of the entry dialled.
    macro_sources.password = [] { return current_call.password.c_str(); };
    dialing_links.set_half_duplex = [](int on) {
        half_duplex = int16_t(on ? 1 : 0);
        status_redraw_all();
    };
    // The capture is fed what is shown and sent; it asks for the call's name for its header
    // line, and whether a user is there to answer the append question.
    line_seams.capture = capture_char;
    capture_sources.call_name = [] { return call_connected ? connection_name.c_str() : ""; };
    capture_sources.user_at_keyboard = [] {
        return script_depth == 0 || (key_seams.online_wait && key_seams.online_wait());
    };
    dialing_links.capture_command = [] { capture_command(""); };  // Alt-C in the directory
    // The script runner's view of the main loop, and the scripts run at start-up.
    install_script_links();
    // An external transfer program named by the settings waits for the user's word.
    xfer_confirm_program_hook = confirm_program;
}

void restore_door_line() {
    const command_line_state& c = command_line;
    // Values that came back garbled leave the line as the settings made it.
    bool usable = c.door_port_speed > 0 && (c.door_data_bits == 7 || c.door_data_bits == 8) &&
                  (c.door_stop_bits == 1 || c.door_stop_bits == 2) && c.door_parity >= 0 &&
                  c.door_parity <= 3;
    if (!usable) return;
    set_line(c.door_port_speed, c.door_link_speed > 0 ? c.door_link_speed : c.door_port_speed,
             c.door_stop_bits, c.door_data_bits, c.door_parity);
}

bool give_way_to_keys() { return online_receiving && fe().key_waiting(); }

int program_startup(int argc, char** argv) {
    signal(SIGINT, SIG_IGN);  // Ctrl-Break is ignored; Ctrl-C is an ordinary key
    signal(SIGPIPE, SIG_IGN);
    arg_count = argc < MAX_ARGS ? argc : MAX_ARGS;
    for (int i = 0; i < arg_count; ++i) arg_table[i] = argv[i];

    // "Initializing" on a clear screen.
    screen_init();
    clrscr();
    cursor_hide();
    gotoxy(34, 11);
    cputs("Initializing");

    // The program directory: VXPATH, else the start directory or the user's own one.
    program_dir = "";
    program_dir_trusted = 1;
    std::string before = current_dir();
    const char* vp = std::getenv("VXPATH");
    if (!vp || !*vp) choose_program_dir(before);
    if (vp && *vp) {
        std::string v = normalise_dir(std::string(vp).substr(0, PATH_MAX - 1));
        program_dir = v;
        if (!v.empty() && chdir(v.c_str()) != 0) {
            clrscr();
            cprintf("\a\a\nERROR: VXPATH=%s is INVALID\n", v.c_str());
            program_dir = before;
            char own[PATH_MAX];
            user_program_dir(own, sizeof own);
            program_dir_trusted = int16_t(same_dir(before.c_str(), own));
            key_string k;
            wait_key(k);
            clrscr();
        } else if (!v.empty()) {
            program_dir = current_dir();  // an absolute path from here on
        }
        if (chdir(before.c_str()) != 0) {
        }
    }

    // The emulator starts afresh and the status line will be drawn whole.
    term_reset();
    status_redraw_all();

    // The directories of the settings start as the program directory.
    start_dir = before;
    settings.DP = start_dir.view();
    if (program_dir.empty()) program_dir = normalise_dir(before);
    settings.DP = program_dir.view();
    settings.CP = program_dir.view();
    settings.LO = program_dir.view();

    // The seams, then the settings file and the log it asks for.
    wire_components();
    settings_load();
    if (settings_take_report()) pause_for_key();  // a file that could not be read or written
    log_begin();

    // Colours and the whole screen.
    textattr(uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)));
    window(1, 1, 80, 25);
    popup_reset();

    // The time the session began, and the start of the time fix.
    char t[12];
    current_time_text(t);
    time_fix_start = t;
    session_start = t;

    // The line parameters the settings give.
    com_port.port_number = settings.CM;
    com_port.current_speed = settings.BA < settings.MB ? settings.BA : settings.MB;
    com_port.stop_bits = settings.ST;
    com_port.data_bits = settings.DA;
    com_port.parity = settings.PA;
    com_port.format_index = int16_t((settings.DA - 7) * 4 + settings.PA);
    com_port.current_uart_speed = com_port.current_speed;

    // The command line.
    parse_command_line(arg_count, arg_table);

    // The phone directory (created when missing).
    dir_open(0);

    // Commands named by a VX.CNF that is not the user's own wait for the user's word.
    confirm_settings_commands();

    // The line.
    com_port.link_speed = com_port.current_speed;
    if (open_line() != 0) {
        std::string msg = std::string("Cannot open the line: ") + com_last_error;
        report_error(msg.c_str());
        pause_for_key();
    }

    // The function keys.
    load_key_file();

    // The terminal area, cleared.
    window(1, 1, 80, 24);
    clrscr();
    // Line noise from a serial port opening is dropped; a program or a host on the other
    // end (EXEC, TCP, TELNET) may greet us at once, and its first bytes are real.
    if (com_port.device_name.rfind("/", 0) == 0) com_flush_rx();
    status_bar_base();

    // The modem.
    modem_initialize(door_return_flag != 0);

    // After a door: the line parameters the loader passed back, the door data, and the
    // directory the door was started from. With option C this waits for the first pass.
    unsetenv(DOOR_DATA_ENV);
    if (door_return_flag && open_directory_flag) {
        door_return_flag = 0;
        open_directory_flag = 0;
        restore_door_line();
        door_data_read();
        door_return_finish();
    }

    // Online: a clear terminal, the status line, the idle timer from now.
    status_redraw_all();
    quit_requested = 0;
    cursor_restore();
    textattr(uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)));
    clrscr();
    status_bar_base();
    restart_idle();
    return 0;
}

namespace {
int rows_before = SCREEN_ROWS;  // rows the user saw at the last poll (0, the notice, left out)
int16_t status_off_before = 0;  // Shift-F12's state when the 25th row went

// A 24-row terminal shows no status line: it is off there, as Shift-F12 turns it off, and
// back as it was when the terminal has its 25th row again.
void follow_terminal_rows() {
    int rows = fe().rows_shown();
    if (rows == 0 || rows == rows_before) return;  // the too-small notice changes nothing
    if (rows < SCREEN_ROWS) {
        status_off_before = status_off;
        status_off = 1;
    } else {
        status_off = status_off_before;
        status_bar_base();
        status_redraw_all();
    }
    rows_before = rows;
}
}  // namespace

void status_poll(int activity) {
    if (activity) activity_flag = 1;
    // Each received byte counts as the poll it was in the DOS program's busy loop.
    poll_counter = int16_t(poll_counter + (activity > 1 ? activity - 1 : 0));
    bell_tick();
    term_printer_tick();
    follow_terminal_rows();
    std::string lost;
    if (com_take_line_lost(lost)) report_error(("Line lost: " + lost).c_str());
    int16_t c = carrier_present() ? 1 : 0;
    if (c != last_carrier) {
        status_redraw_all();
        if (last_carrier && settings.FC.first() != 'T') {
            disconnect_bookkeeping();
            bell();
        }
        last_carrier = c;
    }
    // The DOS program polled in a busy loop, so 1001 polls were a fraction of a second; an
    // idle vxcomm sleeps between polls, so a second of clock time counts as well.
    int64_t now_ms = sys_clock().mono_ms();
    if (++poll_counter > 1000 || now_ms - last_check_ms >= 1000) {
        poll_counter = 0;
        last_check_ms = now_ms;
        status_redraw_all();
        if (settings.SB != 0) {
            if (activity_flag) {
                restart_idle();
                activity_flag = 0;
            } else if (elapsed_hundredths(blank_start) > settings_flags.blank_timeout) {
                screen_blanker();
            }
        }
    }
    // A redraw request stores 15, which no lock state (a multiple of 16) can equal.
    int16_t locks = int16_t(keyboard_shift_state & 0xF0);
    if (locks != status_redraw) {
        status_redraw = locks;
        status_line_draw();
    }
}

bool (*startup_action_ready)(uint8_t scan) = command_key_bound;
void (*startup_script_runner)(const char* name) = nullptr;

namespace {
constexpr uint8_t ALT_3 = 122;  // the script command

// A script waits to start in the next pass: the one named at start-up, or the dialed entry's.
bool script_starts_next() {
    return actions_pending && ((script_arg_flag && startup_script_runner) ||
                               (dial_script_flag && startup_action_ready(ALT_3)));
}

// The first action whose component can take it, in their fixed order; true when one was
// taken (k is then its command key, or empty when it ran in place). Actions no component
// takes yet stay pending.
bool take_action(key_string& k) {
    if (capture_at_start_flag && startup_action_ready(scan::ALT_C)) {
        capture_at_start_flag = 0;
        k = make_ext_key(scan::ALT_C);
        return true;
    }
    if (script_arg_flag && startup_script_runner) {
        script_arg_flag = 0;
        open_directory_flag = 0;  // the script decides what happens next
        k = "";
        startup_script_runner(script_arg_name.c_str());
        return true;
    }
    if (open_directory_flag && startup_action_ready(scan::ALT_D)) {
        open_directory_flag = 0;
        k = make_ext_key(scan::ALT_D);
        return true;
    }
    // The script command clears the flag once the entry's script has started.
    if (dial_script_flag && startup_action_ready(ALT_3)) {
        k = make_ext_key(ALT_3);
        return true;
    }
    if (door_return_flag) {
        door_return_flag = 0;
        restore_door_line();
        k = "";
        return true;
    }
    return false;
}
}  // namespace

void read_key(key_string& k) {
    if (actions_pending) {
        if (take_action(k)) {
            status_poll(1);
            return;  // a typed key waits for the next pass
        }
        if (!capture_at_start_flag && !script_arg_flag && !open_directory_flag &&
            !dial_script_flag && !door_return_flag)
            actions_pending = 0;
    }
    get_key(k);
}

bool show_received() {
    // Some bytes cost time (answers to the host, music, bells): the emulator stops after
    // each, and the keyboard is looked at again after RECEIVE_SLICE_MS at most, whatever the
    // host sends. The bytes are shown from the ring and leave it in runs.
    int64_t start = sys_clock().mono_ms();
    size_t shown = 0;
    online_receiving = true;
    while (shown < RECEIVE_BATCH) {
        const uint8_t* p;
        size_t n = com_rx_run(&p, std::min(RECEIVE_BATCH - shown, RECEIVE_PIECE));
        if (n == 0) break;
        n = term_write_some(p, n);
        com_rx_consume(p, n);
        shown += n;
        if (sys_clock().mono_ms() - start >= RECEIVE_SLICE_MS) break;
    }
    online_receiving = false;
    if (shown == 0) {
        flow_watchdog();
        status_poll(0);
        return false;
    }
    status_poll(int(shown));
    return true;
}

bool main_tick(int drain) {
    if (split_screen) return chat_tick(drain);
    bool did = false;
    typed_pump();
    // A script about to start (from the command line, or the dialed entry's) must see what
    // the host has sent so far, so its first WAIT finds a prompt that came quickly.
    if (drain && !script_starts_next()) did = show_received();
    key_string k;
    read_key(k);
    if (!k.empty()) {
        process_key(k);
        did = true;
    }
    return did;
}

int idle_timeout_ms() {
    // Typed text waiting for the ring is moved on as the line takes it.
    if (typed_waiting()) return 10;
    int ms = 60000;
    int bell_ms = bell_remaining_ms();
    if (bell_ms > 0) ms = std::min(ms, bell_ms);
    // A hold the far side asked for is watched; a print job ends once the printer is quiet;
    // the blanker looks at the keyboard's idle time once a second, and the status line shows
    // a call's seconds.
    if (tx_ring.hold.load()) ms = std::min(ms, 33);
    if (printer_job_open() || settings.SB != 0 || call_connected) {
        ms = std::min(ms, 1000);
    } else {
        // Otherwise the status line changes only with the clock's minute.
        int32_t into_minute_ms = sys_clock().hundredths_of_day() % 6000 * 10;
        ms = std::min(ms, 60000 - into_minute_ms + 10);
    }
    return ms;
}

void main_loop() {
    int64_t last_present = 0;
    while (!quit_requested) {
        if (!main_tick(1)) {
            // A pass that ran a script or a command may have asked the program to end.
            if (quit_requested) break;
            events_wait(idle_timeout_ms());
        } else {
            // Under a stream, show the screen about 60 times a second, not per byte.
            int64_t now = sys_clock().mono_ms();
            if (now - last_present >= 16) {
                fe().present();
                last_present = now;
            }
        }
    }
}

void program_shutdown() {
    disconnect_bookkeeping();
    speaker_off();  // a bell still sounding ends with the program
    if (printer_job_open() && printer_end_job() != 0) report_cannot("reach the printer");
    set_line(settings.BA < settings.MB ? settings.BA : settings.MB,
             settings.BA < settings.MB ? settings.BA : settings.MB, settings.ST, settings.DA,
             settings.PA);
    if (!command_line.keep_dtr) dtr_set(false);  // option D keeps the modem up
    com_close();
    macro_files_close();
    if (capture_state != 0) capture_command("");
    window(1, 1, 80, 25);
    textattr(7);
    clrscr();
    if (chdir(start_dir.c_str()) != 0) {
    }
    log_end();
}
