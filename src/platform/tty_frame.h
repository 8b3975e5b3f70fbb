// Drawing the 80x25 cells on a host terminal as the difference from what it shows: one buffer
// of bytes a frame, the pen set only where the attribute changes, the cursor moved only where
// the next changed cell is not where the last one left it, glyphs from a table of their UTF-8
// forms. The terminal's sequences come from its terminfo entry.
#pragma once
#include <cstdint>
#include <string>

#include "platform/screen.h"

// How a terminal is driven, read once from the entry setupterm has loaded.
struct tty_caps {
    std::string pen[256];     // sets every part of a PC attribute byte, whatever the pen was
    uint8_t pen_class[256];   // attributes that look the same here share a class
    std::string glyph[256];   // UTF-8 of each CP437 code
    std::string cup;          // cursor address, unexpanded (row, column; 0-based)
    std::string clear, sgr0;  // clear the screen and home the cursor; attributes off
    std::string civis, cnorm, cvvis;  // cursor hidden, normal, very visible
    std::string smcup, rmcup, smm;    // alternate screen in and out; Alt as the eighth bit
    bool last_cell_scrolls = false;   // writing the bottom right cell scrolls (am, no xenl)
    int colours = 0;                  // 16, 8 or 0 (monochrome)
};
void tty_caps_load(tty_caps& caps);

// What the terminal shows, as far as the frames drawn so far tell.
struct tty_shown {
    uint8_t cells[SCREEN_BYTES] = {};
    bool valid = false;      // false: nothing is known; the next frame clears and draws all
    int pen = -1;            // class of the attribute the terminal draws in (-1: not known)
    int row = -1, col = -1;  // the terminal's cursor, 0-based (-1: not known)
};

// Appends to out what turns the terminal into the first `rows` rows of `want` (cells laid
// out as video memory), and notes in `shown` what it then shows.
void tty_frame_draw(const tty_caps& caps, tty_shown& shown, const uint8_t* want, int rows,
                    std::string& out);
// Appends the move of the cursor to row, col (0-based) unless it is there already.
void tty_frame_move(const tty_caps& caps, tty_shown& shown, int row, int col, std::string& out);
