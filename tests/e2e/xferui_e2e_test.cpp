// Transfers as a user starts them: Alt-R / Alt-T, the protocol menu, the file prompt and the
// pick list, against lrzsz on the far side of an EXEC line (and of TCP and TELNET connections
// for Zmodem), with the files compared byte for byte afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

// lrzsz's own timeouts are ten seconds: a wait covers a few of them.
constexpr int SLOW = 60000;

std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345;
        c = char(x >> 16);
    }
    return s;
}

struct XferE2E : ::testing::Test {
    temp_dir work;
    tmux_session tmux;
    std::string prog, dl, up, far;

    void SetUp() override {
        prog = work.file("prog");
        dl = work.file("dl");
        up = work.file("up");
        far = work.file("far");
        for (const std::string& d : {prog, dl, up, far}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(prog + "/VX.CNF", "TP=" + dl + "\r\nUP=" + up +
                                                     "\r\nLG=TRUE\r\nLO=" + work.path() +
                                                     "\r\nCK=FALSE\r\n"));
    }
    // vxcomm with an EXEC line whose far side runs command (in the far directory, raw). With
    // on_key the command starts on one typed key, as a host starts a transfer when asked:
    // what lrzsz sends before vxcomm's side runs goes to the terminal, and it then waits for
    // its next timeout (ten seconds and more) before it tries again.
    // With on_file it starts once that file exists (for a transfer whose menus take longer).
    void start_with_peer(const std::string& command, bool on_key = false,
                         const std::string& on_file = "") {
        std::string wait = on_key ? "dd bs=1 count=1 >/dev/null 2>&1\n" : "";
        if (!on_file.empty())
            wait += "while [ ! -e " + shell_quote(on_file) + " ]; do sleep 0.05; done\n";
        ASSERT_TRUE(write_file(work.file("peer.sh"),
                               "stty raw -echo\ncd " + shell_quote(far) + "\n" + wait +
                                   "exec " + command + "\n",
                               true));
        start({"--line=EXEC:sh " + work.file("peer.sh")});
    }
    void start(const std::vector<std::string>& args) {
        ASSERT_TRUE(tmux.start(vxcomm_command(prog, args)));
        ASSERT_TRUE(leave_phone_directory(tmux, SLOW)) << tmux.last_screen();
    }
    // Waits until path holds want (exactly, or followed by SUB fill when padded).
    bool wait_file(const std::string& path, const std::string& want, bool padded = false) {
        return tmux.wait_until(
            [&](const std::string&) {
                std::string got = read_file(path);
                if (!padded) return got == want;
                if (got.size() < want.size() || got.compare(0, want.size(), want) != 0)
                    return false;
                return got.find_first_not_of('\x1a', want.size()) == std::string::npos;
            },
            SLOW);
    }
    std::string log() { return read_file(work.file("VX.LOG")); }

    // A host on the far side of a connection: it sends down.bin with sz once a key comes,
    // then receives with rz.
    std::string host_script() {
        return "cd " + shell_quote(far) +
               "\ndd bs=1 count=1 >/dev/null 2>&1\nsz -b down.bin 2>/dev/null\nrz -b 2>/dev/null\n";
    }
    // On the line given: Alt-R with Zmodem gets down.bin, then Alt-T sends up.bin.
    void zmodem_both_ways(const std::string& line, const std::string& down,
                          const std::string& upd) {
        start({"--line=" + line});
        tmux.type("g");
        tmux.keys({"M-r"});
        ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
        tmux.type("z");
        ASSERT_TRUE(wait_file(dl + "/down.bin", down)) << tmux.last_screen();
        ASSERT_TRUE(tmux.wait_for("ZMODEM RX:", SLOW)) << tmux.last_screen();
        ASSERT_TRUE(tmux.wait_until(
            [](const std::string& s) { return s.find("Receive") == std::string::npos; }, SLOW))
            << tmux.last_screen();
        tmux.keys({"M-t"});
        ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
        tmux.type("z");
        ASSERT_TRUE(tmux.wait_for("Enter filename:", SLOW)) << tmux.last_screen();
        tmux.type("up.bin");
        tmux.keys({"Enter"});
        EXPECT_TRUE(wait_file(far + "/up.bin", upd)) << tmux.last_screen();
    }
};

TEST_F(XferE2E, XmodemDownloadFromSx) {
    std::string data = bytes(3000, 1);
    ASSERT_TRUE(write_file(far + "/src.bin", data));
    start_with_peer("sx -q src.bin", true);
    tmux.type("g");
    // PgDn is Alt-R while VT-100 emulation is off (the default).
    tmux.keys({"PageDown"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find("Receive"), std::string::npos) << tmux.last_screen();
    tmux.type("x");
    ASSERT_TRUE(tmux.wait_for("XMODEM selected.", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("Enter filename:", SLOW)) << tmux.last_screen();
    tmux.type("got.bin");
    tmux.keys({"Enter"});
    EXPECT_TRUE(wait_file(dl + "/got.bin", data, true)) << tmux.last_screen();
}

TEST_F(XferE2E, YmodemBatchUploadOfTwoFilesChosenInThePickList) {
    std::string a = bytes(2000, 2), b = bytes(5000, 3), c = bytes(700, 4);
    ASSERT_TRUE(write_file(up + "/a.txt", a));
    ASSERT_TRUE(write_file(up + "/b.txt", b));
    ASSERT_TRUE(write_file(up + "/c.txt", c));
    start_with_peer("rb -b", false, work.file("go"));
    tmux.keys({"M-t"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    tmux.type("b");
    ASSERT_TRUE(tmux.wait_for("[ Tab ] Pick List", SLOW)) << tmux.last_screen();
    tmux.type("*.TXT");  // no exact match: the names are found in any case
    tmux.keys({"Tab"});
    ASSERT_TRUE(tmux.wait_for("[Esc] Exit", SLOW)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_for("c.txt", SLOW)) << tmux.last_screen();
    // The list is sorted: a, b, c. Leave c out.
    tmux.keys({"Down", "Down", "Space", "Escape"});
    ASSERT_TRUE(tmux.wait_for("Sent", SLOW)) << tmux.last_screen();  // the sender waits
    ASSERT_TRUE(write_file(work.file("go"), "go"));
    EXPECT_TRUE(wait_file(far + "/a.txt", a)) << tmux.last_screen();
    EXPECT_TRUE(wait_file(far + "/b.txt", b)) << tmux.last_screen();
    // The end: the notice while the line is up, else (rb has ended the line) the window closes.
    EXPECT_TRUE(tmux.wait_until([](const std::string& s) {
        return s.find("Strike any key") != std::string::npos ||
               s.find("Transmit") == std::string::npos;
    }, SLOW)) << tmux.last_screen();
    EXPECT_FALSE(file_exists(far + "/c.txt")) << "unselected in the pick list";
}

TEST_F(XferE2E, ZmodemDownloadPutsADuplicateInDups) {
    std::string fresh = bytes(40000, 5), again = bytes(1500, 6), old = bytes(100, 7);
    ASSERT_TRUE(write_file(far + "/fresh.bin", fresh));
    ASSERT_TRUE(write_file(far + "/taken.txt", again));
    ASSERT_TRUE(write_file(dl + "/taken.txt", old));
    start_with_peer("sz -b fresh.bin taken.txt", true);
    tmux.type("g");
    tmux.keys({"M-r"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    tmux.type("z");
    ASSERT_TRUE(wait_file(dl + "/fresh.bin", fresh)) << tmux.last_screen();
    ASSERT_TRUE(wait_file(dl + "/DUPS/taken.txt", again)) << tmux.last_screen();
    EXPECT_EQ(read_file(dl + "/taken.txt"), old) << "never overwritten";
    ASSERT_TRUE(tmux.wait_until([&](const std::string&) {
        return log().find("    taken.txt") != std::string::npos;
    }, SLOW)) << log();
    std::string l = log();
    EXPECT_NE(l.find("ZMODEM RX: 2 FILES  41500 BYTES"), std::string::npos) << l;
    EXPECT_NE(l.find("    fresh.bin       40000\r\n"), std::string::npos) << l;
    EXPECT_NE(l.find("    taken.txt        1500  DUP\r\n"), std::string::npos) << l;
    // The work directory is gone once the files are placed.
    EXPECT_TRUE(tmux.wait_until([&](const std::string&) {
        return std::system(("ls -d " + shell_quote(dl) + "/VX* >/dev/null 2>&1").c_str()) != 0;
    }, SLOW));
}

// A sender whose closing "OO" is lost (sz on a pseudo-terminal often loses it as it exits)
// and whose line stays open: the session ended with the receiver's ZFIN, so the receiver is
// not waited for beyond a grace and the file is placed. The receiver here is the user's ZMRX,
// an rz that would wait for the "OO" for ever.
TEST_F(XferE2E, ZmodemReceiveEndsWhenTheSendersClosingOoIsLost) {
    std::string data = bytes(20000, 16);
    ASSERT_TRUE(write_file(far + "/lost.bin", data));
    ASSERT_TRUE(write_file(prog + "/ZMRX", "#!/bin/sh\nexec rz -b -O 2>/dev/null\n", true));
    start_with_peer("perl " +
                        shell_quote(std::string(VX_SOURCE_DIR) + "/tests/e2e/zmodem_lost_oo.pl") +
                        " sz -b lost.bin",
                    true);
    tmux.type("g");
    tmux.keys({"M-r"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    tmux.type("z");
    EXPECT_TRUE(tmux.wait_until(
        [&](const std::string&) {
            return log().find("ZMODEM RX: 1 FILES  20000 BYTES") != std::string::npos;
        },
        SLOW))
        << log() << tmux.last_screen();
    EXPECT_TRUE(read_file(dl + "/lost.bin") == data) << "the file is in place";
}

// A script's ZMODEM RECV runs the same external receive as the menus, into the download
// directory; the host starts sz when the script's SEND wakes it.
TEST_F(XferE2E, ZmodemReceiveFromAScript) {
    std::string data = bytes(20000, 9);
    ASSERT_TRUE(write_file(far + "/script.bin", data));
    ASSERT_TRUE(write_file(work.file("down.scr"), "SEND g\r\nZMODEM RECV\r\n"));
    ASSERT_TRUE(write_file(work.file("peer.sh"),
                           "stty raw -echo\ncd " + shell_quote(far) +
                               "\ndd bs=1 count=1 >/dev/null 2>&1\nexec sz -b script.bin\n",
                           true));
    ASSERT_TRUE(tmux.start(
        vxcomm_command(prog, {"--line=EXEC:sh " + work.file("peer.sh"), work.file("down.scr")})));
    ASSERT_TRUE(wait_file(dl + "/script.bin", data)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_until([&](const std::string&) {
        return log().find("ZMODEM RX: 1 FILES  20000 BYTES") != std::string::npos;
    }, SLOW)) << log();
}

TEST_F(XferE2E, ZmodemUploadToRz) {
    std::string data = bytes(60000, 8);
    ASSERT_TRUE(write_file(up + "/Report.Zip", data));
    start_with_peer("rz -b", true);
    tmux.type("g");
    tmux.keys({"M-t"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    tmux.type("z");
    ASSERT_TRUE(tmux.wait_for("Enter filename:", SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("Pick List"), std::string::npos)
        << "no pick list for an external protocol";
    tmux.type("report.zip");
    tmux.keys({"Enter"});
    EXPECT_TRUE(wait_file(far + "/Report.Zip", data)) << tmux.last_screen();
}

// The default Kermit is Debian's gkermit: a download from gkermit on the far side lands in
// the download directory with its log lines, an upload arrives whole at a far gkermit.
TEST_F(XferE2E, KermitDownloadFromGkermit) {
    std::string data = bytes(50000, 13);
    ASSERT_TRUE(write_file(far + "/kdown.bin", data));
    start_with_peer("gkermit -i -q -s kdown.bin", true);
    tmux.type("g");
    tmux.keys({"M-r"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    tmux.type("k");
    ASSERT_TRUE(wait_file(dl + "/kdown.bin", data)) << tmux.last_screen();
    ASSERT_TRUE(tmux.wait_until(
        [&](const std::string&) {
            return log().find("KERMIT RX: 1 FILES  50000 BYTES") != std::string::npos;
        },
        SLOW))
        << log();
}

// gkermit stores a file under the name the sender gives, path and all: a far side that names
// one outside the download directory is refused, told so with Kermit's error packet (it
// ends at once), and nothing is written anywhere.
TEST_F(XferE2E, KermitDownloadOfAPathNamedFileIsRefused) {
    ASSERT_TRUE(write_file(far + "/kdown.bin", bytes(3000, 15)));
    ASSERT_TRUE(write_file(work.file("peer.sh"),
                           "stty raw -echo\ncd " + shell_quote(far) +
                               "\ndd bs=1 count=1 >/dev/null 2>&1\n"
                               "gkermit -i -q -s kdown.bin -a ../../escaped.bin\n"
                               "echo $? > ended\nsleep 30\n",
                           true));
    start({"--line=EXEC:sh " + work.file("peer.sh")});
    tmux.type("g");
    tmux.keys({"M-r"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    tmux.type("k");
    ASSERT_TRUE(tmux.wait_for("Cannot receive a file named with a path", SLOW))
        << tmux.last_screen();
    // The far gkermit read the error packet and gave up.
    EXPECT_TRUE(
        tmux.wait_until([&](const std::string&) { return file_exists(far + "/ended"); }, SLOW));
    EXPECT_FALSE(file_exists(work.path() + "/escaped.bin"));
    EXPECT_FALSE(file_exists(dl + "/escaped.bin"));
    EXPECT_FALSE(file_exists(dl + "/../../escaped.bin"));
}

TEST_F(XferE2E, KermitUploadToGkermit) {
    std::string data = bytes(40000, 14);
    ASSERT_TRUE(write_file(up + "/kup.bin", data));
    start_with_peer("gkermit -i -q -r", true);
    tmux.type("g");
    tmux.keys({"M-t"});
    ASSERT_TRUE(tmux.wait_for("Select protocol:", SLOW)) << tmux.last_screen();
    tmux.type("k");
    ASSERT_TRUE(tmux.wait_for("Enter filename:", SLOW)) << tmux.last_screen();
    tmux.type("kup.bin");
    tmux.keys({"Enter"});
    EXPECT_TRUE(wait_file(far + "/kup.bin", data)) << tmux.last_screen();
}

// The far side over TCP: socat runs the host on the connection it accepts; the host sends
// with sz when asked by a key, then receives with rz.
TEST_F(XferE2E, ZmodemBothWaysOverTcp) {
    std::string down = bytes(30000, 9), upd = bytes(20000, 10);
    ASSERT_TRUE(write_file(far + "/down.bin", down));
    ASSERT_TRUE(write_file(up + "/up.bin", upd));
    // socat splits EXEC's command at every space: the command lives in a script.
    ASSERT_TRUE(write_file(work.file("host.sh"), host_script(), true));
    int port = 0;
    std::string host_log = work.file("socat.log");
    for (int p = 23000 + (getpid() % 2000); !port && p < 26000; p += 7) {
        std::string cmd = "socat -d -d TCP-LISTEN:" + std::to_string(p) +
                          ",bind=127.0.0.1,reuseaddr EXEC:" + work.file("host.sh") + " 2>" +
                          shell_quote(host_log) + " & echo $! > " +
                          shell_quote(work.file("socat.pid"));
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // Wait until it listens, or has given up on the port.
        for (int i = 0; i < 200; ++i) {
            if (read_file(host_log).find("listening on") != std::string::npos) {
                port = p;
                break;
            }
            if (std::system(
                    ("kill -0 $(cat " + shell_quote(work.file("socat.pid")) + ") 2>/dev/null")
                        .c_str()) != 0)
                break;
            usleep(50000);
        }
    }
    ASSERT_NE(port, 0) << read_file(host_log);
    struct stopper {
        std::string pidfile;
        ~stopper() { (void)std::system(("kill $(cat " + pidfile + ") 2>/dev/null").c_str()); }
    } stop{shell_quote(work.file("socat.pid"))};
    zmodem_both_ways("TCP:127.0.0.1:" + std::to_string(port), down, upd);
}

// Bytes telnet gives a meaning to, among ordinary ones: IAC alone and doubled, CR NUL, CR LF,
// a bare CR, NUL, and runs that look like a negotiation and a subnegotiation.
std::string telnet_awkward(size_t n, unsigned seed) {
    const std::string pieces[] = {
        "\xff",        "\xff\xff",           std::string("\r\0", 2), "\r\n",
        "\r",          std::string(1, '\0'), "\xff\xfb\x01",         "\xff\xfa\x18\xff\xf0",
        "\r\r\n\xff\r"};
    std::string noise = bytes(n, seed), s;
    uint32_t x = seed;
    for (size_t at = 0; s.size() < n;) {
        x = x * 1103515245u + 12345;
        s += pieces[(x >> 16) % std::size(pieces)];
        size_t k = (x >> 8) % 24;
        s += noise.substr(at % (n - 24), k);
        at += k;
    }
    s.resize(n);
    return s;
}

// The test host of a telnet BBS (tools/telnet_host) on 127.0.0.1, running a command for the
// one call it takes; ended when the test ends.
struct telnet_host_proc {
    pid_t pid = -1;
    int port = 0;
    telnet_host_proc(const std::string& dir, const std::string& command, bool binary) {
        std::string port_file = dir + "/telnet.port";
        std::vector<std::string> args = {std::string(VX_BUILD_DIR) + "/telnet_host"};
        if (!binary) args.push_back("-n");
        args.push_back(port_file);
        args.push_back(command);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        for (int i = 0; pid > 0 && i < 1200 && !port; ++i) {
            port = std::atoi(read_file(port_file).c_str());
            if (!port) usleep(25000);
        }
    }
    ~telnet_host_proc() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Zmodem both ways on a TELNET line to a host that runs sz, then rz: the files hold every byte
// telnet treats specially and arrive as they were sent, with the host in binary mode and with
// one that refuses it (CR goes as CR NUL both ways then).
struct XferTelnetE2E : XferE2E, ::testing::WithParamInterface<bool> {};

TEST_P(XferTelnetE2E, ZmodemBothWaysKeepsEveryByte) {
    std::string down = telnet_awkward(30000, 11), upd = telnet_awkward(20000, 12);
    ASSERT_TRUE(write_file(far + "/down.bin", down));
    ASSERT_TRUE(write_file(up + "/up.bin", upd));
    telnet_host_proc host(work.path(), host_script(), GetParam());
    ASSERT_NE(host.port, 0) << "the test host did not start";
    zmodem_both_ways("TELNET:127.0.0.1:" + std::to_string(host.port), down, upd);
}

INSTANTIATE_TEST_SUITE_P(HostModes, XferTelnetE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Binary" : "RefusesBinary");
                         });

}  // namespace
