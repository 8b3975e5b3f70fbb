// Line devices: a serial device opened exclusively, EXEC programs on a pseudo-terminal,
// and the reasons given when a device cannot be opened.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/line.h"
#include "support/eventually.h"
#include "support/pty_port.h"

namespace {

// Gathers whatever arrives during the whole of ms and does not stop early once data has come, so a
// caller can compare the result exactly. A read of 0 just goes round again; a negative one ends
// the wait at once and returns what was collected so far.
std::string read_for(line_device& d, int ms) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{d.fd(), POLLIN, 0};
        // The short timeout brings the loop back to its deadline check at least about every 20 ms
        // on a silent line. The result is not looked at: read is tried either way, and its return
        // value decides what happens.
        poll(&p, 1, 20);
        uint8_t b[256];
        ssize_t n = d.read(b, sizeof b);
        if (n < 0) break;
        out.append(reinterpret_cast<char*>(b), size_t(n));
    }
    return out;
}

// Reads until the output holds text (bounded, generously, for a loaded machine).
std::string read_until(line_device& d, const std::string& text, int ms = 20000) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The search covers all output so far, not just the last chunk, so a text split between two
    // reads is still found. On a timeout or a read error the partial output is returned, which is
    // why callers look for the text again and print what they got.
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{d.fd(), POLLIN, 0};
        poll(&p, 1, 20);
        uint8_t b[256];
        ssize_t n = d.read(b, sizeof b);
        if (n < 0) break;
        out.append(reinterpret_cast<char*>(b), size_t(n));
    }
    return out;
}

TEST(SerialDevice, APortInUseIsRefusedNotShared) {
    pty_port port;
    ASSERT_FALSE(port.path.empty());
    std::string why;
    line_params p;
    auto first = open_serial_device(port.path, p, why);
    ASSERT_NE(first, nullptr) << why;
    auto second = open_serial_device(port.path, p, why);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(why.find("in use"), std::string::npos) << why;
    // Destroying the first device must free the port, so the third open of the same path succeeds.
    first.reset();
    auto third = open_serial_device(port.path, p, why);
    EXPECT_NE(third, nullptr) << why;
}

TEST(SerialDevice, ReasonsForDevicesThatCannotBeOpened) {
    // The cases cover both plain paths and prefixed names. /dev/null exists and can be opened but
    // is no terminal, so its reason differs from that of a missing path.
    struct {
        const char* device;
        const char* reason;
    } cases[] = {{"/dev/ttyNOPE9", "No such file"},
                 {"/dev/null", "not a serial device"},
                 {"", "no line device"},
                 {"TCP:nohostport", "expected host:port"},
                 {"BOGUS:x", "unknown line type BOGUS:"},
                 {"exe:cat", "unknown line type exe:"},
                 {"./ttyX:1", "No such file"}};  // a path with a colon is still a path
    for (auto& c : cases) {
        std::string why;
        EXPECT_EQ(line_open(c.device, line_params{}, why), nullptr) << c.device;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.device << ": " << why;
    }
}

TEST(ExecDevice, RunsOnAnEightyByTwentyFourRawPtyWithCarrierWhileItRuns) {
    std::string why;
    // The read keeps the shell alive until the test sends a line, so carrier can be checked while
    // the program runs. The -- stops grep from taking the pattern's leading dash for an option.
    auto d = open_exec_device("stty size; stty -a | grep -o -- '-icanon'; read x; echo got:$x", why);
    ASSERT_NE(d, nullptr) << why;
    EXPECT_TRUE(d->dcd());
    std::string out = read_until(*d, "-icanon");
    EXPECT_NE(out.find("24 80"), std::string::npos) << out;
    EXPECT_NE(out.find("-icanon"), std::string::npos) << out;
    const uint8_t line[] = {'h', 'i', '\n'};  // raw: no CR-to-LF translation
    ASSERT_EQ(d->write(line, 3), 3);
    out = read_until(*d, "got:hi");
    EXPECT_NE(out.find("got:hi"), std::string::npos) << out;
    // The shell exits shortly after its last echo, not in step with the test, so the loss of
    // carrier is waited for.
    EXPECT_TRUE(eventually([&] { return !d->dcd(); }));
}

TEST(ExecDevice, DroppingDtrEndsTheProgram) {
    std::string why;
    auto d = open_exec_device("sleep 30", why);
    ASSERT_NE(d, nullptr) << why;
    EXPECT_TRUE(d->dcd());
    // The program would sleep for 30 seconds, so carrier missing straight after this call comes
    // from dropping the lines and not from a normal exit. There is no waiting here: dcd must be
    // false as soon as the call returns.
    d->set_dtr_rts(false, false);
    EXPECT_FALSE(d->dcd());
}

}  // namespace

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

TEST(TcpDevice, CarrierWhileConnected) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still zero, which lets the kernel pick a free one; getsockname then reads
    // back the number to connect to.
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    socklen_t al = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al);
    std::string why;
    // The kernel completes the connection from the listen queue, so this can succeed in the same
    // thread before accept is called.
    auto d = line_open("TCP:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), line_params{}, why);
    ASSERT_NE(d, nullptr) << why;
    int s = accept(ls, nullptr, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(d->dcd());
    ASSERT_EQ(write(s, "hello", 5), 5);
    EXPECT_EQ(read_for(*d, 300), "hello");
    close(s);
    // Reading on after the peer has closed lets the device meet the end of the stream before its
    // carrier is checked. The data itself is of no interest.
    read_for(*d, 300);
    EXPECT_FALSE(d->dcd());
    close(ls);
}

TEST(TcpDevice, ARefusedPortIsReported) {
    std::string why;
    // Relies on nothing listening on loopback port 1.
    EXPECT_EQ(line_open("TCP:127.0.0.1:1", line_params{}, why), nullptr);
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
}

}  // namespace

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/uucp_lock.h"

namespace {

// A pseudo-terminal pair whose slave the tests open as a serial port.
struct pty_pair {
    int master = -1;
    std::string slave;
    pty_pair() {
        char name[128];
        int s = -1;
        if (openpty(&master, &s, name, nullptr, nullptr) == 0) {
            // Only the name is kept, so that the device under test does the opening itself. The
            // open master keeps that name valid for as long as the pair lives.
            close(s);
            slave = name;
        }
    }
    ~pty_pair() {
        if (master >= 0) close(master);
    }
};

struct temp_lock_dir {
    std::string path;
    temp_lock_dir() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char t[] = "/tmp/vx-lock-XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~temp_lock_dir() { std::filesystem::remove_all(path); }
    // Builds the lock name from the last path component: /dev/pts/5 gives LCK..5 in this
    // directory. For a name without a slash, rfind returns npos, adding 1 wraps to 0, and the
    // whole name is used.
    std::string file_for(const std::string& dev) const {
        return path + "/LCK.." + dev.substr(dev.rfind('/') + 1);
    }
};

// A file that is missing gives an empty string, the same as an empty file.
std::string read_text(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line runs. Earlier content is replaced.
void write_text(const std::string& path, const std::string& s) { std::ofstream(path) << s; }

// A pseudo-terminal keeps speed and stop bits but forces 8 data bits and no parity, so the
// data format is checked on a real port only.
TEST(SerialDevice, TheLineIsProgrammedAsAsked) {
    struct {
        line_params p;
        speed_t speed;
        bool two_stop;
    } cases[] = {{{9600, 8, 0, 1}, B9600, false},
                 {{2400, 7, 1, 1}, B2400, false},
                 {{115200, 7, 2, 2}, B115200, true},
                 {{600, 8, 0, 2}, B600, true},
                 {{57600, 8, 0, 1}, B57600, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.p.speed);
        pty_pair pty;
        ASSERT_FALSE(pty.slave.empty());
        temp_lock_dir locks;
        c.p.lock_dir = locks.path;
        std::string why;
        auto d = open_serial_device(pty.slave, c.p, why);
        ASSERT_NE(d, nullptr) << why;
        termios t{};
        ASSERT_EQ(tcgetattr(d->fd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);  // CTS flow control is the driver's own
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_TRUE(t.c_cflag & CLOCAL);
        // Parameters set later reach the port as well.
        line_params later = c.p;
        // No case above uses 19200, so finding it afterwards proves that set_params reached the
        // port.
        later.speed = 19200;
        d->set_params(later);
        ASSERT_EQ(tcgetattr(d->fd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    }
}

TEST(SerialDevice, APortWithoutModemLinesHasCarrierAndClearToSend) {
    // A pseudo-terminal, like some adapters, has no modem-status lines to read.
    pty_pair pty;
    temp_lock_dir locks;
    line_params p;
    p.lock_dir = locks.path;
    std::string why;
    auto d = open_serial_device(pty.slave, p, why);
    ASSERT_NE(d, nullptr) << why;
    // Missing status lines must read as on, or whoever waits for carrier or clear-to-send would
    // wait for good.
    EXPECT_TRUE(d->dcd());
    EXPECT_TRUE(d->cts());
    EXPECT_TRUE(d->has_modem());
}

TEST(UucpLock, TakenHonouredAndReleased) {
    pty_pair pty;
    temp_lock_dir locks;
    line_params p;
    p.lock_dir = locks.path;
    std::string why;
    auto d = open_serial_device(pty.slave, p, why);
    ASSERT_NE(d, nullptr) << why;
    std::string lock = read_text(locks.file_for(pty.slave));
    char want[16];
    // PID 1234 becomes six spaces, the four digits and a newline, eleven bytes in all.
    std::snprintf(want, sizeof want, "%10d\n", int(getpid()));
    EXPECT_EQ(lock, want);  // ten characters and a newline, as minicom and C-Kermit write it
    d.reset();
    EXPECT_FALSE(std::filesystem::exists(locks.file_for(pty.slave)));
}

TEST(UucpLock, ALiveHolderRefusesAStaleOneIsRemoved) {
    // A child that is alive while the test runs, and a PID no process has: the kernel gives
    // out PIDs below pid_max (an ended child's PID may already be another process's).
    pid_t dead = pid_t(std::atol(read_text("/proc/sys/kernel/pid_max").c_str()));
    // If pid_max could not be read, atol gives 0 and the test stops here, before a child has been
    // started.
    ASSERT_GT(dead, 1);
    pid_t alive = fork();
    if (alive == 0) {
        pause();
        // Leaves without running the exit handlers inherited from the test program.
        _exit(0);
    }
    // The live PID appears both padded and unpadded with words after it, so the holder must be
    // found from the leading number in either form.
    struct {
        std::string content;
        bool opens;
    } cases[] = {
        {"     " + std::to_string(alive) + "\n", false},
        {std::to_string(alive) + " minicom someone\n", false},
        {"     " + std::to_string(dead) + "\n", true},
        {"", true},  // names no process
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.content);
        pty_pair pty;
        temp_lock_dir locks;
        write_text(locks.file_for(pty.slave), c.content);
        line_params p;
        p.lock_dir = locks.path;
        std::string why;
        auto d = open_serial_device(pty.slave, p, why);
        EXPECT_EQ(d != nullptr, c.opens) << why;
        if (c.opens) {
            char want[16];
            std::snprintf(want, sizeof want, "%10d\n", int(getpid()));
            EXPECT_EQ(read_text(locks.file_for(pty.slave)), want);
        } else {
            EXPECT_NE(why.find("in use"), std::string::npos) << why;
            EXPECT_EQ(read_text(locks.file_for(pty.slave)), c.content);  // left alone
        }
    }
    // The loop uses only EXPECT checks, which do not return early, so the child is always ended
    // and reaped here.
    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
}

// What a program ended by a signal removes on its way out: the locks it holds, the one it
// took over from itself across an exec among them, and none it has let go of (that file may be
// another program's by now).
TEST(UucpLock, TheLocksHeldAreRemovedAtASignalsEnd) {
    temp_lock_dir locks;
    line_params p;
    p.lock_dir = locks.path;
    std::string why;
    pty_pair held, adopted, released;
    auto d = open_serial_device(held.slave, p, why);
    ASSERT_NE(d, nullptr) << why;
    char ours[16];
    std::snprintf(ours, sizeof ours, "%10d\n", int(getpid()));
    // An exec keeps the PID, so a lock taken before it already carries this process's own number.
    write_text(locks.file_for(adopted.slave), ours);
    int fd = open(adopted.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto a = adopt_serial_device(fd, adopted.slave, locks.file_for(adopted.slave));
    auto r = open_serial_device(released.slave, p, why);
    ASSERT_NE(r, nullptr) << why;
    // Releases the lock, so the file written next under the same name belongs to someone else and
    // must survive the call below.
    r.reset();
    const std::string other = "     1 minicom\n";  // taken since by another program
    write_text(locks.file_for(released.slave), other);

    uucp_unlock_all_now();
    EXPECT_FALSE(std::filesystem::exists(locks.file_for(held.slave)));
    EXPECT_FALSE(std::filesystem::exists(locks.file_for(adopted.slave)));
    EXPECT_EQ(read_text(locks.file_for(released.slave)), other);
}

TEST(UucpLock, ALockDirectoryThatCannotBeWrittenIsNoError) {
    pty_pair pty;
    line_params p;
    // One directory does not exist; the other exists but lets no files be created in it, even by
    // root.
    for (const char* dir : {"/nonexistent-lock-dir", "/proc"}) {
        SCOPED_TRACE(dir);
        p.lock_dir = dir;
        std::string why;
        auto d = open_serial_device(pty.slave, p, why);
        EXPECT_NE(d, nullptr) << why;
    }
}

// What a program on an EXEC line finds: the modes a terminal emulator gives its child.
TEST(ExecDevice, ALineProgramGetsACookedTerminalOfItsOwn) {
    struct {
        const char* term;
    } cases[] = {{"ansi"}, {"vt100"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.term);
        line_params p;
        p.term = c.term;
        p.xon = 0x11;
        p.xoff = 0x13;
        std::string why;
        // The sixth field of the stat file is the session ID, which equals the shell's PID only
        // for a session leader. Opening /dev/tty works only with a controlling terminal. CTTY is
        // printed last, so once it is seen the rest has arrived, and the sleep then keeps the line
        // up.
        auto d = line_open(
            "EXEC:echo TERM=$TERM; stty -a; read -r pid comm state ppid pgrp sid rest "
            "</proc/$$/stat; [ $sid = $$ ] && echo LEADER; : </dev/tty && echo CTTY; "
            "exec sleep 30",
            p, why);
        ASSERT_NE(d, nullptr) << why;
        std::string out = read_until(*d, "CTTY");
        EXPECT_FALSE(d->has_modem());
        // The terminal turns the newline into CR LF on output. Matching it also makes sure the
        // name ends there.
        EXPECT_NE(out.find(std::string("TERM=") + c.term + "\r\n"), std::string::npos) << out;
        for (const char* text : {"rows 24;", "columns 80;", "intr = ^C;", "start = ^Q;",
                                 "stop = ^S;", "erase = ^H;", "LEADER", "CTTY"})
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        // stty shows a mode that is off with a leading dash, so a plain search for echo would also
        // match -echo. Comparing whole words tells the two apart.
        std::set<std::string> words;
        std::string w;
        // The added space ends the last word, which would otherwise not be stored.
        for (char ch : out + " ") {
            if (std::isspace(static_cast<unsigned char>(ch))) {
                if (!w.empty()) words.insert(w);
                w.clear();
            } else {
                w += ch;
            }
        }
        for (const char* mode : {"icanon", "echo", "isig", "onlcr", "opost", "icrnl", "ixon"})
            EXPECT_TRUE(words.count(mode)) << mode << "\n" << out;
    }
}

}  // namespace
