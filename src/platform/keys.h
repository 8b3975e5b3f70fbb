// Keys as the PC BIOS gave them. A key_string is one byte for an ordinary key, or ESC (27)
// followed by the BIOS scan code for an extended key (function keys, Alt combinations, cursor
// and editing keys); empty for no key.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "platform/fixed_text.h"

using key_string = fixed_text<4>;

inline key_string make_key(uint8_t ascii) {
    key_string k;
    k.buf[0] = char(ascii);
    return k;
}
inline key_string make_ext_key(uint8_t scan) {
    key_string k;
    k.buf[0] = 27;
    k.buf[1] = char(scan);
    return k;
}
inline bool key_is_extended(const key_string& k) { return k.buf[0] == 27 && k.buf[1] != 0; }
inline uint8_t key_scan(const key_string& k) { return uint8_t(k.buf[1]); }

// BIOS scan codes the program names.
namespace scan {
constexpr uint8_t F1 = 59, F10 = 68, F11 = 133, F12 = 134;
constexpr uint8_t SHIFT_F1 = 84, CTRL_F1 = 94, ALT_F1 = 104;
constexpr uint8_t SHIFT_F11 = 135, SHIFT_F12 = 136, CTRL_F11 = 137, CTRL_F12 = 138;
constexpr uint8_t ALT_F11 = 139, ALT_F12 = 140;
constexpr uint8_t HOME = 71, UP = 72, PGUP = 73, LEFT = 75, RIGHT = 77, END = 79, DOWN = 80;
constexpr uint8_t PGDN = 81, INS = 82, DEL = 83;
constexpr uint8_t CTRL_LEFT = 115, CTRL_RIGHT = 116, CTRL_END = 117, CTRL_PGDN = 118;
constexpr uint8_t CTRL_HOME = 119, CTRL_PGUP = 132, SHIFT_TAB = 15;
constexpr uint8_t ALT_1 = 120, ALT_0 = 129, ALT_MINUS = 130, ALT_EQUALS = 131;
// Alt-letter scan codes: the key's position on the keyboard.
constexpr uint8_t ALT_Q = 16, ALT_W = 17, ALT_E = 18, ALT_R = 19, ALT_T = 20, ALT_Y = 21;
constexpr uint8_t ALT_U = 22, ALT_I = 23, ALT_O = 24, ALT_P = 25, ALT_A = 30, ALT_S = 31;
constexpr uint8_t ALT_D = 32, ALT_F = 33, ALT_G = 34, ALT_H = 35, ALT_J = 36, ALT_K = 37;
constexpr uint8_t ALT_L = 38, ALT_Z = 44, ALT_X = 45, ALT_C = 46, ALT_V = 47, ALT_B = 48;
constexpr uint8_t ALT_N = 49, ALT_M = 50;
}  // namespace scan

// Alt + letter (a..z, either case) -> scan code, 0 when not a letter.
uint8_t alt_letter_scan(char c);

// Turns the host terminal's input bytes (xterm-style sequences) into key_strings.
// A lone ESC becomes the Esc key once esc_timeout_ms pass with nothing after it.
class key_decoder {
public:
    explicit key_decoder(int esc_timeout_ms = 30) : esc_timeout_ms_(esc_timeout_ms) {}
    void feed(const uint8_t* data, std::size_t n, int64_t now_ms);
    // Next decoded key; false when none is complete yet.
    bool next(key_string& out, int64_t now_ms);
    // Milliseconds until a pending lone ESC times out (-1 when nothing is pending).
    int pending_timeout(int64_t now_ms) const;

private:
    void decode(bool flush);
    std::string pending_;
    int64_t pending_since_ = 0;
    std::deque<key_string> keys_;
    int esc_timeout_ms_;
};
