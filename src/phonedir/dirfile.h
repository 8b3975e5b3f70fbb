// The phone-directory file: pages of 16 fixed-size entries, byte for byte the layout of the
// DOS program's .DIR files (little-endian, CP437 text), so a user's directories work both ways.
// One directory is open at a time; its name comes from the settings DP and PD.
//
// Layer: phonedir, one of the components above screen (with xfer, capture, macro, script).
// The dialing engine is built on the capture's call log (capture/log.h) and includes it; no
// other component is included, and core never is.
#pragma once
#include <cstdint>

#include "dos/files.h"
#include "platform/fixed_text.h"

constexpr int DIR_ENTRY_BYTES = 160;
constexpr int DIR_PAGE_ENTRIES = 16;
constexpr int DIR_PAGE_BYTES = 4 + DIR_PAGE_ENTRIES * DIR_ENTRY_BYTES;  // 2564
constexpr uint8_t DIR_MARK_OFF = 32, DIR_MARK_ON = 16;  // blank, right-pointing triangle
constexpr uint8_t DIR_NO_PROTOCOL = 27;

// One remote system. Text fields are exactly their slots in the file.
struct dir_entry {
    uint8_t mark = DIR_MARK_OFF;
    fixed_text<31> name;                 // offset 1
    fixed_text<10> hours;                // 32: free text, e.g. the system's hours
    fixed_text<31> password;             // 42
    int16_t calls = 0;                   // 73: successful connections
    uint32_t elapsed = 0;                // 75: connected minutes
    uint32_t uploaded = 0;               // 79: bytes sent by transfers
    uint32_t downloaded = 0;             // 83: bytes received by transfers
    fixed_text<15> phone;                // 87: as dialed, with indicator characters
    fixed_text<9> date;                  // 102: last connection, "%2d-%02d-%02d"; empty when never
    fixed_text<6> time;                  // 111: "%2d:%02d" of the last connection
    int32_t baud = 0;                    // 117
    uint8_t parity = 0;                  // 121: 0 none, 1 even, 2 odd, 3 mark
    uint8_t data_bits = 8;               // 122
    uint8_t stop_bits = 1;               // 123
    uint8_t protocol = DIR_NO_PROTOCOL;  // 124: 'A'..'L', anything else none
    fixed_text<13> script;               // 125
    uint8_t vt100 = 0;                   // 138: 'T', 'F', else the setting VT
    uint8_t strip = 0;                   // 139: 'T', 'F', else the setting SR
    uint8_t half_duplex = 0;             // 140: 'T' = local echo
    uint8_t reserved[19] = {};           // 141: carried as it is
};

struct dir_page {
    int16_t count = 0;      // entries in use
    uint16_t reserved = 0;  // carried as it is
    dir_entry entry[DIR_PAGE_ENTRIES];
};

// Field by field, little-endian. Decoding stores the terminators of every text field, so each
// field ends inside its slot whatever the file holds, and takes a count outside 0..16 as 16.
void dir_entry_decode(const uint8_t* b, dir_entry& e);
void dir_entry_encode(const dir_entry& e, uint8_t* b);
void dir_page_decode(const uint8_t* b, dir_page& p);
void dir_page_encode(const dir_page& p, uint8_t* b);

struct dir_state_t {
    file_handle handle = NO_FILE;
    int16_t open_flag = 0;    // the file stays open across calls
    int16_t read_only = 0;    // the file can be read but not written: opened for reading
    dir_page page;            // the one page in memory
    int16_t read_failed = 0;  // the last dir_read_page failed or came short
    int16_t current_page = 0, current_slot = 1;
    int16_t dialed_page = 0, dialed_slot = 0;  // slot 0: the call is not from the directory
    int16_t last_dialed_slot = 0;
    int16_t from_directory = 0;
    int16_t search_pos = 0;  // slot index after the last match (0 = a new search)
};
extern dir_state_t dir_state;

// Protocol letters, shared with the transfer front end.
struct dir_protocol {
    char letter;
    const char* name;
    const char* short_form;  // in lists
    char key;                // in the selection list
};
extern const dir_protocol dir_protocols[12];
const char* dir_protocol_short(uint8_t letter);  // "   " for none

void dir_path(char* out, int size);                  // DP "/" PD ".DIR"
int dir_open(int show_message);                      // 0 ok; sets open_flag to the result
void dir_close();                                    // closes a kept-open file, clears open_flag
int dir_create(const char* path, int show_message);  // 0 ok; the file then open and read
int dir_read_page(int page);   // 0 ok; on failure read_failed is set, the buffer unchanged
int dir_write_page(int page);  // 0 ok
int dir_page_count();
int dir_goto(int number);        // slot of number on the (new) current page; caller checks it
int dir_append_entry();          // the new slot, 0 when the directory could not grow
int dir_delete_entry(int slot);  // 0 ok
int dir_toggle_mark(int number);
int dir_set_all_marks(uint8_t mark);
int dir_find_name(const char* text);  // the slot found (page made current), 0 when none
int dir_sort(int order);              // 0 ok (also when there is nothing to sort)
int dir_update_after_connect();
int dir_add_call_totals(int32_t minutes, int32_t sent, int32_t received);
// For scripts: the first entry, from page 0 on, whose name contains text ignoring case. Its
// page is left in dir_state.page; 0 when found.
int dir_lookup_name(const char* text, int16_t* page, int16_t* slot);
