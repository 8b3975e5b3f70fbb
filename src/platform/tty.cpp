// The host terminal front end: the 80x25 cells on an xterm-compatible terminal, drawn as the
// difference from the last frame with the sequences of its terminfo entry (tty_frame), and
// the keyboard read from stdin through key_decoder (the lone-ESC timeout is the decoder's, and
// the main loop's poll wakes for it). The glyphs come from the program's CP437 table, never
// from the host's code page. While a stream keeps changing the cells, frames are drawn at
// most every FRAME_MS: a terminal shown a frame per received chunk spends its time on
// pictures nobody sees.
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
#include "platform/tty_frame.h"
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
    // End the way the signal ends a program, so the parent sees it (143 for SIGTERM), not
    // through a handler found before ours.
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_winch(int) {
    resize_pending = 1;
    events_notify();  // the main loop may be asleep in poll() on another thread's signal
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

// Frames are at most this often while the cells keep changing (about 60 a second).
constexpr int64_t FRAME_MS = 16;

// Writes all of it, through interruptions; a terminal that has gone away takes nothing more.
void write_all(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t r = write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (r > 0) {
            done += std::size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && errno == EAGAIN) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

// The modes the program runs the terminal in: every key comes as typed (Ctrl-C, Ctrl-S,
// Ctrl-Q and Ctrl-Z are keys for the remote side), Enter as CR, all eight bits, no echo.
termios program_modes(const termios& shell) {
    termios t = shell;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

class tty_frontend : public frontend {
  public:
    ~tty_frontend() override {
        shutdown();
        if (cur_term) del_curterm(cur_term);
    }

    const char* start();  // nullptr when the terminal is ours, else why it cannot be
    void present() override;
    int present_paced() override;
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
    void take_resize();
    void check_size();
    void show_size_notice();
    void add_rows_note();
    bool next_key(key_string& out);
    void place_cursor();
    void leave_screen();
    void pull_input();
    void input_lost();

    bool active_ = false, suspended_ = false;
    bool full_ = true;        // every cell must be drawn at the next present
    int rows_ = SCREEN_ROWS;  // rows shown: 25, 24 (no status line) or 0 (the notice is up)
    int term_rows_ = 0, term_cols_ = 0;  // the host terminal's size
    bool note_due_ = false;              // the 24-row note stands on the top row until a key
    bool note_told_ = false;             // it is shown once a run
    bool decscusr_ = false;
    std::string shape_seq_[3];  // DECSCUSR for normal, insert (and nothing for hidden)
    termios modes_{};           // the program's terminal modes
    tty_caps caps_;
    tty_shown shown_;
    uint8_t want_[SCREEN_BYTES] = {};  // the cells of the frame being drawn
    std::string out_;                  // its bytes, written at once
    uint32_t shown_generation_ = 0;
    int64_t last_frame_ms_ = -FRAME_MS;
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
    if (setupterm(nullptr, STDOUT_FILENO, &err) != 0) return "Terminfo does not know it";
    auto has = [](const char* cap) {
        char* v = tigetstr(cap);
        return v && v != reinterpret_cast<char*>(-1);
    };
    if (has("cup") && has("clear")) return nullptr;
    del_curterm(cur_term);
    return "It cannot place the cursor";
}

const char* tty_frontend::start() {
    // The glyphs are written as UTF-8; LC_CTYPE follows it for the rest of the program, the
    // other categories stay "C" so numbers and sorting do not change with the user's locale.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    if (tcgetattr(STDIN_FILENO, &restore.shell_modes) != 0) return "It is not a terminal";
    if (const char* why = terminal_unusable()) return why;
    tty_caps_load(caps_);
    modes_ = program_modes(restore.shell_modes);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);

    char* ss = tigetstr("Ss");
    decscusr_ = (ss && ss != reinterpret_cast<char*>(-1)) || takes_decscusr();
    if (decscusr_) {
        shape_seq_[int(cursor_shape::normal)] = "\033[3 q";  // blinking underline
        shape_seq_[int(cursor_shape::insert)] = "\033[1 q";  // blinking block
    }
    std::string reset = caps_.sgr0 + caps_.cnorm;
    if (decscusr_) reset += "\033[0 q";
    reset += caps_.rmcup;
    if (reset.size() < sizeof restore.reset) {
        std::memcpy(restore.reset, reset.data(), reset.size());
        restore.reset_len = reset.size();
    }
    restore.armed = 1;
    // The alternate screen, and the Alt key as the eighth bit where the terminal offers it.
    write_all(caps_.smcup + caps_.smm);
    out_.reserve(SCREEN_BYTES * 8);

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
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term_rows_ = ws.ws_row;
        term_cols_ = ws.ws_col;
    } else if (term_rows_ == 0) {
        term_rows_ = tigetnum("lines") > 0 ? tigetnum("lines") : SCREEN_ROWS;
        term_cols_ = tigetnum("cols") > 0 ? tigetnum("cols") : SCREEN_COLS;
    }
    int rows = term_cols_ < SCREEN_COLS || term_rows_ < SCREEN_ROWS - 1 ? 0
               : term_rows_ < SCREEN_ROWS                               ? SCREEN_ROWS - 1
                                                                        : SCREEN_ROWS;
    if (rows == SCREEN_ROWS - 1 && !note_told_) note_told_ = note_due_ = true;
    rows_ = rows;
    full_ = true;
    if (rows == 0) show_size_notice();
}

void tty_frontend::show_size_notice() {
    out_.clear();
    out_ += caps_.sgr0;
    out_ += caps_.clear;
    out_ += caps_.civis;
    shown_.valid = false;
    shown_shape_ = -1;
    char size[64];
    std::snprintf(size, sizeof size, "this terminal is %dx%d.", term_cols_, term_rows_);
    const char* msg[] = {"vxcomm needs 80x24 or more;", size, "Make it larger, or",
                         "press Alt-X to quit."};
    int n = int(sizeof msg / sizeof msg[0]);
    int top = term_rows_ / 2 - n / 2;
    for (int k = 0; k < n; ++k) {
        int len = int(std::strlen(msg[k]));
        int x = term_cols_ > len ? (term_cols_ - len) / 2 : 0;
        if (top + k < 0 || top + k >= term_rows_) continue;
        shown_.row = -1;
        tty_frame_move(caps_, shown_, top + k, x, out_);
        out_.append(msg[k], std::size_t(len < term_cols_ ? len : term_cols_));
    }
    write_all(out_);
}

// Over the top row, which scrolls away first, until a key is typed.
void tty_frontend::add_rows_note() {
    static const char note[] = " This terminal has 24 rows: vxcomm runs without its status line. ";
    int col = (SCREEN_COLS - int(sizeof note - 1)) / 2;
    for (std::size_t k = 0; k + 1 < sizeof note; ++k) {
        want_[(col + int(k)) * 2] = uint8_t(note[k]);
        want_[(col + int(k)) * 2 + 1] = 0x70;  // black on gray, as the status line would be
    }
}

void tty_frontend::place_cursor() {
    int shape = int(get_cursor_shape());
    if (shape != shown_shape_) {
        out_ += shape == int(cursor_shape::hidden)                           ? caps_.civis
                : shape == int(cursor_shape::insert) && !caps_.cvvis.empty() ? caps_.cvvis
                                                                             : caps_.cnorm;
        out_ += shape_seq_[shape];
        shown_shape_ = shape;
    }
    int row = cursor_row() < rows_ ? cursor_row() : rows_;
    tty_frame_move(caps_, shown_, row - 1, cursor_col() - 1, out_);
}

void tty_frontend::present() {
    if (!active_ || suspended_) return;
    take_resize();
    if (rows_ == 0) return;
    if (!full_ && screen_generation == shown_generation_) return;
    if (full_) {
        shown_.valid = false;
        shown_shape_ = -1;
    }
    std::memcpy(want_, video_mem, sizeof want_);
    if (note_due_) add_rows_note();
    out_.clear();
    tty_frame_draw(caps_, shown_, want_, rows_, out_);
    place_cursor();
    write_all(out_);
    full_ = false;
    shown_generation_ = screen_generation;
    last_frame_ms_ = sys_clock().mono_ms();
}

int tty_frontend::present_paced() {
    if (!active_ || suspended_) return -1;
    if (!full_ && !resize_pending && screen_generation == shown_generation_) return -1;
    int64_t due = last_frame_ms_ + FRAME_MS - sys_clock().mono_ms();
    if (due > 0) return int(due);
    present();
    return -1;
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

// Gives the terminal back as the shell had it: attributes off, the cursor normal in its
// usual shape at the bottom left, the main screen, the shell's modes.
void tty_frontend::leave_screen() {
    out_.clear();
    if (decscusr_) out_ += "\033[0 q";
    out_ += caps_.sgr0;
    shown_.row = -1;
    tty_frame_move(caps_, shown_, term_rows_ - 1, 0, out_);
    out_ += caps_.cnorm;
    out_ += caps_.rmcup;
    out_ += '\r';
    write_all(out_);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &restore.shell_modes);
    shown_ = tty_shown();
    shown_shape_ = -1;
}

void tty_frontend::suspend() {
    if (!active_ || suspended_) return;
    leave_screen();
    suspended_ = true;
}

void tty_frontend::resume() {
    if (!active_ || !suspended_) return;
    suspended_ = false;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
    write_all(caps_.smcup);
    resize_pending = 0;
    check_size();  // the window may have changed while the child had it
    full_ = true;
    present();
}

void tty_frontend::shutdown() {
    if (!active_) return;
    active_ = false;
    if (running == this) running = nullptr;
    if (!suspended_) leave_screen();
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
