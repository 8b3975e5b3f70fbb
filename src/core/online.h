// The online terminal's keys: ordinary keys go to the host, extended keys are commands, and
// split-screen (chat) mode edits a local line before sending it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/keys.h"
#include "screen/hangup.h"  // hang_up, the Alt-Q dialog

// The program's name and version, as the version box shows them.
constexpr const char* PROGRAM_TITLE = "VXCOMM Version 1.0";

// Toggles owned here (quiet is quiet_mode of screen/sound.h).
extern int16_t half_duplex;   // typed keys are also shown locally ("HDX")
extern int16_t monitor_mode;  // received bytes are shown, not interpreted
extern int16_t split_screen;  // chat mode with two windows
extern int16_t status_off;    // the status line is not redrawn (Shift-F12)

// Handles one key in the online terminal. Ordinary keys go to the line through a queue that
// holds what the transmit ring cannot take yet (at most TYPED_QUEUE_MAX bytes; text beyond is
// dropped with a bell); Esc while text waits empties the queue instead of being sent.
void process_key(const key_string& k);
constexpr size_t TYPED_QUEUE_MAX = 256 * 1024;
// Typed text leaves this much of the transmit ring free, for the XON that lets the host go on
// and for the terminal's answers.
constexpr int TYPED_RING_RESERVE = 64;
void typed_pump();       // moves waiting text into the ring as far as it has room
size_t typed_waiting();  // bytes of typed text still waiting for the ring
void typed_stop();       // drops them
// Executes the command of one scan code (scan codes without a command do nothing).
void command_key_dispatch(uint8_t scan);
bool command_key_bound(uint8_t scan);  // the scan code has a command built in
bool command_table_sorted();           // the command table rises strictly by scan code

// The local echo of a typed byte in half duplex: BS as "\b \b", CR as CR (or CR LF when
// crlf), XON, XOFF and ^Z not shown; through the terminal's output (screen, printer, capture).
void local_echo(uint8_t b, bool crlf);

// Alt-W: reset the terminal, clear rows 1..24 in the online colours, redraw the split screen
// when it is on, and the status line.
void online_clear_screen();
// After the phone directory, a redial or circular dialing connected: have the entry's script
// run on the next pass, then clear the screen.
void connect_follow_up();

// The "Break" pop-up that stands while Alt-B holds the line in break (the line's seam,
// installed by wire_components).
void break_popup(bool open);



void help_screen();             // Alt-H
void version_box();             // Alt-J
void exit_command();            // Alt-X
void time_fix_start_command();  // Alt-F

// The help screen's table, row by row (78 characters each; row 0 is the column headers).
constexpr int HELP_ROWS = 20;
void help_table_row(int row, char out[79]);

// Split screen (chat). The local line holds at most CHAT_LINE_MAX characters.
constexpr int CHAT_LINE_MAX = 255;
void split_screen_draw();
void chat_key(const key_string& k);  // the local line editor
bool chat_tick(int drain);           // main_tick in split-screen mode
int chat_line_length();
