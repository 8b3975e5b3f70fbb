/*
 * Blocks until a key, a notification or a timeout. events_notify adds to an eventfd counter that
 * events_wait polls beside the front end's input.
 */
#include "platform/events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/frontend.h"

namespace {
int wake_fd() {
    static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}
}  // namespace

int events_fd() { return wake_fd(); }

void events_notify() {
    uint64_t one = 1;
    ssize_t r = write(wake_fd(), &one, sizeof one);
    (void)r;
}

void events_wait(int timeout_ms) {
    frontend& f = fe();
    int frame = f.present_paced();
    if (f.key_waiting()) return;
    // The shortest non-negative limit wins: timeout_ms -1, a frame due in 20 and no input limit
    // give 20.
    for (int t : {frame, f.input_timeout_ms()})
        if (t >= 0 && (timeout_ms < 0 || t < timeout_ms)) timeout_ms = t;
    pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {f.input_fd(), POLLIN, 0}};
    int nfds = f.input_fd() >= 0 ? 2 : 1;
    vx_clock& c = sys_clock();
    if (c.is_virtual()) {
        // Virtual time: do not really sleep; a pending wake-up ends the wait at once.
        if (poll(fds, nfds, 0) <= 0) c.sleep_ms(timeout_ms < 0 ? 10 : timeout_ms);
    } else {
        poll(fds, nfds, timeout_ms);
    }
    // Reading zeroes the counter, so several notifications merge into one wake-up; left unread, it
    // would end every later poll at once.
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        ssize_t r = read(wake_fd(), &v, sizeof v);
        (void)r;
    }
}
