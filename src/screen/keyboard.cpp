// The key reader every prompt uses: a playing macro or recording file first, then the
// keyboard; function keys start their macros here, and every key is offered to the recorder.
#include "screen/keyboard.h"

#include "platform/events.h"
#include "platform/frontend.h"
#include "serial/timing.h"

key_seams_t key_seams;

namespace {

// The macro number a function key starts: F1..F10 are 0..9, Shift/Ctrl/Alt-F1..F10 10..39.
int fkey_macro(const key_string& k) {
    if (!key_is_extended(k)) return -1;
    int s = key_scan(k);
    if (s >= 59 && s <= 68) return s - 59;
    if (s >= 84 && s <= 113) return s - 74;
    return -1;
}

void poll(int activity) {
    if (key_seams.poll) key_seams.poll(activity);
}

bool playing() { return key_seams.playing && key_seams.playing(); }

bool from_playback(key_string& buf) {
    if (!key_seams.playback) return false;
    key_string k;
    key_seams.playback(k);
    buf = k;
    return !buf.empty();
}

// A macro may itself play a function key ({$F2}), which starts another macro in its place.
// A macro that keeps starting macros (F1 holding {F1}) must not hang the reader.
constexpr int FKEY_CHAIN_LIMIT = 8;

}  // namespace

void get_key(key_string& buf) {
    buf = "";
    bool file = key_seams.file_playing && key_seams.file_playing();
    bool keyboard_read = false;
    if (file) {
        // While a recording file plays, a typed key goes before the file's next key; Esc
        // stops the playback and is dropped.
        keyboard_read = true;
        key_string k;
        if (fe().read_key(k)) {
            if (k.buf[0] == 27 && k.buf[1] == 0) {
                if (key_seams.file_stop) key_seams.file_stop();
                poll(1);
                return;
            }
            buf = k;
        }
    }
    if (buf.empty()) from_playback(buf);
    if (buf.empty() && !keyboard_read) fe().read_key(buf);
    if (key_seams.fkey) {
        for (int i = 0; i < FKEY_CHAIN_LIMIT; ++i) {
            int n = fkey_macro(buf);
            if (n < 0) break;
            key_seams.fkey(n);
            buf = "";
            from_playback(buf);
        }
        if (fkey_macro(buf) >= 0) buf = "";
    }
    buf.buf[2] = 0;  // one byte, or ESC and the scan code
    if (!buf.empty() && key_seams.record) key_seams.record(buf);
    poll(buf.empty() ? 0 : 1);
}

void wait_key(key_string& buf) {
    for (;;) {
        get_key(buf);
        if (!buf.empty()) return;
        // A playing macro gives its next key at once (its pauses wait in the player).
        if (playing()) continue;
        events_wait(key_seams.idle_ms ? key_seams.idle_ms() : 1000);
    }
}

bool key_ready() { return fe().key_waiting() || playing(); }

void flush_keys(int ms) {
    frontend& f = fe();
    while (f.key_waiting()) {
        key_string k;
        while (f.read_key(k)) {
        }
        delay_ms(ms);
    }
}
