/*
 * Carries out the user's file commands, each in a function that asks for its names, does the work
 * and reports failures on the screen. The text readers share one prompt, which hands back an open
 * file that a text_file then owns, while copy and screen dump work on raw handles held by guards.
 * Sending a text file feeds its lines to the serial port and, between them, shows what the host
 * returns; xfer.running is the shared flag that keeps its loops going and must be zero again on
 * every way out.
 */
#include "fileutil/fileutil.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "dos/files.h"
#include "platform/events.h"
#include "platform/printer.h"
#include "platform/screen.h"
#include "screen/terminal.h"
#include "screen/popup.h"
#include "screen/keyboard.h"
#include "screen/editor.h"
#include "screen/sound.h"
#include "screen/cursor.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/xfer.h"

// Set before the open is tried, with any added extension but without the directory put in front,
// so after a failure it still holds the rejected name.
fixed_text<82> last_file_name;

namespace {
// Lets text_file own the raw pointer that the prompt returns, so early returns close the file too.
struct file_closer {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using text_file = std::unique_ptr<FILE, file_closer>;

// The longest answer; name buffers are one larger for the terminator.
constexpr int NAME_CHARS = 40;

// A backslash or colon counts as well, so a name in DOS form is not placed under the default
// directory.
bool has_dir(const char* name) {
    return std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':');
}

// A name typed at the cursor: false on Esc or an empty answer.
bool ask_name(char* buf) {
    buf[0] = 0;
    bool esc = edit_field(buf, NAME_CHARS, 0);
    return !esc && buf[0];
}

// The received bytes waiting, through the emulator.
void show_waiting_bytes() {
    while (com_rx_ready()) term_putc(com_getc());
}

// One pass of a transmit wait: what came is shown, Esc and the carrier are checked.
void transmit_wait_pass() {
    show_waiting_bytes();
    abort_check();
    // The flag is tested again after the abort check, so a send that was ended there does not wait
    // once more.
    if (xfer.running) events_wait(4);
}

// Returns when n or fewer bytes are left to send, or when the send has been ended; callers must
// still test xfer.running to know which.
void wait_tx_at_most(int n) {
    while (xfer.running && tx_pending() > n) transmit_wait_pass();
}

// Blanks, a '\' or a ':' at the end: the mask names a directory, and all of it is listed.
bool names_directory(const std::string& m) {
    return m.empty() || m.back() == '/' || m.back() == '\\' || m.back() == ':';
}
}  // namespace

FILE* prompt_text_file(const char* dir, const char* ext) {
    for (;;) {
        cputs(" Enter Filename: ");
        char name[NAME_CHARS + 1];
        bool ok = ask_name(name);
        cputs("\r\n");
        if (!ok) return nullptr;
        std::string n = name;
        // A dot anywhere in the answer, even in its directory part, stops the extension from being
        // added: "../notes" stays as it is.
        if (ext && *ext && n.find('.') == std::string::npos) n += ext;
        last_file_name = n;
        // With dir "/tmp" and ext ".TXT", the answer "log" opens "/tmp/log.TXT".
        std::string path = (!dir || !*dir || has_dir(n.c_str())) ? n : std::string(dir) + "/" + n;
        if (FILE* f = stream_open(path.c_str(), "r")) return f;
        report_access(n.c_str());
    }
}

void cmd_view_text() {
    text_file f;
    {
        // The inner block closes the prompt's window before the viewer opens its own; the file
        // outlives it in f.
        popup_scope box(33, 4, 77, 10, "View File");
        gotoxy(1, 3);
        f.reset(prompt_text_file("", ""));
    }
    if (!f) return;
    char title[80];
    std::snprintf(title, sizeof title, "View File '%.40s', [Esc] Exit", last_file_name.c_str());
    popup_scope box(1, 1, 80, 24, title);
    char line[256], shown[80];
    // The first page holds 21 lines and later ones 16, so some lines already read stay in sight. A
    // file of 21 lines asks nothing; one of 22 asks before its last line.
    int since_question = 0, limit = 21;
    bool quit = false;
    // The question comes before a line that would follow a full screen, so a file that fits
    // is never interrupted.
    while (!quit && read_line(line, sizeof line, f.get()) >= 0) {
        if (since_question >= limit) {
            cputs(" <<< MORE >>> ");
            key_string k;
            wait_key(k);
            // Wipes the question, so the next line of text takes its place.
            gotoxy(1, wherey());
            clreol();
            since_question = 0;
            limit = 16;
            if (k.size() == 1 && k[0] == 27) {
                quit = true;
                break;
            }
        }
        review_prepare_line(line, shown);
        cputs(shown);
        cputs("\r\n");
        ++since_question;
    }
    // Keeps the last lines up until a key is pressed. An empty file, or leaving with Esc, needs no
    // pause.
    if (!quit && since_question > 0) pause_for_key();
}

void cmd_copy_file() {
    popup_scope box(10, 3, 71, 11, "File Copy");
    cputs("\r\n");
    show_current_dir();
    cputs("\r\n");
    char from[NAME_CHARS + 1], to[NAME_CHARS + 1];
    file_handle src = NO_FILE, dst = NO_FILE;
    for (;;) {
        cputs("   Copy from: ");
        bool ok = ask_name(from);
        cputs("\r\n");
        if (!ok) return;
        if (file_open(from, FILE_READ, &src) == 0) break;
        report_access(from);
    }
    // From here the source is closed on every return, including giving up at the second prompt.
    file_guard src_guard(src);
    for (;;) {
        cputs("   Copy to  : ");
        bool ok = ask_name(to);
        cputs("\r\n");
        if (!ok) return;
        if (file_create(to, &dst) == 0) break;
        report_access(to);
    }
    file_guard dst_guard(dst);
    // MX counts blocks of 128 bytes; without a positive value 8 are used, giving 1024 bytes. The
    // size has to fit the 16-bit count below, so MX may be 511 at most.
    std::vector<uint8_t> piece(size_t(settings.MX > 0 ? settings.MX : 8) * 128);
    for (;;) {
        // The count goes in as the space available and comes back as the bytes read, so it must be
        // set again on each pass.
        uint16_t got = uint16_t(piece.size());
        if (file_read(src, piece.data(), &got) != 0) {
            report_access(from);
            break;
        }
        // A full disk is a failed copy, not a short one taken for whole.
        if (got && file_write(dst, piece.data(), got) != 0) {
            report_access(to);
            break;
        }
        // A short read marks the end. A file of exactly 2048 bytes with 1024-byte pieces takes a
        // third read, which returns 0 and writes nothing.
        if (got < piece.size()) break;
    }
    // The handle is taken from the guard and closed by hand because a close can fail too, and that
    // result must reach the user.
    if (file_close(dst_guard.release()) != 0) report_access(to);
}

void cmd_delete_file() {
    popup_scope box(33, 4, 77, 10, "Kill File");
    gotoxy(1, 3);
    for (;;) {
        cputs(" Enter Filename to Kill: ");
        char name[NAME_CHARS + 1];
        bool ok = ask_name(name);
        cputs("\r\n");
        if (!ok) return;
        // One file, named in full: a '*' or '?' is part of the name, never a pattern, and a
        // directory is not a file to kill.
        char path[4096];
        resolve_path(name, path, sizeof path);
        // The delete uses the resolved path, while the error shows the name as typed. After a
        // failure the question is asked again until a delete succeeds or the answer is empty.
        if (!dir_exists(path) && file_delete(path) == 0) return;
        report_access(name);
    }
}

void cmd_print_text() {
    text_file f;
    {
        popup_scope box(33, 4, 77, 10, "Print File");
        gotoxy(1, 3);
        f.reset(prompt_text_file("", ""));
        if (!f) return;
        cputs("\r\n Make printer ready.\r\n");
        pause_for_key();
    }
    const char* target = printer_target();
    bool failed = false;
    // After the first failed write nothing more is sent, and the reading loop stops on the same
    // flag.
    auto out = [&](const char* s) {
        if (!failed &&
            printer_write(target, reinterpret_cast<const uint8_t*>(s), std::strlen(s)) != 0)
            failed = true;
    };
    out("\n\n\n");
    char line[256];
    int lines = 0;
    // Pages are broken only when PG begins with 'T' and LP gives a positive number of lines.
    bool paginate = settings.PG.first() == 'T' && settings.LP > 0;
    while (!failed && read_line(line, sizeof line, f.get()) >= 0) {
        out(line);
        out("\n");
        if (paginate && ++lines >= settings.LP) {
            // The three line ends after the form feed repeat the top margin made before the first
            // page.
            out("\f\n\n\n");
            lines = 0;
        }
    }
    out("\f\n");
    // The job is ended even after a failed write, and a failure here is reported in the same way.
    if (printer_end_job() != 0) failed = true;
    if (failed) {
        popup_scope box(33, 4, 77, 10, "Print File");
        report_cannot("reach the printer");
        pause_for_key();
    }
}

void cmd_change_dir() {
    popup_scope box(12, 5, 69, 12, "Change Directory");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
    cprintf("\r\n    Current Directory: %s\r\n\r\n  Enter New Directory: ", cwd);
    // The field's position is kept so that each new try clears and reuses the same spot.
    int x = wherex(), y = wherey();
    for (;;) {
        char dir[NAME_CHARS + 1] = "";
        gotoxy(x, y);
        clreol();
        // Esc is treated as an empty answer, and both leave the directory unchanged.
        if (edit_field(dir, NAME_CHARS, 0)) dir[0] = 0;
        cputs("\r\n");
        if (!dir[0] || change_dir(dir)) return;
        cputs(" Can't access that directory!\r\n");
    }
}

void cmd_list_directory() {
    popup_scope box(1, 1, 80, 24, "Disk Directory");
    show_current_dir();
    cputs("            Dir Mask: ");
    char mask[NAME_CHARS + 1] = "";
    if (edit_field(mask, NAME_CHARS, 0)) return;
    cputs("\r\n\r\n");
    std::string m = mask;
    if (names_directory(m)) m += "*.*";
    // A DOS drive letter names nothing here: "C:" lists the current directory.
    std::string search = m;
    // Only the search text loses the drive; m keeps what was typed for the "not found" message.
    if (search.size() >= 2 && search[1] == ':' && std::isalpha(uint8_t(search[0])))
        search = search.substr(2);
    std::string where = ".";
    size_t slash = search.find_last_of("/\\");
    if (slash != std::string::npos) where = slash == 0 ? "/" : search.substr(0, slash);

    find_result r;
    int on_line = 0, listed = 0;
    // Columns are 15 apart, exactly the marker and the 14 characters of a name that are printed;
    // longer names are cut.
    static const int columns[5] = {3, 18, 33, 48, 63};
    for (int rc = find_first(search.c_str(), &r); rc == 0; rc = find_next(&r)) {
        // These entries are not counted, so a directory holding nothing else is reported as not
        // found.
        if (!std::strcmp(r.name, ".") || !std::strcmp(r.name, "..")) continue;
        // Linux has no system files: devices and pipes are listed without a marker.
        char marker = r.attr == 's' ? ' ' : r.attr;
        gotoxy(columns[on_line], wherey());
        cprintf("%c%.14s", marker, r.name);
        ++listed;
        if (++on_line == 5) {
            cputs("\r\n");
            on_line = 0;
        }
    }
    if (!listed) cprintf("   File %s not found.\r\n", m.c_str());
    if (on_line) cputs("\r\n");
    int32_t free_k = disk_free_k(where.c_str());
    cprintf("\r\n   Bytes Available: %dk\r\n  ", int(free_k < 0 ? 0 : free_k));
    pause_for_key();
}

void cmd_screen_dump() {
    std::string where = settings.CP.str() + "/$$SCREEN";
    const char* path = where.c_str();
    file_handle h = NO_FILE;
    int32_t pos;
    if (file_exists(path)) {
        // An existing dump is kept: the seek to the end makes the new screen follow the earlier
        // ones.
        if (file_open(path, FILE_READ_WRITE, &h) != 0 || file_seek(h, 0, 2, &pos) != 0) {
            // A handle is open here only when the seek was what failed. The guard does not exist
            // yet, so it is closed by hand.
            if (h != NO_FILE) file_close(h);
            return;
        }
    } else if (file_create(path, &h) != 0) {
        return;
    }
    file_guard g(h);
    int cx = wherex(), cy = wherey();
    for (int row = 1; row <= 24; ++row) {
        // Room for 80 characters and the CR LF.
        uint8_t line[82];
        int last = 0;
        for (int col = 1; col <= 80; ++col) {
            line[col - 1] = cell_read(col, row).ch;
            // Remembers the last column that is not blank, so trailing blanks are dropped and an
            // empty row becomes a bare CR LF.
            if (line[col - 1] != ' ') last = col;
        }
        line[last] = '\r';
        line[last + 1] = '\n';
        if (file_write(h, line, uint16_t(last + 2)) != 0) break;
    }
    gotoxy(cx, cy);
}

void ascii_send_file(const char* name) {
    // The pacing character the host answers each line with, and the end of line sent.
    int pacing = -1;
    const char* pc = settings.PC.c_str();
    if (!strcasecmp(pc, "|") || !strcasecmp(pc, "CR"))
        pacing = '\r';
    else if (!strcasecmp(pc, "LF"))
        pacing = '\n';
    else if (*pc)
        pacing = uint8_t(*pc);
    std::string el = settings.EL.c_str();
    for (char& c : el) c = char(std::toupper(uint8_t(c)));
    bool cr = el.find("CR") != std::string::npos || el.find('|') != std::string::npos;
    bool lf = el.find("LF") != std::string::npos;
    // The order in the setting does not matter: "lfcr" also gives CR LF. A setting that names
    // neither gives LF alone.
    std::string eol = cr ? (lf ? "\r\n" : "\r") : "\n";

    text_file f;
    {
        popup_scope box(15, 6, 62, 10, "Transmit ASCII File");
        gotoxy(1, 2);
        xfer.running = 1;
        if (name && *name)
            f.reset(stream_open(name, "r"));
        else
            f.reset(prompt_text_file("", ""));
    }
    if (!f) {
        // The flag was raised before the prompt, so giving up or a failed open has to lower it
        // again.
        xfer.running = 0;
        return;
    }
    xoff_honour_set(true);
    com_drain_tx();
    // Input from before the first line is dropped, so that an old byte cannot pass for the host's
    // answer.
    com_flush_rx();
    char line[257];
    while (xfer.running && read_line(line, sizeof line, f.get()) >= 0) {
        // With BP set to 'T' an empty line goes out as two blanks before its line end.
        const char* text = (!line[0] && settings.BP.first() == 'T') ? "  " : line;
        for (const char* p = text; *p && xfer.running; ++p) {
            if (settings.AD > 0) {
                // The queue is emptied first, so the AD delay falls between characters on the line
                // and not between entries in the queue.
                wait_tx_at_most(0);
                delay_ms(settings.AD);
            }
            com_putc(uint8_t(*p));
            abort_check();
        }
        for (char c : eol) com_putc(uint8_t(c));
        // Up to 40 bytes may remain queued, so without pacing the next line can follow without a
        // gap.
        wait_tx_at_most(40);
        if (pacing < 0) continue;
        wait_tx_at_most(5);
        wait_tx_at_most(0);
        // The clock starts once the whole line has left, so a slow line does not use up the host's
        // time to answer.
        int32_t start = time_hundredths();
        bool paced = false;
        // After 500 hundredths, five seconds, the next line is sent even without the pacing
        // character.
        while (xfer.running && !paced && elapsed_hundredths(start) < 500) {
            // Stops right at the pacing character; bytes behind it stay queued and are shown by a
            // later wait.
            while (!paced && com_rx_ready()) {
                uint8_t b = com_getc();
                term_putc(b);
                abort_check();
                paced = b == pacing;
            }
            if (!paced) transmit_wait_pass();
        }
    }
    f.reset();
    cursor_restore();
    // What the host still says after the last line, until it has been quiet half a second.
    for (int quiet = 0; quiet < 125; ++quiet) {
        if (com_rx_ready()) {
            show_waiting_bytes();
            quiet = 0;
        }
        delay_ms(4);
    }
    xoff_honour_set(false);
    xfer.running = 0;
    alarm_short(0);
}
