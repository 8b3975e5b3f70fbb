// The door loader on a telnet connection: the door reads and writes plain bytes while the
// loader speaks telnet to the host, and what it hands back to the program it starts again
// (the options agreed, what the door left unread) is whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "modem/net_peer.h"
#include "platform/line_tcp.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct loader_dir {
    std::string path;
    loader_dir() {
        char t[] = "/tmp/vxloaderXXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~loader_dir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// Runs vxdoor as vxcomm does, on sock as a TELNET line, with the door command given; the
// program it starts again (back.sh) writes its environment to back.env. False when the loader
// did not come to an end (it is killed then).
bool run_loader(const loader_dir& dir, int sock, const std::string& door) {
    std::ofstream(dir.path + "/VXDOOR.DAT") << door << "\r\n";
    std::string back = dir.path + "/back.sh";
    std::ofstream(back) << "#!/bin/sh\nenv > \"$(dirname \"$0\")/back.env\"\n";
    chmod(back.c_str(), 0755);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        fcntl(sock, F_SETFD, 0);
        fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) & ~O_NONBLOCK);
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        std::string line = "TELNET " + std::to_string(sock) + " 0 0|TELNET:test";
        setenv("VXCOMM_LINE", line.c_str(), 1);
        setenv("VXDOOR_DAT", (dir.path + "/VXDOOR.DAT").c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        unsetenv("VXCOMM_LINE_IN");
        std::string loader = std::string(VX_BUILD_DIR) + "/vxdoor";
        execl(loader.c_str(), "d", "-exl", back.c_str(), "1", "9600", "0", "8", "1", "oAAAAA",
              "9600", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int connect_to(const net_peer& peer) {
    int err = 0;
    bool nf = false;
    return tcp_connect("127.0.0.1", peer.port(), 5000, err, nf, nullptr);
}

TEST(DoorLoader, SpeaksTelnetForTheDoorAndHandsBackWhatItLeft) {
    loader_dir dir;
    ASSERT_FALSE(dir.path.empty());
    net_peer peer(true);
    int sock = connect_to(peer);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(wait_until([&] { return peer.snapshot().connected; }));
    // The host's negotiation is already on its way; its data follows, a byte 255 in it. The
    // door reads six bytes one at a time, so it takes no more than that.
    peer.send("hello\xffmore");

    ASSERT_TRUE(run_loader(dir, sock, "dd bs=1 count=6 of=in.bin 2>/dev/null; printf 'x\\377y'"));
    // The door saw only the data, IAC IAC as one byte 255.
    EXPECT_EQ(slurp(dir.path + "/in.bin"), "hello\xff");
    // Its byte 255 went out escaped, and the host's options were answered for it.
    ASSERT_TRUE(
        wait_until([&] { return peer.snapshot().data.find("x\xffy") != std::string::npos; }));
    net_peer::seen s = peer.snapshot();
    EXPECT_NE(s.raw.find("x\xff\xffy"), std::string::npos);
    EXPECT_TRUE(s.will_binary);
    EXPECT_TRUE(s.do_binary);

    // Back to the program: the options as agreed now, and what the door left, in order,
    // partly in VXDOOR.IN and partly still on the connection.
    std::string env = slurp(dir.path + "/back.env");
    EXPECT_NE(env.find("VXCOMM_LINE=TELNET " + std::to_string(sock) + " 1 1|TELNET:test\n"),
              std::string::npos)
        << env;
    std::string left;
    if (env.find("VXCOMM_LINE_IN=1\n") != std::string::npos) left = slurp(dir.path + "/VXDOOR.IN");
    char buf[256];
    ssize_t r;
    while ((r = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0) left.append(buf, size_t(r));
    EXPECT_EQ(left.substr(0, 4), "more") << left;
    close(sock);
}

// A host that hangs up ends the door's input after what it sent before: a door reading to
// the end does not wait for ever.
TEST(DoorLoader, AHangUpEndsTheDoorsInput) {
    loader_dir dir;
    net_peer peer(true);
    int sock = connect_to(peer);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(wait_until([&] { return peer.snapshot().connected; }));
    peer.send("bye");
    peer.close_client();
    ASSERT_TRUE(run_loader(dir, sock, "cat > in.bin"));
    EXPECT_EQ(slurp(dir.path + "/in.bin"), "bye");
    close(sock);
}

}  // namespace
