// The dialing engine: turns a directory entry, a typed entry number or a typed number into a
// dial command, waits for the modem's answer (once, with a redial countdown, or round all
// marked entries) and keeps the books of each call: log lines, the entry's date, time and
// counters, the connected time and the transfer totals at hang-up.
#pragma once
#include <cstdint>

#include "phonedir/dirfile.h"
#include "platform/fixed_text.h"
#include "phonedir/line_dialog.h"

constexpr int DIAL_STRING_MAX = 81;
constexpr int CIRCLE_SLOTS = 201;  // slot 0 is not used
constexpr int CIRCLE_MAX = 200;    // entries in one circular pass
constexpr char CIRCLE_CANCELLED = 24;

// The current call. (Also declared for the status line and the online keys.)
extern fixed_text<32> connection_name;  // the entry dialled; "Manual Dial" for a typed number
extern fixed_text<16> call_script;      // the entry's script; empty when none
extern fixed_text<12> call_start;       // time text of the last dial attempt
extern int16_t call_connected;          // a connection is active

struct current_call_t {
    fixed_text<DIAL_STRING_MAX + 1> dial_string;  // the last command sent for dialing
    fixed_text<22> last_called;                   // the entry's date and time
    fixed_text<32> password;
    uint8_t protocol = ' ';
    fixed_text<12> connect_time;
    int16_t busy = 0;            // the last directory dial ended in NO CARRIER or BUSY
    int16_t dial_connected = 0;  // the last directory dial connected
    int16_t strip = 0;           // the dialled entry's 8th-bit stripping
};
extern current_call_t current_call;

// What the dialing needs from the online terminal, installed by the core at start-up.
struct dialing_links_t {
    void (*set_half_duplex)(int on) = nullptr;
    void (*capture_command)() = nullptr;  // Alt-C inside the phone directory
};
extern dialing_links_t dialing_links;

// Result codes of the modem by what they mean for a call.
bool result_is_connect(int code);
bool result_is_failure(int code);

// The indicator strings: '-' PF, '+' P+, '*' P*, '!' P!; nullptr for other characters.
const char* indicator_string(char c);
// PR, the prefix characters' strings, the number without its own indicators (up to two at
// each end), the suffix characters' strings and PO, cut to 81 characters, into
// current_call.dial_string.
void build_dial_string(const char* number, const char* prefix, const char* suffix);
// Auto Dial's text: up to two trailing indicators become the suffix characters, up to two
// leading ones the prefix characters; the rest is the entry number (0 when none).
int split_entry_number(const char* text, char prefix[3], char suffix[3]);

void apply_entry_line(const dir_entry& e);
void take_entry_into_call(const dir_entry& e);
void dial_entry(int slot, const char* prefix, const char* suffix);
void call_progress();
void manual_dial();
int redial();         // 1 when it connected
int circular_dial();  // 1 when it connected
void connect_bookkeeping();
void disconnect_bookkeeping();
void connected_message(int wait);
void time_fix_display(const char* time_fix);

// The line-parameter dialog (port, speed, parity, data and stop bits for this call).
void change_parameters();
