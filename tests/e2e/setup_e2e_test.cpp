// The setup menus and Change Parameters as a user meets them in a real terminal: what the
// configuration file holds afterwards, a line device chosen on screen, and the line format
// a serial port (a pseudo-terminal) is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "e2e/tmux_harness.h"
#include "platform/uucp_lock.h"
#include "support/pty_port.h"

namespace {

constexpr int SLOW = 20000;

struct SetupE2E : ::testing::Test {
    temp_dir work;     // peer scripts
    temp_dir progdir;  // VXPATH
    tmux_session tmux;

    // A configuration without a modem init string: the lines here have no modem on them.
    void write_cnf(const std::string& extra = "") {
        write_file(progdir.file("VX.CNF"), "CM=1\r\nMI=\r\n" + extra);
    }
    // The program is up once its status line (black on grey) is drawn.
    bool up() {
        return tmux.wait_until(
            [&](const std::string&) {
                return tmux.capture_with_attributes().find("\x1b[47m") != std::string::npos;
            },
            SLOW);
    }
    bool gone(const std::string& text) {
        return tmux.wait_until(
            [&](const std::string& s) { return s.find(text) == std::string::npos; }, SLOW);
    }
    // Esc, then wait until the window whose text is given has closed (a key typed straight
    // after an Esc would make an Alt key of it).
    bool esc_closes(const std::string& text) {
        tmux.keys({"Escape"});
        return gone(text);
    }
    bool cnf_has(const std::string& line) {
        return tmux.wait_until(
            [&](const std::string&) {
                return ("\n" + read_file(progdir.file("VX.CNF"))).find("\n" + line + "\r\n") !=
                       std::string::npos;
            },
            SLOW);
    }
};

TEST_F(SetupE2E, ItemsChangedAreSavedWhenTheMenuCloses) {
    write_cnf();
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {"--line=EXEC:sleep 60"})));
    ASSERT_TRUE(up()) << tmux.last_screen();
    tmux.keys({"M-i"});
    ASSERT_TRUE(tmux.wait_for("Enter the number to change", SLOW)) << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find("5. Baud rate (default) .  1200"), std::string::npos)
        << tmux.last_screen();
    tmux.type("5");
    tmux.keys({"Enter"});
    tmux.type("115");
    tmux.keys({"Enter"});
    tmux.type("24");
    tmux.keys({"Enter"});
    tmux.type("true");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("24. Keep a LOG file ...... true", SLOW)) << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find("5. Baud rate (default) . 115"), std::string::npos)
        << "the speed shows as typed\n"
        << tmux.last_screen();
    ASSERT_TRUE(esc_closes("Enter the number to change")) << tmux.last_screen();
    EXPECT_TRUE(cnf_has("BA=115200")) << read_file(progdir.file("VX.CNF"));
    EXPECT_TRUE(cnf_has("LG=TRUE")) << read_file(progdir.file("VX.CNF"));
    EXPECT_TRUE(cnf_has("MI=")) << "what was not changed is written as it was";
}

TEST_F(SetupE2E, EscAtOnceWritesNothing) {
    write_cnf("BA=2400\r\n");
    const std::string before = read_file(progdir.file("VX.CNF"));
    struct stat st0 {};
    ASSERT_EQ(stat(progdir.file("VX.CNF").c_str(), &st0), 0);
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {"--line=EXEC:sleep 60"})));
    ASSERT_TRUE(up()) << tmux.last_screen();
    tmux.keys({"M-i"});
    ASSERT_TRUE(tmux.wait_for("Enter the number to change", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(esc_closes("Enter the number to change")) << tmux.last_screen();
    // The program is past the menu's end once it answers the next command.
    tmux.keys({"M-j"});
    ASSERT_TRUE(tmux.wait_for("Free memory", SLOW)) << tmux.last_screen();
    struct stat st1 {};
    ASSERT_EQ(stat(progdir.file("VX.CNF").c_str(), &st1), 0);
    EXPECT_EQ(read_file(progdir.file("VX.CNF")), before);
    EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
    EXPECT_EQ(st1.st_ino, st0.st_ino);
}

TEST_F(SetupE2E, ADeviceSetOnScreenBecomesTheLine) {
    write_cnf();
    write_file(work.file("peer.sh"), "printf 'DEVICE-%s\\r\\n' $((6*7))\nexec sleep 60\n", true);
    // No --line: COM1 is the built-in modem until the menu names another device.
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {})));
    ASSERT_TRUE(up()) << tmux.last_screen();
    tmux.keys({"M-i"});
    ASSERT_TRUE(tmux.wait_for("Enter the number to change", SLOW)) << tmux.last_screen();
    tmux.type("30");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("5. Line devices of COM1 to COM4.", SLOW)) << tmux.last_screen();
    tmux.type("5");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("1. COM1 line device ............. MODEM", SLOW))
        << tmux.last_screen();
    tmux.type("1");
    tmux.type("EXEC:sh " + work.file("peer.sh"));
    tmux.keys({"Enter"});
    ASSERT_TRUE(esc_closes("COM1 line device")) << tmux.last_screen();
    ASSERT_TRUE(esc_closes("Line devices of COM1")) << tmux.last_screen();
    ASSERT_TRUE(esc_closes("Enter the number to change")) << tmux.last_screen();
    EXPECT_TRUE(tmux.wait_for("DEVICE-42", SLOW)) << tmux.last_screen();
    EXPECT_TRUE(cnf_has("D1=EXEC:sh " + work.file("peer.sh")));
}

TEST_F(SetupE2E, ChangeParametersSetsTheSerialLine) {
    pty_port port;
    ASSERT_FALSE(port.path.empty());
    int master = port.master;
    const std::string& slave = port.path;
    write_cnf();
    ASSERT_TRUE(tmux.start(vxcomm_command(progdir.path(), {"--line=" + slave})));
    ASSERT_TRUE(up()) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for(" 1200\xe2\x94\x82", SLOW)) << "status line speed\n"
                                                          << tmux.last_screen();
    auto termios_of_line = [&] {
        termios t{};
        EXPECT_EQ(tcgetattr(master, &t), 0);
        return t;
    };
    // Port (kept), speed, parity, data bits, stop bits.
    tmux.keys({"M-s"});
    ASSERT_TRUE(tmux.wait_for("Current Setting: COM1 1200 N 8 1", SLOW)) << tmux.last_screen();
    for (const char* answer : {"", "2400", "E", "7", "1"}) {
        if (*answer) tmux.type(answer);
        tmux.keys({"Enter"});
    }
    ASSERT_TRUE(gone("Change Parameters")) << tmux.last_screen();
    EXPECT_TRUE(tmux.wait_for(" 2400\xe2\x94\x82", SLOW)) << tmux.last_screen();
    // The line's own thread programs the device.
    EXPECT_TRUE(tmux.wait_until(
        [&](const std::string&) {
            termios t = termios_of_line();
            return cfgetospeed(&t) == speed_t(B2400);
        },
        SLOW));
    // The dialog reports what the line now runs with.
    tmux.keys({"M-s"});
    ASSERT_TRUE(tmux.wait_for("Current Setting: COM1 2400 E 7 1", SLOW)) << tmux.last_screen();
    // A Linux pseudo-terminal forces 8 bits and no parity enable, but keeps odd parity and
    // two stop bits: odd, 8, 2 shows on the far end.
    for (const char* answer : {"", "", "O", "8", "2"}) {
        if (*answer) tmux.type(answer);
        tmux.keys({"Enter"});
    }
    ASSERT_TRUE(gone("Change Parameters")) << tmux.last_screen();
    tmux.keys({"M-s"});
    ASSERT_TRUE(tmux.wait_for("Current Setting: COM1 2400 O 8 2", SLOW)) << tmux.last_screen();
    EXPECT_TRUE(tmux.wait_until(
        [&](const std::string&) {
            termios t = termios_of_line();
            return cfgetospeed(&t) == speed_t(B2400) && (t.c_cflag & PARODD) &&
                   (t.c_cflag & CSTOPB);
        },
        SLOW));
    ASSERT_TRUE(esc_closes("Change Parameters")) << tmux.last_screen();
}

// A program ended by a signal (its terminal closed, a kill) lets go of the port's UUCP lock:
// a lock file left behind names a PID the system gives out again, and to whichever process
// gets that PID next the port would be "in use".
TEST_F(SetupE2E, AProgramEndedByASignalLeavesThePortUnlocked) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        pty_port port;
        ASSERT_FALSE(port.path.empty());
        std::string lock =
            uucp_lock_default_dir() + "/LCK.." + port.path.substr(port.path.rfind('/') + 1);
        auto locked = [&](const std::string&) { return file_exists(lock); };
        auto unlocked = [&](const std::string&) { return !file_exists(lock); };
        tmux_session run;
        write_cnf();
        ASSERT_TRUE(run.start(vxcomm_command(progdir.path(), {"--line=" + port.path})));
        ASSERT_TRUE(run.wait_until(locked, SLOW)) << run.last_screen();
        std::vector<int> pids = run.find_processes("vxcomm");
        ASSERT_EQ(pids.size(), 1u);
        kill(pids[0], sig);
        ASSERT_TRUE(run.wait_dead(SLOW)) << run.last_screen();
        EXPECT_TRUE(run.wait_until(unlocked, SLOW)) << lock;
    }
}

}  // namespace
