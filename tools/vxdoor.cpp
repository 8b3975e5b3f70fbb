// vxdoor: the door loader. vxcomm replaces itself by this program to run a door (or an
// external transfer program door-style); it runs the child command of the door data file's
// first line and then starts vxcomm again with the door-return option, on the same line.
//
//   vxdoor -exl PROGRAM PORT SPEED PARITY DATA STOP FLAGS LINK [OPTION...]   (argv[0] is "d")
//
// The options after LINK (--line=, --printer=) go back to vxcomm as they came.
//
// The line comes open across exec: VXCOMM_LINE names its descriptor, which the child gets as
// its standard input and output (and in VXLINE_FD), so a door talks to the far side; for a
// TELNET line or a call of the built-in modem that is the connection's socket. A built-in
// modem without a call hands over no descriptor ("MODEM -1"): the child then has the
// terminal. A first line "VXLOCAL ..." runs a shell on the terminal instead.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child.h"

namespace {

std::string first_line(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::string line;
    if (!f || !std::getline(f, line)) return "";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int line_fd() {
    const char* h = std::getenv("VXCOMM_LINE");
    int fd = -1;
    if (!h || std::sscanf(h, "%*s %d", &fd) != 1) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 10) {
        std::fprintf(stderr,
                     "vxdoor: the door loader of vxcomm; vxcomm starts it for a door program.\n"
                     "usage: vxdoor -exl PROGRAM PORT SPEED PARITY DATA STOP FLAGS LINK\n");
        return 2;
    }
    const char* program = argv[2];
    const char* dat = std::getenv("VXDOOR_DAT");
    std::string command = first_line(dat && *dat ? dat : "VXDOOR.DAT");

    // Ctrl-C belongs to the child; this loader must live on to start vxcomm again.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    child_request c;
    c.argv.push_back(user_shell());
    if (command.rfind("VXLOCAL", 0) != 0) {
        c.argv.push_back("-c");
        c.argv.push_back(command);
        c.stdio_fd = line_fd();
        // The door reads and writes as a program does, waiting; vxcomm sets its own mode
        // again when it takes the line back.
        if (c.stdio_fd >= 0) fcntl(c.stdio_fd, F_SETFL, fcntl(c.stdio_fd, F_GETFL) & ~O_NONBLOCK);
        if (c.stdio_fd >= 0) c.env.push_back({"VXLINE_FD", std::to_string(c.stdio_fd)});
    }
    if (!command.empty()) {
        child_failure why;
        if (child_run(c, why) < 0)
            std::fprintf(stderr, "vxdoor: cannot run %s\n", c.argv.back().c_str());
    }

    std::vector<std::string> back = {program, "-exl",  argv[4], argv[5],
                                     argv[6], argv[7], argv[8], argv[9]};
    for (int i = 10; i < argc; ++i) back.push_back(argv[i]);  // vxcomm's own options
    exec_replace(program, back, {});
    std::fprintf(stderr, "vxdoor: cannot start %s again: %s\n", program, std::strerror(errno));
    return 1;
}
