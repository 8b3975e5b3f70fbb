// dos_run on the headless screen: the command's status, programs that cannot start or die by
// a signal, and in every case the line back in service and the online screen as it was.
#include "core/shell.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "online/online_fixture.h"

namespace {

bool line_delivers(int n) {
    for (int i = 0; i < 2500 && rx_ring.count.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
}

}  // namespace
