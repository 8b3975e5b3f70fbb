// Handing the host terminal to a child program and taking it back. The front end runs in
// this test program itself, started again inside the tmux pane with VX_TTY_CHILD naming a
// directory; it then plays the program's side (see child_side) instead of running tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e/tmux_harness.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "platform/screen.h"

namespace {

constexpr int SLOW = 20000;

// The program's side: show a screen, on a key give the terminal to a shell command (which
// records the terminal modes it got and reads a line), take it back, and end on "q".
int child_side(const std::string& dir) {
    std::unique_ptr<frontend> t = make_tty_frontend();
    if (!t) return 2;
    frontend_install(t.get());
    screen_init();
    gotoxy(5, 3);
    cputs("VX-SCREEN-BEFORE");
    key_string k;
    do events_wait(100);
    while (!t->read_key(k));
    t->suspend();
    std::string cmd = "stty -g > " + shell_quote(dir + "/during") +
                      "; echo CHILD-SHELL; read x; echo \"$x\" > " + shell_quote(dir + "/typed");
    int rc = std::system(cmd.c_str());
    t->resume();
    // Nothing changed in the cells: the screen must come back from the full redraw alone.
    for (;;) {
        events_wait(100);
        if (t->read_key(k) && k.str() == "q") break;
    }
    t->shutdown();
    frontend_install(nullptr);
    return rc == 0 ? 0 : 3;
}

struct child_environment : ::testing::Environment {
    void SetUp() override {
        if (const char* dir = std::getenv("VX_TTY_CHILD")) _exit(child_side(dir));
    }
};
[[maybe_unused]] ::testing::Environment* const child_env =
    ::testing::AddGlobalTestEnvironment(new child_environment);

std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

TEST(SuspendE2E, ChildGetsTheShellModesAndTheScreenComesBack) {
    temp_dir work;
    tmux_session tmux;
    ASSERT_TRUE(tmux.start("env PS1='vxsh> ' ENV= LANG=C.UTF-8 sh"));
    ASSERT_TRUE(tmux.wait_for("vxsh>", SLOW)) << tmux.last_screen();
    tmux.type("stty -g > " + shell_quote(work.file("before")) +
              "; VX_TTY_CHILD=" + shell_quote(work.path()) + " " + shell_quote(self_path()) +
              "; stty -g > " + shell_quote(work.file("after")) + "; echo END-$((6*7))");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("VX-SCREEN-BEFORE", SLOW)) << tmux.last_screen();
    tmux.type("g");
    ASSERT_TRUE(tmux.wait_for("CHILD-SHELL", SLOW)) << tmux.last_screen();
    EXPECT_EQ(tmux.last_screen().find("VX-SCREEN-BEFORE"), std::string::npos);
    tmux.type("hello");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.wait_until(
        [&](const std::string& s) {
            return s.find("VX-SCREEN-BEFORE") != std::string::npos &&
                   s.find("CHILD-SHELL") == std::string::npos;
        },
        SLOW))
        << tmux.last_screen();
    EXPECT_EQ(read_file(work.file("typed")), "hello\n");
    tmux.type("q");
    ASSERT_TRUE(tmux.wait_for("END-42", SLOW)) << tmux.last_screen();
    std::string before = read_file(work.file("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(read_file(work.file("during")), before);
    EXPECT_EQ(read_file(work.file("after")), before);
}

}  // namespace
