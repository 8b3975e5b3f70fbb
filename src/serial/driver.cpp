#include "serial/driver.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "config/settings.h"
#include "platform/child.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "serial/modem.h"
#include "serial/timing.h"

com_port_t com_port;
rx_ring_t rx_ring;
tx_ring_t tx_ring;
std::string line_override;
int16_t activity_flag = 0;

line_seams_t line_seams;

namespace {

// A program's pseudo-terminal keeps only about 4 KiB for its reader (one read), and the
// program waits while that is not read. Such a line is read ahead of the receive ring, as its
// bytes come, into memory beside it; the ring is filled from there as room is made in it, under
// the same marks as it is filled from the device, by whichever thread gets there first: the
// foreground tops it up as it takes bytes instead of waiting for the I/O thread to wake.
constexpr size_t RX_AHEAD_SIZE = 64 * 1024;
constexpr size_t RX_AHEAD_READ = 4096;  // what one read of a pseudo-terminal gives at most
// The foreground tops the ring up once it is this far below the high-water mark.
constexpr int RX_TOP_UP_STEP = 1024;
struct read_ahead_t {
    std::mutex lock;  // whoever holds it fills the receive ring from here
    uint8_t bytes[RX_AHEAD_SIZE];
    size_t at = 0, end = 0;       // the bytes not yet in the ring (under lock)
    std::atomic<size_t> held{0};  // end - at, for a look without the lock
    // The I/O thread sleeps until fewer than this many are held (0: it does not wait): for
    // space to read into, or for the last bytes of a line that hung up to reach the ring.
    std::atomic<size_t> wanted{0};
};

// The I/O thread and what only it touches.
struct io_state {
    std::unique_ptr<line_device> dev;
    // Whoever calls into the device holds this: the I/O thread all the time but while it
    // sleeps in poll, the foreground when it finds the device free to send what it has just
    // queued (tx_push). The devices keep state that their reads and writes share (telnet's
    // options, the built-in modem's mode, the descriptor of a port that is reopened).
    std::mutex dev_lock;
    std::atomic<int> outq_limit{1024};  // what transmit may have waiting in the device
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> carrier{false};
    std::atomic<bool> dtr{true}, rts{true};
    std::atomic<bool> dtr_changed{false};
    std::atomic<int> break_ms{0};
    std::atomic<bool> params_changed{false};
    std::atomic<int> cts_flow{0};
    std::atomic<uint8_t> xoff_char{19};  // the XOFF the thread sends and honours
    std::atomic<bool> drop_tx{false};    // the foreground gave up on the queued bytes
    std::atomic<bool> down{false};        // the device hung up; nothing passes
    std::atomic<bool> lost{false};        // ... and nobody has been told yet
    bool may_return = false;              // ... and may come back by itself (I/O thread)
    std::string lost_reason;              // under params_lock
    bool has_modem = false;               // set at open, before the thread starts
    bool instant = false;                 // likewise
    std::string opened;                   // what com_open opened ("" for a test's device)
    std::string handed;                   // the device's handover while released
    std::mutex params_lock;
    line_params params;  // under params_lock; params_changed says there is a new set
    int wake = -1;       // eventfd: the foreground queued bytes or changed something
    // The I/O thread sleeps until the foreground has brought the receive ring's count down to
    // this (0: it is not waiting for room); whoever takes bytes wakes it then, once.
    std::atomic<int> room_wanted{0};
    read_ahead_t ahead;
};
io_state io;

inline uint16_t rx_next(uint16_t i) { return uint16_t(i + 1 == RX_RING_SIZE ? 0 : i + 1); }
inline uint16_t tx_next(uint16_t i) { return uint16_t(i + 1 == TX_RING_SIZE ? 0 : i + 1); }

void wake_io() {
    if (io.wake < 0) return;
    uint64_t one = 1;
    ssize_t r = write(io.wake, &one, sizeof one);
    (void)r;
}

// A transmit hold has two causes that end separately: an XOFF from the host (ended by any
// received byte) and a low CTS (ended only by CTS rising).
constexpr uint16_t HOLD_XOFF = 1, HOLD_CTS = 2;

void release_hold(uint16_t cause) {
    tx_ring.hold.fetch_and(uint16_t(~cause));
    tx_ring.hold_counter = 0;
}

}  // namespace

// The queued bytes are dropped by the I/O thread, which alone moves the head; a thread that
// does not answer in time (stuck in a device) is overruled from here.
void discard_tx() {
    if (!io.thread.joinable()) {
        tx_ring.head.store(tx_ring.tail.load());
        return;
    }
    io.drop_tx = true;
    wake_io();
    for (int i = 0; i < 100 && io.drop_tx.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (io.drop_tx.exchange(false)) tx_ring.head.store(tx_ring.tail.load());
}

namespace {

// What the UART's receive interrupt does with each byte before it is stored: while an XOFF
// from the host holds transmission, any byte releases the hold and is discarded, and an XOFF
// that is honoured holds transmission. The bytes kept move to the front; returns how many.
size_t take_flow_bytes(uint8_t* p, size_t n, uint8_t xoff) {
    // Without a hold to release or an XOFF to look for, the bytes are kept as they came.
    if (!tx_ring.hold.load(std::memory_order_relaxed) &&
        !com_port.xoff_honour.load(std::memory_order_relaxed))
        return n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (tx_ring.hold.load(std::memory_order_relaxed) & HOLD_XOFF) {
            release_hold(HOLD_XOFF);
            continue;
        }
        if (com_port.xoff_honour.load(std::memory_order_relaxed) && b == xoff) {
            tx_ring.hold.fetch_or(HOLD_XOFF);
            continue;
        }
        p[kept++] = b;
    }
    return kept;
}

// Puts n bytes (there is room for them) into the receive ring. True when the ring had been
// empty: whoever takes the bytes may be asleep waiting for them. The count goes up only after
// the head has moved, so a reader that brought the count to 0 and then found nothing either
// sees these bytes or is told here.
bool store_bytes(const uint8_t* p, size_t n) {
    if (n == 0) return false;
    uint16_t head = rx_ring.head.load(std::memory_order_relaxed);
    size_t first = std::min<size_t>(n, size_t(RX_RING_SIZE - head));
    std::memcpy(rx_ring.storage + head, p, first);
    std::memcpy(rx_ring.storage, p + first, n - first);
    rx_ring.head.store(uint16_t((head + n) % RX_RING_SIZE), std::memory_order_release);
    return rx_ring.count.fetch_add(uint16_t(n), std::memory_order_acq_rel) == 0;
}

int rx_free() { return RX_RING_SIZE - 1 - rx_ring.count.load(); }

// How far the foreground takes the ring down before an I/O thread that ran out of room reads
// again: it then reads in big pieces while the foreground still has bytes to show.
constexpr int RX_REFILL_STEP = 2048;

// What the thread reads now. A far side that waits while it is not read is left waiting
// near the high-water mark while the foreground keeps taking bytes, instead of being sent
// XOFF each time a burst outruns the screen; it is read again once there is room for a refill
// step, not for a sliver of one. When the foreground takes nothing for a while (a dialog is
// open), the ring fills and XOFF goes out as on a serial line, whose bytes are taken while
// there is room, as the UART's would be. With no room, stall_ms says when that changes by
// itself (-1: only when the foreground takes bytes).
constexpr auto RX_STALL = std::chrono::milliseconds(250);
int rx_room(const line_device& d, int* stall_ms = nullptr) {
    static uint16_t tail_seen = 0;
    static std::chrono::steady_clock::time_point moved;
    if (stall_ms) *stall_ms = -1;
    if (!d.holds_unread()) return rx_free();
    int below_mark = RX_HIGH_WATER - int(rx_ring.count.load());
    bool room = below_mark >= RX_REFILL_STEP;
    uint16_t tail = rx_ring.tail.load(std::memory_order_acquire);
    auto now = std::chrono::steady_clock::now();
    if (room || tail != tail_seen) {
        tail_seen = tail;
        moved = now;
    }
    if (room) return below_mark;
    if (now - moved >= RX_STALL) return rx_free();
    if (stall_ms) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(moved + RX_STALL - now);
        *stall_ms = int(left.count());
    }
    return 0;
}

// With no room to read into, the thread sleeps until the foreground has taken RX_REFILL_STEP
// bytes from the ring, full or at its mark. Returns the room there is after all (the
// foreground took bytes meanwhile).
int ask_for_room(const line_device& d, int* stall_ms) {
    int full = d.holds_unread() ? RX_HIGH_WATER : RX_RING_SIZE - 1;
    // Set before the count is looked at again, as the foreground takes bytes before it looks
    // at this (both in one order of the two threads): one of them sees the other's step.
    io.room_wanted.store(full - RX_REFILL_STEP, std::memory_order_seq_cst);
    int room = rx_room(d, stall_ms);
    if (room > 0)
        io.room_wanted.store(0);
    else
        rx_ring.room_waits.fetch_add(1, std::memory_order_relaxed);
    return room;
}

// The foreground took bytes and left `left` in the ring: an I/O thread waiting for room is
// woken once the ring is down to the count it waits for.
void room_made(int left) {
    int want = io.room_wanted.load(std::memory_order_seq_cst);
    if (want > 0 && left <= want && io.room_wanted.exchange(0) > 0) wake_io();
}

// Moves up to room bytes from the read-ahead to the receive ring; the caller holds the lock.
// True when the ring had been empty.
bool ahead_to_ring(int room) {
    read_ahead_t& a = io.ahead;
    size_t n = room > 0 ? std::min(a.end - a.at, size_t(room)) : 0;
    if (n == 0) return false;
    bool was_empty = store_bytes(a.bytes + a.at, n);
    a.at += n;
    if (a.at == a.end) a.at = a.end = 0;
    a.held.store(a.end - a.at, std::memory_order_seq_cst);
    return was_empty;
}

// The I/O thread fills the ring from the read-ahead as far as rx_room allows.
void feed_ring(const line_device& d) {
    if (io.ahead.held.load() == 0) return;
    bool was_empty;
    {
        std::lock_guard<std::mutex> g(io.ahead.lock);
        was_empty = ahead_to_ring(rx_room(d));
    }
    if (was_empty) events_notify();
}

// The foreground took bytes: it tops the ring up to the high-water mark from the read-ahead
// and wakes an I/O thread that waits for what it has freed there.
void top_up() {
    read_ahead_t& a = io.ahead;
    if (a.held.load(std::memory_order_relaxed) == 0) return;
    if (RX_HIGH_WATER - int(rx_ring.count.load()) < RX_TOP_UP_STEP) return;
    size_t held;
    {
        // The room is looked at under the lock: the I/O thread may have filled the ring since.
        std::lock_guard<std::mutex> g(a.lock);
        ahead_to_ring(RX_HIGH_WATER - int(rx_ring.count.load()));
        held = a.end - a.at;
    }
    size_t want = a.wanted.load(std::memory_order_seq_cst);
    if (want > 0 && held < want && a.wanted.exchange(0) > 0) wake_io();
}

// Reads the device into the read-ahead while that has space for a whole read, filling the
// ring as the bytes come. Returns what the last read gave (0: nothing more now, -1: the device
// hung up).
ssize_t read_ahead(line_device& d, uint8_t* buf) {
    read_ahead_t& a = io.ahead;
    for (;;) {
        if (RX_AHEAD_SIZE - a.held.load() < RX_AHEAD_READ) return 0;
        ssize_t n = d.read(buf, RX_AHEAD_READ);
        if (n <= 0) return n;
        size_t kept = take_flow_bytes(buf, size_t(n), io.xoff_char.load());
        bool was_empty;
        {
            std::lock_guard<std::mutex> g(a.lock);
            if (RX_AHEAD_SIZE - a.end < kept) {
                std::memmove(a.bytes, a.bytes + a.at, a.end - a.at);
                a.end -= a.at;
                a.at = 0;
            }
            std::memcpy(a.bytes + a.end, buf, kept);
            a.end += kept;
            a.held.store(a.end - a.at, std::memory_order_seq_cst);
            was_empty = ahead_to_ring(rx_room(d));
        }
        // The foreground starts on the bytes while more are read.
        if (was_empty) events_notify();
    }
}

// The foreground stalled and the ring is full: the I/O thread sleeps until it takes a byte.
// False when it has already.
bool wait_for_taker() {
    int count = rx_ring.count.load();
    if (count == 0) return false;
    io.room_wanted.store(count - 1, std::memory_order_seq_cst);  // as ask_for_room does
    if (int(rx_ring.count.load(std::memory_order_seq_cst)) < count) {
        io.room_wanted.store(0);
        return false;
    }
    return true;
}

// Before it sleeps, the I/O thread says what it waits for in the read-ahead: space for a whole
// read (it is not reading the device meanwhile), or, once the device has hung up, that the last
// bytes are in the ring. False when that is there already.
bool wait_for_ahead(bool ended) {
    read_ahead_t& a = io.ahead;
    size_t want = ended ? 1 : RX_AHEAD_SIZE / 2 + 1;
    // Set before held is looked at again, as the foreground changes held before it looks at
    // this: one of them sees the other's step.
    a.wanted.store(want, std::memory_order_seq_cst);
    if (a.held.load(std::memory_order_seq_cst) < want) {
        a.wanted.store(0);
        return false;
    }
    if (!ended) rx_ring.room_waits.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Sends queued bytes while the device takes them and is not too far ahead of the wire:
// the transmit ring is the queue, the device's own buffer must not become a second one.
bool transmit(line_device& d, int outq_limit) {
    for (;;) {
        uint16_t head = tx_ring.head.load(std::memory_order_relaxed);
        uint16_t tail = tx_ring.tail.load(std::memory_order_acquire);
        if (head == tail) {
            tx_ring.busy = 0;
            return false;
        }
        if (tx_ring.hold.load(std::memory_order_relaxed)) {
            tx_ring.busy = 0;
            return false;
        }
        int queued = d.out_queued();
        if (queued >= outq_limit) return true;
        int run = tail > head ? tail - head : TX_RING_SIZE - head;
        if (run > outq_limit - queued) run = outq_limit - queued;
        tx_ring.busy = 1;
        ssize_t w = d.write(tx_ring.storage + head, size_t(run));
        if (w < 0) {  // a dead line takes nothing: what was queued is lost with it
            tx_ring.head.store(tail, std::memory_order_release);
            tx_ring.busy = 0;
            return false;
        }
        if (w == 0) return true;
        uint16_t nh = uint16_t((head + w) % TX_RING_SIZE);
        tx_ring.head.store(nh, std::memory_order_release);
    }
}

// What the foreground asked of the device since the last pass: new line parameters, the
// modem-control lines and a break. Returns the speed the line now runs at.
int32_t apply_requests(line_device& d, int32_t speed) {
    if (io.params_changed.exchange(false)) {
        line_params p;
        {
            std::lock_guard<std::mutex> g(io.params_lock);
            p = io.params;
        }
        d.set_params(p);
        speed = p.speed;
    }
    if (io.dtr_changed.exchange(false)) d.set_dtr_rts(io.dtr, io.rts);
    int brk = io.break_ms.exchange(0);
    if (brk > 0) d.send_break(brk);
    if (io.drop_tx.exchange(false)) tx_ring.head.store(tx_ring.tail.load());
    // Keep at most about 20 ms of line time queued in the device at slow speeds.
    int limit = 1024;
    if (speed > 0 && speed < 115200) limit = std::max<int>(16, int(speed / 10 / 50));
    io.outq_limit.store(limit, std::memory_order_relaxed);
    return speed;
}

void drain_wake() {
    uint64_t v;
    ssize_t r = ::read(io.wake, &v, sizeof v);
    (void)r;
}

// The device hung up (unplugged, its far end closed, the program ended): carrier is gone and
// the line is closed. Says so once, unless a DTR drop of ours ended it.
void line_went_down(line_device& d) {
    if (io.dtr.load()) {
        std::lock_guard<std::mutex> g(io.params_lock);
        io.lost_reason = d.describe();
        io.lost = true;
    }
    io.carrier = false;  // before "down": whoever sees the line down sees no carrier
    io.down = true;
}

// While the line is down nothing is read or sent; a device that can come back by itself
// (a serial port plugged in again) is tried about once a second, everything else waits for
// the user to reopen the line. Returns true when the device is back.
bool wait_while_down(line_device& d, bool may_return) {
    using namespace std::chrono;
    auto next_try = steady_clock::now() + seconds(1);
    while (!io.stop.load()) {
        tx_ring.head.store(tx_ring.tail.load());  // a closed line takes nothing
        tx_ring.busy = 0;
        int timeout = -1;
        if (may_return)
            timeout = int(std::max<int64_t>(
                0, duration_cast<milliseconds>(next_try - steady_clock::now()).count()));
        pollfd w{io.wake, POLLIN, 0};
        if (poll(&w, 1, timeout) > 0) drain_wake();
        io.break_ms = 0;
        if (may_return && steady_clock::now() >= next_try) {
            std::lock_guard<std::mutex> g(io.dev_lock);
            if (d.reopen()) {
                io.down = false;
                return true;
            }
            next_try = steady_clock::now() + seconds(1);
        }
    }
    return false;
}

void io_loop() {
    line_device& d = *io.dev;
    uint8_t buf[4096];
    // A line that was down when the thread last stopped stays down until it comes back.
    if (io.down.load() && !wait_while_down(d, io.may_return)) return;
    std::unique_lock<std::mutex> held(io.dev_lock);
    bool last_carrier = io.carrier.load();
    int32_t speed = 0;
    bool ahead = d.holds_unread();  // read ahead of the ring
    // The device hung up; the line goes down once what was read ahead is in the ring.
    bool ended = false;
    while (!io.stop.load()) {
        speed = apply_requests(d, speed);
        const int outq_limit = io.outq_limit.load(std::memory_order_relaxed);

        bool tx_waiting = tx_ring.head.load() != tx_ring.tail.load() && !tx_ring.hold.load();
        bool tx_blocked = false;
        if (tx_waiting) tx_blocked = transmit(d, outq_limit);

        pollfd fds[2];
        int nfds = 0;
        fds[nfds++] = {io.wake, POLLIN, 0};
        int dfd = d.fd();
        int stall_ms = -1;
        bool want_read;
        if (ahead) {
            feed_ring(d);
            // With bytes left for the ring, a foreground that takes bytes tops it up itself:
            // the thread needs only the timer that tells a foreground that stalled, and once
            // that has, the foreground's first step.
            if (io.ahead.held.load() > 0) {
                if (rx_room(d, &stall_ms) > 0 || (stall_ms < 0 && !wait_for_taker())) stall_ms = 0;
            }
            // A stalled foreground's ring filled past the mark: the XOFF below goes out now.
            if (rx_ring.count.load() > rx_ring.high_water.load()) stall_ms = 0;
            want_read = !ended && RX_AHEAD_SIZE - io.ahead.held.load() >= RX_AHEAD_READ;
            if (!want_read && !wait_for_ahead(ended)) stall_ms = 0;
        } else {
            want_read = rx_room(d) > 0 || ask_for_room(d, &stall_ms) > 0;
        }
        // A hung-up descriptor is always ready: it is polled only when its answer is taken.
        bool want_write = tx_blocked && d.out_queued() == 0;
        if (dfd >= 0 && (want_read || want_write)) {
            short ev = 0;
            if (want_read) ev |= POLLIN;
            if (want_write) ev |= POLLOUT;
            fds[nfds++] = {dfd, ev, 0};
        }
        // Nothing to do but wait for the device, the foreground (bytes to send, room made in
        // the receive ring) or a timer: the device's own, the stall of a full ring, or a
        // device that takes no more output yet and cannot say when it will.
        int timeout = d.watch_ms();
        if (timeout < 0 && io.cts_flow.load()) timeout = 100;  // CTS is watched on every line
        if (stall_ms >= 0 && (timeout < 0 || stall_ms < timeout)) timeout = stall_ms;
        if (tx_blocked) timeout = 2;
        if (ended && io.ahead.held.load() == 0) timeout = 0;  // the last bytes are in the ring
        held.unlock();
        poll(fds, nfds_t(nfds), timeout);
        held.lock();
        io.room_wanted.store(0);
        io.ahead.wanted.store(0);
        if (fds[0].revents & POLLIN) drain_wake();
        bool got = false;  // carrier changed: the foreground is told
        short rev = nfds > 1 ? fds[1].revents : 0;
        if (rev & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            ssize_t n = 0;
            if (ahead) {
                n = read_ahead(d, buf);
            } else {
                int room = rx_room(d);
                while (room > 0) {
                    n = d.read(buf, size_t(std::min<int>(room, int(sizeof buf))));
                    if (n <= 0) break;
                    // The foreground starts on the bytes while more are read.
                    size_t kept = take_flow_bytes(buf, size_t(n), io.xoff_char.load());
                    if (store_bytes(buf, kept)) events_notify();
                    room = rx_room(d);
                }
            }
            // A hung-up tty reads 0 with POLLHUP; what came before the hang-up is in the ring.
            if (n < 0 || (n == 0 && (rev & (POLLHUP | POLLERR | POLLNVAL)))) ended = true;
        }
        // With no modem on the line, carrier is the line itself (a host connected, a program
        // running): once it is gone and nothing is left to read, the line is down.
        if (!ended && want_read && !(rev & POLLIN) && !d.has_modem() && !d.dcd()) ended = true;
        bool dead = ended && io.ahead.held.load() == 0;
        d.tick();
        // Receive flow control: XOFF straight to the line above the high-water mark, and again
        // every 1024 bytes more.
        if (!dead && rx_ring.count.load() > rx_ring.high_water.load()) {
            uint8_t x = io.xoff_char.load();
            d.write(&x, 1);
            rx_ring.xoff_sent = 1;
            rx_ring.high_water.fetch_add(1024);
            rx_ring.xoffs_sent.fetch_add(1, std::memory_order_relaxed);
        }
        // CTS flow control holds and releases only its own hold.
        if (io.cts_flow.load()) {
            if (!d.cts())
                tx_ring.hold.fetch_or(HOLD_CTS);
            else if (tx_ring.hold.load() & HOLD_CTS)
                release_hold(HOLD_CTS);
        }
        if (dead) line_went_down(d);
        bool carrier = !dead && d.dcd();
        // A program that has ended is heard until its last bytes are in the ring: until then
        // they wait in its pseudo-terminal or in the read-ahead.
        if (ahead && !dead) carrier = carrier || last_carrier;
        if (carrier != last_carrier) {
            last_carrier = carrier;
            io.carrier = carrier;
            got = true;
        }
        if (got || dead) events_notify();
        if (dead) {
            io.may_return = d.lost();
            held.unlock();
            bool back = wait_while_down(d, io.may_return);
            held.lock();
            if (!back) break;
            ended = false;
            last_carrier = !d.dcd();  // publish the returned device's carrier next pass
        }
    }
}

void stop_thread() {
    if (io.thread.joinable()) {
        io.stop = true;
        wake_io();
        io.thread.join();
    }
}

void stop_io() {
    stop_thread();
    io.dev.reset();
}

void start_thread() {
    io.stop = false;
    io.thread = std::thread(io_loop);
}

void reset_rings() {
    tx_ring.head = 0;
    tx_ring.tail = 0;
    rx_ring.xoff_sent = 0;
    rx_ring.count = 0;
    rx_ring.tail = 0;
    rx_ring.head = 0;
    rx_ring.high_water = RX_HIGH_WATER;
    io.ahead.at = io.ahead.end = 0;
    io.ahead.held = 0;
    io.ahead.wanted = 0;
}

}  // namespace

int speed_code(int32_t speed) {
    switch (speed) {
        case 300: return 2;
        case 600: return 4;  // 600 is not a valid speed: the 1200 entry
        case 1200: return 4;
        case 2400: return 5;
        case 4800: return 6;
        case 9600: return 7;
        case 19200: return 8;
        case 38400: return 9;
        case 115200: return 10;
        default: return 4;
    }
}

void format_speed(int32_t speed, char out[6]) {
    if (speed > 99999)
        std::snprintf(out, 6, "115k ");
    else
        std::snprintf(out, 6, "%5ld", long(speed < 0 ? 0 : speed % 100000));
}

int com_open_device(std::unique_ptr<line_device> dev) {
    stop_io();
    reset_rings();
    if (io.wake < 0) io.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    com_port.device_name = dev ? dev->describe() : "";
    io.dev = std::move(dev);
    io.dtr = true;
    io.rts = true;
    io.dtr_changed = true;
    io.cts_flow = settings.CS.first() == 'T';
    io.xoff_char = uint8_t(settings.XF);
    io.down = false;
    io.lost = false;
    io.has_modem = io.dev && io.dev->has_modem();
    io.instant = io.dev && io.dev->instant();
    io.opened.clear();
    set_line(com_port.current_speed, com_port.current_speed, com_port.stop_bits,
             com_port.data_bits, com_port.parity);
    tx_ring.head = tx_ring.tail.load();
    tx_ring.hold_counter = 0;
    tx_ring.busy = 0;
    tx_ring.hold = 0;
    if (io.dev) {
        // A transfer started at once must see the carrier the device has now, not the
        // "none" of a thread that has not run yet.
        io.carrier = io.dev->dcd();
        start_thread();
    }
    return io.dev ? 0 : 1;
}

std::string com_device_wanted() {
    int n = com_port.port_number;
    if (n < 1 || n > 4) n = 1;
    return line_override.empty() ? settings.D[n - 1].str() : line_override;
}

int com_open() {
    std::string wanted = com_device_wanted();
    line_params p;
    p.speed = com_port.current_speed;
    p.data_bits = com_port.data_bits;
    p.parity = com_port.parity;
    p.stop_bits = com_port.stop_bits;
    p.term = settings_flags.vt100 ? "vt100" : "ansi";
    p.xon = uint8_t(settings.XO);
    p.xoff = uint8_t(settings.XF);
    p.book_dir = program_dir.str();
    std::string why;
    // A program named by a settings file the user has not confirmed is not started.
    bool refused = line_override.empty() && wanted.size() >= 5 &&
                   strncasecmp(wanted.c_str(), "EXEC:", 5) == 0 &&
                   !settings_command_allowed(wanted);
    if (refused) why = "not confirmed (" + wanted.substr(0, 40) + ")";
    auto dev = refused ? nullptr : line_open(wanted, p, why);
    if (!dev) {
        com_open_device(nullptr);  // the caller reports why in the program's error form
        std::snprintf(com_last_error, sizeof com_last_error, "%s", why.c_str());
        return 1;
    }
    com_last_error[0] = 0;
    int r = com_open_device(std::move(dev));
    io.opened = wanted;
    return r;
}

int com_reopen() {
    if (io.opened.empty()) return 1;
    return com_open();
}

bool com_line_down() { return io.dev && io.down.load(); }

bool com_line_has_modem() { return io.dev && io.has_modem; }
bool com_line_instant() { return io.dev && io.instant; }

bool com_take_line_lost(std::string& why) {
    if (!io.lost.exchange(false)) return false;
    std::lock_guard<std::mutex> g(io.params_lock);
    why = io.lost_reason;
    return true;
}

char com_last_error[256];

void com_close() { stop_io(); }

int com_release() {
    if (!io.dev) return 1;
    stop_thread();
    return 0;
}

bool com_released() { return io.dev && !io.thread.joinable(); }

void com_restore() {
    if (!com_released()) return;
    // A handover that came to nothing (the loader could not start) gives the descriptor back.
    int handed = -1;
    if (!io.handed.empty() && std::sscanf(io.handed.c_str(), "%*s %d", &handed) == 1 &&
        handed >= 0)
        close_across_exec(handed);
    io.handed.clear();
    // The settings may have changed while the child ran (or the device did): program the
    // line and the modem-control lines again.
    io.cts_flow = settings.CS.first() == 'T';
    io.xoff_char = uint8_t(settings.XF);
    io.dtr_changed = true;
    set_line(com_port.current_speed, com_port.link_speed, com_port.stop_bits,
             com_port.data_bits, com_port.parity);
    start_thread();
}

std::string com_handover() {
    if (!com_released()) return "";
    std::string h = io.dev->handover();
    io.handed = h;
    if (h.empty()) return "";
    return h + "|" + (io.opened.empty() ? com_port.device_name : io.opened);
}

bool com_handover_state(modem_state& out) {
    return com_released() && !io.handed.empty() && io.dev->handover_state(out);
}

int com_adopt(const std::string& handover, std::string& why, const modem_state* modem,
              const std::string& pending) {
    size_t bar = handover.find('|');
    if (bar == std::string::npos) {
        why = "no line handed over";
        return 1;
    }
    std::string named = handover.substr(bar + 1);
    auto dev = line_adopt(handover.substr(0, bar), named, why, modem, program_dir.str(), pending);
    if (!dev) return 1;
    int r = com_open_device(std::move(dev));
    io.opened = named;
    return r;
}

bool com_is_open() { return io.dev != nullptr; }

void set_line(int32_t uart_speed, int32_t link_speed, int stop_bits, int data_bits, int parity) {
    com_port.link_speed = link_speed;
    char txt[6];
    format_speed(uart_speed, txt);
    com_port.speed_text = txt;
    int idx = (data_bits - 7) * 4 + parity;
    if (idx != com_port.format_index) {
        if (idx >= 0 && idx < 8 && io.has_modem && !settings.P[idx].empty())
            modem_send(settings.P[idx].c_str());
        com_port.format_index = int16_t(idx);
    }
    if (uart_speed != com_port.current_uart_speed) {
        int e = speed_code(uart_speed) - 2;  // S1 (115200, code 10) is entry 8
        if (e >= 0 && e < 9 && io.has_modem && !settings.S[e].empty())
            modem_send(settings.S[e].c_str());
        com_port.current_uart_speed = uart_speed;
    }
    com_port.stop_bits = int16_t(stop_bits);
    com_port.data_bits = int16_t(data_bits);
    com_port.parity = int16_t(parity);
    com_port.mark_parity_tx = 0;
    int16_t strip = 0;
    if (parity == 3) {
        com_port.mark_parity_tx = 1;
        strip = 1;
    }
    if (settings.SR.first() == 'T') strip = 1;
    com_port.strip = strip;
    com_drain_tx();
    release_hold(HOLD_XOFF);  // a low CTS still holds: only CTS rising ends that

    line_params p;
    p.speed = uart_speed;
    p.data_bits = data_bits;
    p.parity = parity == 3 ? 0 : parity;  // mark parity: no parity bits, bit 7 set by hand
    p.stop_bits = stop_bits;
    p.term = settings_flags.vt100 ? "vt100" : "ansi";
    bool same;
    {
        std::lock_guard<std::mutex> g(io.params_lock);
        same = io.params.speed == p.speed && io.params.data_bits == p.data_bits &&
               io.params.parity == p.parity && io.params.stop_bits == p.stop_bits &&
               io.params.term == p.term;
        io.params = p;
    }
    io.xoff_char = uint8_t(settings.XF);
    // The line settles for a moment after a change; before the I/O thread runs (at start-up)
    // there is no line to wait for: the thread applies the parameters when it starts. The
    // same parameters again (every transfer sets 8N1 at its start and its own back at its
    // end) change nothing and need no wait.
    if (same && io.thread.joinable()) return;
    io.params_changed = true;
    if (!io.thread.joinable()) return;
    wake_io();
    delay_ms(10);
}

namespace {
// The foreground's own turn at the device: while the I/O thread sleeps in poll, what was just
// queued goes out from here at once. Woken for it instead, that thread would often be put on
// the foreground's own core and wait there until the foreground sleeps (a protocol's next
// block leaves a tenth of a millisecond later than it could). Whatever the device does not
// take now, or a request of the foreground's (new parameters, a break) that must come first,
// is left to the I/O thread; a device that still holds output gets that thread's pass after
// a write all the same (a telnet connection sends then what its socket did not take).
void tx_push() {
    if (!io.thread.joinable()) return;  // released to a child: the bytes wait in the ring
    bool device_holds = false;
    if (io.dev_lock.try_lock()) {
        if (!io.stop.load() && !io.down.load() && !io.params_changed.load() &&
            !io.dtr_changed.load() && io.break_ms.load() == 0 && !io.drop_tx.load()) {
            transmit(*io.dev, io.outq_limit.load(std::memory_order_relaxed));
            device_holds = io.dev->out_queued() > 0;
        }
        io.dev_lock.unlock();
    }
    if (device_holds || tx_ring.head.load() != tx_ring.tail.load()) wake_io();
}
}  // namespace

void com_write(const uint8_t* p, size_t n) {
    while (n > 0) {
        uint16_t tail = tx_ring.tail.load(std::memory_order_relaxed);
        uint16_t head = tx_ring.head.load(std::memory_order_acquire);
        size_t room = size_t((head + TX_RING_SIZE - tail - 1) % TX_RING_SIZE);
        if (room == 0) {
            // A full ring: what is in it goes, and this byte waits for room as com_putc's do.
            tx_push();
            com_putc(*p++);
            --n;
            continue;
        }
        size_t k = std::min(n, room);
        uint8_t mark = com_port.mark_parity_tx ? 0x80 : 0;
        for (size_t i = 0; i < k; ++i) tx_ring.storage[(tail + i) % TX_RING_SIZE] = p[i] | mark;
        tx_ring.tail.store(uint16_t((tail + k) % TX_RING_SIZE), std::memory_order_release);
        p += k;
        n -= k;
    }
    tx_push();
}

void com_putc(uint8_t b) {
    uint16_t tail = tx_ring.tail.load(std::memory_order_relaxed);
    uint16_t next = tx_next(tail);
    int waits = 0;
    while (next == tx_ring.head.load(std::memory_order_acquire)) {
        if (!io.dev) return;  // no line: nothing will ever drain the ring
        // Whoever is above may look at the keyboard meanwhile; when the user wants out, the
        // byte is given up instead of waiting on a far side that does not read.
        if (line_seams.wait && line_seams.wait()) return;
        wake_io();
        delay_ms(33);
        if (++waits > 899) {
            release_hold(HOLD_XOFF | HOLD_CTS);
            tx_ring.busy = 0;
            if (next == tx_ring.head.load()) discard_tx();
        }
    }
    if (com_port.mark_parity_tx) b |= 0x80;
    tx_ring.storage[tail] = b;
    tx_ring.tail.store(next, std::memory_order_release);
    if (!tx_ring.busy.load()) wake_io();
}

int tx_room() { return TX_RING_SIZE - 1 - tx_pending(); }

bool com_rx_ready() {
    return rx_ring.head.load(std::memory_order_acquire) != rx_ring.tail.load();
}

uint8_t com_getc() {
    uint16_t tail = rx_ring.tail.load(std::memory_order_relaxed);
    uint8_t b = rx_ring.storage[tail];
    if (com_port.strip.load(std::memory_order_relaxed)) b &= 0x7f;
    rx_ring.tail.store(rx_next(tail), std::memory_order_release);
    uint16_t left = uint16_t(rx_ring.count.fetch_sub(1) - 1);
    room_made(left);
    top_up();
    if (rx_ring.xoff_sent.load() && left < RX_LOW_WATER) {
        rx_ring.xoff_sent = 0;
        rx_ring.high_water = RX_HIGH_WATER;
        com_putc(uint8_t(settings.XO));
    }
    return b;
}

size_t com_rx_run(const uint8_t** p, size_t max) {
    uint16_t tail = rx_ring.tail.load(std::memory_order_relaxed);
    uint16_t head = rx_ring.head.load(std::memory_order_acquire);
    size_t n = head >= tail ? size_t(head - tail) : size_t(RX_RING_SIZE - tail);
    if (n > max) n = max;
    uint8_t* run = rx_ring.storage + tail;
    // The bytes between tail and head are the foreground's until it hands them back.
    if (com_port.strip.load(std::memory_order_relaxed))
        for (size_t i = 0; i < n; ++i) run[i] &= 0x7f;
    *p = run;
    return n;
}

void com_rx_consume(const uint8_t* run, size_t n) {
    uint16_t tail = rx_ring.tail.load(std::memory_order_relaxed);
    if (n == 0 || run != rx_ring.storage + tail) return;
    rx_ring.tail.store(uint16_t((tail + n) % RX_RING_SIZE), std::memory_order_release);
    uint16_t left = uint16_t(rx_ring.count.fetch_sub(uint16_t(n)) - n);
    room_made(left);
    top_up();
    if (rx_ring.xoff_sent.load() && left < RX_LOW_WATER) {
        rx_ring.xoff_sent = 0;
        rx_ring.high_water = RX_HIGH_WATER;
        com_putc(uint8_t(settings.XO));
    }
}

void com_flush_rx() {
    // The I/O thread only appends; taking the head as the new tail drops what is waiting.
    uint16_t head = rx_ring.head.load(std::memory_order_acquire);
    uint16_t was = rx_ring.tail.load();
    int n = (head - was + RX_RING_SIZE) % RX_RING_SIZE;
    rx_ring.tail.store(head, std::memory_order_release);
    rx_ring.count.fetch_sub(uint16_t(n));
    rx_ring.high_water = RX_HIGH_WATER;
    wake_io();
}

int tx_pending() {
    return (tx_ring.tail.load() - tx_ring.head.load() + TX_RING_SIZE) % TX_RING_SIZE;
}

// What the queued bytes need at the line speed, plus a second: a far side that stops reading
// must not hold exit or hang-up for ever.
int drain_limit_ms(int queued, int32_t speed) {
    if (speed <= 0) speed = 300;
    return int(int64_t(queued) * 10 * 1000 / speed) + 1000;
}

void com_drain_tx() {
    if (!io.dev || tx_pending() == 0) return;
    vx_clock& c = sys_clock();
    int limit = drain_limit_ms(tx_pending(), com_port.current_uart_speed);
    int64_t deadline = c.mono_ms() + limit;
    // The line's thread runs on real time whatever clock the program keeps: the limit must
    // have passed on both before the bytes are given up.
    auto real_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    while (io.dev && tx_ring.tail.load() != tx_ring.head.load()) {
        if (c.mono_ms() >= deadline && std::chrono::steady_clock::now() >= real_deadline) {
            discard_tx();
            return;
        }
        wake_io();
        if (tx_ring.hold.load()) {
            // A hold the far side asked for (XOFF, CTS) is not a far side that stopped
            // reading: its time does not count, and the watchdog bounds it.
            int64_t t0 = c.mono_ms();
            auto r0 = std::chrono::steady_clock::now();
            flow_watchdog();
            deadline += c.mono_ms() - t0;
            real_deadline += std::chrono::steady_clock::now() - r0;
            continue;
        }
        c.sleep_ms(1);
        if (c.is_virtual()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void com_drain_tx_flush_rx() {
    com_drain_tx();
    com_flush_rx();
}

int rx_poll() {
    if (!com_rx_ready()) {
        flow_watchdog();
        if (line_seams.poll) line_seams.poll(0);
        return -1;
    }
    int b = com_getc();
    if (line_seams.poll) line_seams.poll(1);
    return b;
}

void flow_watchdog() {
    if (!tx_ring.hold.load()) return;
    delay_ms(33);
    tx_ring.hold_counter.fetch_add(1);
    if (fe().key_waiting() || tx_ring.hold_counter.load() > 899) flow_reset();
}

void flow_reset() {
    tx_ring.hold_counter = 0;
    tx_ring.hold = 0;
    com_flush_rx();
    tx_ring.busy = 0;
    com_putc(0);
}

// An XOFF that came while it was honoured must not outlive the honouring: the hold would
// swallow the first byte of whatever the line says next.
void xoff_honour_set(bool on) {
    com_port.xoff_honour = on ? 1 : 0;
    if (!on) release_hold(HOLD_XOFF);
}

bool carrier_present() {
    if (!io.dev) return false;
    if (io.carrier.load()) return true;
    if (io.dev->dcd_needs_recheck()) {
        delay_ms(10);
        return io.carrier.load();
    }
    return false;
}

void dtr_set(bool on) {
    io.dtr = on;
    io.rts = on;
    io.dtr_changed = true;
    wake_io();
}

void dtr_drop() {
    dtr_set(false);
    wait_seconds(1);
}

void dtr_raise() {
    wait_seconds(1);
    dtr_set(true);
    wait_seconds(1);
}

void host_send(const char* text) {
    for (const char* p = text; *p; ++p) {
        com_putc(uint8_t(*p));
        if (line_seams.capture) line_seams.capture(uint8_t(*p));
        delay_ms(10);
    }
}

void send_break() {
    if (line_seams.break_popup) line_seams.break_popup(true);
    io.break_ms = settings.BL;
    wake_io();
    delay_ms(settings.BL);
    if (line_seams.break_popup) line_seams.break_popup(false);
}
