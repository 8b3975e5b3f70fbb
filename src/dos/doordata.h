// VXDOOR.DAT, the door data file: what the program must know again when the door loader
// starts it anew after a door or an external transfer program. Text, one field per line ended
// by CR LF: 24 lines and one line of packed values read back by character position.
#pragma once
#include <cstdint>
#include <string>

#include "platform/fixed_text.h"
#include "platform/line.h"

constexpr const char* DOOR_DATA_FILE = "VXDOOR.DAT";
constexpr int DOOR_LINE_MAX = 129;  // a line is read back with at most this many characters

struct door_data {
    using text = fixed_text<82>;              // text fields keep at most 81 characters
    text child_command;                       // 1
    text system_name;                         // 2: the system connected to; empty offline
    text connect_time;                        // 3
    text reserved_a, reserved_b, reserved_c;  // 4-6: carried unchanged
    int32_t reserved_num[4] = {0, 0, 0, 0};   // 7-10
    int32_t review_blocks = 0;                // 11: blocks of the capture review buffer
    text reserved_d;                          // 12
    text return_dir;                          // 13: where to carry on after the door
    text transfer_dir;                        // 14: current when the transfer started
    text reserved_e;                          // 15
    text start_dir;                           // 16: where the program was started from
    text dial_string;                         // 17
    text entry_name;                          // 18
    text entry_last_call;                     // 19
    text entry_script;                        // 20
    text entry_password;                      // 21: always written empty
    text transfer_files;                      // 22
    text transfer_label;                      // 23, e.g. "ZMODEM RX: "
    text transfer_time;                       // 24
    // Line 25.
    char reserved_char_a = ' ';
    int16_t reserved_digit[5] = {0, 0, 0, 0, 0};  // A to E
    int16_t connected = 0;
    int16_t quiet = 0;
    int16_t strip = 0;
    int16_t entry_slot = 0, entry_page = 0;
    int32_t bytes_up = 0, bytes_down = 0;
    int16_t reserved_digit_f = 2;
    int16_t keep_resident = 1;
    int16_t switch_d = 1, switch_l = 1;
    char reserved_char_b = ' ';
    int16_t protocol = 0;  // the entry's protocol letter (A to L), 0 for none
    int16_t alarm_tone = 660;
    int16_t reserved_digit_g = 9;
    int16_t reserved_num_e = 32, reserved_num_f = 0, reserved_num_g = 0;
};

// The file's bytes, 25 lines ended by CR LF.
std::string door_data_format(const door_data& d);
// Sets the fields from text, line by line; a short or missing line stops the reading (the
// fields read so far stay set). 0 when all 25 lines were there, 1 otherwise.
int door_data_parse(const std::string& text, door_data& d);
// Writes the file whole or not at all (a unique temporary file renamed over the old one).
int door_data_write(const char* path, const door_data& d);
// 0 read completely; 1 otherwise (a missing file, or one cut short).
int door_data_load(const char* path, door_data& d);

// VXMODEM.DAT, beside the door data: the built-in modem's call and settings across a door run
// (the call's socket is kept open across exec). Text, one field per line ended by CR LF:
//   1 the socket's descriptor (-1: no call)     5 the CONNECT speed
//   2 ONLINE or COMMAND                         6 "E1 V1 Q0 X4 &C1 &D2"
//   3 TELNET and the binary options, or RAW     7 the 256 S-registers
//   4 the host:port called                      8 the command line A/ repeats
constexpr const char* MODEM_DATA_FILE = "VXMODEM.DAT";
std::string modem_data_format(const modem_state& m);
// Sets the fields line by line; a line cut short, missing its end or not of its form stops
// the reading (the fields read so far stay set). 0 when all 8 lines were there, 1 otherwise.
int modem_data_parse(const std::string& text, modem_state& m);
int modem_data_write(const char* path, const modem_state& m);  // whole or not at all
int modem_data_load(const char* path, modem_state& m);         // 1: missing or cut short

// VXDOOR.IN: what the far end sent while a door ran on a telnet connection and the door did
// not read, for the program that takes the line back (the bytes as the host meant them).
constexpr const char* DOOR_INPUT_FILE = "VXDOOR.IN";
constexpr size_t DOOR_INPUT_MAX = 4 * 1024 * 1024;
int door_input_write(const char* path, const std::string& bytes);  // whole or not at all
// Reads the file (at most DOOR_INPUT_MAX bytes) and removes it; 1 when there is none.
int door_input_take(const char* path, std::string& bytes);
