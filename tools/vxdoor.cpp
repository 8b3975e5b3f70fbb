// vxdoor: the door loader. vxcomm replaces itself by this program to run a door (or an
// external transfer program door-style); it runs the child command of the door data file's
// first line and then starts vxcomm again with the door-return option, on the same line.
//
//   vxdoor -exl PROGRAM PORT SPEED PARITY DATA STOP FLAGS LINK [OPTION...]   (argv[0] is "d")
//
// The options after LINK (--line=, --printer=) go back to vxcomm as they came.
//
// The line comes open across exec: VXCOMM_LINE names its descriptor, which the child gets as
// its standard input and output (and in VXLINE_FD), so a door talks to the far side. On a
// telnet connection (a TELNET line, or a call of the built-in modem to a telnet host) the
// child talks through this loader instead, which speaks telnet for it: what the door writes is
// escaped, the host's commands are answered and kept from the door, and the options agreed
// go back to vxcomm. A built-in modem without a call hands over no descriptor ("MODEM -1"):
// the child then has the terminal. A first line "VXLOCAL ..." runs a shell on the terminal
// instead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/doordata.h"
#include "platform/child.h"
#include "platform/line_telnet.h"

namespace {

std::string first_line(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::string line;
    if (!f || !std::getline(f, line)) return "";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The handed-over line as the environment names it: "KIND FD [WORDS...]|NAMED".
struct handed_line {
    std::string kind;
    int fd = -1;
    bool telnet = false;
    bool rx_binary = false, tx_binary = false;
    std::string named;
};

handed_line line_handed(const std::string& modem_dat) {
    handed_line l;
    const char* h = std::getenv("VXCOMM_LINE");
    if (!h) return l;
    std::string s = h;
    size_t bar = s.find('|');
    if (bar != std::string::npos) l.named = s.substr(bar + 1);
    char kind[16] = {0};
    int rx = 0, tx = 0;
    int n = std::sscanf(s.c_str(), "%15s %d %d %d", kind, &l.fd, &rx, &tx);
    if (n < 2) l.fd = -1;
    l.kind = kind;
    if (l.kind == "TELNET" && n >= 4) {
        l.telnet = true;
        l.rx_binary = rx != 0;
        l.tx_binary = tx != 0;
    } else if (l.kind == "MODEM" && l.fd >= 0) {
        // The modem's state says whether its call speaks telnet; what a file cut short does
        // not say is taken as vxcomm takes it back (telnet, the options not agreed).
        modem_state m;
        modem_data_load(modem_dat.c_str(), m);
        l.telnet = m.telnet;
        l.rx_binary = m.rx_binary;
        l.tx_binary = m.tx_binary;
    }
    return l;
}

// Moves bytes between the door (its end of a socket pair) and the telnet connection until
// told to stop; then passes on what the door still wrote.
class telnet_relay {
  public:
    telnet_relay(int sock, bool rx_binary, bool tx_binary, int door_end)
        : link_(fcntl(sock, F_DUPFD_CLOEXEC, 0), rx_binary, tx_binary), door_(door_end) {
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        fcntl(door_, F_SETFL, fcntl(door_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~telnet_relay() {
        finish();
        close(stop_);
        close(door_);
    }
    // The door has ended: what it wrote goes out, and the relay ends.
    void finish() {
        if (!thread_.joinable()) return;
        uint64_t one = 1;
        if (write(stop_, &one, sizeof one) < 0) {
        }
        thread_.join();
    }
    // After finish: what came from the host that the door did not read, in order: what waits
    // at the door's end of the pair (door_side), then what the relay still held.
    std::string unread(int door_side) {
        std::string out;
        char buf[4096];
        ssize_t r;
        while (out.size() < DOOR_INPUT_MAX &&
               (r = recv(door_side, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, size_t(r));
        out += to_door_;
        while (link_.available()) {
            size_t k = link_.take(reinterpret_cast<uint8_t*>(buf), sizeof buf);
            out.append(buf, k);
        }
        return out;
    }
    bool rx_binary() const { return link_.rx_binary(); }
    bool tx_binary() const { return link_.tx_binary(); }

  private:
    // The door is held (not read) while the host has this much still to take.
    static constexpr size_t OUT_MAX = 64 * 1024;

    void from_door(bool& open) {
        uint8_t buf[4096];
        ssize_t r = 0;
        while (link_.pending_out() < OUT_MAX && (r = read(door_, buf, sizeof buf)) > 0)
            link_.put(buf, size_t(r));
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) open = false;
    }
    void to_door() {
        while (link_.available() || to_door_.size()) {
            if (to_door_.empty()) {
                uint8_t buf[4096];
                size_t k = link_.take(buf, sizeof buf);
                to_door_.assign(reinterpret_cast<char*>(buf), k);
            }
            ssize_t w = send(door_, to_door_.data(), to_door_.size(), MSG_NOSIGNAL);
            if (w <= 0) return;  // the door is not reading yet
            to_door_.erase(0, size_t(w));
        }
    }
    void run() {
        bool door_open = true, told_eof = false;
        for (;;) {
            bool waiting = !to_door_.empty() || link_.available();
            bool reading = door_open && link_.pending_out() < OUT_MAX;
            // While the door has bytes to take, the connection is watched only for room to
            // send (a hang-up then waits until the door has read what came before it).
            bool watch_link = !link_.dead() && (!waiting || link_.pending_out());
            pollfd p[3] = {{watch_link ? link_.sock() : -1, short(waiting ? 0 : POLLIN), 0},
                           {door_open || waiting ? door_ : -1,
                            short((reading ? POLLIN : 0) | (waiting ? POLLOUT : 0)), 0},
                           {stop_, POLLIN, 0}};
            if (link_.pending_out()) p[0].events |= POLLOUT;
            if (poll(p, 3, -1) < 0 && errno != EINTR) break;
            if (p[2].revents) break;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) link_.fill();
            if (reading && (p[1].revents & (POLLIN | POLLHUP))) from_door(door_open);
            to_door();
            link_.flush();
            // The host has hung up: once the door has what came before, it reads the end.
            if (link_.dead() && !told_eof && to_door_.empty() && !link_.available()) {
                shutdown(door_, SHUT_WR);
                told_eof = true;
            }
        }
        // The door's last words, and the time the host needs to take them.
        bool open = true;
        from_door(open);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (link_.pending_out() && !link_.dead() && std::chrono::steady_clock::now() < end) {
            pollfd p{link_.sock(), POLLOUT, 0};
            poll(&p, 1, 100);
            link_.flush();
        }
    }
    net_link link_;
    int door_;
    int stop_ = -1;
    std::string to_door_;
    std::thread thread_;
};

// What the door left unread goes to VXDOOR.IN beside the door data, for vxcomm to take first.
void hand_back_unread(const std::string& bytes, const std::string& dat_dir) {
    unsetenv("VXCOMM_LINE_IN");
    if (bytes.empty()) return;
    std::string path = dat_dir + DOOR_INPUT_FILE;
    if (door_input_write(path.c_str(), bytes) == 0)
        setenv("VXCOMM_LINE_IN", "1", 1);
    else
        std::fprintf(stderr, "vxdoor: cannot write %s\n", path.c_str());
}

// The options as they stand after the door go back with the line.
void hand_back_options(const handed_line& l, const std::string& modem_dat, bool rx, bool tx) {
    if (l.kind == "TELNET") {
        std::string h = "TELNET " + std::to_string(l.fd) + " " + std::to_string(int(rx)) + " " +
                        std::to_string(int(tx)) + "|" + l.named;
        setenv("VXCOMM_LINE", h.c_str(), 1);
        return;
    }
    modem_state m;
    modem_data_load(modem_dat.c_str(), m);
    if (m.rx_binary == rx && m.tx_binary == tx) return;
    m.rx_binary = rx;
    m.tx_binary = tx;
    if (modem_data_write(modem_dat.c_str(), m) != 0)
        std::fprintf(stderr, "vxdoor: cannot write %s\n", modem_dat.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 10) {
        std::fprintf(stderr,
                     "vxdoor: the door loader of vxcomm; vxcomm starts it for a door program.\n"
                     "usage: vxdoor -exl PROGRAM PORT SPEED PARITY DATA STOP FLAGS LINK\n");
        return 2;
    }
    const char* program = argv[2];
    const char* env_dat = std::getenv("VXDOOR_DAT");
    std::string dat = env_dat && *env_dat ? env_dat : "VXDOOR.DAT";
    std::string command = first_line(dat.c_str());
    size_t slash = dat.rfind('/');
    std::string dat_dir = slash == std::string::npos ? std::string() : dat.substr(0, slash + 1);
    std::string modem_dat = dat_dir + MODEM_DATA_FILE;

    // Ctrl-C belongs to the child; this loader must live on to start vxcomm again.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    child_request c;
    c.argv.push_back(user_shell());
    handed_line line;
    bool local = command.rfind("VXLOCAL", 0) == 0;
    if (!local) {
        line = line_handed(modem_dat);
        c.argv.push_back("-c");
        c.argv.push_back(command);
    }
    std::unique_ptr<telnet_relay> relay;
    int pair[2] = {-1, -1};
    if (!local && line.fd >= 0 && line.telnet &&
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        // The door has only its end of the pair; the connection stays this loader's.
        close_across_exec(line.fd);
        relay = std::make_unique<telnet_relay>(line.fd, line.rx_binary, line.tx_binary, pair[0]);
        c.stdio_fd = pair[1];
        c.env.push_back({"VXLINE_FD", "0"});
    } else if (!local && line.fd >= 0) {
        c.stdio_fd = line.fd;
        // The door reads and writes as a program does, waiting; vxcomm sets its own mode
        // again when it takes the line back.
        fcntl(c.stdio_fd, F_SETFL, fcntl(c.stdio_fd, F_GETFL) & ~O_NONBLOCK);
        c.env.push_back({"VXLINE_FD", std::to_string(c.stdio_fd)});
    }
    if (!command.empty()) {
        child_failure why;
        if (child_run(c, why) < 0)
            std::fprintf(stderr, "vxdoor: cannot run %s\n", c.argv.back().c_str());
    }
    if (relay) {
        relay->finish();
        hand_back_unread(relay->unread(pair[1]), dat_dir);
        close(pair[1]);
        hand_back_options(line, modem_dat, relay->rx_binary(), relay->tx_binary());
        relay.reset();
        keep_across_exec(line.fd);
    }

    std::vector<std::string> back = {program, "-exl",  argv[4], argv[5],
                                     argv[6], argv[7], argv[8], argv[9]};
    for (int i = 10; i < argc; ++i) back.push_back(argv[i]);  // vxcomm's own options
    exec_replace(program, back, {});
    std::fprintf(stderr, "vxdoor: cannot start %s again: %s\n", program, std::strerror(errno));
    return 1;
}
