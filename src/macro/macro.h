// Function-key macros and keyboard recording: the 40-entry macro table and its .KEY file, the
// editor behind Alt-M, the player that turns macro text into keys for the key reader, and the
// recorder that writes every key read into a .MAC file and plays such a file back.
//
// Layer: macro, one of the components above screen; it includes the layers below and no other
// component. The key reader reaches the player and the recorder through key_seams.
#pragma once
#include <cstdint>

#include "dos/files.h"
#include "platform/fixed_text.h"
#include "platform/keys.h"
#include "screen/keyboard.h"

// F1..F10 are entries 0..9, Shift 10..19, Ctrl 20..29, Alt 30..39.
constexpr int KEY_MACROS = 40;
constexpr int KEY_MACRO_CHARS = 75;
constexpr int KEY_LINE_CHUNK = 253;  // a longer line in the file goes on as the next line
constexpr int MACRO_TEXT_BYTES = 258;
constexpr int MACRO_START_CHARS = 255;
constexpr int16_t MACRO_ENDED = 32767;  // position once a comment character ended the macro

extern fixed_text<KEY_MACRO_CHARS + 1> key_macros[KEY_MACROS];

struct macro_play_t {
    uint8_t text[MACRO_TEXT_BYTES];  // length bytes in use; always terminated
    int16_t length;
    int16_t position;
    int16_t playing;
    int16_t paused;        // a {?} waits for the user to end an input field with Enter
    int16_t file_playing;  // the text is refilled from a keyboard-recording file
    // The characters a %P put in, so the password is never recorded in clear.
    int16_t secret_start, secret_end;
};
extern macro_play_t macro_play;

// What the player asks of the rest of the program: the current call's password (%P) and
// the console-redirection flag of a door return (%R). Either may stay nullptr.
struct macro_sources_t {
    const char* (*password)();
    bool (*console_redirect)();
};
extern macro_sources_t macro_sources;

// The .KEY file: program_dir "/" KY ".KEY".
void key_file_path(char* out, int size);
int load_key_file();  // 0 ok; a missing file is created with 40 empty lines
int save_key_file();  // 0 ok; the old file is replaced only once the new one is whole
// Parses a .KEY file's bytes into the table (exposed for tests and fuzzing).
void key_file_parse(const uint8_t* data, int size);

// Returns the scan code of an extended key that ended the editor, or 0.
int key_macro_editor();
// Alt-minus: starts any of the 40 macros by its set letter and digit, for terminals that
// cannot send every function-key combination. Returns 0.
int macro_key_command();

void macro_start(int n, const char* text);
// The next key of a playing macro or recording file into key (empty for none this time).
void macro_next_key(key_string& key);
// The key just given by macro_next_key came from a password (%P).
bool macro_key_secret();

// Keyboard recording and playback.
extern int16_t recording;
extern file_handle record_file;
extern file_handle play_file;
void record_keys();
void stop_recording();
void play_keys();
void record_key(const char* key, int length, bool typed);
// Opens name (".MAC" added, program_dir in front unless it has a directory) for recording or
// playback; the commands' work without their dialogues. 0 ok, else the errno value.
int record_open(const char* name);
int play_open(const char* name);
void play_stop();          // Esc during playback: the file is closed and the buffer emptied
void macro_files_close();  // at shutdown and before a DOS program runs

// The player and the recorder as the key reader's seams (wire_components installs them).
key_seams_t macro_key_seams();
// Empties the table and the play state and closes the files (tests).
void macro_reset();
