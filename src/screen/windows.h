// Pop-up windows, the key reader, the line editor, beeps and the small text routines every
// dialog uses. (Declarations shared by all subsystems; implemented in screen/windows.cpp,
// screen/keyboard.cpp, screen/editor.cpp, screen/textutil.cpp and screen/blanker.cpp.)
#pragma once
#include <cstdint>

#include "platform/keys.h"

struct window_state {  // current_window: six bytes in this order
    uint8_t left, top, right, bottom;
    uint8_t background, foreground;
};
extern window_state current_window;

struct popup {
    uint8_t* saved;  // 3840 bytes, cells at their video-memory offsets (rows 1..24)
    uint8_t prev_window[4];
    uint8_t prev_background, prev_foreground;
    int16_t cursor_x, cursor_y;
    uint8_t frame[4];   // the rectangle saved (left, top, right, bottom), clamped to rows 1..24
    uint8_t prev_attr;  // the exact text attribute before opening (terminal colours included)
};
constexpr int POPUP_SLOTS = 30;
constexpr int POPUP_SAVE_BYTES = 3840;
struct popup_stack_t {
    popup slot[POPUP_SLOTS];
    int16_t depth;
};
extern popup_stack_t popup_stack;

void popup_open(int left, int top, int right, int bottom, const char* title);
void popup_close();
// Draws a framed, titled window (with the animation and whistle) without saving what it
// covers, and makes its inside the text window: for screens that stay, like the help screen.
void window_frame_draw(int left, int top, int right, int bottom, const char* title);
void popup_close_all();
void popup_reset();
void full_screen_begin();
void full_screen_end();

// RAII: a pop-up open for a scope, closed on every way out of it.
struct popup_scope {
    popup_scope(int left, int top, int right, int bottom, const char* title) {
        popup_open(left, top, right, bottom, title);
    }
    ~popup_scope() { popup_close(); }
    popup_scope(const popup_scope&) = delete;
    popup_scope& operator=(const popup_scope&) = delete;
};

// Keys. get_key never waits; wait_key sleeps until a key (running status_poll meanwhile).
void get_key(key_string& buf);
void wait_key(key_string& buf);
bool key_ready();
void flush_keys(int ms);

// Sources get_key serves before the keyboard (the macro player, keyboard-recording playback)
// and the recorder every returned key is offered to. Each is a plain function pointer that the
// owning component installs; nullptr when it is not active.
extern bool (*get_key_playback_hook)(key_string& out);  // true: a key came from playback
extern void (*get_key_record_hook)(const key_string& k);
extern void (*get_key_fkey_hook)(int macro_number);  // F-key pressed: start that macro
// The playback hook may also return true with an empty key: playback is active but gave no
// key this time (a '~' pause, an inserted %B text); the reader then falls through to the
// keyboard as usual. The hooks below complete the player's seam; all may stay nullptr.
extern bool (*get_key_playing_hook)();    // a macro or a recording file is playing
extern bool (*get_key_file_hook)();       // a recording file is playing: typed keys go first
extern void (*get_key_file_stop_hook)();  // Esc typed while a file plays: stop it
// Enter in edit_line: true when a macro paused for input ({?}) was resumed by it, so the
// Enter does not end the field.
extern bool (*edit_resume_hook)();
// True while a script has handed the keyboard to the main loop (ONLINE, FUNCTION): the
// alarm then rings until a key even inside a script.
extern bool (*alarm_online_wait_hook)();

// The line editor.
extern int16_t edit_allow_exit;
extern int16_t edit_exit_key;  // 0 Enter, 9 Tab, 27 Esc
extern uint8_t edit_mask_char;  // not 0: each character of the field is shown as this one
void edit_line(char* buf, int max_len, int pos);
// The same in a field of width cells that scrolls sideways to keep the cursor in view, for
// values longer than the room a window has for them (Linux paths, line devices). The text
// is assumed to be shown already, cut at width; after the edit the field shows its start.
void edit_line_view(char* buf, int max_len, int pos, int width);
bool edit_field_at(int x, int y, char* buf, int max_len, int pos);
bool edit_field(char* buf, int max_len, int pos);
bool edit_shown(char* buf, int max_len, int pos);
void edit_number(int16_t* value, int max_len);
// One key at the prompt of a "Which One?" menu, whose place (x, y) is cleared to the end of
// the line first: the item number chosen (a digit; with two_digits the digit starts a
// two-character number edited in place), 0 for a key that chooses nothing, -1 for Enter or
// Esc, which end the menu.
int which_one_key(int x, int y, bool two_digits);
int ask_yes_no();      // 'Y', 'N', 27, or 13 for an empty answer
int ask_key_yes_no();  // 'Y', 'N' or 27

void print_highlighted(const char* text);
void print_at(int x, int y, const char* text);
void clear_line_at(int x, int y);
void printf_at(int x, int y, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void pause_for_key();

// Sound.
extern int16_t quiet_mode;  // the quiet option: beeps sound nothing
extern int alarm_tone;      // 660 Hz unless the command line chose another
void beep(int frequency, int ms);
// The bell: BELL_MS of the alarm tone, without waiting; bell_tick (run by every poll of the
// line and the keyboard) ends it. A bell while one sounds is dropped.
constexpr int BELL_MS = 225;
void bell();
void bell_tick();
int bell_remaining_ms();  // 0 when no bell sounds
void bell_reset();        // no bell sounding (tests; the speaker is left alone)
void alarm(int script_depth);
bool alarm_short(int n);

[[noreturn]] void fatal_no_memory();

void cursor_normal();
void cursor_insert();
void cursor_hide();
void cursor_restore();
bool cursor_is_hidden();

// Small text routines.
void pad_to(char* s, int len);            // pad with blanks to len and cut there
void strip_blanks(char* s);               // leading and trailing
void blank_controls(char* s);             // every character below 32 becomes a blank
void copy_bounded(char* dst, const char* src, int size);
void join_path(char* out, int size, const char* dir, const char* name);  // "%s/%s"
void speed_text5(int32_t speed, char out[6]);  // "%5ld" or "115k "
int32_t normalize_typed_speed(int32_t speed);   // 19, 38, 115 ...; else settings.BA
int32_t cap_speed(int32_t speed);               // at most settings.MB

void screen_blanker();
