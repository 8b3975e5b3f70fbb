// The receiving half of the block protocols: the start request and its fall-backs, block
// validation with ACK/NAK, disk writes in batches of MX units, the end of file and the
// batch loop over the names the header protocols bring.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/settings.h"
#include "platform/screen.h"
#include "screen/cursor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/sendlist.h"
#include "xfer/status.h"
#include "xfer/xfer.h"

namespace {
std::unique_ptr<xfer_packet> rbuf;  // the receive buffer, for one xfer_receive
bool write_failed = false;

bool slow_disk() { return settings.DM.first() == 'S'; }

// The end of a file whose size nobody announced (Xmodem, WXmodem), after a NAK: the sender
// should send the block asked for, and an EOT instead may be its end after a NAK that noise
// made (its EOT came damaged), or a faulty sender that gave up on that block. The first such
// EOT is refused; a repeated one is taken only when nothing showed a block after the last
// good one, since then the file cannot be told from complete.
bool resend_awaited = false;    // a NAK went out and no good block has come since
bool more_blocks_seen = false;  // a block numbered after the last good one came, damaged or not
int eots_refused = 0;

void good_block_stored() {
    resend_awaited = more_blocks_seen = false;
    eots_refused = 0;
}

// Sees a block that names a number after the last good one (within half the number range).
void note_block_number(const xfer_packet& p) {
    const uint8_t h = p.first();
    if (p.count < 3 || p.b[2] != 255 - p.b[1]) return;
    if (h != SOH && h != STX && h != MEGA_HDR) return;
    const uint8_t ahead = uint8_t(p.b[1] - uint8_t(xfer.block_no));
    if (ahead >= 1 && ahead <= 128) more_blocks_seen = true;
}

// An EOT of a file without an announced size: true when it ends the file.
bool unsized_eot_ends_file() {
    if (!resend_awaited) return true;
    if (eots_refused > 0 && !more_blocks_seen) return true;
    ++eots_refused;
    return false;
}

// Sends an answer; windowed protocols add the block number (and its complement).
void send_answer(uint8_t answer, int32_t block) {
    xfer_purge_tx();
    if (!xfer.windowed) {
        // The rest of a bad block goes by first: a few character times of quiet line.
        if (answer == NAK) {
            wait_line_quiet(xfer_quiet_ms() / 10);
            resend_awaited = true;
        }
        com_write(&answer, 1);
        return;
    }
    if (answer == NAK) {
        resend_awaited = true;
        xfer.nak_pending = 1;
        xfer.skip_count = 0;
    } else {
        xfer.nak_pending = 0;
        if (xfer.megalink) {
            ++xfer.ack_count;
            if (!xfer.nak_recovery && xfer.ack_count < 32000) return;
        }
    }
    xfer.ack_count = 0;
    uint8_t n = uint8_t(block & 0xFF);
    uint8_t out[5];
    size_t len = 0;
    out[len++] = answer;
    if (xfer.numbered_ack) {
        uint8_t two[2] = {n, uint8_t(255 - n)};
        for (uint8_t c : two) {
            if (xfer.megalink && c && std::strchr(xfer.escape_set.c_str(), c)) {
                out[len++] = DLE;
                out[len++] = uint8_t(c ^ 0x40);
            } else {
                out[len++] = c;
            }
        }
    } else {
        out[len++] = uint8_t(n & 3);
    }
    com_write(out, len);
    if (answer == NAK) {
        xfer_drain_purge();
        // MegaLink streams: the blocks in flight behind the damaged one are skipped as they
        // come (below), not flushed with a quiet-line wait, which also flushed the resend that
        // follows right behind them and left the receiver to its 10 s timeout.
        xfer.nak_recovery = 1;
    }
}

void send_ack_of_last() { send_answer(ACK, xfer.block_no); }

uint8_t count_error() {
    ++xfer.errors_total;
    if (!xfer.megalink) ++xfer.errors_in_row;
    if (xfer.errors_in_row > 9 || xfer.errors_total > xfer.error_limit) {
        alarm_short(0);
        return uint8_t(continue_prompt());
    }
    return NAK;
}

void block_error(const char* what) {
    xfer_message("%s at block #%d", what, int(xfer.blocks_done));
    uint8_t a = count_error();
    send_answer(a, a == NAK ? xfer.expected_no : xfer.block_no);
}

void write_out(uint32_t bytes) {
    if (write_failed || bytes == 0) return;
    bool xoff = false;
    if (slow_disk() && xfer.windowed) {
        com_drain_tx();
        if (!xfer.sealink) {
            com_putc(uint8_t(settings.XF));
            xoff = true;
        }
        wait_line_quiet(100);
    }
    uint8_t* buf = xfer_disk_buffer();
    int err = 0;
    for (uint32_t done = 0; done < bytes && !err;) {
        uint32_t n = bytes - done > 0x8000 ? 0x8000 : bytes - done;
        err = file_write(xfer.file, buf + done, uint16_t(n));
        done += n;
    }
    if (xoff) com_putc(uint8_t(settings.XO));
    if (err) {
        write_failed = true;
        int x = wherex(), y = wherey();
        xfer_clear_row(XFER_ROW_ESTIMATE);
        gotoxy(x, y);
        report_cannot("write to disk");
        alarm(0);
        xfer.running = 0;
    }
}

void store_units(const uint8_t* data, int units) {
    uint8_t* buf = xfer_disk_buffer();
    const int mx = xfer_disk_units();
    for (int u = 0; u < units; ++u) {
        std::memcpy(buf + xfer.units_buffered * 128, data + u * 128, 128);
        if (++xfer.units_buffered >= mx) {
            write_out(uint32_t(mx) * 128);
            xfer.units_buffered = 0;
        }
    }
    xfer.bytes_received += int64_t(units) * 128;
    xfer.last_block_bytes = units * 128;
    xfer.blocks_done += units;
    xfer.block_no = xfer.expected_no;
}

// The length the file keeps at its end: the announced size when it falls inside the last
// block (it cuts that block's fill), else everything received. A size of 0 with data after
// it is a sender that did not know the size (lrzsz's sb says 0 for a pipe or a FIFO).
int64_t kept_length() {
    const int64_t got = xfer.bytes_received, size = xfer.header_size;
    if (size <= 0 || size > got) return got;
    if (size > got - xfer.last_block_bytes) return size;
    return got;
}

bool lies_ahead(int got, int want) { return got > want || (want > 245 && got < 10); }

// MegaLink after its NAK: the stream that was on its way behind the damaged block is thrown
// away, so damage in it is no news. Answering it with more NAKs would send the sender back
// again each time, and on a line that holds more than the space between two errors the
// transfer would never get past the first one.
bool awaiting_resend() { return xfer.megalink && xfer.nak_pending; }

// SEAlink and WXmodem after their NAK: the same for the blocks in flight behind the damaged
// one, up to the ten that may be skipped. A damaged block that still names the block asked
// for is its resend, damaged again: refused at once, so the sender need not time out.
bool skip_damaged_in_flight(const xfer_packet& p) {
    if (!xfer.windowed || xfer.megalink || !xfer.nak_pending) return false;
    const bool numbered = p.count >= 3 && p.b[2] == 255 - p.b[1];
    if (numbered && !xfer.check_bad) return false;  // a good block: validated as usual
    if (numbered && p.b[1] == uint8_t(xfer.expected_no)) return false;
    return ++xfer.skip_count < 10;
}

// A MegaLink block after our NAK that is not the one asked for: false while it continues the
// stream that was in flight (it is skipped), true when the numbers jump, which means the
// sender has gone back but its resend of the wanted block was lost on the way.
bool resend_lost(int got) {
    const bool continues = xfer.skip_count == 0 || got == ((xfer.last_skipped + 1) & 0xFF);
    ++xfer.skip_count;
    xfer.last_skipped = got;
    // A whole ring of blocks skipped: the NAK itself was lost.
    return !continues || xfer.skip_count >= 256;
}

void validate() {
    xfer_packet& p = *rbuf;
    xfer.expected_no = xfer.block_no + 1;
    xfer.got_no = p.count >= 2 ? p.b[1] : 0;
    const uint8_t h = p.first();
    note_block_number(p);
    if (awaiting_resend() && (p.count < 3 || p.b[2] != 255 - p.b[1] || xfer.check_bad)) return;
    if (skip_damaged_in_flight(p)) return;
    if (p.count < 3) {
        block_error(h == SOH || h == STX || h == MEGA_HDR || h == SYN ? "Block Length Error"
                                                                      : "Start of Header Error");
        return;
    }
    if (p.b[2] != 255 - p.b[1]) {
        block_error("Complement Error");
        return;
    }
    if (h == SYN) {
        // A Telink block 0 carries size and time; it only belongs before the first block.
        xfer.expected_no = 0;
        if (xfer.block_no != 0 || xfer.blocks_done != 0 || xfer.got_no != 0) {
            block_error("Block Sequence Error");
            return;
        }
        // Its check is a one-byte checksum whatever the data blocks use.
        uint8_t sum = 0;
        for (int i = 3; i < 131 && i < p.count; ++i) sum = uint8_t(sum + p.b[i]);
        if (p.count != 132 || p.b[131] != sum) {
            block_error("Checksum/CRC Error");
            return;
        }
        xfer.errors_in_row = 0;
        send_answer(ACK, 0);
        const uint8_t* d = p.b + 3;
        xfer.header_size = uint32_t(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24);
        xfer.received_time = uint32_t(d[4] | d[5] << 8 | d[6] << 16 | uint32_t(d[7]) << 24);
        if (xfer.header_size < 0x3E8000) xfer_show_estimate(int32_t(xfer.header_size));
        return;
    }
    if (xfer.check_bad) {
        block_error("Checksum/CRC Error");
        return;
    }
    int got = xfer.got_no & 0xFF, want = xfer.expected_no & 0xFF;
    if (got == (xfer.block_no & 0xFF)) {
        if (xfer.windowed) return;
        xfer_message("Duplicate Block Received at block #%d", int(xfer.blocks_done));
        send_answer(ACK, xfer.block_no);
        return;
    }
    if (got != want && xfer.megalink) {
        // A block already stored: the sender went back further than needed.
        if (uint8_t(want - got) < 128) return;
        if (xfer.nak_pending && !resend_lost(got)) return;
        xfer.nak_pending = 0;
        block_error("Block Sequence Error");
        return;
    }
    if (got != want) {
        if (xfer.nak_pending) {
            ++xfer.skip_count;
            if (lies_ahead(got, want) && xfer.skip_count < 10) return;
            xfer.nak_pending = 0;
        }
        block_error("Block Sequence Error");
        return;
    }
    int units = 0;
    bool length_ok = false;
    switch (h) {
        case SOH:
            units = 1;
            length_ok = p.count == xfer.pkt_len;
            break;
        case STX:
            units = 8;
            length_ok = p.count == 1029;
            break;
        case MEGA_HDR:
            units = 4;
            length_ok = p.count == 519;
            break;
        default:
            block_error("Start of Header Error");
            return;
    }
    if (!length_ok) {
        block_error("Block Length Error");
        return;
    }
    // Acknowledged before it is stored, so the disk write overlaps the sender's next block.
    if (slow_disk()) delay_ms(1000);
    xfer.errors_in_row = 0;
    send_answer(ACK, xfer.expected_no);
    store_units(p.b + 3, units);
    good_block_stored();
    if (h == SOH || h == MEGA_HDR) xfer.nak_recovery = 0;
}

// Asks the sender to begin: 'C' (CRC), 'W' (WXmodem) or NAK (checksum), falling back
// from one to the next when nothing comes.
void start_handshake() {
    xfer.pkt_len = 133;
    xfer.start_char = START_CRC;
    xfer.check_mode = xfer.megalink ? 2 : 1;
    if (xfer.sealink || xfer.megalink) xfer.start_char = NAK;
    if (xfer_wxmodem()) xfer.start_char = START_WX;
    bool plain = !xfer.header_mode && !xfer.block_1k && !xfer.windowed;
    if (plain && force_checksum) {
        xfer.start_char = NAK;
        xfer.check_mode = 0;
        xfer.pkt_len = 132;
    }
    int limit = 2;
    for (int attempt = 0; attempt < 6 && xfer.running; ++attempt) {
        if (attempt > limit) {
            if (xfer.start_char == START_CRC) {
                xfer.start_char = NAK;
                xfer.check_mode = 0;
                xfer.pkt_len = 132;
            } else if (xfer.start_char == START_WX) {
                xfer.start_char = START_CRC;
            }
            if (!xfer.numbered_ack) xfer.windowed = 0;
            limit += 2;
        }
        if (xfer.sealink || xfer.megalink) {
            if (attempt > 0) {
                com_putc(NAK);
                com_putc(0x01);
                com_putc(0xFE);
            }
        } else {
            // Stale bytes go before the request, not after it: a sender on a fast line
            // answers at once, and purging then would take its first block apart.
            com_flush_rx();
            com_putc(xfer.start_char);
        }
        if (!xfer.header_mode) xfer_mark_start();
        xfer_read_packet(*rbuf, xfer.pkt_len, 800);
        uint8_t c = rbuf->first();
        // EOT at once: a batch sender's empty file.
        if (c == SOH || c == STX || c == CTRL_C || c == SYN || c == CAN || c == MEGA_HDR ||
            (c == EOT && xfer.header_mode))
            break;
    }
}

void show_mode_lines(const char* name) {
    uint8_t c = rbuf->first();
    if (c == CTRL_C || (c == CAN && rbuf->count <= 90)) {
        xfer.running = 0;
        return;
    }
    if (xfer.check_mode == 0) return;  // checksum mode: no mode line
    switch (c) {
        case SOH:
            xfer_crc_mode_line();
            if (xfer.sealink) {
                xfer_mode_name("  SEAlink: %s", name);
                xfer.mode_tag = "SEALNK";
            } else if (xfer_wxmodem()) {
                cputs("  WXmodem Protocol.");
                xfer.mode_tag = "WXMODM";
            } else if (xfer.ymodem_batch) {
                xfer_mode_name("  Ymodem Batch: %s", name);
                xfer.mode_tag = "BYMODM";
            } else if (xfer.header_mode) {
                xfer_mode_name("  Modem7 Mode: %s", name);
                xfer.mode_tag = "MODEM7";
            }
            break;
        case STX:
            xfer_crc_mode_line();
            if (xfer.header_mode) {
                xfer_mode_name("  Ymodem Batch: %s", name);
                xfer.mode_tag = "BYMODM";
            } else {
                cputs("  Ymodem Protocol.");
                xfer.mode_tag = "YMODEM";
            }
            break;
        case SYN:
            xfer_crc_mode_line();
            if (xfer.block_1k) {
                xfer_mode_name("  1k Telink Mode: %s", name);
                xfer.mode_tag = "1kTLNK";
            } else {
                xfer_mode_name("  Telink Mode: %s", name);
                xfer.mode_tag = "TELINK";
            }
            break;
        case MEGA_HDR:
            xfer_crc_mode_line();
            xfer_mode_name("  MegaLink: %s", name);
            xfer.mode_tag = "MEGLNK";
            xfer.check_mode = 2;
            break;
        default:
            break;
    }
}

bool ask_overwrite(const char* path) {
    popup_open(10, 20, 71, 24, "File EXISTS!");
    // A long Linux path is shown by its end, so the question keeps its one line.
    constexpr size_t room = 22;
    std::string shown = path;
    if (shown.size() > room) shown = "..." + shown.substr(shown.size() - (room - 3));
    cprintf("\n    '%s' already exists.   PRESS KEY! ", shown.c_str());
    alarm(0);
    cputs("\n\n    Continue?  y/n  ");
    int answer = 0;
    while (!answer) {
        key_string k;
        wait_key(k);
        if (key_is_extended(k)) continue;
        char c = k[0];
        if (c == 'y' || c == 'Y') answer = 'Y';
        if (c == 'n' || c == 'N' || c == 27) answer = 'N';
    }
    popup_close();
    return answer == 'Y';
}
}  // namespace

void safe_base_name(const char* in, char* out, int size) {
    const char* base = in;
    for (const char* p = in; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    std::string name;
    for (const char* p = base; *p; ++p) {
        uint8_t c = uint8_t(*p);
        if (c < 0x20 || c == 0x7F) continue;  // control characters never reach a file name
        name += char(c);
    }
    // Too long for the disk: the stem is cut, the extension kept, so the file stays the kind
    // of file it was.
    const size_t room = size > 0 ? size_t(size - 1) : 0;
    if (name.size() > room) {
        size_t dot = name.rfind('.');
        size_t ext = dot == std::string::npos || dot == 0 ? 0 : name.size() - dot;
        if (ext >= room / 2) ext = 0;
        name = name.substr(0, room - ext) + name.substr(name.size() - ext);
    }
    // Checked on the name as cut: "..x" in a two-byte buffer would otherwise become "."
    if (name == "." || name == "..") name.clear();
    if (size > 0) {
        std::memcpy(out, name.data(), name.size());
        out[name.size()] = 0;
    }
}

int xfer_recv_file(const char* name, const char* dir) {
    xfer.mode_tag = "XMODEM";
    xfer.nak_pending = xfer.ack_count = xfer.skip_count = 0;
    xfer.error_limit = 40;
    // One path for the question, the file and its removal: the name as it will be on the disk.
    char path[4096];
    file_new_path((std::string(dir) + name).c_str(), path, sizeof path);
    if (!xfer.numbered_ack) xfer_drain_purge();
    const bool taken = path_taken(path);
    if (taken && !ask_overwrite(path)) {
        cputs("\n");
        // The sender would otherwise wait through all its retries for blocks never asked for.
        xfer_send_cancel(0);
        return 1;
    }
    if (file_create_new(path, taken, &xfer.file) != 0) {
        report_cannot("create file");
        xfer_send_cancel(0);
        cputs(" Strike any key...");
        key_string k;
        wait_key(k);
        xfer.file = -1;
        return 1;
    }
    write_failed = false;
    good_block_stored();
    cursor_hide();
    xfer.blocks_done = 0;
    xfer.block_no = 0;
    xfer.expected_no = 1;
    xfer.got_no = 0;
    xfer.errors_in_row = xfer.errors_total = 0;
    xfer.units_buffered = 0;
    xfer.bytes_received = 0;
    xfer.last_block_bytes = 0;
    xfer_draw_table(false);
    if (xfer.sealink || xfer.megalink) {
        com_putc(ACK);
        com_putc(0x00);
        com_putc(0xFF);
    } else if (!xfer.ymodem_batch) {
        xfer.header_size = -1;  // the batch protocols took the size from block 0
    }

    start_handshake();
    show_mode_lines(name);

    for (;;) {
        xfer_packet& p = *rbuf;
        uint8_t h = p.first();
        if (!xfer.running || (p.count <= 90 && h == CAN)) break;
        if (p.count <= 90 && h == EOT) {
            // A header told the size: an end before all of it is in is a stray byte of
            // noise, and taking it would report a cut file as complete.
            if (xfer.header_size >= 0 && xfer.header_size <= xfer.bytes_received) break;
            if (xfer.header_size < 0 && unsized_eot_ends_file()) break;
            block_error("Early EOT");
        } else {
            validate();
        }
        for (;;) {
            xfer_status_recv();
            // A size of 0 is no promise (a sender that could not tell says 0 and sends data).
            xfer.size_complete = xfer.header_size > 0 && xfer.bytes_received >= xfer.header_size;
            xfer_read_packet(p, xfer.pkt_len, 1000);
            xfer.size_complete = 0;
            if (!xfer.running) break;
            if (xfer.megalink && p.count == 1 && p.first() == STATUS_REQ) {
                xfer_message("Status request received at block #%d", int(xfer.blocks_done));
                xfer.ack_count = 32000;
                // Still waiting for a resend that never came whole: the sender is told again
                // where to go back to, instead of waiting out the timeout for its answer.
                if (awaiting_resend())
                    send_answer(NAK, xfer.block_no + 1);
                else
                    send_ack_of_last();
                continue;
            }
            if (p.count == 0) {
                xfer_message("Timeout error at block #%d", int(xfer.blocks_done));
                xfer.expected_no = xfer.block_no + 1;
                uint8_t a = count_error();
                send_answer(a, a == NAK ? xfer.expected_no : xfer.block_no);
                continue;
            }
            break;
        }
    }

    xfer.nak_recovery = 0;
    xfer_status_recv();
    xfer_drain_purge();
    if (!xfer.running) {
        xfer_send_cancel(0);
        rbuf->count = 1;
        rbuf->b[0] = CAN;
    }
    write_out(uint32_t(xfer.units_buffered) * 128);
    xfer.units_buffered = 0;
    cputs("\n\n");
    int outcome;
    if (rbuf->count < 90 && rbuf->first() == CAN) {
        outcome = 1;
        cputs(" File transfer canceled!\n");
        int x = wherex(), y = wherey();
        xfer_clear_row(10);
        gotoxy(x, y);
    } else {
        xfer.ack_count = 32000;
        if (xfer.megalink) {
            for (int i = 0; i < 3; ++i) {  // 10 ms apart: none is owed after the last
                if (i) delay_ms(10);
                com_putc(ACK);
            }
        } else {
            send_ack_of_last();
        }
        com_drain_tx();
        cputs(" File transfer complete.\n");
        char el[12];
        xfer_elapsed_text(el);
        xfer.elapsed = el;
        char label[280];
        std::snprintf(label, sizeof label, "%s RX: %s", xfer.mode_tag.c_str(), name);
        // The announced size cuts the last block's fill before the rating reads the length.
        const int64_t keep = kept_length();
        if (!write_failed && keep < xfer.bytes_received && file_truncate(xfer.file, keep) != 0) {
            report_cannot("write to disk");
            write_failed = true;
        }
        xfer_performance_report(xfer.file, label);
        outcome = 0;
        // The time a header brought, set once everything is written (an empty file too).
        if (xfer.received_time && !write_failed) file_set_time(xfer.file, xfer.received_time);
    }
    file_close(xfer.file);
    xfer.file = -1;
    if (write_failed) {
        // What reached the disk is not the file: do not leave it looking like one.
        std::remove(path);
        outcome = 1;
    } else if (outcome != 0 && xfer.bytes_received == 0) {
        // A receive that failed before any data came leaves no empty file behind; a cancelled
        // one that got blocks keeps them, so the user has what came.
        std::remove(path);
    }
    int x = wherex(), y = wherey();
    xfer_clear_row(8);
    xfer_clear_row(11);
    xfer_clear_row(12);
    gotoxy(x, y);
    cursor_restore();
    return outcome;
}

void xfer_receive(const char* target) {
    rbuf = std::make_unique<xfer_packet>();
    xfer.header_tries = 8;
    send_list_free();
    xfer_exit_hint(14);
    xfer.running = 1;
    xfer.received_time = 0;
    int16_t stop = com_port.stop_bits, data = com_port.data_bits, parity = com_port.parity;
    set_line(com_port.current_uart_speed, com_port.link_speed, stop, 8, 0);
    int16_t strip = com_port.strip;
    com_port.strip = 0;
    xfer.blocks_done = 0;

    int outcome = 1;
    if (xfer.header_mode) {
        // The directory part of the target, whatever its length ("/" included): the files
        // of the batch go there and nowhere else.
        std::string dir;
        const char* sep = nullptr;
        for (const char* p = target; *p; ++p)
            if (*p == ':' || *p == '\\' || *p == '/') sep = p;
        if (sep) dir.assign(target, size_t(sep - target + 1));
        // A Ymodem block 0 may carry a name as long as its data field.
        char raw[1025], name[256];
        if (xfer_recv_name(raw, sizeof raw) == 0) {
            xfer.header_tries = 3;
            for (;;) {
                safe_base_name(raw, name, sizeof name);
                if (!name[0]) {
                    // ".", ".." or a name ending in a separator: nothing here may take it.
                    std::string shown(raw, std::strlen(raw) < 40 ? std::strlen(raw) : 40);
                    for (char& c : shown)
                        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
                    char what[80];
                    std::snprintf(what, sizeof what, "receive a file named \"%s\"", shown.c_str());
                    report_cannot(what);
                    xfer_send_cancel(0);
                    outcome = 1;
                    break;
                }
                xfer.file_name = name;
                outcome = xfer_recv_file(name, dir.c_str());
                if (outcome != 0) break;
                if (xfer_recv_name(raw, sizeof raw) != 0) break;  // end of the batch
            }
        } else {
            cputs(" Transfer startup canceled!\n");
        }
    } else {
        xfer.file_name = target;
        outcome = xfer_recv_file(target, "");
    }

    set_line(com_port.current_uart_speed, com_port.link_speed, stop, data, parity);
    com_port.strip = strip;
    xfer.result = int16_t(outcome);
    cursor_restore();
    xfer.crc_seed = 0;
    rbuf.reset();
}
