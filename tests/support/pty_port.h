// A pseudo-terminal standing in for a serial port. The program opens it by a name of its own: a
// symbolic link in a private directory, named after that directory's random part. The UUCP lock
// file the program takes is named after the link, so it never meets a lock that a concurrent
// test or an earlier, killed one left for a reused /dev/pts number (a stale lock naming a PID
// the system has since given to another process reads as "in use").
#pragma once
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

struct pty_port {
    int master = -1;
    std::string dir, path;  // path: the name to open, a link to the pseudo-terminal's slave

    pty_port() {
        char t[] = "/tmp/vx-pty-XXXXXX";
        if (!mkdtemp(t)) return;
        dir = t;
        char slave[128];
        int s = -1;
        if (openpty(&master, &s, slave, nullptr, nullptr) != 0) return;
        close(s);
        std::string link = dir + "/ttyVX" + dir.substr(dir.size() - 6);
        if (symlink(slave, link.c_str()) == 0) path = link;
    }
    ~pty_port() {
        if (master >= 0) close(master);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    pty_port(const pty_port&) = delete;
    pty_port& operator=(const pty_port&) = delete;
};
