/*
 * Turns the argument table into run-time state in two separate passes. command_line_exit_early
 * looks only for the two options that print and quit; parse_command_line then walks left to right
 * and hands each argument to the first taker: long option, port address, letter option, else
 * script name. Results land in command_line, in settings and in flags owned by other components,
 * so a later argument can override an earlier one. Handlers that use up further arguments move the
 * shared index i forward themselves.
 */
#include "core/cmdline.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "capture/log.h"
#include "config/settings.h"
#include "core/online.h"
#include "capture/capture.h"
#include "core/setup.h"
#include "core/startup.h"
#include "phonedir/dialing.h"
#include "script/script.h"
#include "xfer/xfer.h"
#include "core/startup.h"
#include "screen/terminal.h"
#include "screen/sound.h"
#include "serial/driver.h"

command_line_state command_line;

namespace {

constexpr const char* USAGE =
    "Usage: vxcomm [options] [script]\n"
    "  -C          direct cable connection (no modem; the phone directory does not open)\n"
    "  -D          keep DTR and RTS raised at exit\n"
    "  -K          start capture at once\n"
    "  -Ld         alarm tone number d (0..9)\n"
    "  -P          print log lines as well\n"
    "  -Q          quiet: no beeps or alarms\n"
    "  -V[EDL]     E: external transfer programs run door-style\n"
    "  -1 .. -4    port for a following $address (accepted, not used on Linux)\n"
    "  -E ...      door return (given by vxdoor)\n"
    "  Options may start with / instead of -, in either case.\n"
    "  script      a script to run at start-up\n"
    "  --line=DEVICE     the line for this run (/dev/ttyS0, EXEC:cmd, TCP:h:p, TELNET:h:p, MODEM)\n"
    "  --printer=DEST    the printer for this run (a command, or >file)\n"
    "  --help, --version\n";

// True for a directory as well, since stat succeeds on both.
bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// "/" starts an option as in DOS, unless what follows names an existing file or is a path
// itself: then the whole argument is a script name (/home/me/logon.scr).
bool is_option(const char* a) {
    // A leading "-" decides at once, even if a file of that name exists.
    if (a[0] == '-') return true;
    if (a[0] != '/') return false;
    return !(std::strchr(a + 1, '/') || exists(a));
}

// Text without leading digits gives 0, and so does an argument missing from a door return.
int32_t decimal(const char* s) { return int32_t(std::strtol(s, nullptr, 10)); }

// Door return: the values sit at fixed argument positions, wherever the E itself stands.
void door_return(int argc, const char* const* argv) {
    command_line_state& c = command_line;
    door_return_flag = 1;
    auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
    c.door_port_speed = decimal(arg(2));
    c.door_link_speed = decimal(arg(7));
    c.door_parity = int16_t(arg(3)[0] - '0');
    c.door_data_bits = int16_t(arg(4)[0] - '0');
    c.door_stop_bits = int16_t(arg(5)[0] - '0');
    c.door_flags = arg(6);
    // Letter 0 is not decoded; 'A' is 0, 'B' is 1 and so on, and a position past the end counts as
    // 0. "oBAEAA" gives cable 1, printer 0, door mode 4, capture 0, redirect 0.
    auto flag = [&](size_t i) {
        return int16_t(i < c.door_flags.size() ? c.door_flags.c_str()[i] - 'A' : 0);
    };
    cable_connect = flag(1);
    // Set only when the cable flag is on; otherwise the configured FC stays.
    if (cable_connect) settings.FC = "TRUE";
    log_to_printer = flag(2);
    c.door_mode = flag(3);
    c.door_capture = flag(4);
    c.console_redirect = flag(5);
}

// Only the first letter selects the option, so "-CK" is C alone; L and V read the characters after
// it.
void option(const char* text, int argc, const char* const* argv, int& i) {
    command_line_state& c = command_line;
    char opt[62];
    int n = 0;
    for (const char* p = text + 1; *p && n < 61; ++p)
        opt[n++] = char(std::toupper(static_cast<unsigned char>(*p)));
    opt[n] = 0;
    switch (opt[0]) {
        case '1':
        case '2':
        case '3':
        case '4':
            c.port_selected = int16_t(opt[0] - '0');
            break;
        case 'C':
            settings.FC = "TRUE";
            open_directory_flag = 0;
            cable_connect = 1;
            break;
        case 'D':
            c.keep_dtr = 1;
            break;
        case 'E':
            door_return(argc, argv);
            // The loop's own step then goes on at 8. The test keeps i from moving back: an E at
            // position 9 would otherwise be met again without end.
            if (i < 7) i = 7;  // parsing goes on with the argument after the link speed
            break;
        case 'K':
            capture_at_start_flag = 1;
            break;
        case 'L':
            // Without a digit the tone stays as it was; "-L5" picks 660.
            if (std::isdigit(static_cast<unsigned char>(opt[1])))
                alarm_tone = ALARM_TONES[opt[1] - '0'];
            break;
        case 'P':
            log_to_printer = 1;
            break;
        case 'Q':
            quiet_mode = 1;
            break;
        case 'V':
            // Letters may come in any order and unknown ones are passed over: "-VED" clears
            // keep_resident and switch_d.
            for (const char* p = opt + 1; *p; ++p) {
                if (*p == 'E') c.keep_resident = 0;
                if (*p == 'D') c.switch_d = 0;
                if (*p == 'L') c.switch_l = 0;
            }
            break;
        default:
            break;
    }
}

// "$" and a hexadecimal port address, for the port an earlier "-1".."-4" selected.
void port_address(const char* text) {
    unsigned v = 0;
    char dollar;
    // After "-2", "$2F8" reads as '$' and 0x2F8 and goes to entry 1. A zero or unreadable address
    // is dropped.
    if (std::sscanf(text, "%c%x", &dollar, &v) != 2 || v == 0) return;
    // Still 0 when no "-1" to "-4" came earlier, and the address is then ignored.
    int p = command_line.port_selected;
    if (p >= 1 && p <= 4) command_line.port_base_table[p - 1] = uint16_t(v);
}

// --line=DEVICE or --line DEVICE; true when the argument was one (i moves past a value).
bool long_option(int argc, const char* const* argv, int& i) {
    // A name added here also belongs in the skip test of command_line_exit_early, or its separate
    // value could be mistaken for --help.
    struct entry {
        const char* name;
        void (*set)(const char* value);
    } const options[] = {
        {"--line", [](const char* v) { line_override = v; }},
        {"--printer", [](const char* v) { printer_override = v; }},
    };
    const char* a = argv[i];
    for (const entry& o : options) {
        size_t n = std::strlen(o.name);
        // This matches a prefix only; the next character must be '=' or the end, so "--lines" sets
        // nothing.
        if (std::strncmp(a, o.name, n) != 0) continue;
        if (a[n] == '=') {
            o.set(a + n + 1);
            return true;
        }
        if (a[n] == 0) {
            // As the last argument, with no value after it, the option is used up and the override
            // stays unchanged.
            if (i + 1 < argc) o.set(argv[++i]);
            return true;
        }
    }
    return std::strncmp(a, "--", 2) == 0;  // other long options are not DOS letters
}

}  // namespace

bool command_line_exit_early(int argc, const char* const* argv, FILE* out) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, out);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "%s\n", PROGRAM_TITLE);
            return true;
        }
        // In "--line --help" the second word is therefore the device, not a request for help.
        if (std::strcmp(argv[i], "--line") == 0 || std::strcmp(argv[i], "--printer") == 0)
            ++i;  // its value is not an option
    }
    return false;
}

void parse_command_line(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (long_option(argc, argv, i)) continue;
        fixed_text<62> a(argv[i]);
        if (a.c_str()[0] == '$')
            port_address(a.c_str());
        else if (is_option(a.c_str()))
            option(a.c_str(), argc, argv, i);
        else {
            // With several script names the last one wins.
            script_arg_flag = 1;
            script_arg_name = a.view();
        }
    }
}
