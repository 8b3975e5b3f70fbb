// The command an external protocol runs: the user's program from the program directory (any
// letter case, optionally .sh) with the old command-line layouts, the defaults when there is
// none, and the user's word before a program of a directory that is not the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/screen.h"
#include "serial/driver.h"
#include "xfer/frontend.h"

namespace {

using argv_t = std::vector<std::string>;

class ExternalCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        screen_init();
        char t[] = "/tmp/vxextcmdXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        saved_dir = program_dir.str();
        program_dir = dir.c_str();
        program_dir_trusted = 1;
        com_port.port_number = 2;
        com_port.current_speed = 2400;
        com_port.parity = 0;
        xfer_confirm_program_hook = nullptr;
        // A confirmation is remembered in the user's own directory: here, the scratch one.
        const char* x = getenv("XDG_CONFIG_HOME");
        saved_xdg = x ? x : "";
        had_xdg = x != nullptr;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        if (had_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        program_dir = saved_dir.c_str();
        program_dir_trusted = 1;
        xfer_confirm_program_hook = nullptr;
        settings_forget_confirmations();
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    std::string program(const char* name, bool executable = true) {
        std::string p = dir + "/" + name;
        std::ofstream(p) << "#!/bin/sh\nexit 0\n";
        chmod(p.c_str(), executable ? 0755 : 0644);
        return p;
    }
    std::string dir, saved_dir, saved_xdg;
    bool had_xdg = false;
};

TEST_F(ExternalCommand, UserProgramsWithTheirLayouts) {
    std::string krrx = program("krrx");
    std::string zmtx = program("ZmTx.sh");
    std::string cisb = program("CISB");
    struct row {
        int letter;
        bool receive;
        const char* wanted;
        argv_t want;
    };
    const row rows[] = {
        // Kermit: speed, port, parity letter; a wildcard receive names no file.
        {'C', true, "*.*", {krrx, "2400", "2", "N"}},
        // Zmodem: port, speed, then each pattern as typed.
        {'H', false, "a.zip;b.txt", {zmtx, "2", "2400", "a.zip", "b.txt"}},
        // CompuServe B: no file name on its line, either way.
        {'J', true, "GOT.DAT", {cisb, "PORT", "2", "SPEED", "2400"}},
        {'J', false, "up.dat", {cisb, "PORT", "2", "SPEED", "2400"}},
    };
    for (const row& r : rows) {
        xfer_command c;
        ASSERT_EQ(xfer_external_command(r.letter, r.receive, r.wanted, &c), 0) << char(r.letter);
        EXPECT_EQ(c.argv, r.want) << char(r.letter) << (r.receive ? " RX" : " TX");
    }
}

TEST_F(ExternalCommand, ParityLetterFollowsTheLine) {
    std::string krtx = program("KRTX");
    const std::pair<int, const char*> parities[] = {{0, "N"}, {1, "O"}, {2, "E"}, {3, "M"}};
    for (auto [parity, letter] : parities) {
        com_port.parity = int16_t(parity);
        xfer_command c;
        ASSERT_EQ(xfer_external_command('C', false, "x.txt", &c), 0);
        EXPECT_EQ(c.argv, (argv_t{krtx, "2400", "2", letter, "x.txt"}));
    }
}

TEST_F(ExternalCommand, AFileThatCannotRunIsNotTakenAndCisBHasNoDefault) {
    program("ygrx", false);  // not executable
    program("CISB.txt");     // another name
    xfer_command c;
    EXPECT_EQ(xfer_external_command('J', true, "A.DAT", &c), ENOENT);
    int st = xfer_external_command('L', true, "*.*", &c);
    if (st == 0) {
        ASSERT_FALSE(c.argv.empty());
        EXPECT_NE(c.argv[0], dir + "/ygrx") << "the default, not the file that cannot run";
    } else {
        EXPECT_EQ(st, ENOENT);  // no lrzsz on this machine
    }
}

TEST_F(ExternalCommand, UntrustedDirectoryNeedsTheUsersWord) {
    std::string zmrx = program("ZMRX");
    program_dir_trusted = 0;
    xfer_command c;
    EXPECT_EQ(xfer_external_command('H', true, "*.*", &c), EPERM) << "nobody to ask: refused";
    static std::string asked;
    static bool answer = false;
    xfer_confirm_program_hook = [](const char* cmd) {
        asked = cmd;
        return answer;
    };
    EXPECT_EQ(xfer_external_command('H', true, "*.*", &c), EPERM);
    EXPECT_EQ(asked, zmrx + " 2 2400") << "the whole command is shown";
    answer = true;
    asked.clear();
    EXPECT_EQ(xfer_external_command('H', true, "*.*", &c), 0);
    EXPECT_EQ(c.argv, (argv_t{zmrx, "2", "2400"}));
    asked.clear();
    EXPECT_EQ(xfer_external_command('H', true, "*.*", &c), 0);
    EXPECT_TRUE(asked.empty()) << "allowed once, not asked again";
}

}  // namespace
