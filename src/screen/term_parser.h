// The terminal emulator's parser: it reads the received bytes, collects escape sequences
// (introducer, parameters, final character) in term_state and dispatches each complete one
// from a single table, sorted by final character, to the actions of screen/term_actions.h.
// Runs of plain text go to the text writer whole. The table is public so tests can check it.
#pragma once
#include <cstdint>
#include <span>

// Which dialect a sequence belongs to (the setting chooses VT-100 or ANSI-BBS).
enum : uint8_t { SEQ_VT100 = 1, SEQ_ANSI = 2, SEQ_BOTH = 3 };

// The introducer in force when the final character comes, as a bit: none (ESC x), "[", "{",
// and the character-set designators "(" and ")".
enum : uint8_t {
    INTRO_NONE = 1,
    INTRO_CSI = 2,
    INTRO_BRACE = 4,
    INTRO_G0 = 8,
    INTRO_G1 = 16,
    INTRO_ANY = 31,
};
uint8_t intro_bit(uint8_t intermediate);

enum : uint8_t {
    SEQ_ENDS = 0,         // the sequence is complete: collection stops, then the action runs
    SEQ_GOES_ON = 1,      // collection goes on after the action (introducers, music line ends)
    SEQ_NOT_IN_TUNE = 2,  // ANSI: a command only when nothing or a number was collected; after
                          // letters it is a note of the tune being collected
};

struct term_sequence {
    uint8_t final;
    uint8_t dialects;
    uint8_t intros;
    uint8_t flags;
    const char* name;  // how the sequence is written, and what it does
    void (*act)();
};

// The table, sorted by final character, then dialect, then introducer.
std::span<const term_sequence> term_sequences();
// The entry for a final character after an introducer in a dialect, or nullptr (the
// character is then collected as part of the sequence).
const term_sequence* term_sequence_for(uint8_t final, uint8_t intermediate, bool vt100);
