// Small servers on 127.0.0.1 for the modem tests: a telnet host (libtelnet) that negotiates as
// a BBS would and records what the client said, or a raw TCP host.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/line.h"

struct telnet_t;
union telnet_event_t;

class net_peer {
  public:
    explicit net_peer(bool telnet);
    ~net_peer();
    int port() const { return port_; }

    void send(const std::string& bytes);  // to the connected client
    void close_client();

    // What the client did, read under the lock.
    struct seen {
        bool connected = false;
        bool client_closed = false;
        std::string data;  // decoded bytes from the client
        std::string raw;   // bytes as they came off the socket
        std::string ttype;
        int naws_w = -1, naws_h = -1;
        bool will_binary = false, do_binary = false, do_echo = false, do_sga = false;
        bool got_break = false;
    };
    seen snapshot();

  private:
    static void on_event(telnet_t* t, telnet_event_t* ev, void* self);
    void run();
    void drop_client_locked();

    bool telnet_;
    int listen_fd_ = -1;
    int port_ = 0;
    int client_ = -1;
    telnet_t* tn_ = nullptr;
    std::mutex mu_;
    seen seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Waits (really) until cond holds, up to limit; false on timeout.
bool wait_until(const std::function<bool()>& cond, int limit_ms = 30000);

// A port on 127.0.0.1 where nothing listens (connections are refused).
int refused_port();

// A listener whose accept queue is full, so a new connect neither succeeds nor fails.
struct silent_host {
    silent_host();
    ~silent_host();
    int port = 0;
    int fd = -1;
    int fillers[8];
    int nfill = 0;
};

// Drives a line device the way the driver's I/O thread does: write, poll its descriptor,
// read, tick.
struct device_driver {
    std::unique_ptr<line_device> dev;
    std::string got;
    bool eof = false;

    void pump(int poll_ms = 20);
    void send(const std::string& s);
    // Pumps until got contains text (from the start of got), then drops got up to its end.
    bool expect(const std::string& text, int limit_ms = 30000);
    std::string take_all() {
        std::string s = got;
        got.clear();
        return s;
    }
};
