// The host terminal front end: the 80x25 cells on an xterm-compatible terminal through
// ncursesw, and the keyboard read from stdin through key_decoder.
//
// ncurses only draws here. Keys are read from stdin by this file (ncurses never waits for an
// escape sequence: the lone-ESC timeout is the decoder's, and the main loop's poll wakes for
// it). The glyphs come from the program's CP437 table, never from the host's code page.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "platform/uucp_lock.h"

namespace {

// What a signal handler needs to give the terminal back: async-signal-safe to use.
struct restore_state {
    volatile sig_atomic_t armed = 0;
    termios shell_modes{};
    char reset[256] = {};  // attributes off, cursor shown and shaped as before, main screen
    std::size_t reset_len = 0;
};
restore_state restore;
volatile sig_atomic_t resize_pending = 0;

// Every signal whose default ends the program (SIGPIPE is ignored: writes get EPIPE).
constexpr int restore_signals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
                                   SIGILL,  SIGABRT, SIGUSR1, SIGUSR2, SIGALRM};
struct sigaction previous_actions[sizeof restore_signals / sizeof restore_signals[0]];

void restore_terminal_now() {
    if (!restore.armed) return;
    restore.armed = 0;
    ssize_t r = write(STDOUT_FILENO, restore.reset, restore.reset_len);
    (void)r;
    tcsetattr(STDIN_FILENO, TCSANOW, &restore.shell_modes);  // never wait on a dead terminal
}

void on_fatal_signal(int sig) {
    restore_terminal_now();
    uucp_unlock_all_now();  // the port is free for whoever comes next
    // End the way the signal ends a program, so the parent sees it (143 for SIGTERM). The
    // handler found before ours may be the curses library's, which would exit with status 1.
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_winch(int) {
    resize_pending = 1;
    events_notify();  // the main loop may be asleep in poll() on another thread's signal
}

void append_cap(std::string& out, const char* name) {
    char* s = tigetstr(name);
    if (s && s != reinterpret_cast<char*>(-1)) out += s;
}

// Terminals known to take DECSCUSR (cursor shape) when their terminfo does not say so.
bool takes_decscusr() {
    const char* t = std::getenv("TERM");
    if (!t) return false;
    static const char* const prefixes[] = {"xterm", "screen",  "tmux",      "rxvt",  "vte",
                                           "gnome", "konsole", "alacritty", "kitty", "foot",
                                           "st-",   "wezterm", "putty"};
    for (const char* p : prefixes)
        if (std::strncmp(t, p, std::strlen(p)) == 0) return true;
    return false;
}

// The PC's colour numbers in curses order: black, blue, green, cyan, red, magenta, brown, gray.
constexpr short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class tty_frontend : public frontend {
  public:
    ~tty_frontend() override {
        shutdown();
        if (screen_) delscreen(screen_);
    }

    const char* start();  // nullptr when the terminal is ours, else why it cannot be
    void present() override;
    bool read_key(key_string& out) override;
    bool key_waiting() override;
    int input_fd() const override { return in_fd_; }
    int input_timeout_ms() override {
        if (held_) return 0;
        return decoder_.pending_timeout(sys_clock().mono_ms());
    }
    void suspend() override;
    void resume() override;
    void shutdown() override;
    int rows_shown() override {
        take_resize();
        return rows_;
    }

  private:
    void set_up_colours();
    short pair_of(int fg, int bg) const;
    void cell_style(uint8_t attr, attr_t& a, short& pair) const;
    void draw_cell(int i);
    void take_resize();
    void check_size();
    void show_size_notice();
    void show_rows_note();
    bool next_key(key_string& out);
    void place_cursor();
    void apply_shape_sequence();
    void pull_input();
    void input_lost();

    SCREEN* screen_ = nullptr;
    bool active_ = false, suspended_ = false;
    bool full_ = true;        // every cell must be drawn at the next present
    int rows_ = SCREEN_ROWS;  // rows shown: 25, 24 (no status line) or 0 (the notice is up)
    bool note_due_ = false;   // the 24-row note stands on the top row until a key
    bool note_told_ = false;  // it is shown once a run
    bool decscusr_ = false;
    std::string shape_seq_[3];  // DECSCUSR for normal, insert (and nothing for hidden)
    int colour_mode_ = 0;       // 16, 8 or 0 (monochrome)
    uint8_t shadow_[SCREEN_BYTES] = {};
    uint32_t shown_generation_ = 0;
    int shown_shape_ = -1;
    int in_fd_ = STDIN_FILENO;
    key_decoder decoder_{30};
    key_string held_key_;
    bool held_ = false;
};

tty_frontend* running = nullptr;  // for the atexit safety net

void restore_at_exit() {
    if (running) running->shutdown();
}

// Whether terminfo knows the terminal and it can place the cursor and clear: asked before
// anything is written to it or its modes change, so a refusal leaves it as it was.
const char* terminal_unusable() {
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) return "Terminfo does not know it";
    auto has = [](const char* cap) {
        char* v = tigetstr(cap);
        return v && v != reinterpret_cast<char*>(-1);
    };
    bool able = has("cup") && has("clear");
    del_curterm(cur_term);
    return able ? nullptr : "It cannot place the cursor";
}

const char* tty_frontend::start() {
    // Wide-character output needs a UTF-8 LC_CTYPE; the other categories stay "C" so numbers
    // and sorting do not change with the user's locale.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    if (tcgetattr(STDIN_FILENO, &restore.shell_modes) != 0) return "It is not a terminal";
    if (const char* why = terminal_unusable()) return why;
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) return "Ncurses cannot start on it";
    set_term(screen_);
    set_escdelay(0);
    raw();  // Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-Z are keys for the remote side
    noecho();
    nonl();  // Enter arrives as CR, as from the PC keyboard
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    typeahead(-1);  // keys waiting on stdin must not hold back the screen: we read them later
    set_up_colours();

    char* ss = tigetstr("Ss");
    decscusr_ = (ss && ss != reinterpret_cast<char*>(-1)) || takes_decscusr();
    if (decscusr_) {
        shape_seq_[int(cursor_shape::normal)] = "\033[3 q";  // blinking underline
        shape_seq_[int(cursor_shape::insert)] = "\033[1 q";  // blinking block
    }
    std::string reset;
    append_cap(reset, "sgr0");
    append_cap(reset, "cnorm");
    if (decscusr_) reset += "\033[0 q";
    append_cap(reset, "rmcup");
    if (reset.size() < sizeof restore.reset) {
        std::memcpy(restore.reset, reset.data(), reset.size());
        restore.reset_len = reset.size();
    }
    restore.armed = 1;

    events_fd();  // created now, so the resize handler only writes to it
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < sizeof restore_signals / sizeof restore_signals[0]; ++i) {
        sigaction(restore_signals[i], &sa, &previous_actions[i]);
        // A signal the program was started with ignored (nohup) stays ignored.
        if (previous_actions[i].sa_handler == SIG_IGN)
            sigaction(restore_signals[i], &previous_actions[i], nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction wa {};
    wa.sa_handler = on_winch;
    sigemptyset(&wa.sa_mask);
    sigaction(SIGWINCH, &wa, nullptr);

    active_ = true;
    running = this;
    static bool registered = false;
    if (!registered) registered = std::atexit(restore_at_exit) == 0;
    check_size();
    return nullptr;
}

void tty_frontend::set_up_colours() {
    colour_mode_ = 0;
    if (!has_colors() || start_color() != OK) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
        colour_mode_ = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        colour_mode_ = 8;
    } else {
        return;
    }
    int fgs = colour_mode_;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < fgs; ++fg) {
            short p = pair_of(fg, bg);
            if (p == 0) continue;  // gray on black is the terminal's pair 0
            short f = short(pc_to_curses[fg & 7] + (fg & 8));
            init_pair(p, f, pc_to_curses[bg]);
        }
}

// Pair numbers: background * colours + foreground, with gray on black and black on black
// swapped, because pair 0 is fixed to the terminal's white (gray) on black.
short pair_number(int fg, int bg, int fgs) {
    int idx = bg * fgs + fg;
    if (idx == 7) return 0;
    if (idx == 0) return 7;
    return short(idx);
}

short tty_frontend::pair_of(int fg, int bg) const { return pair_number(fg, bg, colour_mode_); }

void tty_frontend::cell_style(uint8_t attr, attr_t& a, short& pair) const {
    int fg = attr & 15, bg = (attr >> 4) & 7;
    a = (attr & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    if (colour_mode_ == 16) {
        pair = pair_of(fg, bg);
    } else if (colour_mode_ == 8) {
        if (fg & 8) a |= A_BOLD;  // bright foreground as bold where only 8 colours exist
        pair = pair_of(fg & 7, bg);
    } else {
        if (fg & 8) a |= A_BOLD;
        if (bg != 0 && (fg & 7) != bg) a |= A_REVERSE;
    }
}

void tty_frontend::draw_cell(int i) {
    uint8_t ch = video_mem[i], attr = video_mem[i + 1];
    attr_t a;
    short pair;
    cell_style(attr, a, pair);
    wchar_t w[2] = {wchar_t(cp437_unicode[ch]), 0};
    cchar_t cc;
    setcchar(&cc, w, a, pair, nullptr);
    int cell = i / 2;
    // add_wchnstr writes without moving the cursor or wrapping, so the last cell of the
    // screen can be written like any other.
    mvadd_wchnstr(cell / SCREEN_COLS, cell % SCREEN_COLS, &cc, 1);
}

void tty_frontend::take_resize() {
    if (!resize_pending || suspended_ || !active_) return;
    resize_pending = 0;
    if (rows_ == 0) {
        // Keys typed while the notice stood are judged by it, even when the terminal grew
        // before they were read: the typed bytes came before the size change.
        pull_input();
        key_string k;
        while (decoder_.next(k, sys_clock().mono_ms()))
            if (!held_ && key_is_extended(k) && key_scan(k) == scan::ALT_X)
                held_key_ = k, held_ = true;
    }
    check_size();
}

// 80x25 and more show the whole screen at the top left; 80x24 shows the terminal rows
// without the status line; anything smaller gets a notice instead.
void tty_frontend::check_size() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resizeterm(ws.ws_row, ws.ws_col);
    int rows = COLS < SCREEN_COLS || LINES < SCREEN_ROWS - 1 ? 0
               : LINES < SCREEN_ROWS                         ? SCREEN_ROWS - 1
                                                             : SCREEN_ROWS;
    if (rows == SCREEN_ROWS - 1 && !note_told_) note_told_ = note_due_ = true;
    rows_ = rows;
    full_ = true;
    if (rows == 0) show_size_notice();
}

void tty_frontend::show_size_notice() {
    erase();
    curs_set(0);
    shown_shape_ = -1;
    char size[64];
    std::snprintf(size, sizeof size, "this terminal is %dx%d.", COLS, LINES);
    const char* msg[] = {"vxcomm needs 80x24 or more;", size, "Make it larger, or",
                         "press Alt-X to quit."};
    int n = int(sizeof msg / sizeof msg[0]);
    int top = LINES / 2 - n / 2;
    for (int k = 0; k < n; ++k) {
        int len = int(std::strlen(msg[k]));
        int x = COLS > len ? (COLS - len) / 2 : 0;
        if (top + k >= 0 && top + k < LINES) mvaddnstr(top + k, x, msg[k], COLS);
    }
    refresh();
}

// Over the top row, which scrolls away first, until a key is typed.
void tty_frontend::show_rows_note() {
    static const char note[] = " This terminal has 24 rows: vxcomm runs without its status line. ";
    attr_t a;
    short pair;
    cell_style(0x70, a, pair);  // black on gray, as the status line would be
    attr_set(a, pair, nullptr);
    mvaddstr(0, (SCREEN_COLS - int(sizeof note - 1)) / 2, note);
    attr_set(A_NORMAL, 0, nullptr);
}

void tty_frontend::place_cursor() {
    int shape = int(get_cursor_shape());
    if (shape != shown_shape_) {
        curs_set(shape == int(cursor_shape::hidden)   ? 0
                 : shape == int(cursor_shape::insert) ? 2
                                                      : 1);
    }
    int row = cursor_row() < rows_ ? cursor_row() : rows_;
    move(row - 1, cursor_col() - 1);
}

void tty_frontend::apply_shape_sequence() {
    int shape = int(get_cursor_shape());
    if (shape == shown_shape_) return;
    shown_shape_ = shape;
    const std::string& s = shape_seq_[shape];
    if (!s.empty()) {
        ssize_t r = write(STDOUT_FILENO, s.data(), s.size());
        (void)r;
    }
}

void tty_frontend::present() {
    if (!active_ || suspended_) return;
    take_resize();
    if (rows_ == 0) return;
    if (!full_ && screen_generation == shown_generation_) return;
    if (full_) {
        erase();
        clearok(curscr, TRUE);
        shown_shape_ = -1;
    }
    const int shown_bytes = rows_ * SCREEN_COLS * 2;
    for (int i = 0; i < shown_bytes; i += 2) {
        if (!full_ && video_mem[i] == shadow_[i] && video_mem[i + 1] == shadow_[i + 1]) continue;
        draw_cell(i);
    }
    if (note_due_) show_rows_note();
    std::memcpy(shadow_, video_mem, sizeof shadow_);
    full_ = false;
    shown_generation_ = screen_generation;
    place_cursor();
    wnoutrefresh(stdscr);
    doupdate();
    apply_shape_sequence();
}

void tty_frontend::input_lost() {
    // The terminal has gone away (read gave end of file or an error): the same as a hang-up.
    in_fd_ = -1;
    raise(SIGHUP);
}

void tty_frontend::pull_input() {
    if (in_fd_ < 0 || suspended_) return;
    for (;;) {
        pollfd p{in_fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) input_lost();
            return;
        }
        uint8_t buf[512];
        ssize_t r = ::read(in_fd_, buf, sizeof buf);
        if (r > 0) {
            decoder_.feed(buf, std::size_t(r), sys_clock().mono_ms());
            if (std::size_t(r) < sizeof buf) return;
            continue;
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
        input_lost();
        return;
    }
}

// While the notice stands the user cannot see what a key would do, so only Alt-X (which
// the notice offers) is passed on; the others are dropped. A key takes the 24-row note down.
bool tty_frontend::next_key(key_string& out) {
    take_resize();
    key_string k;
    while (decoder_.next(k, sys_clock().mono_ms())) {
        if (rows_ == 0 && !(key_is_extended(k) && key_scan(k) == scan::ALT_X)) continue;
        if (note_due_) {
            note_due_ = false;
            full_ = true;
        }
        out = k;
        return true;
    }
    return false;
}

bool tty_frontend::key_waiting() {
    if (held_) return true;
    pull_input();
    held_ = next_key(held_key_);
    return held_;
}

bool tty_frontend::read_key(key_string& out) {
    if (held_) {
        out = held_key_;
        held_ = false;
        return true;
    }
    pull_input();
    return next_key(out);
}

void tty_frontend::suspend() {
    if (!active_ || suspended_) return;
    if (decscusr_) {
        ssize_t r = write(STDOUT_FILENO, "\033[0 q", 5);
        (void)r;
    }
    endwin();
    suspended_ = true;
}

void tty_frontend::resume() {
    if (!active_ || !suspended_) return;
    suspended_ = false;
    reset_prog_mode();
    resize_pending = 0;
    check_size();  // the window may have changed while the child had it
    full_ = true;
    present();
}

void tty_frontend::shutdown() {
    if (!active_) return;
    active_ = false;
    if (running == this) running = nullptr;
    if (!suspended_) {
        if (decscusr_) {
            ssize_t r = write(STDOUT_FILENO, "\033[0 q", 5);
            (void)r;
        }
        curs_set(1);
        endwin();
    }
    tcsetattr(STDIN_FILENO, TCSADRAIN, &restore.shell_modes);
    restore.armed = 0;
    for (std::size_t i = 0; i < sizeof restore_signals / sizeof restore_signals[0]; ++i)
        sigaction(restore_signals[i], &previous_actions[i], nullptr);
    signal(SIGWINCH, SIG_DFL);
}

}  // namespace

std::unique_ptr<frontend> make_tty_frontend() {
    auto t = std::make_unique<tty_frontend>();
    if (const char* why = t->start()) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr,
                     "vxcomm: cannot use this terminal (TERM=%s):\n"
                     "%s. Run vxcomm in a terminal such as xterm, with TERM naming it.\n",
                     term ? term : "", why);
        return nullptr;
    }
    return t;
}
