// The external protocols: Kermit, Zmodem, Ymodem-G and CompuServe B run as programs whose
// standard input and output are the line. The user's own programs (ZMTX, ZMRX, YGTX, YGRX,
// KRTX, KRRX, CISB in the program directory) come first; without them Debian's lrzsz and
// gkermit do the work. The bytes go through the serial driver's rings, so every kind of line
// (serial port, EXEC, TCP, TELNET, the built-in modem) carries them alike. Received files
// arrive in a work directory of their own below the download directory and are then moved
// into it; a name that is taken sends the new file to DUPS.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/log.h"
#include "config/settings.h"
#include "dos/files.h"
#include "platform/piped_child.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/screen.h"
#include "screen/keyboard.h"
#include "screen/sound.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "xfer/frontend.h"
#include "xfer/kermit_guard.h"
#include "xfer/status.h"
#include "xfer/xfer.h"

bool (*xfer_confirm_program_hook)(const char* command) = nullptr;

namespace {
const char* base_of(int letter) {
    switch (letter) {
        case 'C': return "KR";
        case 'H': return "ZM";
        case 'L': return "YG";
        default: return "";
    }
}

std::string label_of(int letter, bool receive) {
    const char* dir = receive ? "RX" : "TX";
    switch (letter) {
        case 'C': return std::string("KERMIT ") + dir + ": ";
        case 'H': return std::string("ZMODEM ") + dir + ": ";
        case 'L': return std::string("G-YMDM ") + dir + ": ";
        default: return std::string("CIS\"B\" ") + dir + ": ";
    }
}

// The user's program of that base name in the program directory: an executable file named
// so in any letter case, or so with ".sh" after it. "" when there is none.
std::string user_program(const char* base) {
    std::string dir = program_dir.str();
    if (dir.empty()) return "";
    std::string with_sh = std::string(base) + ".sh", found;
    find_result r;
    for (int st = find_first((dir + "/*").c_str(), &r); st == 0; st = find_next(&r)) {
        if (strcasecmp(r.name, base) != 0 && strcasecmp(r.name, with_sh.c_str()) != 0) continue;
        std::string full = dir + "/" + r.name;
        // The plain name wins over the .sh one when both are there.
        if (is_executable_file(full) && (found.empty() || strcasecmp(r.name, base) == 0))
            found = full;
    }
    return found;
}

char parity_letter() {
    switch (com_port.parity) {
        case 1: return 'O';
        case 2: return 'E';
        case 3: return 'M';
        default: return 'N';
    }
}

// The files a default sender is given: the typed patterns, matched as every file
// lookup of the program matches them (case-insensitively when no exact match exists).
std::vector<std::string> matched_files(const char* wanted) {
    send_list_free();
    int32_t total = 0;
    send_list_build(wanted, &total);
    std::vector<std::string> out;
    for (send_node* n = send_list.head; n; n = n->next)
        out.push_back(std::string(send_list.prefix.c_str()) + n->name.c_str());
    send_list_free();
    return out;
}

// Debian's programs for a protocol when the user has none of their own.
bool default_command(int letter, bool receive, const char* wanted, xfer_command* out) {
    std::vector<std::string> a;
    switch (letter) {
        case 'H': a = receive ? std::vector<std::string>{"rz", "-b"}
                              : std::vector<std::string>{"sz", "-b"}; break;
        // lrzsz streams to a receiver that asks with 'G'; its rb asks with 'C', which every
        // Ymodem-G sender also serves (with acknowledgements).
        case 'L': a = receive ? std::vector<std::string>{"rb", "-b"}
                              : std::vector<std::string>{"sb", "-k", "-b"}; break;
        // -X: its standard input and output are ours, not a terminal it should set up (it
        // would run stty on them and show the failure).
        case 'C': a = receive ? std::vector<std::string>{"gkermit", "-X", "-i", "-r"}
                              : std::vector<std::string>{"gkermit", "-X", "-i", "-s"}; break;
        default: return false;  // no CompuServe B program ships with Debian
    }
    std::string path = find_on_path(a[0]);
    if (path.empty()) return false;
    a[0] = path;
    if (!receive) {
        std::vector<std::string> files = matched_files(wanted);
        if (files.empty()) return false;
        a.insert(a.end(), files.begin(), files.end());
    }
    out->argv = a;
    out->shown.clear();
    for (const std::string& s : a) out->shown += (out->shown.empty() ? "" : " ") + s;
    return true;
}
}  // namespace

int xfer_external_command(int letter, bool receive, const char* wanted, xfer_command* out) {
    *out = xfer_command();
    std::string base = letter == 'J' ? "CISB" : std::string(base_of(letter)) + (receive ? "RX" : "TX");
    std::string prog = user_program(base.c_str());
    if (prog.empty()) return default_command(letter, receive, wanted, out) ? 0 : ENOENT;
    std::vector<std::string>& a = out->argv;
    a.push_back(prog);
    std::string port = std::to_string(com_port.port_number);
    std::string speed = std::to_string(long(com_port.current_speed));
    if (letter == 'C') {
        a.push_back(speed);
        a.push_back(port);
        a.push_back(std::string(1, parity_letter()));
    } else if (letter == 'J') {
        a.insert(a.end(), {"PORT", port, "SPEED", speed});
    } else {
        a.push_back(port);
        a.push_back(speed);
    }
    // The file list as typed: the program matches it itself. A receive names a file
    // only when the name is not a wildcard one; CompuServe B is told nothing.
    if (letter != 'J' && wanted && *wanted && !(receive && wanted[0] == '*'))
        for (const std::string& p : send_list_patterns(wanted)) a.push_back(p);
    for (const std::string& s : a) out->shown += (out->shown.empty() ? "" : " ") + s;
    // A program directory that is not the user's own may have come with an archive: its
    // programs run only with the user's word.
    if (!settings_command_allowed(prog)) {
        if (!xfer_confirm_program_hook || !xfer_confirm_program_hook(out->shown.c_str()))
            return EPERM;
        settings_command_confirm(prog);
    }
    return 0;
}

namespace {
// What the program writes to its standard error, shown a line at a time on the message row
// of the transfer window (lrzsz rewrites its progress line with carriage returns).
struct stderr_view {
    std::string line;
    void feed(const char* p, int n) {
        for (int i = 0; i < n; ++i) {
            char c = p[i];
            if (c == '\r' || c == '\n') {
                show();
                line.clear();
            } else if (uint8_t(c) >= 32 && line.size() < 200) {
                line += c;
            }
        }
    }
    void show() {
        if (line.empty()) return;
        text_info ti;
        gettextinfo(&ti);
        int width = ti.right - ti.left - 1;
        xfer_clear_row(XFER_ROW_MESSAGE);
        gotoxy(2, XFER_ROW_MESSAGE);
        cputs(line.substr(0, size_t(width > 0 ? width : 1)).c_str());
    }
};

// The end of a Zmodem receive: the receiver's ZFIN header answers the sender's, and then the
// session is over; the receiver only waits for the sender's closing "OO". A sender on a
// pseudo-terminal often loses those two bytes as it exits (it flushes its tty), and rz then
// sits out its timeout, ten seconds and more, with the files still in the work directory.
// After a grace for the "OO" to come, the receiver reads the end of its input and ends.
struct zmodem_end_watch {
    std::string tail;  // the last bytes the receiver sent, across reads
    int64_t seen_at = 0;
    void feed(const uint8_t* p, size_t n, int64_t now) {
        static const std::string ZFIN_HEADER = "**\x18" "B08";
        tail.append(reinterpret_cast<const char*>(p), n);
        if (!seen_at && tail.find(ZFIN_HEADER) != std::string::npos) seen_at = now;
        if (tail.size() > ZFIN_HEADER.size()) tail.erase(0, tail.size() - ZFIN_HEADER.size());
    }
};
constexpr int64_t ZMODEM_OO_GRACE_MS = 1000;

// Relays bytes between the program and the line until the program has ended and said all
// it had to say. Esc ends the program; then the far side is told to stop. 1 when cancelled.
// With a guard (a Kermit receive), a file header that names a path ends it too: the far
// side gets Kermit's error packet and the user is told. With an end watch (a Zmodem
// receive), a receiver past its session's end is not waited for beyond a grace.
int relay(child_proc& c, kermit_guard* guard, zmodem_end_watch* end_watch) {
    std::vector<uint8_t> to_child, from_child;
    size_t to_at = 0, from_at = 0;
    uint8_t buf[4096];
    stderr_view err;
    int64_t shown_at = 0, down_since = 0;
    bool cancelled = false;
    for (;;) {
        // Line to program.
        if (to_at == to_child.size()) {
            to_child.clear();
            to_at = 0;
            size_t n = 0;
            while (com_rx_ready() && n < sizeof buf) buf[n++] = uint8_t(com_getc());
            if (guard) kermit_guard_feed(*guard, buf, n, to_child);
            else to_child.assign(buf, buf + n);
            if (guard && guard->refused) break;
        }
        if (to_at < to_child.size()) {
            int w = child_write(c.in_fd, to_child.data() + to_at, int(to_child.size() - to_at));
            if (w < 0) to_at = to_child.size();  // the program no longer reads
            else to_at += size_t(w);
        }
        // Program to line, as much as the transmit ring takes now. What the ring cannot take
        // stays in the program's pipe, not here: every byte queued ahead of the line is one
        // a resend request waits behind (Zmodem's senders stream until they hear of an error).
        int room = tx_room();
        if (from_at == from_child.size() && c.out_fd >= 0 && room > 0) {
            int n = child_read(c.out_fd, buf, std::min(room, int(sizeof buf)));
            from_child.assign(buf, buf + (n > 0 ? n : 0));
            from_at = 0;
            if (end_watch && n > 0) end_watch->feed(buf, size_t(n), sys_clock().mono_ms());
        }
        for (room = tx_room(); room > 0 && from_at < from_child.size(); --room)
            com_putc(from_child[from_at++]);
        // Its messages.
        int n;
        while ((n = child_read(c.err_fd, buf, sizeof buf)) > 0) err.feed(reinterpret_cast<char*>(buf), n);
        int64_t now = sys_clock().mono_ms();
        if (now - shown_at >= 100) {
            events_wait(0);  // shows the screen
            shown_at = now;
        }
        while (key_ready()) {
            key_string k;
            get_key(k);
            if (!key_is_extended(k) && k.buf[0] == 27) cancelled = true;
        }
        if (cancelled) break;
        bool out_left = from_at < from_child.size();
        // Bytes read and not yet in the ring, or a ring that takes none now: the line has to
        // move before more is read.
        bool hold_reading = out_left || tx_room() == 0;
        // The line went down: once what it brought is handed on, the program reads the end
        // of its input, and a program that still waits for the far side is ended.
        if (com_line_down() && !com_rx_ready() && to_at == to_child.size()) {
            if (c.in_fd >= 0) {
                child_close_input(c);
                down_since = now;
            } else if (c.pid > 0 && now - down_since > 3000) {
                child_stop(c, 2000);
            }
        }
        if (end_watch && end_watch->seen_at && c.in_fd >= 0 && to_at == to_child.size() &&
            now - end_watch->seen_at > ZMODEM_OO_GRACE_MS)
            child_close_input(c);
        if (c.out_fd < 0 && !out_left && child_ended(c)) break;
        // A program that has ended but left a descendant holding its output is not waited
        // for beyond its own end once nothing more comes.
        bool pending_in = to_at < to_child.size();
        child_wait(c, !hold_reading, pending_in, events_fd(), hold_reading || pending_in ? 2 : 20);
        if (c.out_fd >= 0 && !hold_reading && c.pid < 0) {
            int m = child_read(c.out_fd, buf, std::min(tx_room(), int(sizeof buf)));
            if (m > 0) from_child.assign(buf, buf + m), from_at = 0;
            if (end_watch && m > 0) end_watch->feed(buf, size_t(m), now);
            else if (m < 0) child_release(c);
        } else if (c.pid > 0 && c.out_fd >= 0) {
            child_ended(c);
        }
    }
    if (cancelled) {
        child_stop(c, 2000);
        discard_tx();
        // The protocols' cancel: CANs (Zmodem wants 5 or more, Ymodem-G 2), then backspaces
        // to rub them out on a host that was showing text.
        for (int i = 0; i < 8; ++i) com_putc(CAN);
        for (int i = 0; i < 8; ++i) com_putc(8);
        com_drain_tx();
        cputs("\n Transfer canceled.\n");
    } else if (guard && guard->refused) {
        child_stop(c, 2000);
        discard_tx();
        for (char ch : kermit_guard_error_packet(*guard)) com_putc(uint8_t(ch));
        com_drain_tx();
        std::string what = "receive a file named with a path: " + guard->name;
        report_cannot(what.c_str());
    }
    child_release(c);
    return cancelled || (guard && guard->refused) ? 1 : 0;
}

struct run_record {
    std::string label, wanted;
    char start[12] = {};
};
run_record last_run;

std::string current_dir() {
    char here[4096];
    if (!getcwd(here, sizeof here)) return ".";
    return here;
}

// Moves one received file into dl; "  DUP" in mark when it went to DUPS. 0 moved (or a
// duplicate of a file already kept there, then deleted), else the error; the file stays.
int place_file(const std::string& from, const std::string& dl, const char* name,
               std::string& mark) {
    mark.clear();
    std::string to = dl + "/" + name;
    int e = move_no_replace(from, to);
    if (e != EEXIST) return e;
    mark = "  DUP";
    cprintf("\a\nDUPLICATE: %s\n", name);
    std::string dups = dl + "/DUPS";
    if (!dir_exists(dups.c_str())) make_dir(dups.c_str());
    std::string d = dups + "/" + name;
    for (int i = 1; i < 1000; ++i) {
        e = move_no_replace(from, d);
        if (e != EEXIST) return e;
        if (same_content(from, d)) return file_delete(from.c_str());  // kept already
        d = dups + "/" + name + "." + std::to_string(i);
    }
    return EEXIST;
}

void summary(bool receive, const std::string& work, const std::string& dl) {
    char elapsed[12];
    elapsed_text(last_run.start, elapsed);
    int h = 0, m = 0, s = 0;
    time_text_parse(elapsed, &h, &m, &s);
    int32_t secs = h * 3600 + m * 60 + s;
    if (secs < 1) secs = 1;
    struct entry {
        std::string name;
        int32_t size;
    };
    std::vector<entry> files;
    if (receive) {
        find_result r;
        for (int st = find_first((work + "/*").c_str(), &r); st == 0; st = find_next(&r))
            if (r.attr != '\\') files.push_back({r.name, r.size});
    } else {
        send_list_free();
        int32_t total = 0;
        send_list_build(last_run.wanted.c_str(), &total);
        for (send_node* n = send_list.head; n; n = n->next) {
            std::string p = std::string(send_list.prefix.c_str()) + n->name.c_str();
            file_handle fh;
            int32_t size = 0;
            if (file_open(p.c_str(), FILE_READ, &fh) == 0) {
                file_size(fh, &size);
                file_close(fh);
            }
            files.push_back({n->name.c_str(), size});
        }
        send_list_free();
    }
    int32_t total = 0;
    for (const entry& f : files) total += f.size;
    int32_t speed = com_port.link_speed > 0 ? com_port.link_speed : 1200;
    int32_t cps = total / secs;
    int32_t eff = int32_t(int64_t(total) * 1000 / (int64_t(speed) * secs));
    std::vector<std::string> marks(files.size());
    std::vector<std::string> stuck;
    if (receive)
        for (size_t i = 0; i < files.size(); ++i) {
            std::string from = work + "/" + files[i].name;
            if (place_file(from, dl, files[i].name.c_str(), marks[i]) != 0)
                stuck.push_back(files[i].name);
        }
    if (receive || eff <= 150) {
        cprintf("\n%s%ld cps.\n", last_run.label.c_str(), long(cps));
        if (!files.empty()) {
            char line[400];
            std::snprintf(line, sizeof line, "  %s%d FILES  %ld BYTES  %s TIME  %ld CPS",
                          last_run.label.c_str(), int(files.size()), long(total),
                          elapsed + std::strspn(elapsed, " "), long(cps));
            log_line(line);
            for (size_t i = 0; i < files.size(); ++i) {
                std::snprintf(line, sizeof line, "    %-12s%9ld%s", files[i].name.c_str(),
                              long(files[i].size), marks[i].c_str());
                log_line(line);
            }
        }
    }
    if (receive) call_totals.received += total;
    else call_totals.sent += total;
    for (const std::string& n : stuck) {
        std::string what = "move " + work + "/" + n;
        report_cannot(what.c_str());
    }
}

// Removes the work directory when nothing is left in it; what is left is reported.
void remove_work_dir(const std::string& work) {
    find_result r;
    bool left = false;
    for (int st = find_first((work + "/*").c_str(), &r); st == 0; st = find_next(&r))
        if (std::strcmp(r.name, ".") != 0 && std::strcmp(r.name, "..") != 0) left = true;
    if (left) {
        std::string what = "remove " + work + " (files are left in it)";
        report_cannot(what.c_str());
        return;
    }
    if (rmdir(work.c_str()) != 0) {
        std::string what = "remove " + work;
        report_cannot(what.c_str());
    }
}
}  // namespace

int xfer_external(int letter, bool receive, const char* wanted) {
    if (letter == 'J' && (!wanted || !*wanted)) return EINVAL;
    xfer_command cmd;
    // A CompuServe B run is the host's business both ways: it is summed up as a send.
    bool work_dir_used = receive && letter != 'J';
    int e = xfer_external_command(letter, receive, wanted, &cmd);
    if (e == EPERM) {
        report_cannot("run a program the user did not allow");
        return e;
    }
    if (e != 0) {
        report_cannot("locate requested file");
        return e;
    }
    last_run.label = label_of(letter, receive);
    last_run.wanted = wanted ? wanted : "";
    current_time_text(last_run.start);
    std::string dl = current_dir(), work;
    if (work_dir_used) {
        work = dl + "/VX$WORK$.XXXXXX";
        if ((e = make_unique_dir(work)) != 0) {
            report_cannot("make the work directory VX$WORK$");
            return e;
        }
    }
    cprintf("\n %s%s\n", last_run.label.c_str(), cmd.shown.c_str());
    xfer_exit_hint(receive ? 14 : 17);
    int16_t stop = com_port.stop_bits, data = com_port.data_bits, parity = com_port.parity;
    set_line(com_port.current_uart_speed, com_port.link_speed, stop, 8, 0);
    int16_t strip = com_port.strip;
    com_port.strip = 0;
    child_proc c;
    e = child_start(cmd.argv, work_dir_used ? work.c_str() : nullptr, &c);
    if (e == 0) {
        kermit_guard guard;
        zmodem_end_watch end_watch;
        relay(c, letter == 'C' && receive ? &guard : nullptr,
              letter == 'H' && receive ? &end_watch : nullptr);
        summary(receive && letter != 'J', work, dl);
    } else {
        report_cannot("locate requested file");
    }
    com_port.strip = strip;
    set_line(com_port.current_uart_speed, com_port.link_speed, stop, data, parity);
    if (work_dir_used) remove_work_dir(work);
    alarm_short(0);
    return e;
}
