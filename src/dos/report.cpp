// The one form file errors are reported in.
#include <string>

#include "dos/files.h"
#include "platform/screen.h"

int16_t xfer_result_code = 0;

void report_error(const char* text) { cprintf("\n ERROR: %s.\n", text); }

void report_cannot(const char* action) {
    std::string s = std::string("Cannot ") + action;
    report_error(s.c_str());
}

// The path is shown as it is: Linux names are case-sensitive.
void report_access(const char* path) {
    std::string s = std::string("access ") + path;
    report_cannot(s.c_str());
}

void report_access_result(const char* path) {
    xfer_result_code = 3;
    report_access(path);
}
