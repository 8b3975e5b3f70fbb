// Running a program and waiting for it: exit statuses, signals, programs that cannot start,
// and a child whose standard input and output are a line.
#include "platform/child.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Child, StatusesAndFailures) {
    struct {
        std::vector<std::string> argv;
        int status;
        child_failure failure;
    } rows[] = {
        {{"/bin/sh", "-c", "exit 3"}, 3, CHILD_STARTED},
        {{"sh", "-c", "true"}, 0, CHILD_STARTED},  // found in PATH
        {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9, CHILD_STARTED},
        {{"/bin/sh", "-c", "kill -INT $$"}, 128 + 2, CHILD_STARTED},  // SIGINT not ignored
        {{"/no/such/program"}, -1, CHILD_NOT_FOUND},
        {{"no-such-program-anywhere"}, -1, CHILD_NOT_FOUND},
        {{"/tmp"}, -1, CHILD_NOT_FOUND},  // a directory, not a program
        {{""}, -1, CHILD_NOT_FOUND},
    };
    // As vxcomm runs: SIGINT ignored, which a child must not inherit.
    auto old = signal(SIGINT, SIG_IGN);
    for (auto& r : rows) {
        SCOPED_TRACE(r.argv[0] + (r.argv.size() > 2 ? " " + r.argv[2] : ""));
        child_request s;
        s.argv = r.argv;
        child_failure f = CHILD_OTHER;
        EXPECT_EQ(child_run(s, f), r.status);
        EXPECT_EQ(f, r.failure);
    }
    signal(SIGINT, old);
}

TEST(Child, LineAsStandardInputAndOutputAndEnvironment) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const char in[] = "from-host\n";
    ASSERT_EQ(write(sv[1], in, sizeof in - 1), ssize_t(sizeof in - 1));
    child_request s;
    s.argv = {"/bin/sh", "-c", "read x; echo \"$x/$DOOR_TEST\""};
    s.env = {{"DOOR_TEST", "set"}};
    s.stdio_fd = sv[0];
    child_failure f;
    EXPECT_EQ(child_run(s, f), 0);
    char out[64] = {0};
    ssize_t n = read(sv[1], out, sizeof out - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out, size_t(n)), "from-host/set\n");
    EXPECT_EQ(getenv("DOOR_TEST"), nullptr);  // for the child only
    close(sv[0]);
    close(sv[1]);
}

TEST(Child, ShellIsTheUsersElseSh) {
    const char* old = getenv("SHELL");
    std::string saved = old ? old : "";
    setenv("SHELL", "/bin/bash", 1);
    EXPECT_EQ(user_shell(), "/bin/bash");
    unsetenv("SHELL");
    EXPECT_EQ(user_shell(), "/bin/sh");
    setenv("SHELL", "", 1);
    EXPECT_EQ(user_shell(), "/bin/sh");
    if (old) setenv("SHELL", saved.c_str(), 1);
}

}  // namespace
