// The sending side of the batch and file-header protocols: the Modem7 name exchange, block 0
// of Telink, 1k Telink, SEAlink, MegaLink and Ymodem Batch before each file, and the end of a
// batch. The block engine (xfer/sender.cpp) calls in through xfer_modem7_send_name,
// xfer_block0_send and xfer_batch_end_send.
#include <cstdio>
#include <cstring>

#include "platform/screen.h"
#include "serial/driver.h"
#include "xfer/headers.h"
#include "xfer/status.h"
#include "xfer/xfer.h"

namespace {
xfer_packet reply;

// Waits for one byte from the receiver, hundredths of a second; 0 for silence. The packet
// reader also watches Esc and the carrier.
int read_byte(int32_t timeout) {
    xfer_read_packet(reply, 1, timeout);
    return reply.count ? reply.b[0] : 0;
}

// The receiver's request for a header: up to 3 reads of the response length, 35 s each,
// ending on 'C', NAK, CAN or silence (garbage is read past). Returns the first byte, 0 for
// silence; the whole request stays in `reply`.
int wait_request() {
    for (int i = 0; i < 3 && xfer.running; ++i) {
        xfer_read_packet(reply, xfer.response_len, 3500);
        int c = reply.first();
        if (c == 0 || c == START_CRC || c == NAK || c == CAN) return c;
    }
    return xfer.running ? 0 : CAN;
}

bool is_ack(const xfer_packet& r) { return r.count && r.b[0] == ACK; }

// Sends block 0 until the receiver takes it: 10 tries, silence counting two. 0 on ACK, 1 on
// CAN, a stop or too many tries.
int send_header_block(const xfer_packet& p) {
    for (int tries = 0; tries < 10 && xfer.running;) {
        xfer_send_packet(p);
        xfer_status_send();
        xfer_read_packet(reply, xfer.response_len, 2000);
        if (!xfer.running) return 1;
        if (is_ack(reply)) return 0;
        if (reply.first() == CAN) return 1;
        tries += reply.count ? 1 : 2;
        ++xfer.errors_total;
        ++xfer.errors_in_row;
        xfer_message("Header error, retry #%d", int(xfer.errors_total));
        wait_line_quiet(xfer_quiet_ms() / 10);
    }
    return 1;
}

int block0_send() {
    const bool telink = !xfer.sealink && !xfer.megalink && !xfer.ymodem_batch;
    uint8_t data[YMODEM_BLOCK0_MAX];
    int len = 128;
    xfer_packet p;
    xfer.cur_slot = 0;
    xfer.next_slot = 1;
    xfer_purge_keep_request();
    int req = wait_request();
    if (req == CAN || !xfer.running) return 1;
    bool all_ones = false;
    if (xfer.megalink) {
        all_ones = reply.count >= 3 && reply.b[1] == 0x01 && reply.b[2] == 0xFE;
        xfer.crc_seed = all_ones ? 0xFFFF : 0;
    }
    if (xfer.ymodem_batch)
        len = ymodem_block0_data(data, xfer.file_name.c_str(), xfer.file_size,
                                 xfer.file_time ? dos_time_to_unix(xfer.file_time) : 0);
    else
        block0_header_data(data, xfer.file_size, xfer.file_time, xfer.file_name.c_str(), all_ones);
    if (!xfer.ymodem_batch && xfer.file_size > int64_t(UINT32_MAX))
        xfer_message("Size over 4 GiB: the header says unknown.");
    block0_packet(p, len > 128 ? STX : telink ? SYN : SOH, data, telink, len);
    if (req == START_CRC) xfer_crc_mode_line();

    xfer_mark_start();
    if (send_header_block(p) != 0) return 1;
    xfer.outstanding = 0;
    xfer.errors_in_row = 0;
    xfer.errors_total = 0;

    // The data phase: CRC-16 for all (Telink leaves the header's checksum behind), and
    // MegaLink's 32-bit CRC, streaming window and XOFF.
    xfer_crc_mode_line();
    gotoxy(16, XFER_ROW_MODE);
    const char* fmt = "  Telink Mode: %s";
    if (xfer.sealink) {
        fmt = "  SEAlink: %s";
        xfer.mode_tag = "SEALNK";
    } else if (xfer.megalink) {
        fmt = "  MegaLink: %s";
        xfer.mode_tag = "MEGLNK";
        xfer.check_mode = 2;
        xfer.window = 32000;
        xoff_honour_set(true);
    } else if (xfer.ymodem_batch) {
        fmt = "  Ymodem Batch: %s";
        xfer.mode_tag = "BYMODM";
    } else if (xfer.block_1k) {
        fmt = "  1k Telink: %s";
        xfer.mode_tag = "1kTLNK";
    } else {
        xfer.mode_tag = "TELINK";
    }
    xfer_mode_name(fmt, xfer.file_name.c_str());
    if (xfer.ymodem_batch) {
        // Ymodem asks again for the data after taking the header.
        int again = wait_request();
        if (again == CAN || !xfer.running) return 1;
    }
    return 0;
}

int batch_end_send() {
    xfer.eof_phase = 1;  // the receiver may hang up once it has the end
    int rc = 1;
    if (xfer.ymodem_batch) {
        int req = wait_request();
        if (req != 0 && req != CAN && xfer.running) {
            uint8_t data[YMODEM_BLOCK0_MAX];
            xfer_packet p;
            ymodem_block0_data(data, "", 0);
            block0_packet(p, SOH, data, false);
            for (int i = 0; i < 3 && xfer.running; ++i) {
                xfer_send_packet(p);
                xfer_read_packet(reply, 1, 2000);
                if (reply.first() != NAK) break;
            }
            rc = is_ack(reply) ? 0 : 1;
        }
    } else {
        int req = wait_request();
        if (req != CAN && xfer.running) {
            for (int i = 0; i < 3 && xfer.running; ++i) {
                com_flush_rx();
                xfer_answer_gap();
                const uint8_t eot = EOT;
                com_write(&eot, 1);
                xfer_read_packet(reply, xfer.response_len, 2000);
                if (is_ack(reply)) {
                    rc = 0;
                    break;
                }
            }
        }
    }
    xfer.outstanding = 0;
    xfer.eof_phase = 0;
    return rc;
}

}  // namespace

int xfer_block0_send() { return block0_send(); }
int xfer_batch_end_send() { return batch_end_send(); }

int xfer_modem7_send_name() {
    char name[11];
    modem7_name(xfer.file_name.c_str(), name);
    com_putc(ACK);
    uint8_t check = SUB;
    for (int i = 0; i < 11; ++i) {
        com_putc(uint8_t(name[i]));
        check = uint8_t(check + uint8_t(name[i]));
        int c = read_byte(1000);
        if (!xfer.running) return 1;
        if (c == NAK) return 1;
        if (c != ACK) {
            com_putc('u');
            return 2;
        }
    }
    com_putc(SUB);
    int c = read_byte(1000);
    if (!xfer.running) return 1;
    if (c == check) {
        com_putc(ACK);
        return 0;
    }
    com_putc('u');
    return 2;
}
