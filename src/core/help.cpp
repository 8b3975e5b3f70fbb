// The help screen (Alt-H): the command keys in three columns over the terminal. It is drawn
// without saving the screen beneath; received text or Alt-W overwrites it.
#include <cstring>

#include "core/online.h"
#include "core/term_link.h"
#include "platform/screen.h"
#include "screen/cursor.h"
#include "screen/popup.h"
#include "serial/driver.h"

namespace {
// Cell codes: "=" a double line across the column, "-" the small "── o ──" separator, a
// leading "*" centres the text (the section headers); "" leaves the cell empty.
constexpr const char* help_cells[HELP_ROWS - 3][3] = {
    {"Receive ........ Alt-R", "Phone Directory .. Alt-D", "Exit program ..... Alt-X"},
    {"Transmit ....... Alt-T", "Redial last nbr .. Alt-G", "Capture on/off ... Alt-C"},
    {"ASCII Transmit . Alt-A", "Circular Dialer .. Alt-6", "Suspend capture .. Alt-4"},
    {"-", "Sort phone dir ... Alt-O", "View capture ..... Alt-8"},
    {"In addition, if VT-100", "Execute a script . Alt-3", "Clear screen ..... Alt-W"},
    {"mode is not active.", "Hang up .......... Alt-Q", "Start time fix ... Alt-F"},
    {"-", "=", "Show time report . Alt-U"},
    {"Receive ........ PgDn", "*Control & Setup", "Screen dump ...... Alt-2"},
    {"Transmit ....... PgUp", "=", "Split screen ..... Alt-7"},
    {"=", "Program setup .... Alt-I", "Set line BREAK ... Alt-B"},
    {"*Files & Directories", "Macro key setup .. Alt-M", "Manual log entry . Alt-0"},
    {"=", "Start Host mode ..  n/a", "Program version .. Alt-J"},
    {"List disk dir .. Alt-L", "Shell to DOS ..... Alt-1", "Monitor mode ..... Alt-Z"},
    {"New drive/dir .. Alt-N", "Duplex full/half . Alt-E", "-"},
    {"View a file .... Alt-V", "Chksum RX on/off . Alt-5", "Print a file ..... Alt-P"},
    {"Copy a file .... Alt-Y", "Modem parameters . Alt-S", "Printer on/off .. ^PrtSc"},
    // Ctrl-F12 toggles the printer too: a terminal cannot send Ctrl-PrtSc.
    {"Kill a file .... Alt-K", "Beeps on/off ..... Alt-9", "Printer on/off .... ^F12"},
};
constexpr const char* help_headers[3] = {"*File Transfer", "*Dialing & Scripts", "*Miscellaneous"};

// Each column: its text field, and the span a double line fills (up to the bars).
struct column_span {
    int text, width, line_from, line_to;
};
constexpr column_span spans[3] = {{1, 22, 0, 23}, {26, 24, 25, 50}, {53, 24, 52, 77}};
constexpr int BAR1 = 24, BAR2 = 51;

constexpr uint8_t SINGLE_H = 196, DOUBLE_H = 205, BAR = 179;

void put_cell(char* row, int col, const char* cell) {
    const column_span& s = spans[col];
    if (std::strcmp(cell, "=") == 0) {
        std::memset(row + s.line_from, DOUBLE_H, size_t(s.line_to - s.line_from + 1));
        return;
    }
    if (std::strcmp(cell, "-") == 0) {
        static const char sep[] = {char(SINGLE_H), char(SINGLE_H), ' ', 'o', ' ',
                                   char(SINGLE_H), char(SINGLE_H)};
        std::memcpy(row + s.text + (s.width - 7) / 2, sep, sizeof sep);
        return;
    }
    bool centre = cell[0] == '*';
    if (centre) ++cell;
    int len = int(std::strlen(cell));
    if (len > s.width) len = s.width;
    std::memcpy(row + s.text + (centre ? (s.width - len) / 2 : 0), cell, size_t(len));
}

// A bar between two columns joins the double lines that meet it.
char bar_joint(const char* row, int at) {
    bool left = uint8_t(row[at - 1]) == DOUBLE_H, right = uint8_t(row[at + 1]) == DOUBLE_H;
    if (left && right) return char(216);  // ╪
    if (left) return char(181);           // ╡
    if (right) return char(198);          // ╞
    return char(BAR);
}

void full_double_line(char out[79], uint8_t joint) {
    std::memset(out, DOUBLE_H, 78);
    out[BAR1] = out[BAR2] = char(joint);
    out[78] = 0;
}
}  // namespace

void help_table_row(int row, char out[79]) {
    if (row == 1) return full_double_line(out, 216);              // under the headers: ╪
    if (row == HELP_ROWS - 1) return full_double_line(out, 207);  // the closing line: ╧
    std::memset(out, ' ', 78);
    out[78] = 0;
    const char* const* cells = row == 0 ? help_headers : help_cells[row - 2];
    for (int c = 0; c < 3; ++c) put_cell(out, c, cells[c]);
    out[BAR1] = bar_joint(out, BAR1);
    out[BAR2] = bar_joint(out, BAR2);
}

void help_screen() {
    com_flush_rx();
    window_frame_draw(1, 1, 80, 24, "Help");
    char line[79];
    for (int r = 0; r < HELP_ROWS; ++r) {
        help_table_row(r, line);
        gotoxy(1, r + 1);
        // Row by row through the cells: a 78-column line in a 78-column window must not wrap.
        for (int c = 0; c < 78; ++c)
            cell_write(cursor_col() + c, cursor_row(), uint8_t(line[c]), current_attr());
    }
    cursor_restore();
    gotoxy(18, HELP_ROWS + 2);
    cputs("Select a command or Alt-W to clear screen.");
    window(1, 1, 80, 24);
    gotoxy(1, 24);
    term_select_colours();
}
