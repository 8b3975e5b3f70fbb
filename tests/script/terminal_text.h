// The terminal area of the screen (rows 1 to 24) as text the script tests compare: one row a
// line, trailing blanks and empty rows dropped.
#pragma once
#include <string>

#include "platform/screen.h"

inline std::string terminal_text() {
    std::string all;
    for (int r = 1; r <= 24; ++r) {
        std::string row;
        for (int c = 1; c <= 80; ++c) row += char(cell_read(c, r).ch);
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) all += row + "\n";
    }
    return all;
}
