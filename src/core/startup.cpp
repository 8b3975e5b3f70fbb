#include "core/startup.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/capture.h"
#include "config/settings.h"
#include "core/online.h"
#include "core/online_links.h"
#include "dos/files.h"
#include "macro/macro.h"
#include "phonedir/dirfile.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "screen/windows.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "serial/timing.h"

int16_t quit_requested = 0;
fixed_text<256> start_dir;
int16_t actions_pending = 1;
int16_t open_directory_flag = 1;
int16_t capture_at_start_flag = 0;
int16_t script_arg_flag = 0;
fixed_text<62> script_arg_name;
int16_t dial_script_flag = 0;
int16_t door_return_flag = 0;
int16_t activity_flag = 0;
int16_t last_carrier = 0;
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

// What the capture asks of the program: the call's name for its header line, and whether
// a user is there to answer the append question.
void capture_wiring() {
    capture_sources.call_name = [] { return call_connected ? connection_name.c_str() : ""; };
    capture_sources.user_at_keyboard = [] {
        return script_depth == 0 || (alarm_online_wait_hook && alarm_online_wait_hook());
    };
    capture_install();
}

// The command line: --line=DEVICE picks the line and --printer=DEST the printer for this run;
// the other options arrive with the command-line parser.
void parse_command_line() {
    for (int i = 1; i < arg_count; ++i) {
        const char* a = arg_table[i];
        if (std::strncmp(a, "--line=", 7) == 0) line_override = a + 7;
        if (std::strncmp(a, "--printer=", 10) == 0) printer_override = a + 10;
    }
}
}  // namespace

int program_startup(int argc, char** argv) {
    signal(SIGINT, SIG_IGN);  // Ctrl-Break is ignored; Ctrl-C is an ordinary key
    signal(SIGPIPE, SIG_IGN);
    arg_count = argc < MAX_ARGS ? argc : MAX_ARGS;
    for (int i = 0; i < arg_count; ++i) arg_table[i] = argv[i];

    // 1. Screen: "Initializing".
    screen_init();
    clrscr();
    cursor_hide();
    gotoxy(34, 11);
    cputs("Initializing");

    // 2. Program directory from VXPATH.
    program_dir = "";
    std::string before = current_dir();
    if (const char* vp = std::getenv("VXPATH")) {
        std::string v = normalise_dir(std::string(vp).substr(0, 255));
        program_dir = v;
        if (!v.empty() && chdir(v.c_str()) != 0) {
            clrscr();
            cprintf("\a\a\nERROR: VXPATH=%s is INVALID\n", v.c_str());
            program_dir = before;
            key_string k;
            wait_key(k);
            clrscr();
        } else if (!v.empty()) {
            program_dir = current_dir();  // an absolute path from here on
        }
        if (chdir(before.c_str()) != 0) {
        }
    }

    // 4-6.
    term_reset();
    status_redraw = 15;

    // 7. Directories.
    start_dir = before;
    settings.DP = start_dir.view();
    if (program_dir.empty()) program_dir = normalise_dir(before);
    settings.DP = program_dir.view();
    settings.CP = program_dir.view();
    settings.LO = program_dir.view();

    // 8. Settings.
    settings_apply_hook_idle = restart_idle;
    settings_load();

    // 9-10. Colours and the whole screen.
    textattr(uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)));
    window(1, 1, 80, 25);
    popup_reset();

    // 11.
    char t[12];
    current_time_text(t);
    time_fix_start = t;
    session_start = t;

    // 13. Current line parameters.
    com_port.port_number = settings.CM;
    com_port.current_speed = settings.BA < settings.MB ? settings.BA : settings.MB;
    com_port.stop_bits = settings.ST;
    com_port.data_bits = settings.DA;
    com_port.parity = settings.PA;
    com_port.format_index = int16_t((settings.DA - 7) * 4 + settings.PA);
    com_port.current_uart_speed = com_port.current_speed;

    // 14. Command line.
    parse_command_line();

    // 15. The phone directory (created when missing).
    dir_open(0);

    // 16. The line.
    modem_hooks_install();
    macro_hooks_install();
    capture_wiring();
    com_port.link_speed = com_port.current_speed;
    if (com_open() != 0) {
        std::string msg = std::string("Cannot open the line: ") + com_last_error;
        report_error(msg.c_str());
        pause_for_key();
    }

    // 17. The function keys.
    load_key_file();

    // 18.
    window(1, 1, 80, 24);
    clrscr();
    // Line noise from a serial port opening is dropped; a program or a host on the other
    // end (EXEC, TCP, TELNET) may greet us at once, and its first bytes are real.
    if (com_port.device_name.rfind("/", 0) == 0) com_flush_rx();
    status_bar_base();

    // 19. The modem.
    modem_initialize(door_return_flag != 0);

    // 22.
    status_redraw = 15;
    quit_requested = 0;
    cursor_restore();
    textattr(uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)));
    clrscr();
    status_bar_base();
    restart_idle();
    return 0;
}

int rx_poll() {
    if (!com_rx_ready()) {
        flow_watchdog();
        status_poll(0);
        return -1;
    }
    int b = com_getc();
    status_poll(1);
    return b;
}

void status_poll(int activity) {
    if (activity) activity_flag = 1;
    int16_t c = carrier_present() ? 1 : 0;
    if (c != last_carrier) {
        status_redraw = 15;
        if (last_carrier && settings.FC.first() != 'T') bell();
        last_carrier = c;
    }
    // The DOS program polled in a busy loop, so 1001 polls were a fraction of a second; an
    // idle vxcomm sleeps between polls, so a second of clock time counts as well.
    int64_t now_ms = sys_clock().mono_ms();
    if (++poll_counter > 1000 || now_ms - last_check_ms >= 1000) {
        poll_counter = 0;
        last_check_ms = now_ms;
        status_redraw = 15;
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

void read_key(key_string& k) {
    get_key(k);
    if (!actions_pending) return;
    // Start-up and deferred actions, one a pass, in place of the key read.
    if (capture_at_start_flag) {
        capture_at_start_flag = 0;
        k = make_ext_key(scan::ALT_C);
        return;
    }
    actions_pending = 0;
}

bool show_received() {
    bool any = false;
    for (int i = 0; i < 1000; ++i) {
        int b = rx_poll();
        if (b < 0) break;
        term_putc(uint8_t(b));
        any = true;
    }
    return any;
}

bool main_tick(int drain) {
    if (split_screen) return chat_tick(drain);
    bool did = false;
    if (drain) did = show_received();
    key_string k;
    read_key(k);
    if (!k.empty()) {
        process_key(k);
        did = true;
    }
    return did;
}

int idle_timeout_ms() { return 1000; }

void main_loop() {
    int64_t last_present = 0;
    while (!quit_requested) {
        if (!main_tick(1)) {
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
    set_line(settings.BA < settings.MB ? settings.BA : settings.MB,
             settings.BA < settings.MB ? settings.BA : settings.MB, settings.ST, settings.DA,
             settings.PA);
    dtr_set(false);
    com_close();
    macro_files_close();
    if (capture_state != 0) capture_command("");
    window(1, 1, 80, 25);
    textattr(7);
    clrscr();
    if (chdir(start_dir.c_str()) != 0) {
    }
}
