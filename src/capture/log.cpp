// The log file: opened at start-up when LG is on, one CR LF line per entry, each stamped with
// the month-day and the hours:minutes of the moment it is written.
#include "capture/log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "platform/printer.h"
#include "platform/screen.h"
#include "screen/editor.h"
#include "screen/popup.h"
#include "screen/terminal.h"
#include "screen/textutil.h"

int16_t log_active = 0;
file_handle log_file = NO_FILE;
int16_t log_to_printer = 0;

void log_path(char* out, int size) {
    std::string d = settings.LO.str();
    std::string p = d.empty() ? "/" : d.back() == '/' || d.back() == '\\' ? d : d + "/";
    copy_bounded(out, (p + "VX.LOG").c_str(), size);
}

void log_entry_format(const char* date, const char* clock, const char* text, char* out, int size) {
    int stamp = std::snprintf(out, size_t(size), "%.5s %.5s ", date, clock);
    if (stamp < 0 || stamp >= size - 2) return;
    // Controls in the text (a typed tab, a host's escape) would break the line form; the
    // closing CR LF is ours.
    int n = stamp;
    for (const char* p = text; *p && n < size - 3; ++p) out[n++] = uint8_t(*p) < 32 ? ' ' : *p;
    out[n++] = '\r';
    out[n++] = '\n';
    out[n] = 0;
}

void log_begin() {
    if (log_active || settings.LG.first() != 'T') return;
    log_active = 1;
    char path[4096];
    log_path(path, sizeof path);
    for (int tries = 0; tries < 2; ++tries) {
        if (file_open(path, FILE_READ_WRITE, &log_file) == 0) {
            file_seek(log_file, 0, 2, nullptr);
            return;
        }
        file_handle h;
        if (file_create(path, &h) != 0) break;
        char date[12], head[48];
        current_date_text(date);
        std::snprintf(head, sizeof head, "\r\nLOG STARTED: %s\r\n\r\n", date);
        int rc = file_write(h, head, uint16_t(std::strlen(head)));
        file_close(h);
        if (rc != 0) break;
    }
    log_file = NO_FILE;
    log_active = 0;
    cputs("\nERROR: Cannot open log: ");
    cputs(settings.LO.c_str());
    cputs("\n");
}

void log_end() {
    if (!log_active) return;
    // The printed copy goes out as one job when the log closes, unless the terminal's printer
    // echo is still feeding the same job.
    if (log_to_printer && !term_state.printer_echo && printer_job_open()) printer_end_job();
    file_close(log_file);
    log_file = NO_FILE;
    log_active = 0;
}

void log_line(const char* text) {
    if (!log_active) return;
    char date[12], clock[12], line[320];
    current_date_text(date);
    current_time_text(clock);
    log_entry_format(date, clock, text ? text : "", line, sizeof line);
    uint16_t n = uint16_t(std::strlen(line));
    // A lost entry is not worth stopping a call for; the next one tries again.
    (void)file_write(log_file, line, n);
    if (log_to_printer) printer_write(printer_target(), reinterpret_cast<uint8_t*>(line), n);
}

void log_note_prompt() {
    popup_scope w(20, 1, 80, 6, "Manual Log Entry - Empty Line to Stop");
    if (!log_active) {
        cputs("\n Logging must be enabled 1st.\n\n");
        pause_for_key();
        return;
    }
    for (;;) {
        char note[60] = "";
        edit_line(note, 58, 0);
        cputs("\n");
        if (!note[0]) return;
        char entry[72];
        std::snprintf(entry, sizeof entry, "  ; %s", note);
        log_line(entry);
    }
}
