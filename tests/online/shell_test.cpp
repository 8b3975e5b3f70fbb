// dos_run on the headless screen: the command's status, programs that cannot start or die by
// a signal, and in every case the line back in service and the online screen as it was.
#include "core/shell.h"

// glibc's <fcntl.h> declares a struct file_handle, which would clash with dos/files.h's.
#define file_handle glibc_file_handle
#include <fcntl.h>
#undef file_handle
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "online/online_fixture.h"

namespace {

bool line_delivers(int n) {
    eventually([&] { return rx_ring.count.load() >= n; });
    return rx_ring.count.load() == n;
}

class ShellRun : public online_test {};

TEST_F(ShellRun, EveryEndRestoresTheLineAndTheScreen) {
    struct {
        const char* command;
        std::vector<std::string> spawn;
        int status;
    } rows[] = {
        {"exit 5", {}, 5},
        {".SPAWN", {"/bin/sh", "-c", "exit 7"}, 7},
        {".spawn", {"sh", "-c", "exit $#", "x", "a", "b", "", "not passed"}, 2},
        {".spawn", {"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},
        {".spawn", {"/no/such/program"}, -1},
        {".spawn", {}, -1},
        {"kill -TERM $$", {}, 128 + 15},
    };
    const char* old_shell = getenv("SHELL");
    std::string saved = old_shell ? old_shell : "";
    setenv("SHELL", "/bin/sh", 1);
    for (auto& r : rows) {
        SCOPED_TRACE(std::string(r.command) + (r.spawn.empty() ? "" : " " + r.spawn[0]));
        print_at(1, 5, "ONLINE TEXT");
        spawn_args = r.spawn;
        ASSERT_EQ(send(peer, "abc", 3, 0), 3);
        EXPECT_EQ(dos_run(r.command), r.status);
        EXPECT_EQ(row_text(5, 1, 11), "ONLINE TEXT");
        EXPECT_FALSE(com_released());
        EXPECT_TRUE(line_delivers(3));
        com_flush_rx();
    }
    spawn_args.clear();
    if (old_shell) setenv("SHELL", saved.c_str(), 1);
}

// Screen rows 1..24 as one text.
std::string screen_text() {
    std::string s;
    for (int r = 1; r <= 24; ++r) s += row_text(r) + "\n";
    return s;
}

class DoorRun : public online_test {
  protected:
    void SetUp() override {
        online_test::SetUp();
        char t[] = "/tmp/vxdoor.XXXXXX";
        dir = mkdtemp(t);
        saved_dir = program_dir.str();
        program_dir = dir;
    }
    void TearDown() override {
        program_dir = saved_dir;
        std::filesystem::remove_all(dir);
        online_test::TearDown();
    }
    std::string dir, saved_dir;
};

// Next to the test program there is no loader: the door cannot start, the user is told, and
// the line goes on, its descriptor private again.
TEST_F(DoorRun, AMissingLoaderIsReportedAndTheCallGoesOn) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(com_open_device(adopt_tcp_device(sv[0], "host:23")), 0);
    EXPECT_EQ(door_run(4, "sz notes.txt"), 1);
    EXPECT_NE(screen_text().find("Cannot find: "), std::string::npos) << screen_text();
    EXPECT_NE(screen_text().find("/vxdoor"), std::string::npos);
    EXPECT_FALSE(com_released());
    EXPECT_TRUE(fcntl(sv[0], F_GETFD) & FD_CLOEXEC);
    std::ifstream f(dir + "/VXDOOR.DAT", std::ios::binary);
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "sz notes.txt\r");
    ASSERT_EQ(send(sv[1], "still", 5, 0), 5);
    EXPECT_TRUE(line_delivers(5));
    close(sv[1]);
}

// A line that lives in this process (the built-in modem, here a test peer) cannot go to
// another program: nothing is written and nothing replaced.
TEST_F(DoorRun, ALineThatCannotBeHandedOverIsKept) {
    EXPECT_EQ(door_run(4, "sz notes.txt"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/VXDOOR.DAT"));
    EXPECT_FALSE(com_released());
    ASSERT_EQ(send(peer, "ok", 2, 0), 2);
    EXPECT_TRUE(line_delivers(2));
}

}  // namespace
