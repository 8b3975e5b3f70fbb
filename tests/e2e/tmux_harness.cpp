/*
 * Drives a terminal program by running a separate tmux command for each action and reading the
 * answer from its output. Session operations reach tmux through one private function, which adds
 * the session's own socket and configuration file and hands the line to a shell, so paths and
 * typed text are quoted first. A session must be started before it is typed into or captured.
 * Waiting means polling captures, and the latest plain capture is kept for failure messages.
 * Separate helpers cover temporary directories, files and loopback sockets.
 */
#include "e2e/tmux_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vxe2e.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy. If
    // it fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
}

temp_dir::~temp_dir() {
    if (path_.empty()) return;
    // With an error_code, a failed removal is not thrown as an exception, which would end the
    // process if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Inside single quotes the shell treats only the closing quote specially, so a quote in s closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty s still
// yields one argument, ''.
std::string shell_quote(std::string_view s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, std::string_view data, bool executable) {
    {
        // The stream lives only in this block, so the data is flushed and the file closed before
        // the mode changes and a caller runs it.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(data.data(), std::streamsize(data.size()));
        if (!f) return false;
    }
    return !executable || chmod(path.c_str(), 0755) == 0;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string vxcomm_command(const std::string& vxpath, const std::vector<std::string>& args,
                           const std::string& extra_env) {
    // LC_ALL is emptied because a value there would override LANG. extra_env goes in unquoted so
    // that the shell splits it into separate assignments.
    std::string cmd = "env VXPATH=" + shell_quote(vxpath) + " LANG=C.UTF-8 LC_ALL= " + extra_env +
                      " " + shell_quote(VX_BINARY);
    for (const std::string& a : args) cmd += " " + shell_quote(a);
    return cmd;
}

namespace {
std::atomic<int> session_counter{0};

// Returns the exit status, or -1 when the command could not be started or did not exit normally.
// Output is drained even when out is null, so the command cannot block on a full pipe.
int run_capture(const std::string& cmd, std::string* out) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Parent pid and command name from /proc/<pid>/stat ("pid (comm) state ppid ...").
bool proc_stat(int pid, int& ppid, std::string& comm) {
    std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself contain spaces and parentheses, so it ends at the last ')': "12 (a) b) S
    // 7" gives the name "a) b" and parent 7.
    std::size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    comm = s.substr(open + 1, close - open - 1);
    char state;
    return std::sscanf(s.c_str() + close + 1, " %c %d", &state, &ppid) == 2;
}
}  // namespace

tmux_session::tmux_session() {
    // The process id separates test programs running at the same time, the counter separates
    // sessions within one: process 4321 starts with socket vxe2e-4321-0.
    std::string id = std::to_string(getpid()) + "-" + std::to_string(session_counter++);
    socket_ = "vxe2e-" + id;
    session_ = "vx" + id;
    // No user configuration; no status line, so the pane is the whole 80x25 window.
    write_file(conf_dir_.file("tmux.conf"),
               "set -g status off\n"
               "set -g escape-time 0\n"
               "set -g remain-on-exit on\n"
               "set -g default-terminal tmux-256color\n"
               "set -g history-limit 0\n");
}

tmux_session::~tmux_session() {
    if (started_) tmux("kill-server");
}

int tmux_session::tmux(const std::string& args, std::string* out) {
    // TMUX is unset so that a test run from inside tmux is not taken for a nested client.
    std::string cmd = "env -u TMUX tmux -L " + shell_quote(socket_) + " -f " +
                      shell_quote(conf_dir_.file("tmux.conf")) + " " + args + " 2>/dev/null";
    return run_capture(cmd, out);
}

bool tmux_session::start(const std::string& command, int width, int height) {
    // Set before the command runs, so the destructor also stops a server left by a start that
    // failed.
    started_ = true;
    // It starts in a directory of its own, so a program that falls back to its current
    // directory writes nothing into the source tree.
    return tmux("new-session -d -s " + session_ + " -c " + shell_quote(conf_dir_.path()) + " -x " +
                std::to_string(width) + " -y " + std::to_string(height) + " " +
                shell_quote(command)) == 0;
}

void tmux_session::type(std::string_view text) {
    tmux("send-keys -t " + session_ + " -l " + shell_quote(text));
}

void tmux_session::paste_file(const std::string& path) {
    tmux("load-buffer -b vxpaste " + shell_quote(path));
    tmux("paste-buffer -d -b vxpaste -t " + session_);
}

void tmux_session::keys(const std::vector<std::string>& names) {
    std::string args = "send-keys -t " + session_;
    for (const std::string& n : names) args += " " + shell_quote(n);
    tmux(args);
}

void tmux_session::resize(int width, int height) {
    tmux("resize-window -t " + session_ + " -x " + std::to_string(width) + " -y " +
         std::to_string(height));
}

std::string tmux_session::capture() {
    std::string out;
    tmux("capture-pane -p -t " + session_, &out);
    last_ = out;
    return out;
}

std::string tmux_session::capture_with_attributes() {
    std::string out;
    tmux("capture-pane -p -e -t " + session_, &out);
    return out;
}

// The screen is tested before the clock, so pred runs at least once even with a timeout of 0. A
// pred that captures again replaces last_, but not the text it was given.
bool tmux_session::wait_until(const std::function<bool(const std::string&)>& pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (pred(capture())) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        nap(50);
    }
}

bool tmux_session::wait_for(std::string_view text, int timeout_ms) {
    return wait_until([&](const std::string& s) { return s.find(text) != std::string::npos; },
                      timeout_ms);
}

bool tmux_session::cursor(int& col, int& row, bool& visible) {
    std::string out;
    tmux("display-message -p -t " + session_ + " '#{cursor_x} #{cursor_y} #{cursor_flag}'", &out);
    int x, y, f;
    if (std::sscanf(out.c_str(), "%d %d %d", &x, &y, &f) != 3) return false;
    // tmux counts from 0: "0 4 1" becomes column 1, row 5, visible.
    col = x + 1, row = y + 1, visible = f != 0;
    return true;
}

// remain-on-exit in the configuration keeps the pane after its command ends, so this flag and the
// exit status can still be read.
bool tmux_session::pane_dead() {
    std::string out;
    tmux("list-panes -t " + session_ + " -F '#{pane_dead}'", &out);
    return out.rfind("1", 0) == 0;
}

int tmux_session::pane_exit_status() {
    std::string out;
    tmux("list-panes -t " + session_ + " -F '#{pane_dead_status}'", &out);
    return out.empty() ? -1 : std::atoi(out.c_str());
}

bool tmux_session::wait_dead(int timeout_ms) {
    // Only the naps are counted, not the time tmux takes. A timeout of 100 checks at 0 and 50,
    // then once more after the loop.
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (pane_dead()) return true;
        nap(50);
    }
    return pane_dead();
}

int tmux_session::pane_pid() {
    std::string out;
    tmux("list-panes -t " + session_ + " -F '#{pane_pid}'", &out);
    return std::atoi(out.c_str());
}

// Takes one snapshot of /proc, then follows parent links from each process with a matching name.
// The kernel cuts command names to 15 characters, so a longer name finds nothing.
std::vector<int> tmux_session::find_processes(const std::string& name) {
    std::vector<int> found;
    int root = pane_pid();
    if (root <= 0) return found;
    DIR* d = opendir("/proc");
    if (!d) return found;
    std::vector<std::pair<int, int>> parent;  // pid, ppid
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        int pid = std::atoi(e->d_name);
        int ppid;
        std::string comm;
        if (pid > 0 && proc_stat(pid, ppid, comm)) {
            parent.emplace_back(pid, ppid);
            names.push_back(comm);
        }
    }
    closedir(d);
    for (std::size_t i = 0; i < parent.size(); ++i) {
        if (names[i] != name) continue;
        // Walk up to the pane's process.
        int p = parent[i].first;
        // With root 100, process 140 under 130 under 100 is walked 140, 130, 100 and kept. A
        // parent absent from the snapshot gives 0 and ends the walk; the depth limit bounds it if
        // the links form a loop.
        for (int depth = 0; depth < 20 && p > 1 && p != root; ++depth) {
            int next = 0;
            for (auto& pp : parent)
                if (pp.first == p) next = pp.second;
            p = next;
        }
        if (p == root) found.push_back(parent[i].first);
    }
    return found;
}

// Each wait has the full timeout_ms, so the call can take about twice that.
bool leave_phone_directory(tmux_session& t, int timeout_ms) {
    if (!t.wait_for("Phone Dir:", timeout_ms)) return false;
    t.keys({"Escape"});
    return t.wait_until(
        [](const std::string& s) { return s.find("Phone Dir:") == std::string::npos; },
        timeout_ms);
}

sockaddr_in loopback_address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

int loopback_socket(int* port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback_address(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (backlog >= 0) listen(fd, backlog);
    // The bind asked for port 0, which lets the kernel choose, so the real port has to be read
    // back. The caller owns the returned descriptor.
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    *port = ntohs(a.sin_port);
    return fd;
}
