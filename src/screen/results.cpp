// Reading the modem's response lines and what each result code does.
#include <cstdio>
#include <cstring>

#include "screen/results.h"
#include "platform/screen.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "serial/timing.h"

namespace {

// What recognising each entry does; the meaning is fixed by the number, not by its text.
struct result_action {
    int32_t connect;   // connect speed, 0 for none
    bool ecc;          // error-correcting connection: "/ECC" after the speed
    const char* word;  // shown for the non-connect codes (nullptr: nothing)
    bool fail_pause;   // the call cannot go on: alarm and a pause the user notices
};
constexpr result_action actions[RESULT_CODES] = {
    {0, false, nullptr, false},        // 0 OK
    {300, false, nullptr, false},      // 1 CONNECT
    {0, false, "RING", false},         // 2
    {0, false, "NO CARRIER", false},   // 3
    {0, false, "ERROR", true},         // 4
    {1200, false, nullptr, false},     // 5
    {0, false, "NO DIAL TONE", true},  // 6
    {0, false, "BUSY", false},         // 7
    {0, false, "NO ANSWER", false},    // 8
    {4800, false, nullptr, false},     // 9
    {2400, false, nullptr, false},     // 10
    {0, false, "RINGING", false},      // 11
    {0, false, "VOICE", true},         // 12
    {9600, false, nullptr, false},     // 13
    {4800, true, nullptr, false},      // 14
    {1200, true, nullptr, false},      // 15
    {2400, true, nullptr, false},      // 16
    {9600, true, nullptr, false},      // 17
    {19200, true, nullptr, false},     // 18
};
constexpr int RINGING = 11;

// Where the response is shown during one read_result; column 0: not shown.
int show_col = 0, show_row = 0;

bool is_separator(char c) { return c == ',' || c == '\\' || c == '|'; }

// Next byte from the line, 7 bits, waiting steps times 1 ms; -1 when none came.
int next_byte(int steps) {
    for (int i = 0; i < steps; ++i) {
        delay_ms(1);
        int b = rx_poll();
        if (b >= 0) return b & 0x7f;
    }
    return -1;
}

void show(const char* text) {
    if (!show_col) return;
    gotoxy(show_col, show_row);
    cputs(text);
}

void failure_pause() {
    if (!show_col) return;
    clreol();
    alarm_short(0);
    wait_seconds(4);
}

}  // namespace

bool result_matches(const char* entry, const char* line) {
    size_t n = std::strlen(line);
    if (n == 0) return false;
    for (const char* p = std::strstr(entry, line); p; p = std::strstr(p + 1, line)) {
        bool starts = p == entry || is_separator(p[-1]);
        bool ends = p[n] == 0 || is_separator(p[n]);
        if (starts && ends) return true;
    }
    return false;
}

void note_connect(int32_t speed, const char* suffix) {
    int32_t connect = speed;
    int32_t port = com_port.current_uart_speed;
    if (settings.FD.first() == 'F') {
        if (connect == 300 && port < 4800) {
            connect = port;  // a bare CONNECT: the modem connected at the port's rate
        } else if (connect < port && port < 19200) {
            port = connect;
        }
    }
    com_port.current_speed = port;
    set_line(port, connect, com_port.stop_bits, com_port.data_bits, com_port.parity);
    // The status line shows the speed of the connection from now on.
    char txt[6];
    format_speed(connect, txt);
    com_port.speed_text = txt;
    status_redraw_all();
    if (show_col) {
        char msg[48];
        std::snprintf(msg, sizeof msg, "CONNECT %ld%s", long(connect), suffix ? suffix : "");
        show(msg);
    }
}

int read_result(int column, int row) {
    show_col = 0;
    int c = next_byte(6);
    while (c >= 0 && c < 32 && c != 13) c = next_byte(6);  // a LF (or noise) before the text
    if (c < 0) return RESULT_NONE;
    if (c == 13) return RESULT_EMPTY;

    char line[RESULT_LINE_MAX + 1];
    int len = 0;
    line[len++] = char(c);
    while (len < RESULT_LINE_MAX) {
        c = next_byte(4001);
        if (c < 0 || c == 13 || c == 10) break;
        if (c >= 32) line[len++] = char(c);
    }
    line[len] = 0;

    show_col = column;
    show_row = row;
    if (show_col) gotoxy(show_col, show_row);
    int code = RESULT_NONE;
    for (int i = 0; i < RESULT_CODES; ++i) {
        if (result_matches(result_codes[i].c_str(), line)) {
            code = i;
            break;
        }
    }
    if (code == RESULT_NONE) {
        // The modem's echo of the dial command is no answer; anything else is shown as unknown.
        if (show_col && line[0] != settings.PR[0]) {
            clreol();
            cputs(line);
            cputs(" ??");
        }
    } else {
        const result_action& a = actions[code];
        if (a.connect) {
            note_connect(a.connect, a.ecc ? "/ECC" : "");
        } else if (a.word) {
            if (code == RINGING) show("                    ");
            show(a.word);
            if (a.fail_pause) failure_pause();
        }
    }
    if (show_col) clreol();
    show_col = 0;
    return code;
}
