// TELNET:host:port - a telnet connection as a line (carrier while connected), and the telnet
// and raw TCP link the built-in modem dials with.
#include "platform/line_telnet.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line.h"
#include "platform/line_tcp.h"

#ifdef VX_HAVE_TELNET
#include <libtelnet.h>
#endif

// ---- poll_group ----

poll_group::poll_group() {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    ev_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    tm_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // With a descriptor missing nothing is registered, and ok() tells the owner.
    if (!ok()) return;
    epoll_event e{};
    // Level-triggered: the eventfd and the timerfd keep the group ready until drain() reads them.
    e.events = EPOLLIN;
    e.data.fd = ev_;
    epoll_ctl(ep_, EPOLL_CTL_ADD, ev_, &e);
    e.data.fd = tm_;
    epoll_ctl(ep_, EPOLL_CTL_ADD, tm_, &e);
}

poll_group::~poll_group() {
    for (int f : {tm_, ev_, ep_})
        if (f >= 0) close(f);
}

// Holds one outside descriptor at a time, so a change of fd removes the old one first. Repeating a
// call with the same arguments costs no system call.
void poll_group::watch(int fd, bool want_input) {
    if (ep_ < 0) return;
    if (fd != watched_ && watched_ >= 0) {
        epoll_ctl(ep_, EPOLL_CTL_DEL, watched_, nullptr);
        watched_ = -1;
    }
    if (fd < 0) return;
    epoll_event e{};
    // Without input interest only a hang-up or an error wakes the I/O thread.
    e.events = want_input ? uint32_t(EPOLLIN) : 0u;
    e.data.fd = fd;
    if (fd != watched_) {
        // watched_ is set on success alone, so a failed add is tried again by the next call.
        if (epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e) == 0) watched_ = fd;
    } else if (want_input != watched_input_) {
        epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &e);
    }
    watched_input_ = want_input;
}

// signalled_ folds repeated signals into one write, since the eventfd stays ready until it is
// drained. The flag is a plain bool, so signal() and drain() must not run at the same time on
// different threads.
void poll_group::signal() {
    if (signalled_ || ev_ < 0) return;
    uint64_t one = 1;
    if (::write(ev_, &one, sizeof one) == sizeof one) signalled_ = true;
}

// Call this before deciding whether to signal again: a signal given earlier is wiped out here.
// Both descriptors are non-blocking, so a timer that has not fired yet does not hold up the
// caller.
void poll_group::drain() {
    uint64_t v;
    ssize_t r = 0;
    if (signalled_) r = ::read(ev_, &v, sizeof v);
    signalled_ = false;
    if (timer_ms_) r = ::read(tm_, &v, sizeof v);
    (void)r;  // nothing to read is fine: both are only counters
}

// period_ms must stay below 1000, because it goes entirely into tv_nsec: 20 becomes 20,000,000 ns.
// A period of 0 leaves both times zero, which disarms the timer.
void poll_group::timer(int period_ms) {
    if (period_ms == timer_ms_ || tm_ < 0) return;
    itimerspec t{};
    t.it_interval.tv_nsec = long(period_ms) * 1000000L;
    t.it_value = t.it_interval;
    timerfd_settime(tm_, 0, &t, nullptr);
    timer_ms_ = period_ms;
}

// ---- net_link ----

#ifdef VX_HAVE_TELNET
namespace {
// What we ask for and what we allow: 8-bit data both ways, no go-ahead, the host echoes, and
// we tell it our terminal type and window size.
const telnet_telopt_t telopts[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT}, {-1, 0, 0}};
}  // namespace
#endif

net_link::net_link(int sock, bool telnet) : sock_(sock) {
#ifdef VX_HAVE_TELNET
    if (telnet) {
        // libtelnet keeps this pointer for its callbacks, so the object must stay at one address;
        // the deleted copy operations help to keep it so.
        tn_ = telnet_init(telopts, &net_link::on_event, 0, this);
        if (tn_) {
            // Telnet options are agreed per direction, hence both DO and WILL for SGA and BINARY.
            // Each call lands in on_event as bytes to send, which flush() then hands to the
            // socket. The binary flags stay false until the host agrees.
            telnet_negotiate(tn_, TELNET_DO, TELNET_TELOPT_SGA);
            telnet_negotiate(tn_, TELNET_WILL, TELNET_TELOPT_SGA);
            telnet_negotiate(tn_, TELNET_DO, TELNET_TELOPT_ECHO);
            telnet_negotiate(tn_, TELNET_DO, TELNET_TELOPT_BINARY);
            telnet_negotiate(tn_, TELNET_WILL, TELNET_TELOPT_BINARY);
            telnet_negotiate(tn_, TELNET_WILL, TELNET_TELOPT_TTYPE);
            telnet_negotiate(tn_, TELNET_WILL, TELNET_TELOPT_NAWS);
            flush();
        }
    }
#else
    (void)telnet;
#endif
}

net_link::net_link(int sock, bool rx_binary, bool tx_binary)
    : sock_(sock), rx_binary_(rx_binary), tx_binary_(tx_binary) {
#ifdef VX_HAVE_TELNET
    // The new libtelnet state knows nothing of what was agreed before. The two binary flags
    // therefore have to come from the caller, as the host has no reason to announce them again.
    tn_ = telnet_init(telopts, &net_link::on_event, 0, this);
#endif
}

// Owns the socket and closes it here; bytes still in out_ are discarded.
net_link::~net_link() {
#ifdef VX_HAVE_TELNET
    if (tn_) telnet_free(tn_);
#endif
    if (sock_ >= 0) close(sock_);
}

// Every result of libtelnet comes back through here, during telnet_recv and during the sending
// calls alike. It moves bytes between buffers and does not touch the socket. WILL and WONT concern
// what the host sends, so they set rx_binary_; DO and DONT concern what we send, so they set
// tx_binary_.
void net_link::on_event(telnet_t* t, telnet_event_t* ev, void* self) {
#ifdef VX_HAVE_TELNET
    auto* l = static_cast<net_link*>(self);
    switch (ev->type) {
        case TELNET_EV_DATA:
            l->received(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND:
            l->queue_out(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_WILL:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) l->rx_binary_ = true;
            break;
        case TELNET_EV_WONT:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) l->rx_binary_ = false;
            break;
        case TELNET_EV_DO:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) l->tx_binary_ = true;
            if (ev->neg.telopt == TELNET_TELOPT_NAWS) {
                // Width and height as 16-bit numbers, high byte first: 80 columns by 24 rows.
                static const char size[4] = {0, 80, 0, 24};
                telnet_subnegotiation(t, TELNET_TELOPT_NAWS, size, sizeof size);
            }
            break;
        case TELNET_EV_DONT:
            if (ev->neg.telopt == TELNET_TELOPT_BINARY) l->tx_binary_ = false;
            break;
        case TELNET_EV_TTYPE:
            // The answer is "ANSI" unless set_terminal() has chosen VT100 before the host asks.
            if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(t, l->terminal_type());
            break;
        case TELNET_EV_ERROR:
            // Marks the link dead; fill() and put() then return false, and that is how the device
            // learns of it.
            l->dead_ = true;
            break;
        default:
            break;
    }
#else
    (void)t;
    (void)ev;
    (void)self;
#endif
}

// Outside binary mode a host sends CR as CR NUL; the NUL is framing, not data.
void net_link::received(const char* p, size_t n) {
    if (rx_binary_) {
        in_.append(p, n);
        // A CR seen in binary mode must not make a later NUL vanish if the host leaves that mode.
        last_rx_cr_ = false;
        return;
    }
    // last_rx_cr_ outlives the call, so a CR ending one chunk and a NUL starting the next are
    // still matched. "A CR NUL B" comes out as "A CR B", and CR LF passes unchanged.
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == 0 && last_rx_cr_) {
            last_rx_cr_ = false;
            continue;
        }
        last_rx_cr_ = p[i] == '\r';
        in_.push_back(p[i]);
    }
}

// True means the link is open, not that bytes arrived; the caller sees that from take() returning
// 0. Reading from the socket only when the decoded buffer is used up keeps that buffer small and
// leaves the rest to TCP flow control.
bool net_link::fill() {
    if (dead_ || sock_ < 0) return false;
    if (available()) return true;
    in_.clear();
    in_pos_ = 0;
    char buf[4096];
    ssize_t r = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        dead_ = true;
        return false;
    }
    if (r > 0) {
#ifdef VX_HAVE_TELNET
        // Decoded bytes reach in_ through on_event. There may be none, when the chunk was all
        // negotiation.
        if (tn_)
            telnet_recv(tn_, buf, size_t(r));
        else
#endif
            in_.append(buf, size_t(r));
        flush();  // negotiation answers
    }
    return !dead_;
}

// Copies without removing: in_pos_ moves on and fill() clears the buffer once it is used up. With
// 10 bytes available and n of 4, 6 remain.
size_t net_link::take(uint8_t* buf, size_t n) {
    size_t k = std::min(n, available());
    std::memcpy(buf, in_.data() + in_pos_, k);
    in_pos_ += k;
    return k;
}

// True means the bytes were accepted, though some may still wait in out_ for a later flush().
bool net_link::put(const uint8_t* p, size_t n) {
    if (dead_) return false;
#ifdef VX_HAVE_TELNET
    if (tn_) {
        // Tells queue_out() that the bytes libtelnet now hands back are the program's, which the
        // limit must not drop. It has to be cleared again before any answer is queued.
        sending_data_ = true;
        if (tx_binary_) {
            telnet_send(tn_, reinterpret_cast<const char*>(p), n);  // doubles IAC
        } else {
            // Outside binary mode a bare CR goes as CR NUL.
            static const char nul = 0;
            size_t from = 0;
            // Each run is sent up to and including its CR, then the NUL. For "A CR B", i = 1 sends
            // two bytes and the NUL, from becomes 2, and the tail "B" goes after the loop.
            for (size_t i = 0; i < n; ++i) {
                if (p[i] != '\r') continue;
                telnet_send(tn_, reinterpret_cast<const char*>(p + from), i + 1 - from);
                telnet_send(tn_, &nul, 1);
                from = i + 1;
            }
            if (from < n) telnet_send(tn_, reinterpret_cast<const char*>(p + from), n - from);
        }
        sending_data_ = false;
    } else
#endif
        out_.append(reinterpret_cast<const char*>(p), n);
    flush();
    return !dead_;
}

// What the telnet layer says on its own (answers to the host's negotiation) has a bound: a
// host that keeps negotiating and never reads gets no more answers past it. The program's own
// data is held back by the device before it gets here, so it is never dropped.
void net_link::queue_out(const char* p, size_t n) {
    // With 65,000 bytes pending, an answer of 500 is queued, but one of 600 would make 65,600,
    // past the 65,536 allowed, and is dropped.
    if (!sending_data_ && pending_out() + n > NET_OUT_MAX) {
        stalled_ = true;
        return;
    }
    out_.append(p, n);
}

void net_link::flush() {
    while (pending_out() && !dead_ && sock_ >= 0) {
        ssize_t w =
            ::send(sock_, out_.data() + out_pos_, pending_out(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0) {
            // A full socket is not a failure: the remainder stays in out_ and goes with a later
            // flush().
            if (errno == EAGAIN || errno == EINTR) break;
            dead_ = true;
            break;
        }
        out_pos_ += size_t(w);
    }
    // Sent bytes leave from the front without moving the rest, except now and then, when they
    // are most of the buffer.
    if (out_pos_ == out_.size()) {
        // An emptied buffer shows that the host reads again, so the stalled mark goes too.
        out_.clear();
        out_pos_ = 0;
        stalled_ = false;
    } else if (out_pos_ >= 4096 && out_pos_ * 2 >= out_.size()) {
        // At least half the buffer is sent by now, so the move copies no more bytes than it frees:
        // 4096 sent of 8192 is cut, 4096 sent of 10,000 waits.
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
}

// Does nothing on a raw link, which has no way to carry a break. The command is queued with
// sending_data_ false, so the limit for answers applies to it.
void net_link::send_break() {
#ifdef VX_HAVE_TELNET
    if (tn_) {
        telnet_iac(tn_, TELNET_BREAK);
        flush();
    }
#endif
}

bool net_link::peer_closed() const {
    if (dead_ || sock_ < 0) return true;
    // POLLRDHUP reports that the far end has finished sending, even while unread data still waits
    // in the socket. The timeout of 0 makes this a plain look.
    pollfd p{sock_, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// ---- the TELNET: line ----

namespace {
// The driver waits on the poll group rather than the socket, because bytes already decoded into
// link_ no longer make the socket readable. The device starts up, and hang_up() is final: nothing
// sets up_ again.
class telnet_device : public line_device {
  public:
    telnet_device(int sock, std::string name) : link_(sock, true), name_(std::move(name)) {
        update();
    }
    telnet_device(int sock, std::string name, bool rx_binary, bool tx_binary,
                  const std::string& pending)
        : link_(sock, rx_binary, tx_binary), name_(std::move(name)) {
        // Must come before update(), which signals the group when it finds these bytes; otherwise
        // they would sit unnoticed until the host sent something.
        link_.preload(pending);
        update();
    }
    int fd() const override { return pg_.fd(); }
    ssize_t read(uint8_t* buf, size_t n) override {
        // Clears the old signal first; update() at the end gives a new one if decoded bytes are
        // left over.
        pg_.drain();
        if (!up_) return -1;
        size_t got = 0;
        while (got < n) {
            if (!link_.fill()) {
                if (got) break;  // hand over what came before the close first
                hang_up();
                return -1;
            }
            size_t k = link_.take(buf + got, n - got);
            // Nothing more for now. Should the socket still hold data, the level-triggered group
            // reports it again.
            if (k == 0) break;
            got += k;
        }
        update();
        return ssize_t(got);
    }
    ssize_t write(const uint8_t* buf, size_t n) override {
        if (!up_) return -1;
        link_.flush();
        // Holds the program's data back by taking all of it or none. At 4096 bytes pending the
        // write is accepted whole; at 4097 it returns 0 and the caller has to try again.
        if (link_.pending_out() > 4096) return 0;
        if (!link_.put(buf, n)) {
            hang_up();
            return -1;
        }
        return ssize_t(n);
    }
    // Counts encoded bytes, so doubled IACs, added NULs and negotiation answers are included.
    int out_queued() override { return up_ ? int(link_.pending_out()) : 0; }
    void set_params(const line_params& p) override { link_.set_terminal(p.term); }
    bool dcd() override { return up_; }
    void set_dtr_rts(bool dtr, bool) override {
        if (!dtr) hang_up();
    }
    void send_break(int) override {
        if (up_) link_.send_break();
    }
    void tick() override {
        // The group does not watch for the socket becoming writable, so bytes it refused earlier
        // depend on this call or the next write to leave.
        if (up_) link_.flush();
        if (up_ && link_.dead()) hang_up();
    }
    std::string describe() const override { return "TELNET:" + name_; }
    std::string handover() override {
        if (!up_) return "";
        // Sends what the socket will take now, since the text returned carries no output. "TELNET
        // 7 1 0" means descriptor 7, binary receiving, non-binary sending, in the order
        // adopt_telnet_device() takes them.
        link_.flush();
        keep_across_exec(link_.sock());
        return "TELNET " + std::to_string(link_.sock()) + " " +
               std::to_string(int(link_.rx_binary())) + " " +
               std::to_string(int(link_.tx_binary()));
    }

  private:
    // Shuts the socket down but leaves closing it to link_, its owner. It is unwatched first, as
    // the hang-up would otherwise keep the group ready for good.
    void hang_up() {
        up_ = false;
        pg_.watch(-1, false);
        ::shutdown(link_.sock(), SHUT_RDWR);
    }
    // Decoded bytes still waiting keep the descriptor ready; otherwise wait for the socket.
    void update() {
        if (!up_) return;
        // With input interest left on, unread socket data would wake the driver even though the
        // decoded bytes have to go first.
        pg_.watch(link_.sock(), link_.available() == 0);
        if (link_.available()) pg_.signal();
    }
    poll_group pg_;
    net_link link_;
    std::string name_;
    bool up_ = true;
};
}  // namespace

// Takes ownership of fd. pending is input that is already decoded and is delivered ahead of
// anything in the socket.
std::unique_ptr<line_device> adopt_telnet_device(int fd, const std::string& hostport,
                                                 bool rx_binary, bool tx_binary,
                                                 const std::string& pending) {
    return std::make_unique<telnet_device>(fd, hostport, rx_binary, tx_binary, pending);
}

std::unique_ptr<line_device> open_telnet_device(const std::string& hostport, std::string& why) {
    std::string host;
    int port;
    // 23 is the standard telnet port, so here a bare host name is enough.
    if (!split_host_port(hostport, 23, host, port)) {
        why = "TELNET:" + hostport + ": expected host:port";
        return nullptr;
    }
    int err;
    bool nf;
    int fd = tcp_connect(host, port, 10000, err, nf, line_connect_abort);
    if (fd < 0) {
        why = "TELNET:" + hostport + ": " + (nf ? "unknown host" : std::strerror(err));
        return nullptr;
    }
    // The constructor sends the opening negotiation, so the host hears from us before the program
    // writes anything.
    return std::make_unique<telnet_device>(fd, hostport);
}
