// A line device stands in for the UART of one COM port. The serial driver's I/O thread owns
// it while the port is open: it reads and writes through it and asks it for the modem-status
// lines. Devices: a serial device path (termios), EXEC:command (a program on a pseudo-terminal),
// TCP:host:port, TELNET:host:port and MODEM (the built-in Hayes-compatible modem).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct line_params {
    int32_t speed = 1200;  // bits per second
    int data_bits = 8;     // 7 or 8
    int parity = 0;        // 0 none, 1 even, 2 odd, 3 mark
    int stop_bits = 1;     // 1 or 2
    // For EXEC lines: the program's TERM and the flow-control characters its pseudo-terminal
    // obeys (the driver's XON and XOFF).
    std::string term = "ansi";
    uint8_t xon = 17, xoff = 19;
    // For serial ports: where the UUCP lock files live ("" = /run/lock, else /var/lock).
    std::string lock_dir;
    // For the built-in modem: the directory of its address book VXMODEM.TXT ("" = here).
    std::string book_dir;
};

// The built-in modem as handed to the program started in this one's place: the call's socket
// and what the modem was told, so that the call and its settings carry on there.
struct modem_state {
    int fd = -1;                                // the call's socket; -1: no call
    bool online = true;                         // online; else command mode with the call held
    bool telnet = true;                         // telnet framing; else raw TCP
    bool rx_binary = false, tx_binary = false;  // the telnet options agreed
    std::string remote;                         // host:port called
    int32_t connect_speed = 0;                  // the speed its CONNECT gave
    bool echo = true, verbal = true, quiet = false;
    int xlevel = 4, amp_c = 1, amp_d = 2;
    std::vector<uint8_t> registers;  // S0..S255; empty: the factory values
    std::string last_command;        // what A/ repeats
};

class line_device {
public:
    virtual ~line_device() = default;
    // Descriptor the I/O thread polls for input (and for output space); -1 when none.
    virtual int fd() const = 0;
    // Non-blocking read; returns bytes read, 0 when nothing is there, -1 when the far end
    // has gone (EOF / hang-up: carrier is lost).
    virtual ssize_t read(uint8_t* buf, size_t n) = 0;
    // Non-blocking write; returns bytes accepted (0 when full), -1 on a dead line.
    virtual ssize_t write(const uint8_t* buf, size_t n) = 0;
    // Bytes written but not yet on the wire, when the device can tell (else 0).
    virtual int out_queued() { return 0; }
    virtual void set_params(const line_params&) {}
    virtual bool dcd() = 0;             // carrier detect
    virtual bool cts() { return true; }  // clear to send
    virtual void set_dtr_rts(bool dtr, bool rts) = 0;
    virtual void send_break(int ms) { (void)ms; }
    // Called by the I/O thread after every poll wake-up, and every watch_ms() when that is
    // not -1, for devices with their own timers (the built-in modem's guard times, dial
    // timeouts) or modem lines no descriptor signals (a serial port's carrier and CTS).
    virtual void tick() {}
    virtual int watch_ms() const { return -1; }
    // The far side waits while its bytes are not read (a pipe, a socket, a pseudo-terminal):
    // the driver leaves them there once its ring is at the high-water mark.
    virtual bool holds_unread() const { return false; }
    // True when dcd() must be re-checked after 10 ms before a low is believed (real ports).
    virtual bool dcd_needs_recheck() const { return false; }
    // A modem can be on this line (serial ports, the built-in modem): modem strings go to it.
    virtual bool has_modem() const { return false; }
    // The far end is a program on this machine with no wire between (a pseudo-terminal):
    // what is written reaches it at once, sooner than any character time.
    virtual bool instant() const { return false; }
    // The device hung up (read gave -1, or a hang-up with nothing to read): let it go. True
    // when it can come back by itself; reopen() is then tried about once a second.
    virtual bool lost() { return false; }
    virtual bool reopen() { return false; }
    virtual std::string describe() const = 0;
    // What a program started in this one's place (exec, the door loader) needs to take the
    // device over: its kind, its descriptor and its state in one line of words; the descriptor
    // is then kept across exec. "" when the device cannot be handed over.
    virtual std::string handover() { return ""; }
    // After handover(), what more a device has to carry than its descriptor (the built-in
    // modem's mode and settings); false when there is nothing.
    virtual bool handover_state(modem_state& out) {
        (void)out;
        return false;
    }
};

// Clears close-on-exec: the descriptor is handed to the program exec starts.
void keep_across_exec(int fd);
// Builds the device a handover() line describes, in the program that took it over; named is
// the device as com_open named it (the serial port's path, the EXEC command, host:port).
// A MODEM line is rebuilt from the state handed over with it (nullptr: factory settings) and
// looks up its address book in book_dir. pending: bytes from the far end that came off a
// telnet connection (TELNET, or a modem's call) but were not read there, given first.
std::unique_ptr<line_device> line_adopt(const std::string& handover, const std::string& named,
                                        std::string& why, const modem_state* modem = nullptr,
                                        const std::string& book_dir = "",
                                        const std::string& pending = "");
std::unique_ptr<line_device> adopt_serial_device(int fd, const std::string& path,
                                                 const std::string& lock_file);
std::unique_ptr<line_device> adopt_exec_device(int fd, pid_t pid, const std::string& command);
std::unique_ptr<line_device> adopt_tcp_device(int fd, const std::string& hostport);
std::unique_ptr<line_device> adopt_telnet_device(int fd, const std::string& hostport,
                                                 bool rx_binary, bool tx_binary,
                                                 const std::string& pending = "");
// The built-in modem on the call of state.fd (-1: in command mode without a call); lost says
// that a call was handed over but its socket is gone, which the modem reports as NO CARRIER.
std::unique_ptr<line_device> adopt_modem_device(const modem_state& state, bool lost,
                                                const std::string& book_dir, std::string& why,
                                                const std::string& pending = "");

// Opens the device a D1..D4 setting (or --line=) names. On failure returns nullptr and puts
// a one-line reason into why.
std::unique_ptr<line_device> line_open(const std::string& device, const line_params& p,
                                       std::string& why);

// Asked about every 50 ms while a TCP or TELNET line connects; true gives the connect up (the
// user pressed a key). Installed from above; nullptr: wait for the connect's own timeout.
extern bool (*line_connect_abort)();

// Individual device kinds (line_open picks among them).
std::unique_ptr<line_device> open_serial_device(const std::string& path, const line_params& p,
                                                std::string& why);
// The pseudo-terminal of an EXEC program. Cooked is what a terminal emulator gives its child
// (echo, CR-LF output, Ctrl-C interrupts, XON/XOFF holding its output); raw is for programs
// that speak a protocol on their standard input and output (test and benchmark peers).
struct exec_tty {
    bool cooked = false;
    std::string term;  // TERM for the program; "" leaves the inherited one
    uint8_t xon = 17, xoff = 19;
};
std::unique_ptr<line_device> open_exec_device(const std::string& command, std::string& why,
                                              const exec_tty& tty = exec_tty());
std::unique_ptr<line_device> open_tcp_device(const std::string& hostport, bool telnet,
                                             std::string& why);
// The built-in modem; its address book VXMODEM.TXT is looked up in book_dir ("" = here).
std::unique_ptr<line_device> open_modem_device(const std::string& book_dir, std::string& why);

// An in-process peer for tests: the far end is a socketpair the test holds.
class peer_line;
std::unique_ptr<line_device> make_peer_line(int& test_fd);
