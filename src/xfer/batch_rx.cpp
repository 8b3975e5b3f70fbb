// The receiving side of the batch and file-header protocols: the name exchange before each
// file (the Modem7 name of Telink, block 0 of SEAlink and MegaLink, block 0 of Ymodem Batch)
// and the detection of the end of a batch. xfer_receive calls in through xfer_recv_name; the
// block engine then receives the file.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/screen.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/status.h"
#include "xfer/xfer.h"

namespace {
xfer_packet pkt;

// One byte from the sender within timeout hundredths; -1 for silence.
int read_byte(int32_t timeout) {
    xfer_read_packet(pkt, 1, timeout);
    return pkt.count ? pkt.b[0] : -1;
}

void header_error(const char* what) { xfer_message("%s at block #%d", what, 0); }

// Seconds since 1970 as DOS keeps a file's time (date in the high word); 0 when the time
// cannot be shown in DOS's range (1980-2107), which leaves the file's own time alone.
uint32_t dos_time_of(long long unix_seconds) {
    time_t t = time_t(unix_seconds);
    tm lt{};
    if (unix_seconds <= 0 || !localtime_r(&t, &lt)) return 0;
    int year = lt.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0;
    uint32_t date = uint32_t((year - 1980) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
    uint32_t tod = uint32_t(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
    return date << 16 | tod;
}

// A block 0 that arrived whole: header SOH (or STX), number 0, complement FFh, good check.
// Shows the error otherwise and returns false.
bool block0_good(bool allow_stx) {
    const uint8_t h = pkt.first();
    const int len = h == STX ? 1029 : 133;
    if (h != SOH && !(allow_stx && h == STX)) {
        header_error("Start of Header Error");
        return false;
    }
    if (pkt.count != len) {
        header_error("Block Length Error");
        return false;
    }
    if (pkt.b[2] != 255 - pkt.b[1]) {
        header_error("Complement Error");
        return false;
    }
    if (pkt.b[1] != 0) {
        header_error("Block Sequence Error");
        return false;
    }
    if (xfer.check_bad) {
        header_error("Checksum/CRC Error");
        return false;
    }
    return true;
}

// Ymodem Batch block 0: "name NUL size [mtime ...]". The name ends at the first byte that is
// a space or below; size and time are read when present, so the file is cut to its real
// length and keeps its date instead of the padding and today's date.
int ymodem_recv_name(char* name, int size) {
    xfer_drain_purge();
    uint8_t request = START_CRC;
    xfer.crc_seed = 0;
    xfer.check_mode = 1;
    for (int i = 0; i < xfer.header_tries && xfer.running; ++i) {
        // Stale bytes go before the request: a sender on a fast line answers at once.
        com_flush_rx();
        com_putc(request);
        xfer_mark_start();
        xfer_read_packet(pkt, 133, 800);
        if (!xfer.running) return 1;
        if (pkt.count == 0) continue;
        request = NAK;
        const uint8_t h = pkt.first();
        if (h == EOT) {
            com_putc(ACK);
            com_drain_tx();
            return 1;
        }
        if (h == CAN || h == CTRL_C) return 1;
        if (!block0_good(true)) {
            wait_line_quiet(xfer_quiet_ms() / 10);
            continue;
        }
        com_putc(ACK);
        const uint8_t* d = pkt.b + 3;
        const int len = h == STX ? 1024 : 128;
        int n = 0;
        while (n < len && n < size - 1 && d[n] > ' ') {
            name[n] = char(d[n]);
            ++n;
        }
        name[n] = 0;
        // The size and time follow the name's NUL, within the block.
        int at = 0;
        while (at < len && d[at]) ++at;
        ++at;
        long long bytes = -1, mtime = 0;
        if (at < len && d[at] >= '0' && d[at] <= '9') {
            bytes = 0;
            while (at < len && d[at] >= '0' && d[at] <= '9' && bytes < (1LL << 56))
                bytes = bytes * 10 + (d[at++] - '0');
            while (at < len && d[at] == ' ') ++at;
            while (at < len && d[at] >= '0' && d[at] <= '7' && mtime < (1LL << 40))
                mtime = mtime * 8 + (d[at++] - '0');
        }
        // No size, or one past any disk: unknown, and the file keeps every block.
        xfer.header_size = bytes >= 0 && bytes < (1LL << 56) ? bytes : -1;
        if (bytes >= 0 && bytes < 0x3E8000) xfer_show_estimate(int32_t(bytes));
        xfer.received_time = dos_time_of(mtime);
        return name[0] ? 0 : 1;  // the empty block 0 ends the batch
    }
    return 1;
}

// The 11 characters of a Modem7 name as a DOS name: NAME.EXT, the padding dropped.
void modem7_dos_name(const char* raw, int n, char* out, int size) {
    char buf[16];
    int k = 0;
    for (int i = 0; i < 8 && i < n && raw[i] != ' '; ++i) buf[k++] = raw[i];
    buf[k++] = '.';
    for (int i = 8; i < 11 && i < n && raw[i] != ' '; ++i) buf[k++] = raw[i];
    if (buf[k - 1] == '.') --k;
    buf[k] = 0;
    std::snprintf(out, size_t(size), "%s", buf);
}

// The Modem7 name exchange, receiver side (Telink, 1k Telink and the other header receives).
int modem7_recv_name(char* name, int size) {
    for (int round = 0; round < xfer.header_tries && xfer.running; ++round) {
        xfer_drain_purge();
        xfer_mark_start();
        com_putc(NAK);
        char got[24];
        int n = 0, waits = 0;
        uint8_t check = SUB;
        bool restart = false;
        while (!restart) {
            int c = read_byte(800);
            if (!xfer.running) return 1;
            if (c < 0) {
                if (n > 0 || ++waits >= 10) return 1;
                com_putc(NAK);
                continue;
            }
            switch (c) {
                case SOH:
                case STX:
                case SYN:
                case CAN:
                    return 1;
                case EOT:
                    com_putc(ACK);
                    com_drain_tx();
                    return 1;
                case ACK:
                    if (n == 0) break;  // the sender's lead-in
                    modem7_dos_name(got, n, name, size);
                    return name[0] ? 0 : 1;
                case NAK:
                case 'u':
                    restart = true;
                    break;
                case SUB:
                    com_putc(check);
                    break;
                default:
                    if (n >= 20) return 1;
                    com_putc(ACK);
                    got[n++] = char(c);
                    check = uint8_t(check + c);
                    break;
            }
        }
    }
    return 1;
}

// SEAlink and MegaLink block 0: size, time, name and the seed flag. Acknowledged later, with
// ACK 00h FFh, once the file has been created.
int sealink_recv_name(char* name, int size) {
    xfer_drain_purge();
    const int32_t inter_byte = xfer.inter_byte_timeout;
    uint8_t request = START_CRC;
    int rc = 1;
    const int reads = xfer.header_tries + 1;
    for (int i = 0; i < reads && xfer.running; ++i) {
        xfer.crc_seed = 0;
        xfer.check_mode = 1;
        xfer_mark_start();
        com_putc(request);
        com_putc(0x01);
        com_putc(0xFE);
        xfer_read_packet(pkt, 133, 800);
        if (!xfer.running) break;
        if (pkt.count == 0) continue;
        request = NAK;
        const uint8_t h = pkt.first();
        if (h == EOT) {
            if (xfer.megalink) {
                for (int k = 0; k < 3; ++k) {
                    if (k) delay_ms(10);
                    com_putc(ACK);
                }
            } else {
                com_putc(ACK);
                com_putc(0x00);
                com_putc(0xFF);
            }
            com_drain_tx();
            break;
        }
        if (h == CAN || h == CTRL_C) break;
        if (pkt.count == 2) {
            // Two bytes of something else: line noise or a peer with nothing to send.
            xfer.inter_byte_timeout = 200;
            if (i > 0) {
                com_putc('\r');
                break;
            }
            continue;
        }
        if (!block0_good(false)) continue;
        const uint8_t* d = pkt.b + 3;
        const uint32_t bytes = uint32_t(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24);
        xfer.received_time = uint32_t(d[4] | d[5] << 8 | d[6] << 16 | uint32_t(d[7]) << 24);
        int n = 0;
        while (n < 16 && n < size - 1 && d[8 + n]) {
            name[n] = char(d[8 + n]);
            ++n;
        }
        name[n] = 0;
        // A size of 0 with blocks after it is taken as unknown (the engine keeps them).
        xfer.header_size = bytes;
        if (bytes < 0x3E8000) xfer_show_estimate(int32_t(bytes));
        xfer.crc_seed = d[24] == 1 ? 0xFFFF : 0;
        rc = name[0] ? 0 : 1;
        break;
    }
    xfer.inter_byte_timeout = inter_byte;
    return rc;
}

int recv_name(char* name, int size) {
    name[0] = 0;
    xfer.received_time = 0;  // each file's time comes with its own header or not at all
    if (xfer.sealink || xfer.megalink) return sealink_recv_name(name, size);
    if (xfer.ymodem_batch) return ymodem_recv_name(name, size);
    return modem7_recv_name(name, size);
}

}  // namespace

int xfer_recv_name(char* name, int size) { return recv_name(name, size); }
