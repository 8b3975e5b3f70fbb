#include "platform/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The lock files this process holds, in fixed slots a signal handler can read: a slot's name
// is written before the slot is marked in use and the mark is cleared before the name is.
constexpr int HELD_SLOTS = 8;
struct held_lock {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
held_lock held[HELD_SLOTS];
std::mutex held_mutex;  // between the threads that lock and unlock, never in the handler

void hold(const std::string& lock_path) {
    if (lock_path.empty() || lock_path.size() >= PATH_MAX) return;
    std::lock_guard<std::mutex> g(held_mutex);
    for (auto& h : held)
        if (h.used.load() && lock_path == h.path) return;
    for (auto& h : held) {
        if (h.used.load()) continue;
        std::memcpy(h.path, lock_path.c_str(), lock_path.size() + 1);
        h.used.store(true);
        return;
    }
}

void let_go(const std::string& lock_path) {
    std::lock_guard<std::mutex> g(held_mutex);
    for (auto& h : held) {
        if (!h.used.load() || lock_path != h.path) continue;
        h.used.store(false);
        h.path[0] = 0;
    }
}

bool is_dir(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

// The PID a lock file names; 0 when it names none (empty, cut short or not a number).
pid_t lock_holder(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    return end != buf && pid > 0 ? pid_t(pid) : 0;
}

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string uucp_lock_default_dir() {
    if (is_dir("/var/lock")) return "/var/lock";
    return "/run/lock";
}

int uucp_lock(const std::string& dir_in, const std::string& path, std::string& lock_path,
              pid_t& holder) {
    lock_path.clear();
    holder = 0;
    std::string dir = dir_in.empty() ? uucp_lock_default_dir() : dir_in;
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string file = dir + "/LCK.." + name;
    // Written whole under a temporary name and linked into place, so no reader ever sees a
    // lock file without its PID.
    std::string tmp = dir + "/LTMP." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;  // a lock directory we cannot write is no error: flock still holds
    char text[16];
    int len = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
    bool written = write(fd, text, size_t(len)) == len;
    close(fd);
    if (!written) {
        unlink(tmp.c_str());
        return 0;
    }
    int result = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (link(tmp.c_str(), file.c_str()) == 0) {
            lock_path = file;
            break;
        }
        if (errno != EEXIST) break;  // cannot lock here: no error
        pid_t pid = lock_holder(file);
        if (pid == getpid()) {  // ours already (the port opened again)
            lock_path = file;
            break;
        }
        if (pid > 0 && process_alive(pid)) {
            holder = pid;
            result = 1;
            break;
        }
        unlink(file.c_str());  // stale: its process has gone
    }
    unlink(tmp.c_str());
    hold(lock_path);
    return result;
}

void uucp_unlock(const std::string& lock_path) {
    if (lock_path.empty()) return;
    let_go(lock_path);
    if (lock_holder(lock_path) == getpid()) unlink(lock_path.c_str());
}

void uucp_lock_adopt(const std::string& lock_path) {
    if (lock_holder(lock_path) == getpid()) hold(lock_path);
}

void uucp_unlock_all_now() {
    for (auto& h : held)
        if (h.used.load()) unlink(h.path);
}
