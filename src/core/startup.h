// The program's spine: start-up, the main loop and shutdown.
//
// Layer: core, the top. It includes every layer and wires the seams through which the lower
// layers call the higher ones (wire_components).
#pragma once
#include <climits>
#include <cstdint>

#include "platform/fixed_text.h"
#include "platform/keys.h"

extern int16_t quit_requested;
extern fixed_text<PATH_MAX> start_dir;
extern int16_t actions_pending;
extern int16_t open_directory_flag;
extern int16_t capture_at_start_flag;
extern int16_t script_arg_flag;
extern fixed_text<62> script_arg_name;
extern int16_t dial_script_flag;
extern int16_t door_return_flag;
extern int16_t last_carrier;
extern int16_t cable_connect;  // option C: direct cable, no modem
extern fixed_text<12> time_fix_start, session_start;

// Argument table: at most 40 entries, the program name first.
constexpr int MAX_ARGS = 40;
extern int arg_count;
extern const char* arg_table[MAX_ARGS];

// The seams through which the lower layers call the higher ones, all in one step: the bell,
// what settings_apply tells, the line's capture, Break pop-up and wait, the key reader's macro
// player and recorder, the network connect's abort. Start-up runs it before the settings are
// read; a seam whose component is not built stays empty here.
void wire_components();
// Every seam as before wiring: the components' seams empty, the core's and the screen's own
// in place (the console's bell, the emulator's settings, the status line's fields), which
// every program has. Tests start from it.
void seams_reset();
int program_startup(int argc, char** argv);  // 0 ok
// Up to RECEIVE_BATCH received bytes through the emulator, for at most RECEIVE_SLICE_MS (and
// one run's own cost); true when there was any.
constexpr int RECEIVE_SLICE_MS = 10;
constexpr size_t RECEIVE_BATCH = 4096;
constexpr size_t RECEIVE_PIECE = 1024;
bool show_received();
bool main_tick(int drain);  // one pass; true when it handled a byte or a key
// The driver's wait seam: while received bytes are shown, an answer to the host that waits on
// a full ring is given up when a key is waiting.
bool give_way_to_keys();
void main_loop();
// The time-based checks (carrier, blanker, status line, printer): activity is 0 for an idle
// poll, else the number of bytes or keys handled since the last one.
void status_poll(int activity);
// The main loop's key: a pending start-up or deferred action first (as its command key, or
// run in place), else the next key of get_key. An action waits, pending, until the component
// that takes it is built in; a typed key is never replaced by one.
void read_key(key_string& k);
// Seams of the actions: whether a command key has its command (the command table by default)
// and the runner of a start-up script (nullptr: no script runs, the action stays pending).
extern bool (*startup_action_ready)(uint8_t scan);
extern void (*startup_script_runner)(const char* name);
void program_shutdown();
// The line parameters the door loader passed back (option E), when it passed any.
void restore_door_line();

// Wakes up the idle loop after this many milliseconds at most (status line clock, timers).
int idle_timeout_ms();
