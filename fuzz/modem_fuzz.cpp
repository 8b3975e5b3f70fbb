// Arbitrary bytes typed at the built-in modem, with time passing between bursts: its command
// interpreter never crashes or stops taking bytes, and reads and writes stay within what they
// were given. The address book sends two numbers to a host of our own on 127.0.0.1 (one telnet,
// one raw) and one to a closed port, so calls connect, fail, go on-line and come back with +++;
// bursts that start with 0xFD come from that host instead.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/line.h"

// The fuzzer has no name service: a number that looks like a host name must not send random
// names to the system's resolver. Numeric addresses resolve as usual; names do not resolve.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
    using real_t = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "getaddrinfo"));
    addrinfo h = hints ? *hints : addrinfo{};
    h.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &h, res);
}

namespace {

test_clock fuzz_clock;
int listener = -1;

void setup() {
    clock_install(&fuzz_clock);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    std::string port = std::to_string(ntohs(a.sin_port));
    std::string book = "555-1234 127.0.0.1:" + port + " telnet\n777 127.0.0.1:" + port +
                       " raw\n# a comment\n1 (800) 9 127.0.0.1:1\n";
    const std::string& dir = fuzz::scratch_dir();
    fuzz::write_file(dir + "/VXMODEM.TXT", reinterpret_cast<const uint8_t*>(book.data()),
                     book.size());
    program_dir = dir;
}

// The far host: takes every call, reads everything, and sends what a burst tells it to.
struct far_host {
    std::vector<int> calls;
    void service() {
        for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            calls.push_back(fd);
        char buf[4096];
        for (int fd : calls)
            while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
    }
    void send(const uint8_t* p, size_t n) {
        for (int fd : calls) (void)::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ~far_host() {
        for (int fd : calls) close(fd);
    }
};

void read_all(line_device& m, far_host& host) {
    uint8_t buf[256];
    for (int rounds = 0; rounds < 1000; ++rounds) {
        m.tick();
        host.service();
        size_t want = 1 + rounds % sizeof buf;
        ssize_t got = m.read(buf, want);
        fuzz::check(got >= -1 && got <= ssize_t(want), "read outside what was asked");
        if (got <= 0) return;
    }
}

void write_all(line_device& m, far_host& host, const uint8_t* p, size_t n) {
    size_t done = 0;
    for (int tries = 0; done < n && tries < 100; ++tries) {
        ssize_t w = m.write(p + done, n - done);
        fuzz::check(w >= -1 && w <= ssize_t(n - done), "write outside what was given");
        if (w < 0) return;
        done += size_t(w);
        read_all(m, host);
    }
    fuzz::check(done == n, "the modem stopped taking bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    std::string why;
    std::unique_ptr<line_device> m = open_modem_device(program_dir.str(), why);
    if (!m) std::abort();
    far_host host;
    m->set_params(line_params{});
    // Bursts end at each 0xFE; the byte after it is the tenths of seconds that pass next.
    size_t i = 0;
    while (i < size) {
        size_t j = i;
        while (j < size && data[j] != 0xFE) ++j;
        if (j > i && data[i] == 0xFD)
            host.send(data + i + 1, j - i - 1);
        else
            write_all(*m, host, data + i, j - i);
        read_all(*m, host);
        int tenths = j + 1 < size ? data[j + 1] : 0;
        for (int t = 0; t < tenths; ++t) {
            fuzz_clock.advance_ms(100);
            read_all(*m, host);
        }
        if (j + 1 < size && (data[j + 1] & 0x80))
            m->set_dtr_rts(false, true), m->set_dtr_rts(true, true);
        m->dcd();
        i = j + 2;
    }
    m.reset();
    return 0;
}
