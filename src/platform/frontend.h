// A front end shows the screen cells and supplies keys: `tty` (the host terminal, driven
// through its terminfo entry) or `headless` (memory only, for tests and benchmarks).
#pragma once
#include <deque>
#include <memory>
#include <string_view>

#include "platform/keys.h"

class frontend {
public:
    virtual ~frontend() = default;
    virtual void present() = 0;                 // show the cells and cursor as they are now
    // The same at most at the front end's frame rate: -1 when they are shown (or nothing
    // changed), else the milliseconds until the frame is due. The waits of the program use
    // it, so a stream that keeps changing the cells is shown a frame at a time.
    virtual int present_paced() {
        present();
        return -1;
    }
    virtual bool read_key(key_string& out) = 0;  // never waits
    virtual bool key_waiting() = 0;
    virtual int input_fd() const { return -1; }     // poll() this for keys (-1: none)
    virtual int input_timeout_ms() { return -1; }  // a pending lone ESC wants a wake-up
    virtual void suspend() {}  // hand the host terminal to a child program
    virtual void resume() {}   // take it back and redraw everything
    virtual void shutdown() {}  // restore the host terminal for good
    // Rows of the 80x25 screen the user sees: all 25; 24 on a 24-row terminal (the status
    // line is not shown); 0 while the terminal is too small and a notice stands instead
    // (then only Alt-X comes through as a key).
    virtual int rows_shown() { return 25; }
};

frontend& fe();
void frontend_install(frontend* f);  // nullptr: the built-in headless one

// Keeps the cells in memory and takes injected keys.
class headless_frontend : public frontend {
public:
    void present() override { ++presents; }
    bool read_key(key_string& out) override;
    bool key_waiting() override { return !keys.empty(); }
    void push_key(const key_string& k) { keys.push_back(k); }
    void push_keys(std::string_view ascii);  // each byte an ordinary key
    void push_ext(uint8_t scan) { keys.push_back(make_ext_key(scan)); }
    int rows_shown() override { return rows; }
    std::deque<key_string> keys;
    int presents = 0;
    int rows = 25;  // as a host terminal of that size would show
};

std::unique_ptr<frontend> make_tty_frontend();  // nullptr with a message when no terminal
