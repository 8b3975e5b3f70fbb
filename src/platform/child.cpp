#include "platform/child.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// What a child must not inherit of ours: ignored and blocked signals survive exec.
void default_signals() {
    for (int s :
         {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGHUP, SIGTERM, SIGCHLD, SIGWINCH})
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Hands the terminal's foreground to a process group (ours again afterwards). SIGTTOU would
// stop a background caller; it is held off for the change.
void give_terminal(pid_t group) {
    if (!isatty(STDIN_FILENO)) return;
    sigset_t tt, old;
    sigemptyset(&tt);
    sigaddset(&tt, SIGTTOU);
    sigprocmask(SIG_BLOCK, &tt, &old);
    tcsetpgrp(STDIN_FILENO, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

child_failure failure_of(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case EACCES:
        case ENOEXEC:
        case ELOOP:
        case ENAMETOOLONG:
            return CHILD_NOT_FOUND;
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
            return CHILD_NO_MEMORY;
        default:
            return CHILD_OTHER;
    }
}

}  // namespace

std::string user_shell() {
    const char* s = std::getenv("SHELL");
    return s && *s ? s : "/bin/sh";
}

int child_run(const child_request& req, child_failure& failure) {
    failure = CHILD_OTHER;
    if (req.argv.empty() || req.argv[0].empty()) {
        failure = CHILD_NOT_FOUND;
        return -1;
    }
    std::vector<char*> argv = c_argv(req.argv);
    // The child tells why exec failed through a pipe that exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        failure = failure_of(errno);
        return -1;
    }
    bool own_terminal = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    pid_t pid = fork();
    if (pid < 0) {
        failure = failure_of(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        if (own_terminal) {
            setpgid(0, 0);
            give_terminal(getpid());
        }
        default_signals();
        for (const auto& [name, value] : req.env) setenv(name.c_str(), value.c_str(), 1);
        if (req.stdio_fd >= 0) {
            dup2(req.stdio_fd, STDIN_FILENO);
            dup2(req.stdio_fd, STDOUT_FILENO);
        }
        execvp(argv[0], argv.data());
        int e = errno;
        ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    if (own_terminal) {
        setpgid(pid, pid);  // both sides set it: whichever runs first, the group is there
        give_terminal(pid);
    }
    int err = 0;
    ssize_t got;
    do got = read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    // A program stopped from the keyboard (Ctrl-Z) would leave the terminal to nobody: it
    // is given the terminal again and continued.
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WUNTRACED);
        if (w < 0 && errno == EINTR) continue;
        if (w == pid && WIFSTOPPED(status)) {
            if (own_terminal) give_terminal(pid);
            kill(-pid, SIGCONT);
            kill(pid, SIGCONT);
            continue;
        }
        break;
    }
    if (own_terminal) give_terminal(getpgrp());
    if (got == sizeof err) {
        failure = failure_of(err);
        return -1;
    }
    failure = CHILD_STARTED;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int exec_replace(const std::string& path, const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    if (argv.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<char*> v = c_argv(argv);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // The loader starts with the signals a program expects; ours come back with this program.
    sigset_t none, old;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, &old);
    execv(path.c_str(), v.data());
    int e = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    for (const auto& kv : env) unsetenv(kv.first.c_str());
    errno = e;
    return -1;
}

void close_across_exec(int fd) {
    int f = fcntl(fd, F_GETFD);
    if (f >= 0) fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

std::string self_exe_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}
