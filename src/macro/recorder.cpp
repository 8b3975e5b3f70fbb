// Keyboard recording: every key the key reader returns goes into a .MAC file, which can be
// played back later through the macro player.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "macro/macro.h"
#include "platform/screen.h"
#include "screen/editor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/textutil.h"

int16_t recording = 0;
file_handle record_file = NO_FILE;
file_handle play_file = NO_FILE;

namespace {

// ".MAC" when the name has no extension; the program directory when it has no directory.
std::string mac_path(const char* name) {
    std::string n = name;
    if (n.find('.') == std::string::npos) n += ".MAC";
    if (n.find_first_of("\\/:") != std::string::npos) return n;
    char out[4096];
    prog_path(n.c_str(), out, sizeof out);
    return out;
}

void write_bytes(const void* p, int n) {
    if (record_file != NO_FILE && n > 0) file_write(record_file, p, uint16_t(n));  // not reported
}

// The name question of both commands; false on Esc or an empty name.
bool ask_file_name(const char* title, char* name, int size) {
    popup_scope w(1, 8, 80, 12, title);
    cputs("Enter Name of Macro File: ");
    name[0] = 0;
    if (edit_field(name, size - 1 < 77 ? size - 1 : 77, 0)) return false;
    strip_blanks(name);
    return name[0] != 0;
}

}  // namespace

int record_open(const char* name) {
    std::string path = mac_path(name);
    file_handle h;
    int rc = file_create(path.c_str(), &h);
    if (rc != 0) return rc;
    record_file = h;
    recording = 1;
    return 0;
}

int play_open(const char* name) {
    std::string path = mac_path(name);
    char real[4096];
    resolve_path(path.c_str(), real, sizeof real);
    file_handle h;
    int rc = file_open(real, FILE_READ, &h);
    if (rc != 0) return rc;
    play_file = h;
    macro_play.file_playing = 1;
    macro_play.length = macro_play.position = 0;
    macro_play.text[0] = 0;
    macro_play.secret_start = macro_play.secret_end = 0;
    return 0;
}

void record_keys() {
    if (recording) return;
    char name[80];
    if (!ask_file_name("Record Keyboard Macro", name, sizeof name)) return;
    if (record_open(name) != 0) {
        report_access(mac_path(name).c_str());
        key_string k;
        wait_key(k);
    }
}

void stop_recording() {
    if (!recording) return;
    recording = 0;
    file_close(record_file);
    record_file = NO_FILE;
    cputs("\nKeyboard Recording Stopped.\n");
}

void play_stop() {
    if (play_file != NO_FILE) file_close(play_file);
    play_file = NO_FILE;
    macro_play.file_playing = 0;
    macro_play.playing = 0;
    macro_play.length = macro_play.position = 0;
    macro_play.text[0] = 0;
}

void play_keys() {
    if (macro_play.file_playing) play_stop();
    char name[80];
    if (!ask_file_name("Playback Keyboard Macro", name, sizeof name)) return;
    if (play_open(name) != 0) {
        report_access(mac_path(name).c_str());
        key_string k;
        wait_key(k);
    }
}

void record_key(const char* key, int length, bool typed) {
    if (!recording) return;
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key);
    if (length == 2 && k[0] == 27 && typed) {
        int s = k[1];
        // The function keys record the keys of their macros instead, and F11 stops.
        if (s == 133 || (s >= 59 && s <= 68) || (s >= 84 && s <= 113)) return;
        uint8_t b[2] = {0, k[1]};
        write_bytes(b, 2);
        return;
    }
    if (!typed) {
        write_bytes(key, length);
        return;
    }
    for (int i = 0; i < length; ++i) {
        uint8_t c = k[i];
        // Characters the player would take as codes go in as their %-codes; so does 255,
        // which the player would take as the start of an extended key.
        if (c == '%' || c == '{' || c == '|' || c == '~' || c == uint8_t(settings.CC) || c == 255) {
            char code[8];
            int n = std::snprintf(code, sizeof code, "%%%d", int(c));
            write_bytes(code, n);
        } else {
            write_bytes(&c, 1);
        }
    }
}

void macro_files_close() {
    if (recording) file_close(record_file);
    recording = 0;
    record_file = NO_FILE;
    if (play_file != NO_FILE) file_close(play_file);
    play_file = NO_FILE;
    macro_play.file_playing = 0;
}
