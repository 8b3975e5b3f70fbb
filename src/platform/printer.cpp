// Print jobs on Linux: a command started through /bin/sh with a socket as its standard input
// (so a command that dies never raises SIGPIPE here: send uses MSG_NOSIGNAL), its output and
// errors thrown away so they cannot scribble on the screen; or a file opened for appending.
#include "platform/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"

extern char** environ;

namespace {

struct print_job {
    std::string target;  // as given when the job opened
    int fd = -1;
    bool is_file = false;
    pid_t child = -1;
    bool failed = false;
    uint8_t buf[4096];
    size_t used = 0;

    ~print_job() { finish(); }

    bool open(const char* t) {
        target = t;
        failed = false;
        used = 0;
        const char* p = t;
        while (*p == ' ') ++p;
        if (*p == '>') {
            while (*p == '>' || *p == ' ') ++p;
            is_file = true;
            fd = ::open(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0) return fail(std::string("cannot open ") + p + ": " + std::strerror(errno));
            return true;
        }
        is_file = false;
        std::string cmd = *p ? p : "lpr";
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return fail(std::string("socketpair: ") + std::strerror(errno));
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
        int rc = posix_spawn(&child, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        if (rc != 0) {
            ::close(sv[0]);
            child = -1;
            return fail(std::string("cannot start ") + cmd + ": " + std::strerror(rc));
        }
        fd = sv[0];
        shutdown(fd, SHUT_RD);
        // A command that stops reading holds the program for at most a few seconds.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return true;
    }

    bool fail(std::string why) {
        failed = true;
        last_error = std::move(why);
        return false;
    }

    // The command is gone with a failure status: nothing more can be printed.
    bool child_failed(bool wait_for_it) {
        if (child < 0) return false;
        int status = 0;
        pid_t r = 0;
        if (wait_for_it) {
            // A spooler reads its input and exits at once; one that hangs is not waited for.
            for (int i = 0; i < 300; ++i) {
                r = waitpid(child, &status, WNOHANG);
                if (r != 0) break;
                timespec ts{0, 10 * 1000 * 1000};
                nanosleep(&ts, nullptr);
            }
            if (r == 0) {
                kill(child, SIGKILL);
                r = waitpid(child, &status, 0);
                child = -1;
                return fail("the printer command did not finish");
            }
        } else {
            r = waitpid(child, &status, WNOHANG);
            if (r == 0) return false;
        }
        child = -1;
        if (r < 0) return false;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return false;
        return fail("the printer command failed");
    }

    bool flush() {
        size_t off = 0;
        while (off < used && !failed) {
            ssize_t w = is_file ? ::write(fd, buf + off, used - off)
                                : ::send(fd, buf + off, used - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                fail(std::string("printer: ") + std::strerror(errno));
            else
                off += size_t(w);
        }
        used = 0;
        if (!failed && !is_file) child_failed(false);
        return !failed;
    }

    int finish() {
        if (fd < 0 && child < 0) {
            bool was_failed = failed;
            failed = false;
            return was_failed ? 1 : 0;
        }
        if (fd >= 0) {
            if (!failed) flush();
            ::close(fd);
            fd = -1;
        }
        child_failed(true);
        bool was_failed = failed;
        failed = false;
        return was_failed ? 1 : 0;
    }

    static std::string last_error;
};
std::string print_job::last_error;

print_job job;
bool end_when_quiet = false;  // the host ended its output: the job goes after a quiet spell
int64_t last_write_ms = 0;

}  // namespace

int printer_write(const char* target, const uint8_t* p, size_t n) {
    if (!target) target = "";
    last_write_ms = sys_clock().mono_ms();
    if ((job.fd >= 0 || job.failed) && job.target != target) job.finish();
    if (job.failed) return 1;
    if (job.fd < 0 && !job.open(target)) return 1;
    for (size_t i = 0; i < n; ++i) {
        job.buf[job.used++] = p[i];
        // Whole lines reach the printer as they come; a full buffer goes at once.
        if (job.used == sizeof job.buf || p[i] == '\n' || p[i] == '\f') {
            if (!job.flush()) return 1;
        }
    }
    return 0;
}

int printer_putc(const char* target, uint8_t c) { return printer_write(target, &c, 1); }

int printer_end_job() {
    end_when_quiet = false;
    return job.finish();
}

void printer_end_job_when_quiet() {
    if (job.fd >= 0) end_when_quiet = true;
}

int printer_tick() {
    if (!end_when_quiet || sys_clock().mono_ms() - last_write_ms < PRINTER_QUIET_MS) return 0;
    return printer_end_job();
}

bool printer_job_open() { return job.fd >= 0; }

const char* printer_last_error() { return print_job::last_error.c_str(); }
