// The program's own files as a user meets them: where they are kept without VXPATH, a settings
// file that names a command, a planted link at the temporary name, options with a space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;

// A peer that, once it hears Ctrl-A (typed once the program is up), leaves a mark and greets.
// It reads the line byte by byte, so it sets its pseudo-terminal raw.
std::string marking_peer(const temp_dir& d) {
    write_file(d.file("peer.sh"),
               "stty raw -echo\n"
               "while c=$(dd bs=1 count=1 2>/dev/null | od -An -tx1); [ \"$c\" != ' 01' ]; do :; "
               "done\n"
               "touch " +
                   shell_quote(d.file("ran")) +
                   "\n"
                   "printf 'HELLO-PEER\\r\\n'\n"
                   "exec sleep 60\n",
               true);
    return "sh " + d.file("peer.sh");
}

struct FilesE2E : ::testing::Test {
    temp_dir work;  // peers and the user's own config home
    tmux_session tmux;

    std::string own() const { return work.file("config/vxcomm"); }
    // vxcomm without VXPATH, its default program directory under work.
    std::string command(const std::vector<std::string>& args) {
        return vxcomm_command("", args, "XDG_CONFIG_HOME=" + shell_quote(work.file("config")));
    }
    bool up() {
        return tmux.wait_until(
            [&](const std::string&) {
                return tmux.capture_with_attributes().find("\x1b[47m") != std::string::npos;
            },
            SLOW);
    }
    bool greet() {
        if (!up() || !leave_phone_directory(tmux)) return false;
        tmux.keys({"C-a"});
        return tmux.wait_for("HELLO-PEER", SLOW);
    }
    void quit() {
        tmux.keys({"M-x"});
        ASSERT_TRUE(tmux.wait_for("Exit Program?", SLOW)) << tmux.last_screen();
        tmux.type("y");
        ASSERT_TRUE(tmux.wait_dead(SLOW)) << tmux.last_screen();
    }
};

// Without VXPATH and with no VX.CNF where it starts, vxcomm keeps its files in the user's
// own directory and writes nothing where it was started; "--line DEVICE" with a space works.
TEST_F(FilesE2E, WithoutVxpathTheFilesGoToTheUsersOwnDirectory) {
    ASSERT_TRUE(tmux.start(command({"--line", "EXEC:" + marking_peer(work)})));
    ASSERT_TRUE(greet()) << tmux.last_screen();
    quit();
    EXPECT_TRUE(file_exists(own() + "/VX.CNF"));
    EXPECT_TRUE(file_exists(own() + "/VX.DIR"));
    EXPECT_FALSE(file_exists(tmux.start_dir() + "/VX.CNF"));
    EXPECT_FALSE(file_exists(tmux.start_dir() + "/VX.DIR"));
}

// A VX.CNF in the start directory whose line is a program: the program is shown in full and
// runs only after Y; N refuses it (the line is not opened, nothing runs); Y is remembered.
TEST_F(FilesE2E, ACommandFromAStrangersSettingsFileRunsOnlyOnceConfirmed) {
    std::string cmd = "EXEC:" + marking_peer(work);
    write_file(tmux.start_dir() + "/VX.CNF", "D1=" + cmd + "\r\n");
    ASSERT_TRUE(tmux.start(command({})));
    ASSERT_TRUE(tmux.wait_for("Run it, now and whenever this file names it?", SLOW))
        << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find(cmd), std::string::npos) << tmux.last_screen();
    tmux.type("n");
    ASSERT_TRUE(tmux.wait_for("Cannot open the line: not confirmed (EXEC:", SLOW))
        << tmux.last_screen();
    tmux.keys({"Space"});
    ASSERT_TRUE(up()) << tmux.last_screen();
    quit();
    EXPECT_FALSE(file_exists(work.file("ran")));
    EXPECT_FALSE(file_exists(own() + "/VXTRUST.TXT"));

    tmux_session second;
    ASSERT_TRUE(second.start("cd " + shell_quote(tmux.start_dir()) + " && " + command({})));
    ASSERT_TRUE(second.wait_for("Run it, now and whenever this file names it?", SLOW))
        << second.last_screen();
    second.type("y");
    ASSERT_TRUE(second.wait_until(
        [](const std::string& s) { return s.find("Run it") == std::string::npos; }, SLOW));
    ASSERT_TRUE(leave_phone_directory(second)) << second.last_screen();
    second.keys({"C-a"});
    ASSERT_TRUE(second.wait_for("HELLO-PEER", SLOW)) << second.last_screen();
    EXPECT_TRUE(file_exists(work.file("ran")));
    EXPECT_NE(read_file(own() + "/VXTRUST.TXT").find("\t" + cmd + "\n"), std::string::npos);
    second.keys({"M-x"});
    ASSERT_TRUE(second.wait_for("Exit Program?", SLOW));
    second.type("y");
    ASSERT_TRUE(second.wait_dead(SLOW));

    // Remembered: the third start asks nothing.
    unlink(work.file("ran").c_str());
    tmux_session third;
    ASSERT_TRUE(third.start("cd " + shell_quote(tmux.start_dir()) + " && " + command({})));
    ASSERT_TRUE(third.wait_until(
        [&](const std::string&) {
            return third.capture_with_attributes().find("\x1b[47m") != std::string::npos;
        },
        SLOW));
    EXPECT_EQ(third.capture().find("Run it"), std::string::npos) << third.last_screen();
    ASSERT_TRUE(leave_phone_directory(third)) << third.last_screen();
    third.keys({"C-a"});
    ASSERT_TRUE(third.wait_for("HELLO-PEER", SLOW)) << third.last_screen();
}

// Links planted in the program directory at the old fixed temporary name and at names of the
// unique form leave their target untouched when VX.CNF is written.
TEST_F(FilesE2E, APlantedLinkAtTheTemporaryNameLeavesItsTargetAlone) {
    write_file(work.file("victim"), "precious");
    temp_dir prog;
    symlink(work.file("victim").c_str(), prog.file("VX.CNF.$$$").c_str());
    for (const char* n : {"VX.CNF.aaaaaa", "VX.CNF.000000", "VX.CNF.XXXXXX", "VX.DIR.$$$"})
        symlink(work.file("victim").c_str(), prog.file(n).c_str());
    ASSERT_TRUE(tmux.start(vxcomm_command(prog.path(), {"--line=EXEC:" + marking_peer(work)})));
    ASSERT_TRUE(greet()) << tmux.last_screen();
    quit();
    EXPECT_EQ(read_file(work.file("victim")), "precious");
    EXPECT_EQ(read_file(prog.file("VX.CNF")).rfind("CM=1\r\n", 0), 0u);
}

// A VX.CNF that is there but cannot be read is reported; start-up goes on after a key, and
// the file is left as it was.
TEST_F(FilesE2E, AnUnreadableSettingsFileIsReportedAndKept) {
    temp_dir prog;
    mkdir(prog.file("VX.CNF").c_str(), 0755);
    write_file(prog.file("VX.CNF/keep"), "mine");
    ASSERT_TRUE(tmux.start(vxcomm_command(prog.path(), {"--line=EXEC:" + marking_peer(work)})));
    ASSERT_TRUE(
        tmux.wait_for("ERROR: Cannot read " + prog.file("VX.CNF") + ": Is a directory.", SLOW))
        << tmux.last_screen();
    tmux.keys({"Space"});
    ASSERT_TRUE(greet()) << tmux.last_screen();
    quit();
    EXPECT_EQ(read_file(prog.file("VX.CNF/keep")), "mine");
}

}  // namespace

namespace {
// A program directory deeper than the DOS program's 61 (or 255) characters is taken whole.
TEST_F(FilesE2E, ALongVxpathIsValid) {
    temp_dir base;
    std::string deep = base.path();
    while (deep.size() < 310) {
        deep += "/" + std::string(50, 'p');
        mkdir(deep.c_str(), 0755);
    }
    ASSERT_TRUE(tmux.start(vxcomm_command(deep, {"--line=EXEC:" + marking_peer(work)})));
    ASSERT_TRUE(greet()) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("INVALID"), std::string::npos);
    quit();
    EXPECT_TRUE(file_exists(deep + "/VX.CNF"));
}
}  // namespace

namespace {
// A program directory that cannot be written: VX.CNF's first save is reported (once), and the
// program runs on. Permissions do not hold for root, so root runs vxcomm as nobody.
TEST_F(FilesE2E, AReadOnlyProgramDirectoryIsReportedOnce) {
    temp_dir prog;
    chmod(prog.path().c_str(), 0555);
    chmod(work.path().c_str(), 0755);
    std::string peer = "--line=EXEC:" + marking_peer(work);
    std::string as_user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    ASSERT_TRUE(tmux.start(as_user + vxcomm_command(prog.path(), {peer})));
    ASSERT_TRUE(
        tmux.wait_for("ERROR: Cannot write " + prog.file("VX.CNF") + ": Permission denied.", SLOW))
        << tmux.last_screen();
    EXPECT_NE(tmux.last_screen().find("Settings changed in this run are not kept."),
              std::string::npos)
        << tmux.last_screen();
    // Then the phone directory, which cannot be made there either, says so; keys go on.
    tmux.keys({"Space"});
    ASSERT_TRUE(tmux.wait_for("Unable to access Phone Directory", SLOW)) << tmux.last_screen();
    tmux.keys({"Space"});
    ASSERT_TRUE(greet()) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("ERROR"), std::string::npos) << tmux.last_screen();
    quit();
    EXPECT_FALSE(file_exists(prog.file("VX.CNF")));
    chmod(prog.path().c_str(), 0700);
}
}  // namespace
