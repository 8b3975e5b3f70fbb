// The key reader every prompt uses: a playing macro or recording file first (through the
// key seams), then the keyboard; function keys start their macros, and every key is offered
// to the recorder.
#pragma once

#include "platform/keys.h"

// get_key never waits; wait_key sleeps until a key (running the poll seam meanwhile).
void get_key(key_string& buf);
void wait_key(key_string& buf);
bool key_ready();
void flush_keys(int ms);

// What the key reader, the line editor and the alarm ask of the layers above them: the
// sources get_key serves before the keyboard (the macro player, keyboard-recording playback),
// the recorder every returned key is offered to, and the script's hand-over of the keyboard.
// Installed by wire_components; each may stay nullptr (that source is not active).
struct key_seams_t {
    // true: a key came from playback. It may also return true with an empty key: playback is
    // active but gave no key this time (a '~' pause, an inserted %B text); the reader then
    // falls through to the keyboard as usual.
    bool (*playback)(key_string& out) = nullptr;
    void (*record)(const key_string& k) = nullptr;
    void (*fkey)(int macro_number) = nullptr;  // F-key pressed: start that macro
    bool (*playing)() = nullptr;               // a macro or a recording file is playing
    bool (*file_playing)() = nullptr;          // a recording file is playing: typed keys go first
    void (*file_stop)() = nullptr;             // Esc typed while a file plays: stop it
    // Enter in edit_line: true when a macro paused for input ({?}) was resumed by it, so the
    // Enter does not end the field.
    bool (*edit_resume)() = nullptr;
    // True while a script has handed the keyboard to the main loop (ONLINE, FUNCTION): the
    // alarm then rings until a key even inside a script.
    bool (*online_wait)() = nullptr;
    // The main loop's poll (status line, timers, the line), run by get_key after each read;
    // activity 1 when a key came.
    void (*poll)(int activity) = nullptr;
    // How long wait_key may sleep before it looks again (milliseconds); nullptr: a second.
    int (*idle_ms)() = nullptr;
};
extern key_seams_t key_seams;
