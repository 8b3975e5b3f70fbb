// The guard of a Kermit receive: see kermit_guard.h.
#include "xfer/kermit_guard.h"

#include <cstring>

namespace {
constexpr uint8_t SOH = 1;
constexpr size_t PACKET_MAX = 9100;  // the longest long packet a Kermit sends, and more

int unchar(uint8_t c) { return int(c) - 32; }
char tochar(int v) { return char(v + 32); }

// The bytes of a whole packet in g.held, from the mark: 0 while it is not known yet, -1 when
// the length field makes no packet this guard knows (it is then handed on as it is).
long packet_size(const std::vector<uint8_t>& h) {
    if (h.size() < 2) return 0;
    int len = unchar(h[1]);
    if (len >= 3) return 2 + len;
    if (len != 0) return -1;
    if (h.size() < 7) return 0;
    return 7 + long(unchar(h[4])) * 95 + unchar(h[5]);
}

// The name in a file header's data field, decoded as far as it matters here: the control
// prefix before a character makes a control character of it, except before a prefix.
std::string decoded_name(const uint8_t* d, size_t n, char qctl) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = d[i];
        if (c == uint8_t(qctl) && i + 1 < n) {
            uint8_t x = d[++i];
            uint8_t low = x & 0x7f;
            c = (low == uint8_t(qctl) || low == '&' || low == '~') ? x : uint8_t(x ^ 0x40);
        }
        s += char(c);
    }
    return s;
}

// The bytes from the length field to the end of the data when the packet's check of k
// characters holds, else 0.
size_t checked_body(const std::vector<uint8_t>& h, size_t head, int k) {
    if (h.size() < head + size_t(k)) return 0;
    size_t end = h.size() - size_t(k);
    std::string want(reinterpret_cast<const char*>(h.data() + end), size_t(k));
    return kermit_check(h.data() + 1, end - 1, k) == want ? end : 0;
}

// The sender's Send-Init names its check type and control prefix; the receiver takes the
// check type (every Kermit offers all three), and packets after it use them.
void look_at_send_init(kermit_guard& g) {
    const std::vector<uint8_t>& h = g.held;
    size_t end = checked_body(h, 4, 1);
    if (!end) return;
    const uint8_t* d = h.data() + 4;
    size_t n = end - 4;
    g.qctl = n > 5 && d[5] != ' ' ? char(d[5]) : '#';
    g.check_len = n > 7 && d[7] >= '1' && d[7] <= '3' ? d[7] - '0' : 1;
}

// A header whose name has a directory part is held back. Every '/' that could come out of
// the field counts, a repeat count as well. A damaged header goes on: the program asks again.
void look_at_header(kermit_guard& g) {
    const std::vector<uint8_t>& h = g.held;
    size_t head = unchar(h[1]) == 0 ? 7 : 4;
    size_t end = checked_body(h, head, g.check_len);
    if (!end) return;
    std::string name = decoded_name(h.data() + head, end - head, g.qctl);
    if (name.find('/') != std::string::npos ||
        std::memchr(h.data() + head, '/', end - head) != nullptr) {
        g.refused = true;
        g.name = name;
        g.seq = char(h[2]);
    }
}
}  // namespace

std::string kermit_check(const uint8_t* p, size_t n, int len) {
    if (len == 3) {
        unsigned crc = 0;
        for (size_t i = 0; i < n; ++i) {
            unsigned c = p[i];
            unsigned q = (crc ^ c) & 15;
            crc = (crc >> 4) ^ (q * 0x1081);
            q = (crc ^ (c >> 4)) & 15;
            crc = (crc >> 4) ^ (q * 0x1081);
        }
        return {tochar(int((crc >> 12) & 15)), tochar(int((crc >> 6) & 63)), tochar(int(crc & 63))};
    }
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    if (len == 2) return {tochar(int((s >> 6) & 63)), tochar(int(s & 63))};
    return {tochar(int((s + ((s >> 6) & 3)) & 63))};
}

void kermit_guard_feed(kermit_guard& g, const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < n && !g.refused; ++i) {
        uint8_t c = p[i];
        if (c == SOH) {  // a mark always starts a packet: what was held was none
            out.insert(out.end(), g.held.begin(), g.held.end());
            g.held.assign(1, c);
            continue;
        }
        if (g.held.empty()) {
            out.push_back(c);
            continue;
        }
        g.held.push_back(c);
        long size = packet_size(g.held);
        bool header = g.held.size() < 4 || g.held[3] == 'F' || g.held[3] == 'S';
        if (size < 0 || !header || g.held.size() > PACKET_MAX) {
            out.insert(out.end(), g.held.begin(), g.held.end());
            g.held.clear();
            continue;
        }
        if (size == 0 || long(g.held.size()) < size) continue;
        if (g.held[3] == 'S')
            look_at_send_init(g);
        else
            look_at_header(g);
        if (!g.refused) out.insert(out.end(), g.held.begin(), g.held.end());
        g.held.clear();
    }
}

std::string kermit_guard_error_packet(const kermit_guard& g) {
    const std::string text = "File name with a path refused";
    std::string body;
    body += tochar(int(2 + text.size()) + g.check_len);
    body += g.seq;
    body += 'E';
    body += text;
    std::string check =
        kermit_check(reinterpret_cast<const uint8_t*>(body.data()), body.size(), g.check_len);
    return std::string(1, char(SOH)) + body + check + "\r";
}
