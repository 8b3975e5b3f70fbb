// What the user sees around a transfer: the protocol menu, the filename prompt with its guess
// from the screen and its pick list, the send list built from typed patterns, the download and
// upload commands, the end-of-transfer notice, and the external programs for Kermit, Zmodem,
// Ymodem-G and CompuServe B with their summary. Scripts call the same operations without the
// menus: xfer_select_protocol (xfer.h), send_list_build and xfer_external.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "xfer/sendlist.h"

// One protocol letter: the menu key, its menu line and the name in "%s selected.".
struct xfer_protocol_info {
    char letter;
    char key;
    const char* menu_line;
    const char* name;
};
extern const xfer_protocol_info xfer_protocols[12];
const xfer_protocol_info* xfer_protocol_by_letter(int letter);  // nullptr outside A..L
const xfer_protocol_info* xfer_protocol_by_key(int key);        // the key in either case
bool xfer_header_protocol(int letter);    // A, B, G, I, K: names travel in the protocol
bool xfer_external_protocol(int letter);  // C, H, J, L: run by an external program

// The upload name a host prompt shows: the screen read backwards from the cursor (see
// frontend.cpp). 1 with the name in out (upper case), 0 when none is found.
int xfer_guess_upload_name(char* out, int size);

// The patterns of a file list: every ';' is a separator like a space.
std::vector<std::string> send_list_patterns(const char* wanted);
// Appends every file the file list names to send_list (the directory prefix from the
// first pattern with a directory part). Returns the number of files added; *total_bytes gets
// their size. A pattern that matches nothing is reported and sets xfer.result to 3.
int send_list_build(const char* wanted, int32_t* total_bytes);
void send_list_sort();  // by name, ascending byte order

// The pick list's cursor over the sorted list. pick_list_key applies one key; true when the
// list is closed (Esc). Exposed so the keys can be checked without a screen.
constexpr int PICK_ROWS = 22;
constexpr int PICK_PAGE = 21;
struct pick_state {
    std::vector<send_node*> nodes;
    int cur = 0;  // index of the highlighted entry
    int top = 0;  // index shown on the first row
};
void pick_state_load(pick_state& s);  // from send_list, in list order
bool pick_list_key(pick_state& s, const key_string& k);
// Sorts the list, shows the pick list until Esc and removes the entries left unselected.
// Returns the number still selected.
int pick_list();

// The commands. entry_protocol is the protocol letter of the directory entry in use (A..L),
// anything else for none: then the protocol menu asks.
void xfer_download(uint8_t entry_protocol);
void xfer_upload(uint8_t entry_protocol);
void xfer_end_notice();  // " Strike any key..." while carrier is present

// External programs. The base names (program directory, any letter case, optionally ending in
// ".sh"): "ZMTX", "ZMRX", "YGTX", "YGRX", "KRTX", "KRRX" and "CISB".
struct xfer_command {
    std::vector<std::string> argv;  // argv[0] the program to run
    std::string shown;              // the command as the user would read it
};
// The command for a protocol letter (C, H, J, L) and direction; wanted is the list of
// files to send (sending) or name (receiving). 0 ok; ENOENT when no program of that name is
// there and no default exists (CIS B), EPERM when the user did not allow the program.
int xfer_external_command(int letter, bool receive, const char* wanted, xfer_command* out);
// Runs an external transfer with the line as its standard input and output, then the
// summary. 0 when the program ran (whatever it reported), else the error shown.
int xfer_external(int letter, bool receive, const char* wanted);

// Installed by the core: asks the user whether a program found in an untrusted program
// directory may run (true: yes). nullptr: such programs do not run.
extern bool (*xfer_confirm_program_hook)(const char* command);
