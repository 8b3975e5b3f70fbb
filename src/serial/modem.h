// The modem: command strings with their "|" (carriage return) and "~" (pause) codes, the
// reader of the modem's response lines and its result-code table, what a CONNECT does to the
// line speed, hang-up, the speaker, the non-Hayes strings, the two setup menus of the modem
// tables and the performance rating printed after each transferred file.
#pragma once
#include <cstdint>

#include "config/settings.h"
#include "platform/fixed_text.h"

constexpr int RESULT_CODES = 19;     // entries 0..18 of the result-code table
constexpr int RESULT_EMPTY = 98;     // the line was a bare carriage return
constexpr int RESULT_NONE = 99;      // nothing arrived, or the line matched no entry
constexpr int RESULT_LINE_MAX = 40;  // longest response line read
constexpr int RESULT_TEXT_MAX = 40;  // longest entry text typed in the menu
constexpr int NON_HAYES_TEXT_MAX = 15;

// The result-code table: entry i is a list of alternative response texts separated by ",",
// "\" or "|". It lives with the other settings (key RC).
inline fixed_text<42> (&result_codes)[RESULT_CODES] = settings.RC;

// Start-up: show "Initializing Modem" and send MI (nothing when MI is empty or after a door).
void modem_initialize(bool door_return);

// Sends a command string: 20 ms before each character, "|" a carriage return, "~" waits for
// the transmit ring to empty and then TL ms; 600 ms after the last character everything
// received (the echo and the "OK") is discarded. An empty string sends nothing.
void modem_send(const char* s);

// Hanging up: HU (or a DTR drop), then MI again; a line that went down is opened again.
void modem_hang_up();
void modem_speaker(bool on);  // SY, or SN and a second's wait

extern const char* const result_code_labels[RESULT_CODES];

// The performance rating after each file of a transfer: prints the efficiency and cps, adds
// the file to the call's byte totals and writes the log line. The elapsed time is a time text
// ("%2d:%02d.%02d" or "   %2d.%02d"); the two-argument form takes transfer_elapsed.
// Returns 0, or 1 when the file's length cannot be read (nothing is printed then).
int performance_report(const char* file, const char* label, const char* elapsed);
int performance_report(const char* file, const char* label);
// The same for a file whose length the caller knows (an open transfer file).
void performance_report_length(int32_t length, const char* label, const char* elapsed);
extern fixed_text<12> transfer_elapsed;  // elapsed time of the last file, kept by the transfers

// The file-transfer totals of the current call; the disconnect bookkeeping books them into
// the directory entry (U/L, D/L) and clears them.
struct call_transfer_totals {
    int32_t sent = 0;
    int32_t received = 0;
};
extern call_transfer_totals call_totals;

// Rating figures as performance_report computes them (seconds from the elapsed text).
struct perf_rating {
    int32_t seconds;
    int32_t efficiency;  // per cent of the line's nominal bytes per second (10 bits a byte)
    int32_t cps;
    int32_t counted;  // bytes added to the call's totals (0 when the rating is "??")
    bool valid;       // false: above 150 % or no connect speed
};
perf_rating perf_compute(int32_t length, int32_t connect_speed, const char* elapsed);
int32_t elapsed_text_seconds(const char* elapsed);  // at least 1

