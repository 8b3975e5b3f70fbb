// Small helpers the file-layer and phone-directory tests share.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/screen.h"

// A fresh directory under /tmp, removed with everything in it.
struct temp_dir {
    std::string path;
    temp_dir() {
        char t[] = "/tmp/vxtest.XXXXXX";
        char* p = mkdtemp(t);
        path = p ? p : "/tmp";
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Puts the current directory back when the test ends.
struct cwd_guard {
    std::filesystem::path saved = std::filesystem::current_path();
    ~cwd_guard() {
        std::error_code ec;
        std::filesystem::current_path(saved, ec);
    }
};

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& s) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << s;
}

// Row r of the screen as text, trailing blanks cut.
inline std::string screen_row(int r) {
    std::string s;
    for (int c = 1; c <= SCREEN_COLS; ++c) s += char(video_mem[video_offset(c, r)]);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The whole screen, rows joined by new lines, blank rows dropped.
// The terminal area, rows 1..24 (the status line is not the reports' business).
inline std::string screen_text() {
    std::string all;
    for (int r = 1; r < SCREEN_ROWS; ++r) {
        std::string row = screen_row(r);
        if (!row.empty()) all += row + "\n";
    }
    return all;
}

// Permissions do not hold for root, who may run the tests. A test of them runs its body in a
// child process as an ordinary user (nobody) when it is root; the child's exit status says
// whether every check in it passed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

// dir (the test's directory) gets dir_mode first, so that the user may enter it.
template <typename Body>
void as_plain_user(const std::string& dir, Body body, mode_t dir_mode = 0755) {
    chmod(dir.c_str(), dir_mode);
    if (geteuid() != 0) {
        body();
        chmod(dir.c_str(), 0700);
        return;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        body();
        std::fflush(stdout);  // the child's failure messages, before _exit drops them
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    chmod(dir.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the checks made as an ordinary user failed (see above)";
}
