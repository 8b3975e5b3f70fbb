// The command line: the DOS-style options ("-x" or "/x"), the door-return parameters the door
// loader hands back, a start-up script name, and the Linux options on top (--help, --version,
// --line, --printer).
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/fixed_text.h"

// What the options set for this run (the start-up flags themselves live in core/startup.h,
// the quiet flag and the alarm tone in screen/windows.h, the cable flag in core/online_links.h,
// the log's printer copy in capture/log.h).
struct command_line_state {
    int16_t port_selected = 0;  // 1..4 after "-1".."-4": the port a "$" argument addresses
    // Port addresses a "$" argument sets. Line devices on Linux have no port addresses, so
    // nothing reads these: they are accepted so that DOS command lines keep working.
    uint16_t port_base_table[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    int16_t keep_dtr = 0;          // D: DTR and RTS stay up at exit
    int16_t keep_resident = 1;     // V with E clears it: external programs run door-style
    int16_t switch_d = 1;          // V with D clears it (carried in the door data)
    int16_t switch_l = 1;          // V with L clears it (carried in the door data)
    int16_t console_redirect = 0;  // door-return flag string: macros' R gives "ctty"
    // Door return (E): the line parameters the loader passes back.
    int32_t door_port_speed = 0, door_link_speed = 0;
    int16_t door_parity = 0, door_data_bits = 0, door_stop_bits = 0;
    fixed_text<20> door_flags;  // "o" and five letters, each 'A' plus a value
    int16_t door_mode = 0;      // 4: an external transfer program was running
    int16_t door_capture = 0;   // the capture state to restart with
};
extern command_line_state command_line;

// The alarm tones option L chooses from, by its digit.
constexpr int ALARM_TONES[10] = {156, 208, 277, 370, 494, 660, 740, 831, 933, 1047};

// --help and --version: prints to out and returns true when the program is to exit at once.
// Looked at before the screen starts.
bool command_line_exit_early(int argc, const char* const* argv, FILE* out);

// Walks the argument table (program name first) once at start-up, after the settings are
// loaded: the options override settings for this run only.
void parse_command_line(int argc, const char* const* argv);
