// The machinery both halves of the block protocols share: the transfer record, the packet
// reader and sender, the cancel sequence, the quiet-line wait, the abort check with the
// continue prompt, the disk buffer and the protocol switches.
#include <algorithm>
#include <cstring>
#include <vector>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/screen.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/xfer.h"

xfer_t xfer;
int16_t force_checksum = 0;
const uint8_t cancel_sequence[10] = {CAN, CAN, CAN, CAN, CAN, 8, 8, 8, 8, 8};

namespace {
std::vector<uint8_t> disk_buffer;

// A start request the receiver sent before the sender looked: taken off the line with what
// came before it, and read again by the packet reader ahead of the receive ring.
uint8_t held[8];
int held_count = 0, held_next = 0;

bool rx_ready() { return held_next < held_count || com_rx_ready(); }
uint8_t rx_getc() {
    if (held_next < held_count) return held[held_next++];
    return com_getc();
}
// What a receiver may have said before the sender looked: a start request, or a cancel.
bool is_start_request(uint8_t c) { return c == START_CRC || c == NAK || c == START_WX || c == CAN; }

constexpr uint8_t XON_CHAR = 0x11, XOFF_CHAR = 0x13;
const char default_escapes[] = {char(DLE), char(XON_CHAR), char(XOFF_CHAR), char(SYN), 0};
const char megalink_escapes[] = {char(DLE), char(XON_CHAR), char(XOFF_CHAR), '@', '\r', 0};

bool in_escape_set(uint8_t c) { return c && std::strchr(xfer.escape_set.c_str(), c); }

// How long the packet reader waits between looks at the keyboard and the carrier while the
// line is silent: Esc must answer and a lost carrier must be seen within a second.
constexpr int ABORT_POLL_MS = 250;

// After an EOT header byte the reader waits to see whether the rest of a block follows it: a
// block whose header byte the line turned into EOT must not end the file. The rest of such a
// block comes at once, at the line's pace, so a short quiet time tells the two apart; a fixed
// 0.9 s cost nearly a second at the end of every file and again at the end of every batch.
// The wait is 20 characters at the slower of the port's speed and the connection's (a modem's
// CONNECT speed paces the bytes when the port's rate is fixed), at least 40 ms: a USB serial
// adapter hands on what it holds every 16 ms.
int eot_quiet_ms() {
    int32_t speed = com_port.current_speed > 0 ? com_port.current_speed : 1200;
    if (com_port.link_speed > 0 && com_port.link_speed < speed) speed = com_port.link_speed;
    int chars_ms = int(20 * 10 * 1000LL / speed);
    return chars_ms > 40 ? chars_ms : 40;
}
}  // namespace

int xfer_quiet_ms() {
    int32_t speed = com_port.current_speed > 0 ? com_port.current_speed : 1200;
    int chars_ms = int(20 * 10 * 1000LL / speed);
    return chars_ms > 100 ? chars_ms : 100;
}

void xfer_purge_keep_request() {
    com_drain_tx();
    // Everything waiting is read (a request kept by an earlier call first); the last start
    // request and what followed it (a SEAlink request's block number) are kept, the rest is
    // dropped.
    uint8_t tail[8];
    int n = 0;
    bool found = false;
    while (rx_ready()) {
        uint8_t c = rx_getc();
        if (is_start_request(c)) {
            found = true;
            n = 0;
        }
        if (found && n < int(sizeof tail)) tail[n++] = c;
    }
    held_count = held_next = 0;
    if (!found) return;
    std::memcpy(held, tail, size_t(n));
    held_count = n;
}

void xfer_drop_held() { held_count = held_next = 0; }

int xfer_disk_units() {
    int mx = settings.MX;
    return mx < 4 ? 4 : mx > 255 ? 255 : mx;
}

uint8_t* xfer_disk_buffer() {
    size_t want = size_t(xfer_disk_units()) * 128;
    if (disk_buffer.size() != want) disk_buffer.assign(want, 0);
    return disk_buffer.data();
}

bool xfer_wxmodem() { return xfer.windowed && !xfer.numbered_ack; }
bool xfer_escaping() { return xfer.megalink || xfer_wxmodem(); }

void xfer_select_protocol(char letter) {
    xfer.header_mode = xfer.block_1k = xfer.windowed = xfer.numbered_ack = 0;
    xfer.sealink = xfer.megalink = xfer.ymodem_batch = 0;
    xfer.check_mode = 0;
    xfer.crc_seed = 0;
    xfer.escape_set = default_escapes;
    xfer.inter_byte_timeout = 200;
    switch (letter) {
        case 'A':
            xfer.header_mode = 1;
            break;
        case 'B':
            xfer.header_mode = xfer.block_1k = 1;
            break;
        case 'E':
            xfer.windowed = 1;
            xfer.inter_byte_timeout = 300;
            break;
        case 'F':
            xfer.block_1k = 1;
            break;
        case 'G':
            xfer.block_1k = xfer.ymodem_batch = xfer.header_mode = 1;
            break;
        case 'I':
            xfer.windowed = xfer.numbered_ack = xfer.sealink = xfer.header_mode = 1;
            break;
        case 'K':
            xfer.windowed = xfer.numbered_ack = xfer.megalink = xfer.header_mode = 1;
            xfer.escape_set = megalink_escapes;
            xfer.inter_byte_timeout = 800;
            break;
        default:
            break;  // D (Xmodem) and the external protocols
    }
}

// The driver has no way to take bytes back out of the transmit ring safely while its I/O
// thread sends them; the ring is small (about a tenth of a second at 115200 bit/s), so
// letting it go out costs little and keeps the protocol's state the same.
void xfer_purge_tx() { com_drain_tx(); }

void xfer_drain_purge() {
    com_drain_tx();
    com_flush_rx();
    xfer_drop_held();
}

void xfer_read_packet(xfer_packet& p, int expected_len, int32_t first_timeout) {
    int want = expected_len;
    int bound = 132;
    check_reset(xfer.crc_seed);
    const uint8_t header_expected = xfer.check_mode == 2 ? MEGA_HDR : SOH;
    const bool escaping = xfer_escaping();
    p.clear();
    abort_check();
    if (!xfer.running) return;

    vx_clock& clk = sys_clock();
    int64_t timeout_ms = int64_t(first_timeout) * 10;
    int64_t since = clk.mono_ms();
    int64_t last_abort = since;
    bool dle = false;
    while (p.count < want) {
        if (!rx_ready()) {
            int64_t now = clk.mono_ms();
            if (now - since >= timeout_ms) break;
            if (now - last_abort >= ABORT_POLL_MS || key_ready()) {
                abort_check();
                if (!xfer.running) break;
                last_abort = clk.mono_ms();
            }
            int64_t left = timeout_ms - (now - since);
            events_wait(int(left < 50 ? left : 50));
            continue;
        }
        uint8_t c = rx_getc();
        if (escaping) {
            if (dle) {
                c ^= 0x40;
                dle = false;
            } else if (c == DLE) {
                dle = true;
                continue;
            } else if (c == XON_CHAR || c == XOFF_CHAR) {
                continue;
            } else if (c == SYN && !xfer.megalink) {
                // WXmodem: a SYN starts a new packet.
                p.clear();
                want = expected_len;
                bound = 132;
                check_reset(xfer.crc_seed);
                since = clk.mono_ms();
                continue;
            }
        }
        if (p.count >= XFER_PACKET_MAX) break;  // cannot happen with the lengths below
        int pos = ++p.count;
        p.b[pos - 1] = c;
        since = clk.mono_ms();
        timeout_ms = int64_t(xfer.inter_byte_timeout) * 10;
        if (pos >= 4 && pos < bound) check_add_byte(c);
        if (pos == 1) {
            if (c == EOT && xfer.size_complete) break;
            // While a windowed receiver waits for a resend, an EOT may be a stray byte ahead
            // of it and gets the full wait; when a header told the size, an early end is
            // caught by the size, so the end of the file costs no more than usual.
            if (c == EOT && (!xfer.nak_recovery || xfer.header_size >= 0))
                timeout_ms = eot_quiet_ms();
            if (xfer.megalink && c == STATUS_REQ) {
                if (!xfer.nak_recovery) break;
                // While waiting for a resend the byte may be the inside of a block still in
                // flight: a status request is the one that the line's quiet follows.
                timeout_ms = xfer_quiet_ms();
            }
        }
        if (pos == 3 && expected_len > 128) {
            if (xfer.windowed && (p.b[0] != header_expected || p.b[1] != 255 - p.b[2])) {
                // Out of step: slide by one byte and look for a header again.
                p.b[0] = p.b[1];
                p.b[1] = p.b[2];
                p.count = 2;
                abort_check();
                if (!xfer.running) break;
                continue;
            }
            switch (p.b[0]) {
                case SOH:
                    break;
                case SYN:
                    want = 132;
                    break;
                case MEGA_HDR:
                    want = 519;
                    bound = 516;
                    break;
                default:
                    want = 1029;
                    bound = 1028;
                    break;
            }
        }
    }
    xfer.check_bad = p.count > 3 ? int16_t(check_finish(p)) : 1;
}

void xfer_answer_gap() {
    // A stop-and-wait receiver on a pseudo-terminal (lrzsz's rx and rb) empties its input
    // just after it answers; on a wire that flush is long done before the first byte of the
    // reply can come, but here the reply could be there first and be thrown away, costing
    // the receiver's timeout. A moment's gap stands in for the wire.
    if (!xfer.windowed && com_line_instant()) delay_ms(2);
}

void xfer_send_packet(const xfer_packet& p) {
    xfer_answer_gap();
    activity_flag = 1;  // line activity holds off the screen blanker
    ++xfer.outstanding;
    if (p.count >= 2) xfer.last_sent_no = p.b[1];
    // The packet goes to the driver in one piece, escaped where the protocol escapes: its
    // first byte must not leave alone ahead of the rest.
    uint8_t out[2 * XFER_PACKET_MAX + 1];
    size_t n = 0;
    const bool escaping = xfer_escaping();
    if (escaping && xfer_wxmodem()) out[n++] = SYN;
    bool at = false;
    for (int i = 0; i < p.count; ++i) {
        uint8_t c = p.b[i];
        if (!escaping || !in_escape_set(c)) {
            out[n++] = c;
            at = false;
        } else if (c == '@') {
            out[n++] = c;
            at = true;
        } else if (c == '\r' && !at) {
            out[n++] = c;
        } else {
            out[n++] = DLE;
            out[n++] = uint8_t(c ^ 0x40);
            at = false;
        }
    }
    // Esc and the carrier are looked at once the first part is on its way, and at least every
    // 51 bytes while the rest waits for room in the transmit ring (a slow line, or one the far
    // side holds).
    for (size_t sent = 0; sent < n;) {
        size_t part = std::min(n - sent, size_t(tx_room()));
        if (part == 0) part = std::min<size_t>(n - sent, 51);
        com_write(out + sent, part);
        sent += part;
        abort_check();
        if (!xfer.running) return;
    }
}

void xfer_send_cancel(int wait_flag) {
    com_drain_tx();
    if (xfer.megalink && wait_flag)
        for (uint8_t c : cancel_sequence) com_putc(c);
    if (wait_flag || (xfer.megalink && settings.FD.first() == 'T')) wait_seconds(5);
    for (uint8_t c : cancel_sequence) {
        com_putc(c);
        delay_ms(10);
    }
}

void wait_line_quiet(int steps) {
    xfer_purge_tx();
    com_flush_rx();
    xfer_drop_held();
    int quiet = 0;
    for (int total = 0; quiet < steps && total < 1000; ++total) {
        delay_ms(10);
        if (com_rx_ready()) {
            com_flush_rx();
            quiet = 0;
        } else {
            ++quiet;
        }
        if (total % 25 == 24) {  // Esc and the carrier are watched here too
            abort_check();
            if (!xfer.running) return;
        }
    }
}

int continue_prompt() {
    popup_open(60, 18, 80, 22, "");
    xfer.errors_in_row = 0;
    xfer.errors_total = 0;
    flush_keys(0);
    cputs("\n Continue? y/n ");
    int answer = 0;
    while (!answer) {
        key_string k;
        wait_key(k);
        if (key_is_extended(k)) continue;
        char c = k[0];
        if (c == 'y' || c == 'Y' || c == 27) answer = NAK;
        if (c == 'n' || c == 'N') answer = CAN;
    }
    popup_close();
    if (answer == CAN) xfer.running = 0;
    return answer;
}

void abort_check() {
    key_string k;
    get_key(k);
    if (k.size() == 1 && k[0] == 27) continue_prompt();
    if (settings.FC.first() == 'T' || !xfer.running) return;
    if (carrier_present()) return;
    delay_ms(10);
    if (carrier_present()) return;
    xfer.running = 0;
    if (xfer.eof_phase) return;  // the file is complete; the hang-up is the peer's goodbye
    popup_open(60, 18, 76, 22, "");
    cputs("\n Carrier Loss");
    alarm(0);
    popup_close();
}
