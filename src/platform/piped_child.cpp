/*
 * Runs another program with its standard input, output and error on pipes, and offers a few file
 * helpers beside that. child_start fills a child_proc with the process id and three non-blocking
 * descriptors. The caller then alternates child_wait with child_read and child_write, and polls
 * child_ended for the exit status. child_release closes what is left and stops a child still
 * running. In all of this -1 marks a descriptor already closed or a process already reaped, so the
 * closing and stopping calls can be repeated.
 */
#include "platform/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {
constexpr int PIPE_BYTES = 4096;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fcntl(fds[0], F_SETPIPE_SZ, PIPE_BYTES);
    return true;
}
}  // namespace

// Returns 0 or an errno value. The report pipe tells a failed start from a good one: it is
// close-on-exec, so a successful exec closes it and the parent reads end of file, while a failure
// sends the child's errno through it.
int child_start(const std::vector<std::string>& argv, const char* dir, child_proc* c) {
    *c = child_proc();
    if (argv.empty()) return ENOENT;
    int in[2], out[2], err[2], report[2];
    if (!make_pipe(in)) return errno;
    if (!make_pipe(out)) {
        int e = errno;
        close(in[0]), close(in[1]);
        return e;
    }
    if (!make_pipe(err) || !make_pipe(report)) {
        int e = errno;
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return e;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets child_stop reach the child's own children as well.
        setpgid(0, 0);
        // Ignored signals stay ignored across exec, so the defaults are put back for the new
        // program.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        // The copies made by dup2 lack close-on-exec and survive; the original pipe ends close at
        // exec.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        int e = 0;
        if (dir && *dir && chdir(dir) != 0) e = errno;
        if (!e) {
            execvp(args[0], args.data());
            e = errno;
        }
        if (write(report[1], &e, sizeof e) < 0) {
        }
        _exit(127);
    }
    int e = pid < 0 ? errno : 0;
    // The parent must drop its copies of the child's ends: while it held a write end, the matching
    // read would not see end of file, and the one on report below would hang.
    close(in[0]), close(out[1]), close(err[1]), close(report[1]);
    if (pid > 0) {
        int child_errno = 0;
        ssize_t n;
        do n = read(report[0], &child_errno, sizeof child_errno);
        while (n < 0 && errno == EINTR);
        if (n == ssize_t(sizeof child_errno)) {
            // A file that exists but cannot be executed is reported like a missing one.
            e = child_errno == EACCES || child_errno == ENOEXEC ? ENOENT : child_errno;
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    close(report[0]);
    if (pid <= 0) {
        close(in[1]), close(out[0]), close(err[0]);
        return e ? e : ENOENT;
    }
    // This affects the parent's ends alone; the child keeps ordinary blocking pipes.
    for (int fd : {in[1], out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    c->pid = pid;
    c->in_fd = in[1];
    c->out_fd = out[0];
    c->err_fd = err[0];
    return 0;
}

// Returns the byte count, 0 at the end or on failure with fd closed and set to -1, or -1 when
// nothing is there yet. child_write differs: there 0 means the pipe is full and -1 that it failed.
int child_read(int& fd, void* buf, int size) {
    if (fd < 0) return 0;
    for (;;) {
        ssize_t n = read(fd, buf, size_t(size));
        if (n > 0) return int(n);
        if (n == 0) {
            close_fd(fd);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return -1;
        close_fd(fd);
        return 0;
    }
}

int child_write(int fd, const void* buf, int size) {
    if (fd < 0) return -1;
    for (;;) {
        ssize_t n = write(fd, buf, size_t(size));
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return 0;
        return -1;
    }
}

void child_close_input(child_proc& c) { close_fd(c.in_fd); }

void child_wait(const child_proc& c, bool want_read, bool want_write, int extra_fd,
                int timeout_ms) {
    pollfd p[4];
    int n = 0;
    if (want_read && c.out_fd >= 0) p[n++] = {c.out_fd, POLLIN, 0};
    // Watched whatever the caller wants, so a child filling its error pipe is noticed.
    if (c.err_fd >= 0) p[n++] = {c.err_fd, POLLIN, 0};
    if (want_write && c.in_fd >= 0) p[n++] = {c.in_fd, POLLOUT, 0};
    if (extra_fd >= 0) p[n++] = {extra_fd, POLLIN, 0};
    poll(p, nfds_t(n), timeout_ms);
    // extra_fd was added last, so its entry is p[n - 1]. The 8-byte read resets an eventfd.
    if (extra_fd >= 0 && (p[n - 1].revents & POLLIN)) {
        uint64_t v;
        if (read(extra_fd, &v, sizeof v) < 0) {
        }
    }
}

bool child_ended(child_proc& c) {
    if (c.pid <= 0) return true;
    int st = 0;
    pid_t r = waitpid(c.pid, &st, WNOHANG);
    if (r == 0) return false;
    // Exit code 3 gives 3; death by SIGTERM, 15, gives 143.
    if (r == c.pid) c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Once reaped, the number may be reused for another process, so it must not be signalled
    // again.
    c.pid = -1;
    return true;
}

void child_stop(child_proc& c, int grace_ms) {
    if (c.pid <= 0) return;
    // A negative number addresses the whole group; the second call reaches the child even if it
    // has moved to another one.
    kill(-c.pid, SIGTERM);
    kill(c.pid, SIGTERM);
    for (int waited = 0; waited < grace_ms; waited += 10) {
        if (child_ended(c)) return;
        timespec ts{0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    if (c.pid > 0) {
        kill(-c.pid, SIGKILL);
        kill(c.pid, SIGKILL);
        int st = 0;
        waitpid(c.pid, &st, 0);
        c.status = 128 + SIGKILL;
        c.pid = -1;
    }
}

// The pipes close first, so a child waiting for input sees its end before the signal comes.
void child_release(child_proc& c) {
    close_fd(c.in_fd);
    close_fd(c.out_fd);
    close_fd(c.err_fd);
    if (c.pid > 0) child_stop(c, 1000);
}

int make_unique_dir(std::string& path_template) {
    // mkdtemp writes the name into its argument, hence the copy; path_template changes only on
    // success.
    std::vector<char> buf(path_template.begin(), path_template.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return errno;
    path_template = buf.data();
    return 0;
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(const std::string& name) {
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    // The <= lets a trailing colon count as an empty entry, which means the current directory:
    // "/bin:" tries /bin, then ".".
    while (at <= p.size()) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(at, end - at);
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + name;
        if (is_executable_file(full)) return full;
        at = end + 1;
    }
    return "";
}

int move_no_replace(const std::string& from, const std::string& to) {
    // link fails when the target exists, where rename would replace it. Both names must be on one
    // file system.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    if (unlink(from.c_str()) != 0) {
        int e = errno;
        unlink(to.c_str());
        return e;
    }
    return 0;
}

bool same_content(const std::string& a, const std::string& b) {
    int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened makes the answer false; two empty files are equal.
    bool same = fa >= 0 && fb >= 0;
    char ba[8192], bb[8192];
    while (same) {
        ssize_t na = read(fa, ba, sizeof ba), nb = read(fb, bb, sizeof bb);
        // Regular files give full reads until their end, so the two runs stay in step.
        if (na != nb || na < 0) same = false;
        else if (na == 0) break;
        else same = std::memcmp(ba, bb, size_t(na)) == 0;
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}
