// ANSI music: the tunes a BBS sends inside ESC [ M ... sequences, in the note language of
// BASIC's PLAY statement, played on the PC speaker.
#pragma once
#include <cstdint>

struct music_state {
    int16_t tempo = 120;                   // quarter notes a minute, 32..255
    int16_t length = 4;                    // 4 = quarter note
    int16_t octave = 4;                    // 0..6
    int16_t on_part = 112, off_part = 16;  // of 128: how much of a note sounds (normal)
};

// Plays the text (upper-case) with the state given; nothing when settings.MM begins with "F".
// Blocks for the length of the tune: every wait is delay_ms.
void music_play(const char* text, music_state& st);
