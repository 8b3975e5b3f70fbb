// Host key sequences to BIOS keys. The host terminal sends xterm-style sequences (CSI and SS3
// forms with modifier parameters, plus the Linux console's and rxvt's variants); the program
// wants what the PC keyboard BIOS gave: an ASCII byte, or ESC and a scan code. Everything
// here is table-driven; a sequence the tables do not know is dropped whole, so it never turns
// into a burst of stray keys on the line.
#include "platform/keys.h"

#include <cstring>

#include "platform/cp437.h"

uint8_t alt_letter_scan(char c) {
    static const uint8_t tbl[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (c >= 'a' && c <= 'z') return tbl[c - 'a'];
    if (c >= 'A' && c <= 'Z') return tbl[c - 'A'];
    return 0;
}

namespace {
constexpr uint8_t ESC = 27;
constexpr std::size_t MAX_SEQUENCE = 32;  // longer without a final byte: garbage, dropped
// What the parser says of a sequence still growing past MAX_SEQUENCE: keep skipping it.
constexpr std::size_t RUNAWAY = ~std::size_t(0);

// Keys that arrive as sequences, each with its BIOS scan codes.
enum key_id : uint8_t {
    K_F1,
    K_F2,
    K_F3,
    K_F4,
    K_F5,
    K_F6,
    K_F7,
    K_F8,
    K_F9,
    K_F10,
    K_F11,
    K_F12,
    K_HOME,
    K_UP,
    K_PGUP,
    K_LEFT,
    K_RIGHT,
    K_END,
    K_DOWN,
    K_PGDN,
    K_INS,
    K_DEL,
    K_BACKTAB,
    K_ASCII,  // a keypad key in application mode: the row's ascii byte
};

struct bios_codes {
    uint8_t plain, shift, ctrl, alt;
};
// Indexed by key_id. Shift with a cursor key gives the plain code, as on the PC; Ctrl and Alt
// with cursor keys are the enhanced keyboard's codes.
constexpr bios_codes bios[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151}, {72, 72, 141, 152}, {73, 73, 132, 153},   {75, 75, 115, 155},
    {77, 77, 116, 157}, {79, 79, 117, 159}, {80, 80, 145, 160},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163}, {15, 15, 15, 15},
};

// Modifier bits as xterm numbers them (its parameter is these bits plus one).
constexpr int MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4, MOD_META = 8;

enum class intro : uint8_t { csi, ss3, console };  // ESC [, ESC O, ESC [ [

struct sequence {
    intro in;
    char final;
    int param;  // first parameter for '~' keys; 0 for letter keys
    key_id key;
    int implied_mod;  // rxvt marks some modified keys by their final byte instead
    char ascii;       // for K_ASCII
};

// clang-format off
constexpr sequence sequences[] = {
    // xterm and most others: ESC [ letter, with ";m" modifiers.
    {intro::csi, 'A', 0, K_UP}, {intro::csi, 'B', 0, K_DOWN}, {intro::csi, 'C', 0, K_RIGHT},
    {intro::csi, 'D', 0, K_LEFT}, {intro::csi, 'H', 0, K_HOME}, {intro::csi, 'F', 0, K_END},
    {intro::csi, 'P', 0, K_F1}, {intro::csi, 'Q', 0, K_F2}, {intro::csi, 'R', 0, K_F3},
    {intro::csi, 'S', 0, K_F4}, {intro::csi, 'Z', 0, K_BACKTAB},
    // rxvt: Shift with the arrows.
    {intro::csi, 'a', 0, K_UP, MOD_SHIFT}, {intro::csi, 'b', 0, K_DOWN, MOD_SHIFT},
    {intro::csi, 'c', 0, K_RIGHT, MOD_SHIFT}, {intro::csi, 'd', 0, K_LEFT, MOD_SHIFT},
    // ESC [ n ~ (VT220 editing keys and function keys; 7/8 are rxvt's Home/End).
    {intro::csi, '~', 1, K_HOME}, {intro::csi, '~', 2, K_INS}, {intro::csi, '~', 3, K_DEL},
    {intro::csi, '~', 4, K_END}, {intro::csi, '~', 5, K_PGUP}, {intro::csi, '~', 6, K_PGDN},
    {intro::csi, '~', 7, K_HOME}, {intro::csi, '~', 8, K_END},
    {intro::csi, '~', 11, K_F1}, {intro::csi, '~', 12, K_F2}, {intro::csi, '~', 13, K_F3},
    {intro::csi, '~', 14, K_F4}, {intro::csi, '~', 15, K_F5}, {intro::csi, '~', 17, K_F6},
    {intro::csi, '~', 18, K_F7}, {intro::csi, '~', 19, K_F8}, {intro::csi, '~', 20, K_F9},
    {intro::csi, '~', 21, K_F10}, {intro::csi, '~', 23, K_F11}, {intro::csi, '~', 24, K_F12},
    // rxvt and the Linux console: Shift-F3..F10 arrive as F13..F20.
    {intro::csi, '~', 25, K_F3, MOD_SHIFT}, {intro::csi, '~', 26, K_F4, MOD_SHIFT},
    {intro::csi, '~', 28, K_F5, MOD_SHIFT}, {intro::csi, '~', 29, K_F6, MOD_SHIFT},
    {intro::csi, '~', 31, K_F7, MOD_SHIFT}, {intro::csi, '~', 32, K_F8, MOD_SHIFT},
    {intro::csi, '~', 33, K_F9, MOD_SHIFT}, {intro::csi, '~', 34, K_F10, MOD_SHIFT},
    // Linux console: F1..F5.
    {intro::console, 'A', 0, K_F1}, {intro::console, 'B', 0, K_F2},
    {intro::console, 'C', 0, K_F3}, {intro::console, 'D', 0, K_F4},
    {intro::console, 'E', 0, K_F5},
    // SS3 forms: application cursor keys, F1..F4, rxvt's Ctrl-arrows.
    {intro::ss3, 'A', 0, K_UP}, {intro::ss3, 'B', 0, K_DOWN}, {intro::ss3, 'C', 0, K_RIGHT},
    {intro::ss3, 'D', 0, K_LEFT}, {intro::ss3, 'H', 0, K_HOME}, {intro::ss3, 'F', 0, K_END},
    {intro::ss3, 'P', 0, K_F1}, {intro::ss3, 'Q', 0, K_F2}, {intro::ss3, 'R', 0, K_F3},
    {intro::ss3, 'S', 0, K_F4},
    {intro::ss3, 'a', 0, K_UP, MOD_CTRL}, {intro::ss3, 'b', 0, K_DOWN, MOD_CTRL},
    {intro::ss3, 'c', 0, K_RIGHT, MOD_CTRL}, {intro::ss3, 'd', 0, K_LEFT, MOD_CTRL},
    // The numeric keypad in application mode gives its characters.
    {intro::ss3, 'M', 0, K_ASCII, 0, '\r'}, {intro::ss3, 'X', 0, K_ASCII, 0, '='},
    {intro::ss3, 'j', 0, K_ASCII, 0, '*'}, {intro::ss3, 'k', 0, K_ASCII, 0, '+'},
    {intro::ss3, 'l', 0, K_ASCII, 0, ','}, {intro::ss3, 'm', 0, K_ASCII, 0, '-'},
    {intro::ss3, 'n', 0, K_ASCII, 0, '.'}, {intro::ss3, 'o', 0, K_ASCII, 0, '/'},
    {intro::ss3, 'p', 0, K_ASCII, 0, '0'}, {intro::ss3, 'q', 0, K_ASCII, 0, '1'},
    {intro::ss3, 'r', 0, K_ASCII, 0, '2'}, {intro::ss3, 's', 0, K_ASCII, 0, '3'},
    {intro::ss3, 't', 0, K_ASCII, 0, '4'}, {intro::ss3, 'u', 0, K_ASCII, 0, '5'},
    {intro::ss3, 'v', 0, K_ASCII, 0, '6'}, {intro::ss3, 'w', 0, K_ASCII, 0, '7'},
    {intro::ss3, 'x', 0, K_ASCII, 0, '8'}, {intro::ss3, 'y', 0, K_ASCII, 0, '9'},
};

// Alt with a key that is not a letter (ESC then the character): the BIOS scan code. Shifted
// characters give the code of their key on a US keyboard, as Alt-Shift does on the PC.
struct alt_row {
    char c;
    uint8_t scan;
};
constexpr alt_row alt_others[] = {
    {'1', 120}, {'2', 121}, {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125}, {'7', 126},
    {'8', 127}, {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131},
    {'!', 120}, {'@', 121}, {'#', 122}, {'$', 123}, {'%', 124}, {'^', 125}, {'&', 126},
    {'*', 127}, {'(', 128}, {')', 129}, {'_', 130}, {'+', 131},
    {'[', 26}, {'{', 26}, {']', 27}, {'}', 27}, {';', 39}, {':', 39}, {'\'', 40}, {'"', 40},
    {'`', 41}, {'~', 41}, {'\\', 43}, {'|', 43}, {',', 51}, {'<', 51}, {'.', 52}, {'>', 52},
    {'/', 53}, {'?', 53},
    {'\r', 28}, {'\n', 28}, {'\t', 165}, {127, 14}, {8, 14},
};
// clang-format on

uint8_t alt_scan(uint8_t c) {
    if (uint8_t s = alt_letter_scan(char(c))) return s;
    for (const alt_row& r : alt_others)
        if (uint8_t(r.c) == c) return r.scan;
    return 0;
}

uint8_t bios_scan(key_id k, int mods) {
    const bios_codes& b = bios[k];
    if (mods & MOD_CTRL) return b.ctrl;
    if (mods & (MOD_ALT | MOD_META)) return b.alt;
    if (mods & MOD_SHIFT) return b.shift;
    return b.plain;
}

const sequence* find_sequence(intro in, char final, int param) {
    for (const sequence& s : sequences)
        if (s.in == in && s.final == final && s.param == param) return &s;
    return nullptr;
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Parameters "a;b;c" of a CSI sequence (at most three, empty ones 0); false for forms no key
// sends (private markers, sub-parameters, junk).
bool parse_params(const uint8_t* p, std::size_t n, int (&v)[3], int& count) {
    v[0] = v[1] = v[2] = 0;
    count = n > 0 ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_digit(p[i])) {
            int& x = v[count - 1];
            x = x * 10 + (p[i] - '0');
            if (x > 0x10FFFF) return false;
        } else if (p[i] == ';' && count < 3) {
            ++count;
        } else {
            return false;  // '?', '<', ':' ... are replies and mouse reports, not keys
        }
    }
    return true;
}

// One decoded input unit: bytes taken from the front of the buffer. The helpers return 0 when
// the unit is not complete yet (only without flush; a flush always settles the front).
struct key_decoder_parse {
    std::deque<key_string>& keys;
    bool flush;

    void emit(key_id k, int mods, char ascii) {
        if (k == K_ASCII) {
            keys.push_back(make_key(uint8_t(ascii)));
        } else {
            keys.push_back(make_ext_key(bios_scan(k, mods)));
        }
    }

    bool lookup(intro in, char final, int param, int mods) {
        const sequence* s = find_sequence(in, final, param);
        if (!s) return false;
        emit(s->key, (mods - 1) | s->implied_mod, s->ascii);
        return true;
    }

    // s[0] is ESC, s[1] '['. extra: modifier bits a doubled ESC adds (rxvt's Alt).
    std::size_t csi(const uint8_t* s, std::size_t n, int extra) {
        if (n < 3) return flush ? alt_or_drop(s, n) : 0;
        if (s[2] == '[') {  // the Linux console's ESC [ [ A .. E
            if (n < 4) return flush ? n : 0;
            lookup(intro::console, char(s[3]), 0, 1 + extra);
            return 4;
        }
        std::size_t j = 2;
        while (j < n && s[j] >= 0x30 && s[j] <= 0x3F) ++j;
        bool rxvt_dollar = j < n && s[j] == '$';
        if (!rxvt_dollar)
            while (j < n && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
        if (j == n) {
            if (flush) return n;
            return n > MAX_SEQUENCE ? RUNAWAY : 0;
        }
        uint8_t final = s[j];
        if (final < 0x40 && !rxvt_dollar) return j;  // broken off by a control: drop the part
        if (final > 0x7E) return j;
        if (j > MAX_SEQUENCE) return j + 1;  // no key is this long: dropped as when it trickles in
        int v[3], count;
        if (!parse_params(s + 2, j - 2, v, count)) return j + 1;
        char f = char(final);
        // Keys the terminal reports by character when asked for modified keys: xterm's
        // ESC [ 27 ; m ; c ~ and the ESC [ c ; m u form.
        if (f == '~' && count == 3 && v[0] == 27) {
            other_key(v[2], ((v[1] > 0 ? v[1] - 1 : 0) | extra));
            return j + 1;
        }
        if (f == 'u' && count <= 2) {
            other_key(v[0], ((count == 2 && v[1] > 0 ? v[1] - 1 : 0) | extra));
            return j + 1;
        }
        if (count == 3) return j + 1;
        int first = v[0], mods = (count == 2 && v[1] > 0 ? v[1] - 1 : 0) | extra;
        if (f == '$' || f == '^' || f == '@') {  // rxvt: Shift, Ctrl, Ctrl-Shift on ~ keys
            mods |= f == '$' ? MOD_SHIFT : f == '^' ? MOD_CTRL : MOD_CTRL | MOD_SHIFT;
            f = '~';
        }
        if (f != '~' && first == 1) first = 0;  // ESC [ 1 ; 5 A is ESC [ A with Ctrl
        if (f != '~' && first != 0) return j + 1;
        lookup(intro::csi, f, f == '~' ? first : 0, mods + 1);
        return j + 1;
    }

    // A character key with modifier bits, as the BIOS would give it.
    void other_key(int code, int mods) {
        if (code <= 0) return;
        if (mods & (MOD_ALT | MOD_META)) {
            if (code < 0x80)
                if (uint8_t a = alt_scan(uint8_t(code))) keys.push_back(make_ext_key(a));
            return;
        }
        if (mods & MOD_CTRL) {
            if (code == '@' || code == ' ' || code == '2') {
                keys.push_back(make_ext_key(3));
            } else if ((code >= 'a' && code <= 'z') || (code >= '@' && code <= '_')) {
                keys.push_back(make_key(uint8_t(code & 0x1F)));
            } else if (code == '\r') {
                keys.push_back(make_key('\n'));  // Ctrl-Enter gives LF on the PC
            } else if (code == '\t') {
                keys.push_back(make_ext_key(148));
            } else if (code == 127 || code == 8) {
                keys.push_back(make_key(127));
            }
            return;
        }
        if (code == 127) {
            keys.push_back(make_key(8));  // Backspace with Shift (or none) is still Backspace
        } else if (code < 0x80) {
            keys.push_back(make_key(uint8_t(code)));
        } else {
            int c = unicode_to_cp437(char32_t(code));
            if (c >= 0x80) keys.push_back(make_key(uint8_t(c)));
        }
    }

    // s[0] is ESC, s[1] 'O'; an optional modifier digit (old xterm) before the final.
    std::size_t ss3(const uint8_t* s, std::size_t n, int extra) {
        if (n < 3) return flush ? alt_or_drop(s, n) : 0;
        std::size_t j = 2;
        int mod = 0;
        while (j < n && is_digit(s[j]) && j < 4) mod = mod * 10 + (s[j++] - '0');
        if (j == n) return flush ? n : 0;
        if (s[j] < 0x40 || s[j] > 0x7E) return j;
        if (mod < 1) mod = 1;
        lookup(intro::ss3, char(s[j]), 0, ((mod - 1) | extra) + 1);
        return j + 1;
    }

    // ESC and one character with nothing more coming: Alt with that key.
    std::size_t alt_or_drop(const uint8_t* s, std::size_t n) {
        if (n >= 2)
            if (uint8_t a = alt_scan(s[1])) keys.push_back(make_ext_key(a));
        return n;
    }

    std::size_t escape(const uint8_t* s, std::size_t n) {
        if (n < 2) {
            if (!flush) return 0;
            keys.push_back(make_key(ESC));  // the Esc key itself
            return 1;
        }
        uint8_t c = s[1];
        if (c == '[') return csi(s, n, 0);
        if (c == 'O') return ss3(s, n, 0);
        if (c == ESC) {
            // rxvt sends Alt with a cursor or function key as ESC before its sequence;
            // otherwise the first ESC was the Esc key and the second starts afresh.
            if (n < 3 && !flush) return 0;
            if (n >= 3 && (s[2] == '[' || s[2] == 'O')) {
                std::size_t used =
                    s[2] == '[' ? csi(s + 1, n - 1, MOD_ALT) : ss3(s + 1, n - 1, MOD_ALT);
                return used == 0 || used == RUNAWAY ? used : used + 1;
            }
            keys.push_back(make_key(ESC));
            return 1;
        }
        if (c >= 0x80) {  // Alt with a non-ASCII character: the PC has no such key
            char32_t u;
            int r = utf8_decode(s + 1, n - 1, u);
            if (r == 0) return flush ? n : 0;
            return r < 0 ? 2 : std::size_t(r) + 1;
        }
        if (uint8_t a = alt_scan(c)) {
            keys.push_back(make_ext_key(a));
            return 2;
        }
        if (c == ' ') {  // Alt-Space: the BIOS gives a plain blank
            keys.push_back(make_key(' '));
            return 2;
        }
        // Esc typed just before a control key: both are keys of their own.
        keys.push_back(make_key(ESC));
        return 1;
    }

    // A byte of 80h or more: a UTF-8 character (the CP437 glyph it shows, if the PC has it),
    // else an 8-bit meta key (Alt sets the top bit).
    std::size_t high(const uint8_t* s, std::size_t n) {
        char32_t u;
        int r = utf8_decode(s, n, u);
        if (r > 0) {
            int c = unicode_to_cp437(u);
            if (c >= 0x80) keys.push_back(make_key(uint8_t(c)));
            return std::size_t(r);
        }
        if (r == 0 && !flush) return 0;
        if (uint8_t a = alt_scan(uint8_t(s[0] & 0x7F))) keys.push_back(make_ext_key(a));
        return 1;
    }

    std::size_t one(const uint8_t* s, std::size_t n) {
        uint8_t b = s[0];
        if (b == ESC) return escape(s, n);
        if (b >= 0x80) return high(s, n);
        if (b == 0) {
            keys.push_back(make_ext_key(3));  // Ctrl-@: the BIOS gives scan code 3, no ASCII
        } else if (b == 0x7f) {
            // Linux terminals send DEL for the Backspace key (others send BS, which passes as
            // it is): both are the PC's Backspace. The PC's 7Fh is Ctrl-Backspace, which
            // arrives only in the modified-key forms; the Delete key is a sequence.
            keys.push_back(make_key(8));
        } else {
            keys.push_back(make_key(b));
        }
        return 1;
    }
};
}  // namespace

void key_decoder::feed(const uint8_t* data, std::size_t n, int64_t now_ms) {
    if (n == 0) return;
    pending_.append(reinterpret_cast<const char*>(data), n);
    pending_since_ = now_ms;  // what is left undecided arrived now
    decode(false);
}

void key_decoder::decode(bool flush) {
    key_decoder_parse p{keys_, flush};
    const auto* s = reinterpret_cast<const uint8_t*>(pending_.data());
    std::size_t n = pending_.size(), i = 0;
    while (i < n) {
        std::size_t used = p.one(s + i, n - i);
        if (used == RUNAWAY) {
            // Keep only a marker that makes the rest of it drop when its final byte comes,
            // so a flood of parameter bytes cannot grow the buffer.
            pending_ = "\x1b[?";
            return;
        }
        if (used == 0) break;
        i += used;
    }
    pending_.erase(0, i);
}

bool key_decoder::next(key_string& out, int64_t now_ms) {
    if (keys_.empty() && !pending_.empty() && now_ms - pending_since_ >= esc_timeout_ms_)
        decode(true);
    if (keys_.empty()) return false;
    out = keys_.front();
    keys_.pop_front();
    return true;
}

int key_decoder::pending_timeout(int64_t now_ms) const {
    if (pending_.empty()) return -1;
    int64_t left = pending_since_ + esc_timeout_ms_ - now_ms;
    return left < 0 ? 0 : int(left);
}
