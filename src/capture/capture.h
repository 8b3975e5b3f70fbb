// Capture: the text shown online, kept in a chain of 1 KB blocks in memory, its oldest half
// moved to the spill file $$SPILL whenever the chain grows past CL blocks, saved on request to
// a capture file of the user's choice; and the review pop-up that pages back through the
// blocks still in memory and searches them.
//
// The emulator and host_send feed capture_char through line_seams.capture (wire_components
// puts it there). What capture needs from the layers above it (the current call's name,
// whether a user sits at the keyboard) comes through capture_sources, so nothing here includes
// core.
//
// Layer: capture, one of the components above screen; it includes the layers below and no
// other component (the dialing engine is built on its call log, capture/log.h).
#pragma once
#include <cstdint>

#include "dos/files.h"
#include "platform/fixed_text.h"

constexpr int CAPTURE_BLOCK_BYTES = 1024;
constexpr int16_t SPILL_ALL = 32767;  // capture_spill: every block, the partly filled tail too

struct capture_block {
    int16_t count;                          // characters used, 0..1024
    uint8_t data[CAPTURE_BLOCK_BYTES + 1];  // the last byte is never used
    capture_block* next;                    // newer
    capture_block* prev;                    // older (none once the older ones spilled)
    uint32_t serial;                        // rises along the chain: orders positions
};

// 0 off, 1 capturing, 2 suspended; kilobytes (1 KB blocks) captured since capture started.
extern int16_t capture_state;
extern int16_t capture_kilobytes;

struct capture_chain_t {
    capture_block* head;   // oldest block still in memory
    capture_block* tail;   // block being filled
    int16_t blocks_held;   // blocks added and not yet spilled (the first is not counted)
    int16_t spill_failed;  // blocks_held at the last spill that could not be written; 0 none
    fixed_text<32> header_label;
    fixed_text<41> capture_name;  // the name last typed at the save prompt
    fixed_text<82> save_name;     // the name capture_save writes to
};
extern capture_chain_t capture_chain;

struct capture_sources_t {
    const char* (*call_name)();  // the current call's name; "" (or nullptr) when none
    bool (*user_at_keyboard)();  // no script runs, or it handed the keyboard to the user
};
extern capture_sources_t capture_sources;

void capture_reset();    // frees everything, state off, the names as at start (tests)

void capture_start(int16_t state);
void capture_char(uint8_t c);
void capture_spill(int16_t blocks);
void capture_command(const char* name);
void capture_toggle_suspend();
int capture_save();  // 0: written, or nothing to do
void capture_discard();
int write_capture_header(file_handle h);  // 0 ok
// The header line as written, for tests and the spill file: CR LF, the bars, CR LF CR LF.
void capture_header_text(char* out, int size);
// Where a capture file name goes: under CP unless it is an absolute path.
void capture_path(const char* name, char* out, int size);

// A position in the captured text still in memory; a null block is the end (or the start).
struct capture_pos {
    capture_block* block;
    int16_t index;
};
bool capture_at_end(const capture_pos& p);
capture_pos capture_end_pos();  // just after the newest character
capture_pos capture_head_pos();
// Reads the line at p (at most 256 characters kept) into line, returns its length and moves
// p past the line's end.
int capture_read_line(capture_pos& p, char* line, int size);
// Moves p back to the start of the line before the one p starts; false at the start of text.
bool capture_back_line(capture_pos& p);
// A line as the review and the file viewer show it: tabs as 8 spaces, a backspace removing
// itself and the character before it (within the first 100), cut to 77 characters.
void review_prepare_line(const char* line, char* out);

void review_capture();  // Alt-8
struct review_state_t {
    capture_pos top, bottom, last_page;
    int16_t lines_shown;
    char search_text[61];
};
extern review_state_t review_state;
int search_capture(char* search_text, char* line);  // 1 found (top, bottom set), 0 not
