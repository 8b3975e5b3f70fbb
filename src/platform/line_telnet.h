// The network side shared by the TELNET: line and the built-in modem: a connected socket,
// spoken to in telnet (through libtelnet) or raw, and a poll group that lets the driver's I/O
// thread wait on one descriptor for everything the device has to say.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

// An epoll set behind one descriptor, with an eventfd the device signals when it holds bytes
// for the program and a timerfd for paced delivery.
class poll_group {
  public:
    poll_group();
    ~poll_group();
    poll_group(const poll_group&) = delete;
    poll_group& operator=(const poll_group&) = delete;
    int fd() const { return ep_; }
    bool ok() const { return ep_ >= 0 && ev_ >= 0 && tm_ >= 0; }
    // Watch fd for input (want true) or only for hang-ups (want false); -1 stops watching.
    void watch(int fd, bool want_input);
    void signal();
    void drain();               // clears the eventfd and the timer
    void timer(int period_ms);  // 0 stops it

  private:
    int ep_ = -1, ev_ = -1, tm_ = -1;
    int watched_ = -1;
    bool watched_input_ = false;
    bool signalled_ = false;
    int timer_ms_ = 0;
};

// What the telnet layer may hold of its own answers for a host that does not read.
constexpr size_t NET_OUT_MAX = 64 * 1024;

// One TCP connection, optionally with telnet framing. Bytes the far end sends are decoded into
// a buffer the device hands to the program; bytes the program sends are encoded into a buffer
// that is flushed as the socket takes it.
class net_link {
  public:
    net_link(int sock, bool telnet);
    // A connection taken over from the program that ran before (the door loader): the options
    // are agreed already, so nothing is negotiated again.
    net_link(int sock, bool rx_binary, bool tx_binary);
    bool rx_binary() const { return rx_binary_; }
    bool tx_binary() const { return tx_binary_; }
    ~net_link();
    net_link(const net_link&) = delete;
    net_link& operator=(const net_link&) = delete;

    int sock() const { return sock_; }
    bool is_telnet() const { return tn_ != nullptr; }
    bool dead() const { return dead_; }
    // Reads once from the socket when the decoded buffer is empty; false when the far end
    // has closed or the socket failed.
    bool fill();
    size_t available() const { return in_.size() - in_pos_; }
    // Decoded bytes that came before anything still in the socket (a door's unread input).
    void preload(const std::string& bytes) { in_.append(bytes); }
    size_t take(uint8_t* buf, size_t n);
    // Queues bytes for the far end; false on a dead connection.
    bool put(const uint8_t* p, size_t n);
    void flush();
    size_t pending_out() const { return out_.size() - out_pos_; }
    // Answers to the host were dropped because it does not read what it is sent.
    bool stalled() const { return stalled_; }
    void send_break();
    // True when the far end has shut down (a check that does not read any data).
    bool peer_closed() const;

    // Terminal type told to telnet hosts: "VT100" while VT-100 emulation is on, else "ANSI"
    // (from the line parameters' TERM: "vt100" or "ansi").
    void set_terminal(const std::string& term) { vt100_ = term == "vt100"; }
    const char* terminal_type() const { return vt100_ ? "VT100" : "ANSI"; }

  private:
    static void on_event(telnet_t* t, telnet_event_t* ev, void* self);
    void received(const char* p, size_t n);
    void queue_out(const char* p, size_t n);

    int sock_;
    telnet_t* tn_ = nullptr;
    bool dead_ = false;
    bool rx_binary_ = false, tx_binary_ = false;
    bool last_rx_cr_ = false;
    bool vt100_ = false;
    std::string in_;
    size_t in_pos_ = 0;
    std::string out_;
    size_t out_pos_ = 0;  // sent bytes before this
    bool sending_data_ = false;
    bool stalled_ = false;
};
