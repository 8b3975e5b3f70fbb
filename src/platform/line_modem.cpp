// MODEM - the built-in Hayes-compatible modem. It answers the AT command set on the line as a
// modem on a COM port would, and "dials" by connecting to telnet or raw TCP hosts: the number
// is looked up in the address book VXMODEM.TXT in the program directory, or, when it is a host
// name or address (with an optional :port), dialed directly. So the modem strings, result
// codes, dialing, scripts and transfers all work unchanged against internet systems.
//
// Everything here runs on the driver's I/O thread (read, write, tick, dcd, set_dtr_rts); only
// the connect itself runs on a thread of its own, so that the modem keeps answering while it
// dials and any byte from the program can abort the call.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/line.h"
#include "platform/line_tcp.h"
#include "platform/line_telnet.h"

namespace {

// Registers of our own beside the Hayes ones.
constexpr int S_DIAL_TIME = 40;  // least seconds from a dial command to its result
constexpr int S_PACING = 41;     // 1: deliver received bytes at the CONNECT speed

// Result codes in the numbering and words of the program's default result-code table.
enum {
    RC_OK = 0,
    RC_CONNECT = 1,
    RC_RING = 2,
    RC_NO_CARRIER = 3,
    RC_ERROR = 4,
    RC_NO_DIAL_TONE = 6,
    RC_BUSY = 7,
    RC_NO_ANSWER = 8
};
const char* const result_words[] = {"OK", "CONNECT",      "RING", "NO CARRIER", "ERROR",
                                    "",   "NO DIAL TONE", "BUSY", "NO ANSWER"};

struct connect_code {
    int32_t speed;
    int code;
    const char* words;
};
// Highest first: the CONNECT speed is the highest not above the port speed.
const connect_code connect_codes[] = {{19200, 18, "CONNECT 19200/ARQ"}, {9600, 13, "CONNECT 9600"},
                                      {4800, 9, "CONNECT 4800"},        {2400, 10, "CONNECT 2400"},
                                      {1200, 5, "CONNECT 1200"},        {300, 1, "CONNECT"}};

// One connect attempt. The thread that runs it keeps it alive, so a call that is abandoned
// (aborted, or the port closed) just cancels it and forgets it.
struct dial_job {
    std::string host;
    int port = 23;
    int timeout_ms = 0;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    int fd = -1;
    int err = 0;
    bool not_found = false;
    ~dial_job() {
        if (fd >= 0) close(fd);
    }
};

thread_local dial_job* current_job = nullptr;
bool job_cancelled() { return current_job && current_job->cancel.load(); }

void run_job(std::shared_ptr<dial_job> j) {
    current_job = j.get();
    j->fd = tcp_connect(j->host, j->port, j->timeout_ms, j->err, j->not_found, job_cancelled);
    j->done.store(true, std::memory_order_release);
}

// Numbers match with their punctuation (spaces, dashes, brackets, commas) taken out.
std::string dial_key(const std::string& s) {
    std::string k;
    for (unsigned char c : s)
        if (std::isalnum(c) || c == '*' || c == '#') k.push_back(char(std::tolower(c)));
    return k;
}

bool looks_like_host(const std::string& s) {
    for (unsigned char c : s)
        if (std::isalpha(c) || c == '.' || c == ':' || c == '[') return true;
    return false;
}

// The address book's path: exact name first, then any case.
std::string book_path(const std::string& book_dir) {
    std::string dir = book_dir.empty() ? "." : book_dir;
    std::string exact = dir + "/VXMODEM.TXT";
    if (access(exact.c_str(), R_OK) == 0) return exact;
    DIR* d = opendir(dir.c_str());
    if (!d) return exact;
    std::string found = exact;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, "VXMODEM.TXT") == 0) {
            found = dir + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

struct book_entry {
    std::string host;  // host[:port]
    bool telnet = true;
};

// Lines "number host[:port] [telnet|raw]"; the number may itself contain blanks, so the line
// is read from its right end. '#' at the start of a line or after a blank begins a comment.
bool book_lookup(const std::string& book_dir, const std::string& number, book_entry& out) {
    std::string key = dial_key(number);
    if (key.empty()) return false;
    std::ifstream in(book_path(book_dir));
    std::string line;
    while (std::getline(in, line)) {
        for (size_t i = 0; i < line.size(); ++i)
            if (line[i] == '#' && (i == 0 || std::isspace((unsigned char)line[i - 1]))) {
                line.erase(i);
                break;
            }
        std::istringstream ss(line);
        std::vector<std::string> tok;
        for (std::string t; ss >> t;) tok.push_back(t);
        bool telnet = true;
        if (!tok.empty() && (strcasecmp(tok.back().c_str(), "telnet") == 0 ||
                             strcasecmp(tok.back().c_str(), "raw") == 0)) {
            telnet = strcasecmp(tok.back().c_str(), "telnet") == 0;
            tok.pop_back();
        }
        if (tok.size() < 2) continue;
        std::string num;
        for (size_t i = 0; i + 1 < tok.size(); ++i) num += tok[i];
        if (dial_key(num) == key) {
            out.host = tok.back();
            out.telnet = telnet;
            return true;
        }
    }
    return false;
}

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class hayes_modem : public line_device {
  public:
    explicit hayes_modem(std::string book_dir) : book_dir_(std::move(book_dir)) { factory(); }
    // The modem a program before this one handed over, on its call when state.fd is one.
    hayes_modem(const modem_state& state, bool lost, std::string book_dir,
                const std::string& pending);
    ~hayes_modem() override { abandon_job(); }
    bool ok() const { return pg_.ok(); }

    int fd() const override { return pg_.fd(); }
    ssize_t read(uint8_t* buf, size_t n) override;
    ssize_t write(const uint8_t* buf, size_t n) override;
    int out_queued() override {
        return mode_ == mode::online && link_ ? int(link_->pending_out()) : 0;
    }
    void set_params(const line_params& p) override {
        port_speed_ = p.speed;
        term_ = p.term;
        if (link_) link_->set_terminal(term_);
    }
    bool dcd() override { return amp_c_ == 0 || link_ != nullptr; }
    void set_dtr_rts(bool dtr, bool rts) override;
    void send_break(int) override {
        if (mode_ == mode::online && link_) link_->send_break();
    }
    void tick() override {
        service();
        update_poll();
    }
    std::string describe() const override { return "MODEM"; }
    bool has_modem() const override { return true; }
    int watch_ms() const override { return 100; }
    std::string handover() override;
    bool handover_state(modem_state& out) override;

  private:
    enum class mode { command, dialing, online };

    int64_t now_ms() { return sys_clock().mono_ms(); }
    void factory();
    void service();
    void update_poll();
    void command_byte(uint8_t c);
    void execute(const std::string& cmd);
    void dial(const std::string& rest);
    void finish_dial();
    void abort_dial();
    void abandon_job();
    void go_online();
    void drop_link() {
        pg_.watch(-1, false);
        link_.reset();
    }
    void lost_carrier() {
        drop_link();
        mode_ = mode::command;
        result(RC_NO_CARRIER);
    }
    void track_escape(uint8_t b, int64_t now);
    size_t paced_limit(size_t n);
    size_t take_own(uint8_t* buf, size_t n);

    // A program that sends without reading (echo on) would grow this without end; a real
    // modem loses such characters too.
    void emit(const std::string& s) {
        if (to_dte_.size() - to_dte_pos_ < 65536) to_dte_ += s;
    }
    std::string crlf() const { return std::string{char(s_[3]), char(s_[4])}; }
    void info(const std::string& text) { emit(verbal_ ? crlf() + text + crlf() : text + crlf()); }
    void result(int code, const char* words = nullptr);
    void connect_result();

    std::string book_dir_;  // where VXMODEM.TXT is looked up
    poll_group pg_;
    mode mode_ = mode::command;
    std::unique_ptr<net_link> link_;
    std::string term_ = "ansi";
    std::string to_dte_;  // the modem's own output for the program
    size_t to_dte_pos_ = 0;

    // Settings the AT commands change.
    uint8_t s_[256];
    bool echo_ = true, verbal_ = true, quiet_ = false;
    int xlevel_ = 4;
    int amp_c_ = 1;  // DCD follows the connection
    int amp_d_ = 2;  // DTR drop hangs up

    std::string line_;  // the command line being typed, from its "A"
    std::string last_line_;
    bool last_cr_ = false;

    // The call being dialed, and the host:port of the last one dialed.
    std::shared_ptr<dial_job> job_;
    std::string remote_;
    bool dial_telnet_ = true;
    int64_t dial_start_ = 0;
    int pending_ = -1;  // result decided, held until the dial time has passed

    int32_t port_speed_ = 1200;
    int32_t connect_speed_ = 1200;
    bool dtr_ = true;

    // Escape: guard time, three escape characters, guard time.
    int plus_count_ = 0;
    int64_t last_plus_ = 0, last_tx_ = 0;

    // Pacing credit in bytes, and when it was last topped up.
    double credit_ = 0;
    int64_t credit_at_ = 0;
};

void hayes_modem::factory() {
    std::fill(std::begin(s_), std::end(s_), uint8_t(0));
    s_[2] = 43;   // escape character '+'
    s_[3] = 13;   // carriage return
    s_[4] = 10;   // line feed
    s_[5] = 8;    // backspace
    s_[6] = 2;    // wait for dial tone, seconds
    s_[7] = 50;   // wait for carrier, seconds
    s_[8] = 2;    // comma pause, seconds
    s_[9] = 6;    // carrier detect time, tenths
    s_[10] = 14;  // carrier loss time, tenths
    s_[11] = 95;  // tone duration, ms
    s_[12] = 50;  // escape guard time, fiftieths
    // A real call takes seconds; the program discards what arrives in the first seconds after
    // its dial command, so a result that came at once would be lost.
    s_[S_DIAL_TIME] = 6;
    s_[S_PACING] = 0;
    echo_ = true;
    verbal_ = true;
    quiet_ = false;
    xlevel_ = 4;
    amp_c_ = 1;
    amp_d_ = 2;
}

void hayes_modem::result(int code, const char* words) {
    if (quiet_) return;
    if (!words) words = result_words[code];
    if (verbal_)
        emit(crlf() + words + crlf());
    else
        emit(std::to_string(code) + char(s_[3]));
}

void hayes_modem::connect_result() {
    const connect_code* c = &connect_codes[5];
    for (const auto& e : connect_codes)
        if (port_speed_ >= e.speed) {
            c = &e;
            break;
        }
    connect_speed_ = c->speed;
    if (xlevel_ == 0) c = &connect_codes[5];  // X0: the bare CONNECT
    result(c->code, c->words);
}

// Housekeeping on every entry from the I/O thread: dial progress, the escape's closing guard
// time, a held connection lost, output still waiting for the socket.
void hayes_modem::service() {
    int64_t now = now_ms();
    if (mode_ == mode::dialing) {
        if (pending_ < 0 && job_ && job_->done.load(std::memory_order_acquire)) {
            if (job_->fd >= 0)
                pending_ = RC_CONNECT;
            else if (job_->not_found)
                pending_ = RC_NO_CARRIER;
            else if (job_->err == ECONNREFUSED)
                pending_ = RC_BUSY;
            else if (job_->err == ETIMEDOUT)
                pending_ = RC_NO_ANSWER;
            else if (job_->err == ENETUNREACH || job_->err == ENETDOWN)
                pending_ = RC_NO_DIAL_TONE;
            else
                pending_ = RC_NO_CARRIER;
        }
        if (pending_ < 0 && now - dial_start_ >= std::max<int>(1, s_[7]) * 1000) {
            abandon_job();
            pending_ = RC_NO_ANSWER;
        }
        if (pending_ >= 0 && now - dial_start_ >= s_[S_DIAL_TIME] * 1000) finish_dial();
    }
    if (mode_ == mode::online && plus_count_ == 3 && now - last_plus_ >= s_[12] * 20) {
        plus_count_ = 0;
        mode_ = mode::command;  // the connection is held; ATO returns to it
        result(RC_OK);
    }
    if (link_ && mode_ == mode::command && link_->peer_closed()) lost_carrier();
    if (link_) link_->flush();
}

void hayes_modem::finish_dial() {
    int code = pending_;
    pending_ = -1;
    mode_ = mode::command;
    if (code == RC_CONNECT && job_) {
        int fd = job_->fd;
        job_->fd = -1;
        job_.reset();
        link_ = std::make_unique<net_link>(fd, dial_telnet_);
        link_->set_terminal(term_);
        go_online();
        return;
    }
    job_.reset();
    // X0 knows only the basic codes, NO DIAL TONE needs X2 or X4.
    if (xlevel_ == 0 && code > RC_ERROR) code = RC_NO_CARRIER;
    if (code == RC_NO_DIAL_TONE && xlevel_ != 2 && xlevel_ != 4) code = RC_NO_CARRIER;
    result(code);
}

void hayes_modem::abandon_job() {
    if (job_) job_->cancel = true;
    job_.reset();
}

void hayes_modem::abort_dial() {
    abandon_job();
    pending_ = -1;
    mode_ = mode::command;
    result(RC_NO_CARRIER);
}

void hayes_modem::go_online() {
    if (!link_) {
        result(RC_NO_CARRIER);
        return;
    }
    mode_ = mode::online;
    plus_count_ = 0;
    last_tx_ = now_ms();
    credit_ = 0;
    credit_at_ = steady_us();
    connect_result();
}

void hayes_modem::dial(const std::string& rest) {
    if (link_) drop_link();
    size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i < rest.size() && std::strchr("TtPp", rest[i])) ++i;  // tone or pulse
    std::string number = rest.substr(i);
    while (!number.empty() && (number.back() == ' ' || number.back() == ';')) number.pop_back();
    while (!number.empty() && number.front() == ' ') number.erase(0, 1);

    mode_ = mode::dialing;
    dial_start_ = now_ms();
    pending_ = -1;
    book_entry e;
    if (!book_lookup(book_dir_, number, e)) {
        if (!looks_like_host(number)) {
            pending_ = RC_NO_CARRIER;  // no such number in the book
            return;
        }
        e.host.clear();
        for (char c : number)
            if (c != ' ') e.host.push_back(c);
        e.telnet = true;
    }
    auto j = std::make_shared<dial_job>();
    if (!split_host_port(e.host, 23, j->host, j->port)) {
        pending_ = RC_NO_CARRIER;
        return;
    }
    j->timeout_ms = std::max<int>(1, s_[7]) * 1000 + 1000;  // our own S7 check comes first
    dial_telnet_ = e.telnet;
    remote_ = e.host;
    job_ = j;
    std::thread(run_job, j).detach();
}

void hayes_modem::execute(const std::string& cmd) {
    size_t i = 0;
    auto number = [&]() {
        int v = 0;
        while (i < cmd.size() && std::isdigit((unsigned char)cmd[i]) && v < 10000)
            v = v * 10 + (cmd[i++] - '0');
        return v;
    };
    auto in_range = [&](int hi, int& out) {
        out = number();
        return out <= hi;
    };
    while (i < cmd.size()) {
        char c = char(std::toupper((unsigned char)cmd[i++]));
        int v = 0;
        bool good = true;
        switch (c) {
            case ' ':
                break;
            case 'A':
                result(RC_NO_CARRIER);
                return;  // nobody is calling
            case 'D':
                dial(cmd.substr(i));
                return;
            case 'O':
                number();
                go_online();
                return;
            case 'Z':
                number();
                drop_link();
                factory();
                result(RC_OK);
                return;
            case 'P':
            case 'T':
                break;
            case 'B':
            case 'C':
            case 'F':
            case 'N':
            case 'Y':
                good = in_range(1, v);
                break;
            case 'E':
                good = in_range(1, v);
                if (good) echo_ = v;
                break;
            case 'V':
                good = in_range(1, v);
                if (good) verbal_ = v;
                break;
            case 'Q':
                good = in_range(1, v);
                if (good) quiet_ = v;
                break;
            case 'X':
                good = in_range(4, v);
                if (good) xlevel_ = v;
                break;
            case 'L':
            case 'M':
                good = in_range(3, v);
                break;
            case 'H':
                good = in_range(1, v);
                if (good && v == 0) drop_link();
                break;
            case 'I':
                good = in_range(9, v);
                if (good && v == 0) info("VXCOMM MODEM");
                if (good && v == 3) info("vxcomm built-in modem: dials telnet and TCP hosts");
                break;
            case 'S': {
                if (i >= cmd.size() || !std::isdigit((unsigned char)cmd[i])) {
                    good = false;
                    break;
                }
                int r = number();
                if (r > 255) {
                    good = false;
                } else if (i < cmd.size() && cmd[i] == '=') {
                    ++i;
                    good = in_range(255, v);
                    if (good) s_[r] = uint8_t(v);
                } else if (i < cmd.size() && cmd[i] == '?') {
                    ++i;
                    char t[8];
                    std::snprintf(t, sizeof t, "%03d", s_[r]);
                    info(t);
                }
                break;
            }
            case '&': {
                char a = i < cmd.size() ? char(std::toupper((unsigned char)cmd[i++])) : 0;
                switch (a) {
                    case 'C':
                        good = in_range(1, v);
                        if (good) amp_c_ = v;
                        break;
                    case 'D':
                        good = in_range(3, v);
                        if (good) amp_d_ = v;
                        break;
                    case 'F':
                        number();
                        factory();
                        break;
                    case 'K':
                    case 'Q':
                        good = in_range(6, v);
                        break;
                    case 'S':
                    case 'W':
                    case 'Y':
                        good = in_range(1, v);
                        break;
                    default:
                        good = false;
                }
                break;
            }
            default:
                good = false;
        }
        if (!good) {
            result(RC_ERROR);
            return;
        }
    }
    result(RC_OK);
}

// Command mode: collect "AT..." up to the carriage return; "A/" repeats the last line.
void hayes_modem::command_byte(uint8_t c) {
    bool was_cr = last_cr_;
    last_cr_ = c == s_[3];
    if (c == '\n' && was_cr) return;  // CR LF from a terminal is one end of line
    if (echo_) emit(std::string(1, char(c)));
    char u = char(std::toupper(c));
    if (line_.empty()) {
        if (u == 'A') line_ = "A";
        return;
    }
    if (line_.size() == 1) {
        if (u == 'T')
            line_ += 'T';
        else if (c == '/') {
            line_.clear();
            execute(last_line_);
        } else if (u != 'A')
            line_.clear();
        return;
    }
    if (c == s_[3]) {
        std::string cmd = line_.substr(2);
        line_.clear();
        if (cmd.size() > 250) {
            result(RC_ERROR);
            return;
        }
        last_line_ = cmd;
        execute(cmd);
    } else if (c == s_[5] || c == 127) {
        line_.pop_back();
    } else if (c >= 32 && line_.size() < 260) {
        line_.push_back(char(c));
    }
}

void hayes_modem::track_escape(uint8_t b, int64_t now) {
    int guard = s_[12] * 20;
    if (s_[2] > 127 || b != s_[2]) {
        plus_count_ = 0;
    } else if (plus_count_ == 0 || plus_count_ >= 3 || now - last_plus_ > guard) {
        // A first escape character needs the guard time of silence before it.
        plus_count_ = now - last_tx_ >= guard ? 1 : 0;
        last_plus_ = now;
    } else {
        ++plus_count_;
        last_plus_ = now;
    }
    last_tx_ = now;
}

ssize_t hayes_modem::write(const uint8_t* buf, size_t n) {
    service();
    size_t i = 0;
    while (i < n) {
        if (mode_ == mode::dialing) {
            abort_dial();  // any key stops the dialing; the key itself is used up
            ++i;
        } else if (mode_ == mode::command) {
            command_byte(buf[i++]);
        } else {
            link_->flush();
            if (link_->pending_out() > 4096) break;  // the socket is behind: hold the rest
            int64_t now = now_ms();
            for (size_t k = i; k < n; ++k) track_escape(buf[k], now);
            bool alive = link_->put(buf + i, n - i);
            i = n;
            if (!alive) lost_carrier();
        }
    }
    update_poll();
    return ssize_t(i);
}

size_t hayes_modem::paced_limit(size_t n) {
    if (!s_[S_PACING]) return n;
    double cps = connect_speed_ / 10.0;
    int64_t t = steady_us();
    credit_ = std::min(credit_ + double(t - credit_at_) * cps / 1e6, std::max(1.0, cps / 20));
    credit_at_ = t;
    return std::min(n, size_t(credit_));
}

// The modem's own words go first (a CONNECT before the host's first bytes), then what the
// host sent, then whatever the modem said because of it (NO CARRIER after the last bytes).
size_t hayes_modem::take_own(uint8_t* buf, size_t n) {
    size_t k = std::min(n, to_dte_.size() - to_dte_pos_);
    std::memcpy(buf, to_dte_.data() + to_dte_pos_, k);
    to_dte_pos_ += k;
    if (to_dte_pos_ == to_dte_.size()) {
        to_dte_.clear();
        to_dte_pos_ = 0;
    }
    return k;
}

ssize_t hayes_modem::read(uint8_t* buf, size_t n) {
    pg_.drain();
    service();
    size_t got = take_own(buf, n);
    if (mode_ == mode::online && link_ && got == 0) {
        while (got < n) {
            if (!link_->fill()) {
                lost_carrier();  // the far end hung up
                break;
            }
            size_t k = link_->take(buf + got, paced_limit(n - got));
            if (k == 0) break;
            if (s_[S_PACING]) credit_ -= double(k);
            got += k;
        }
    }
    got += take_own(buf + got, n - got);
    update_poll();
    return ssize_t(got);
}

// The descriptor is ready exactly when there is something for the program: the modem's own
// output, decoded bytes not yet taken, or, online, the socket.
void hayes_modem::update_poll() {
    bool online = mode_ == mode::online && link_;
    bool waiting = online && link_->available() > 0;
    pg_.watch(online ? link_->sock() : -1, online && !waiting);
    bool paced = online && s_[S_PACING];
    pg_.timer(paced && waiting ? 10 : 0);
    if (to_dte_.size() > to_dte_pos_ || (waiting && (!paced || credit_ >= 1))) pg_.signal();
}

void hayes_modem::set_dtr_rts(bool dtr, bool) {
    bool dropped = dtr_ && !dtr;
    dtr_ = dtr;
    if (!dropped || amp_d_ == 0) return;
    if (amp_d_ == 1) {
        if (mode_ == mode::online) {
            mode_ = mode::command;
            result(RC_OK);
        }
    } else if (mode_ == mode::dialing) {
        abort_dial();
    } else if (link_) {
        lost_carrier();
    }
    if (amp_d_ == 3) factory();
    update_poll();
}

// What the program started in this one's place needs: the call's socket, kept across exec,
// and the modem's mode and settings (handover_state). A call still being dialed is given up:
// the new program starts in command mode.
std::string hayes_modem::handover() {
    if (mode_ == mode::dialing) {
        abandon_job();
        pending_ = -1;
        mode_ = mode::command;
    }
    // A call the host has ended meanwhile goes over as it is: the new program's modem finds
    // it gone and says NO CARRIER, as this one would have.
    if (!link_) {
        if (mode_ == mode::online) mode_ = mode::command;
        return "MODEM -1";
    }
    link_->flush();
    keep_across_exec(link_->sock());
    return "MODEM " + std::to_string(link_->sock());
}

bool hayes_modem::handover_state(modem_state& out) {
    out = modem_state();
    out.fd = link_ ? link_->sock() : -1;
    out.online = link_ && mode_ == mode::online;
    out.telnet = link_ ? link_->is_telnet() : dial_telnet_;
    out.rx_binary = link_ && link_->rx_binary();
    out.tx_binary = link_ && link_->tx_binary();
    out.remote = remote_;
    out.connect_speed = link_ ? connect_speed_ : 0;
    out.echo = echo_;
    out.verbal = verbal_;
    out.quiet = quiet_;
    out.xlevel = xlevel_;
    out.amp_c = amp_c_;
    out.amp_d = amp_d_;
    out.registers.assign(std::begin(s_), std::end(s_));
    out.last_command = last_line_;
    return true;
}

hayes_modem::hayes_modem(const modem_state& st, bool lost, std::string book_dir,
                         const std::string& pending)
    : book_dir_(std::move(book_dir)) {
    factory();
    if (st.registers.size() == sizeof s_) std::copy(st.registers.begin(), st.registers.end(), s_);
    echo_ = st.echo;
    verbal_ = st.verbal;
    quiet_ = st.quiet;
    xlevel_ = std::clamp(st.xlevel, 0, 4);
    amp_c_ = std::clamp(st.amp_c, 0, 1);
    amp_d_ = std::clamp(st.amp_d, 0, 3);
    last_line_ = st.last_command.substr(0, 250);
    remote_ = st.remote;
    dial_telnet_ = st.telnet;
    if (st.connect_speed > 0) connect_speed_ = st.connect_speed;
    if (st.fd >= 0) {
        // The options were agreed on this connection already: nothing is negotiated again.
        link_ = st.telnet ? std::make_unique<net_link>(st.fd, st.rx_binary, st.tx_binary)
                          : std::make_unique<net_link>(st.fd, false);
        link_->set_terminal(term_);
        link_->preload(pending);
        mode_ = st.online ? mode::online : mode::command;
        last_tx_ = now_ms();
        credit_at_ = steady_us();
    } else if (lost) {
        result(RC_NO_CARRIER);  // the call did not survive the program's absence
    }
    update_poll();
}

}  // namespace

std::unique_ptr<line_device> adopt_modem_device(const modem_state& state, bool lost,
                                                const std::string& book_dir, std::string& why,
                                                const std::string& pending) {
    auto m = std::make_unique<hayes_modem>(state, lost, book_dir, pending);
    if (!m->ok()) {
        why = "MODEM: cannot set up the modem's descriptors";
        return nullptr;  // the socket went with it: the call is over
    }
    return m;
}

std::unique_ptr<line_device> open_modem_device(const std::string& book_dir, std::string& why) {
    auto m = std::make_unique<hayes_modem>(book_dir);
    if (!m->ok()) {
        why = "MODEM: cannot set up the modem's descriptors";
        return nullptr;
    }
    return m;
}
