// The macro player: turns macro text (a function-key entry, or the bytes of a recording file)
// into keys for the key reader, with the text conventions of macro strings.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/settings.h"
#include "macro/macro.h"
#include "screen/keyboard.h"
#include "screen/textutil.h"
#include "serial/driver.h"
#include "serial/timing.h"

macro_play_t macro_play = {};
macro_sources_t macro_sources = {};

namespace {

constexpr int MACRO_TEXT_MAX = MACRO_TEXT_BYTES - 1;  // the last byte stays a terminator
bool key_secret = false;       // the key macro_next_key just gave came from a password
bool returned_secret = false;  // so did the key the reader returned last
bool secret_recorded = false;  // the current password's %P is in the recording already

void set_text(std::string_view s) {
    macro_play.length = int16_t(s.size() < size_t(MACRO_TEXT_MAX) ? s.size() : MACRO_TEXT_MAX);
    std::memcpy(macro_play.text, s.data(), size_t(macro_play.length));
    macro_play.text[macro_play.length] = 0;
    macro_play.position = 0;
    macro_play.secret_start = macro_play.secret_end = 0;
}

// Puts text in at the play position, cut where the buffer ends. Returns what went in.
int insert_text(std::string_view s) {
    macro_play_t& m = macro_play;
    int room = MACRO_TEXT_MAX - m.length;
    int n = int(s.size()) < room ? int(s.size()) : room;
    if (n <= 0) return 0;
    int p = m.position;
    std::memmove(m.text + p + n, m.text + p, size_t(m.length - p));
    std::memcpy(m.text + p, s.data(), size_t(n));
    m.length = int16_t(m.length + n);
    m.text[m.length] = 0;
    if (p < m.secret_start) {
        m.secret_start = int16_t(m.secret_start + n);
        m.secret_end = int16_t(m.secret_end + n);
    } else if (p < m.secret_end) {
        m.secret_end = int16_t(m.secret_end + n);  // a code inside a password
    }
    return n;
}

struct alt_scan {
    char c;
    uint8_t scan;
};
// {@x}: the Alt-key scan codes, so a macro reaches the command keys.
constexpr alt_scan alt_scans[] = {
    {'A', 30},  {'B', 48},  {'C', 46},  {'D', 32},  {'E', 18},  {'F', 33},  {'G', 34},  {'H', 35},
    {'I', 23},  {'J', 36},  {'K', 37},  {'L', 38},  {'M', 50},  {'N', 49},  {'O', 24},  {'P', 25},
    {'Q', 16},  {'R', 19},  {'S', 31},  {'T', 20},  {'U', 22},  {'V', 47},  {'W', 17},  {'X', 45},
    {'Y', 21},  {'Z', 44},  {'1', 120}, {'2', 121}, {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125},
    {'7', 126}, {'8', 127}, {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131}, {'>', 132}, {'.', 133},
    {'<', 134}, {'/', 135}, {';', 136},
};

struct named_key {
    const char* name;
    uint8_t ascii;  // 0: an extended key
    uint8_t scan;
};
constexpr named_key named_keys[] = {
    {"UP", 0, 72},   {"DOWN", 0, 80}, {"LEFT", 0, 75},  {"RIGHT", 0, 77},
    {"HOME", 0, 71}, {"END", 0, 79},  {"PGUP", 0, 73},  {"PGDN", 0, 81},
    {"INS", 0, 82},  {"DEL", 0, 83},  {"BS", 8, 0},     {"ESC", 27, 0},
    {"TAB", 9, 0},   {"BTAB", 0, 15}, {"^END", 0, 117}, {"^PRT", 0, 114},
};

// {Fn}, {$Fn}, {^Fn}, {@Fn}: a function key with its prefix; 0 when the name is none.
uint8_t fkey_scan(std::string_view name) {
    int base = 58;
    if (!name.empty() && (name[0] == '$' || name[0] == '^' || name[0] == '@')) {
        base = name[0] == '$' ? 83 : name[0] == '^' ? 93 : 103;
        name.remove_prefix(1);
    }
    if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return 0;
    int n = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    int s = base + n;
    return s >= 59 && s <= 113 ? uint8_t(s) : 0;
}

// The key a brace name stands for; false when it names none. "?" is handled by the caller.
bool brace_key(std::string_view name, key_string& key) {
    if (name.size() == 2 && name[0] == '@') {
        for (const auto& a : alt_scans)
            if (a.c == name[1]) {
                key = make_ext_key(a.scan);
                return true;
            }
        return false;
    }
    if (uint8_t s = fkey_scan(name)) {
        key = make_ext_key(s);
        return true;
    }
    for (const auto& k : named_keys)
        if (name == k.name) {
            key = k.ascii ? make_key(k.ascii) : make_ext_key(k.scan);
            return true;
        }
    return false;
}

// '{' at position p - 1 has been taken. True when a name was recognised (key set, or the
// macro paused); false plays the '{' itself.
bool play_brace(key_string& key) {
    macro_play_t& m = macro_play;
    int from = m.position;
    int close = -1;
    for (int i = from + 1; i < m.length; ++i)
        if (m.text[i] == '}') {
            close = i;
            break;
        }
    if (close < 0 || close - from > 5) return false;
    char name[6] = {};
    for (int i = from; i < close; ++i) name[i - from] = char(std::toupper(m.text[i]));
    std::string_view n(name, size_t(close - from));
    if (n == "?") {
        m.position = int16_t(close + 1);
        m.playing = 0;
        m.paused = 1;
        return true;
    }
    if (!brace_key(n, key)) return false;
    m.position = int16_t(close + 1);
    return true;
}

// %B, %C, %P, %R: the text each stands for.
void code_text(char code, char* out, int size) {
    out[0] = 0;
    switch (code) {
        case 'B':
            std::snprintf(out, size_t(size), "%ld", long(com_port.link_speed));
            break;
        case 'C':
            std::snprintf(out, size_t(size), "%d", int(com_port.port_number % 10));
            break;
        case 'P':
            if (macro_sources.password) copy_bounded(out, macro_sources.password(), size);
            break;
        case 'R':
            copy_bounded(
                out,
                macro_sources.console_redirect && macro_sources.console_redirect() ? "ctty" : "rem",
                size);
            break;
    }
}

// '%' has been taken. True when a key was given.
bool play_percent(key_string& key) {
    macro_play_t& m = macro_play;
    int c = m.position < m.length ? std::toupper(m.text[m.position]) : 0;
    if (c >= '0' && c <= '9') {
        unsigned n = 0;
        while (m.position < m.length && std::isdigit(m.text[m.position]))
            n = (n * 10 + unsigned(m.text[m.position++] - '0')) & 0xffff;
        key = make_key(uint8_t(n));  // only the low byte is a character code
        return !key.empty();
    }
    if (c == 'B' || c == 'C' || c == 'P' || c == 'R') {
        ++m.position;
        char text[MACRO_TEXT_BYTES];
        code_text(char(c), text, sizeof text);
        int start = m.position;
        int n = insert_text(text);
        if (c == 'P' && n > 0) {
            m.secret_start = int16_t(start);
            m.secret_end = int16_t(start + n);
            secret_recorded = false;
        }
        return false;
    }
    key = make_key('%');
    return true;
}

// Before each key while a recording file plays: keep at least 32 characters ready.
void refill_from_file() {
    macro_play_t& m = macro_play;
    if (!m.paused) m.playing = 1;
    if (m.length - m.position >= 32) return;
    // Drop what has been played, then top the buffer up to 128 characters.
    int played = m.position < m.length ? m.position : m.length;
    std::memmove(m.text, m.text + played, size_t(m.length - played));
    m.length = int16_t(m.length - played);
    m.position = 0;
    m.secret_start = int16_t(m.secret_start > played ? m.secret_start - played : 0);
    m.secret_end = int16_t(m.secret_end > played ? m.secret_end - played : 0);
    while (m.length < 128) {
        uint8_t b;
        uint16_t n = 1;
        if (file_read(play_file, &b, &n) != 0 || n == 0) {
            file_close(play_file);
            play_file = NO_FILE;
            m.file_playing = 0;
            break;
        }
        m.text[m.length++] = b == 0 ? 255 : b;
    }
    m.text[m.length] = 0;
}

}  // namespace

void macro_start(int n, const char* text) {
    if (text && *text) {
        std::string_view t(text);
        set_text(t.substr(0, MACRO_START_CHARS));
    } else if (n >= 0 && n < KEY_MACROS) {
        set_text(key_macros[n].view().substr(0, KEY_MACRO_CHARS));
    } else {
        set_text("");
    }
    macro_play.playing = 1;
    macro_play.paused = 0;
    key_secret = false;
}

void macro_next_key(key_string& key) {
    macro_play_t& m = macro_play;
    key = "";
    key_secret = false;
    if (m.file_playing) refill_from_file();
    if (!m.playing) return;
    if (m.position >= m.length) {
        m.playing = 0;
        return;
    }
    int at = m.position;
    uint8_t c = m.text[m.position++];
    bool gave = true;
    if (c == uint8_t(settings.CC) && c != 0) {
        m.position = MACRO_ENDED;
        gave = false;
    } else if (c == '%') {
        gave = play_percent(key);
    } else if (c == '{') {
        if (!play_brace(key)) key = make_key('{');
        gave = !key.empty();
    } else if (c == '|') {
        key = make_key(13);
    } else if (c == '~') {
        delay_ms(settings.TL);
        if (!(at >= m.secret_start && at < m.secret_end)) record_key("~", 1, false);
        gave = false;
    } else if (c == 255) {
        uint8_t scan = m.position < m.length ? m.text[m.position++] : 0;
        key = make_ext_key(scan);
    } else {
        key = make_key(c);
    }
    if (!gave) return;
    key_secret = at >= m.secret_start && at < m.secret_end;
    delay_ms(settings.AD);
}

bool macro_key_secret() { return returned_secret; }

namespace {
// Tells the recorder whether the password's %P still has to be written, once per password.
bool macro_secret_note_due() {
    if (secret_recorded) return false;
    secret_recorded = true;
    return true;
}

// A file paused by {?} waits for the user like a paused macro: the reader may sleep.
bool player_playing() {
    return macro_play.playing || (macro_play.file_playing && !macro_play.paused);
}
bool player_next_key(key_string& out) {
    macro_next_key(out);
    return player_playing();
}
bool player_file_playing() { return macro_play.file_playing != 0; }
void player_fkey(int n) { macro_start(n, ""); }
bool player_resume() {
    if (!macro_play.paused) return false;
    macro_play.paused = 0;
    macro_play.playing = 1;
    return true;
}
void recorder_offer(const key_string& k);
}  // namespace

key_seams_t macro_key_seams() {
    key_seams_t s;
    s.playback = player_next_key;
    s.playing = player_playing;
    s.file_playing = player_file_playing;
    s.file_stop = play_stop;
    s.fkey = player_fkey;
    s.record = recorder_offer;
    s.edit_resume = player_resume;
    return s;
}

namespace {
void recorder_offer(const key_string& k) {
    // Every returned key passes here; a key from the player was marked as a password's or not
    // just now, and a key typed in its place is not.
    returned_secret = key_secret;
    key_secret = false;
    if (!returned_secret) {
        record_key(k.c_str(), int(k.size()), true);
    } else if (macro_secret_note_due()) {
        record_key("%P", 2, false);
    }
}
}  // namespace

void macro_reset() {
    for (auto& m : key_macros) m = "";
    macro_files_close();
    macro_play = {};
    macro_sources = {};
    key_secret = returned_secret = false;
    secret_recorded = false;
}
