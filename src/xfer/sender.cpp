// The sending half of the block protocols: the start handshake, the disk reader, block
// building, the send loop with its error path and windows, the end of file and the batch.
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/settings.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "screen/cursor.h"
#include "screen/sound.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/sendlist.h"
#include "xfer/status.h"
#include "xfer/xfer.h"

namespace {
std::vector<xfer_packet> slots;  // the ring of built blocks, indexed by block number & mask
xfer_packet resp;                // the last response from the receiver
bool first_read = false;         // the first read of a file ignores DM=SLOW
bool acked_in_file = false;      // the receiver has acknowledged a data block of this file
// MegaLink: the block a resend started from, whose acknowledgement the receiver owes (it
// answers the first good block after its NAK); -1 when none is owed.
int resend_ack_due = -1;

// MegaLink streams with a window of 32000 blocks, but a block named by a NAK must still be
// held to be sent again: when the ring is full the sender asks for status and waits. With 32
// slots that wait came every 16 KB, which on a line with a 100 ms delay left it idle an
// eighth of the time; 256 slots (as many as the 8-bit block number of a NAK can tell apart) keep a
// 100 ms line busy.
constexpr int MEGALINK_SLOTS = 256;

// Waiting for the full ring's status answer still left the line idle a round trip every
// 128 KB (0.2 s each on a 100 ms line). So a status request goes out while the data streams
// on, once half the ring is held, and its answer frees the slots it confirms long before the
// ring is full. True while that answer is awaited.
constexpr int EARLY_STATUS_AT = MEGALINK_SLOTS / 2;
bool early_status_due = false;

// After an error in a window, the answers to blocks still in flight go by before the resend:
// 0.4 s of quiet line (in 10 ms steps), a third of the old fixed wait.
constexpr int WINDOW_QUIET_STEPS = 40;

bool slow_disk() { return settings.DM.first() == 'S'; }

void fixed_dte_wait() {
    if (settings.FD.first() != 'T') return;
    int32_t speed = com_port.link_speed > 0 ? com_port.link_speed : 1200;
    delay_ms(int(11000000LL / speed));
}

void process_responses();

// Before a disk read on a machine whose disk stops the serial interrupt, every outstanding
// block is acknowledged first, so no byte can arrive while the disk is busy.
void settle_before_read() {
    com_drain_tx();
    fixed_dte_wait();
    if (xfer.outstanding == 0) return;
    int16_t w = xfer.window, sm = xfer.status_mode;
    xfer.window = 1;
    xfer.status_mode = 1;
    process_responses();
    xfer.window = w;
    xfer.status_mode = sm;
    if (!(xfer.megalink && resp.first() == ACK)) xfer.stash = resp;
}

// The next 128-byte unit of the file into out; 1 at end of data (out is then SUB).
int next_unit(uint8_t* out) {
    if (xfer.read_left < 0) {
        std::memset(out, SUB, 128);
        return 1;
    }
    uint8_t* buf = xfer_disk_buffer();
    if (xfer.read_left == 0) {
        if (slow_disk() && !first_read) settle_before_read();
        uint16_t want = uint16_t(xfer_disk_units() * 128);
        uint16_t got = want;
        if (file_read(xfer.file, buf, &got) != 0) got = 0;  // a read error ends the data
        if (got < want && (got % 128) != 0) std::memset(buf + got, SUB, 128 - got % 128);
        xfer.read_left = got;
        xfer.unit_index = 0;
    }
    first_read = false;
    bool empty = xfer.read_left <= 0;
    ++xfer.unit_index;
    xfer.read_left -= 128;
    if (empty) {
        std::memset(out, SUB, 128);
        return 1;
    }
    std::memcpy(out, buf + (xfer.unit_index - 1) * 128, 128);
    return 0;
}

void build_block(int slot) {
    xfer_packet& p = slots[size_t(slot)];
    int units = 1;
    p.b[0] = SOH;
    if (xfer.megalink) {
        p.b[0] = MEGA_HDR;
        units = 4;
    } else if (xfer.block_1k) {
        p.b[0] = STX;
        units = 8;
    }
    p.b[1] = uint8_t(xfer.block_no & 0xFF);
    p.b[2] = uint8_t(255 - p.b[1]);
    p.count = 3;
    check_reset(xfer.crc_seed);
    for (int u = 0; u < units; ++u) {
        uint8_t* d = p.b + p.count;
        next_unit(d);
        for (int i = 0; i < 128; ++i) check_add_byte(d[i]);
        p.count = uint16_t(p.count + 128);
    }
    check_finish(p);
    if (xfer.check_mode == 0) {
        p.b[p.count++] = uint8_t(check_hi);
    } else {
        p.b[p.count++] = uint8_t(check_hi >> 8);
        p.b[p.count++] = uint8_t(check_hi);
        if (xfer.check_mode == 2) {
            p.b[p.count++] = uint8_t(check_lo >> 8);
            p.b[p.count++] = uint8_t(check_lo);
        }
    }
}

// A MegaLink ACK names the receiver's last good block: every block up to it is in, so only
// the blocks sent after it are still held for a resend. An ACK of a block outside the window
// (a stale one) confirms nothing.
void megalink_confirmed(uint8_t block) {
    int after = uint8_t(uint8_t(xfer.block_no - 1) - block);
    if (after < xfer.outstanding) xfer.outstanding = int16_t(after);
}

// A MegaLink ACK is owed for the first good block after a resend, or is the answer to the
// status request sent while streaming: whichever it is is no longer awaited.
void megalink_ack(uint8_t block) {
    if (block == resend_ack_due)
        resend_ack_due = -1;
    else
        early_status_due = false;
    megalink_confirmed(block);
}

void count_down_acked(int slot) {
    if (xfer.outstanding > 0) --xfer.outstanding;
    int s = (slot - 1) & xfer.slot_mask;
    while (s != xfer.last_acked_slot && xfer.outstanding > 0) {
        --xfer.outstanding;
        s = (s - 1) & xfer.slot_mask;
    }
    xfer.last_acked_slot = int16_t(slot);
}

void purge_both() {
    xfer_purge_tx();
    com_flush_rx();
}

// One response: ACK or NAK (with its block or slot in the windowed protocols), CAN, or
// whatever the tenth try brought.
void read_response() {
    xfer.acked_slot = xfer.cur_slot;
    for (int tries = 0; tries < 10; ++tries) {
        resp.b[1] = resp.b[2] = 0xFF;
        xfer_read_packet(resp, xfer.response_len, 1000);
        if (!xfer.running) {
            resp.count = 1;
            resp.b[0] = CAN;
            return;
        }
        uint8_t c = resp.first();
        if (c == CAN) return;
        if (c == START_CRC && !xfer.windowed && !acked_in_file) {
            // A receiver that has not taken the first block asks again with its start
            // request: that is the block's NAK. lrzsz's rb empties its input just after
            // asking, so the block goes again only once the line has been quiet a while.
            wait_line_quiet(xfer_quiet_ms() / 10);
            resp.count = 1;
            resp.b[0] = c = NAK;
        }
        if (c == ACK) acked_in_file = true;
        if (c != ACK && c != NAK) {
            purge_both();
            continue;
        }
        if (xfer.windowed) {
            int slot;
            if (xfer.numbered_ack) {
                if (resp.b[1] != 255 - resp.b[2]) {
                    purge_both();
                    continue;
                }
                xfer.ack_block_no = resp.b[1];
                slot = resp.b[1] & xfer.slot_mask;
            } else {
                slot = resp.b[1];
                if (slot > xfer.slot_mask) {
                    purge_both();
                    continue;
                }
                xfer.ack_block_no = slots[size_t(slot)].b[1];
            }
            xfer.acked_slot = int16_t(slot);
        }
        if (c == ACK && !xfer.megalink) count_down_acked(xfer.acked_slot);
        if (c == ACK && xfer.megalink) megalink_ack(resp.b[1]);
        if (c == NAK) {
            xfer_purge_tx();
            if (xfer.windowed)
                xfer_message("Error at block #%d, packet #%d", int(xfer.blocks_done),
                             int(xfer.ack_block_no));
            else
                xfer_message("Error at block #%d", int(xfer.blocks_done));
        }
        return;
    }
}

// MegaLink at the end of the file, before slow disk reads and whenever the ring of built
// blocks is full: ask the receiver where it is. Its ACK names its last good block; only the
// newest block sent confirms the whole window. An older one is taken as a NAK of the block
// after it (the rest are sent again); no usable answer resends the oldest unconfirmed block.
void status_requests() {
    int32_t wait = settings.FD.first() == 'T' ? 2000 : 1000;
    for (int i = 0; i < 4 && xfer.running; ++i) {
        xfer_message("Sending request for status.");
        com_putc(STATUS_REQ);
        uint8_t c;
        int behind;
        for (;;) {
            xfer_read_packet(resp, xfer.response_len, wait);
            c = resp.first();
            behind = uint8_t(uint8_t(xfer.block_no - 1) - resp.b[1]);
            if (c != ACK || behind == 0 || resp.count < 3 || resp.b[1] != 255 - resp.b[2] ||
                (resp.b[1] != resend_ack_due && !early_status_due))
                break;
            // The acknowledgement of the resent block, or the answer to the request sent
            // while streaming, not yet the answer to this request: that one follows once the
            // blocks after it are in. Taken as the answer, it would send those blocks once
            // more and leave the receiver in its recovery.
            megalink_ack(resp.b[1]);
        }
        if (c == CAN) return;
        if ((c != ACK && c != NAK) || resp.count < 3 || resp.b[1] != 255 - resp.b[2]) continue;
        if (c == ACK && behind == 0) {
            xfer.outstanding = 0;
            return;
        }
        if (c == ACK) {
            if (behind > xfer.slot_mask) continue;  // not a block of this window
            resp.b[0] = NAK;
            resp.b[1] = uint8_t(resp.b[1] + 1);
            resp.b[2] = uint8_t(255 - resp.b[1]);
        }
        xfer.ack_block_no = resp.b[1];
        xfer.acked_slot = int16_t(resp.b[1] & xfer.slot_mask);
        return;
    }
    int back = xfer.outstanding < xfer.slot_mask ? int(xfer.outstanding) : xfer.slot_mask;
    xfer.acked_slot = int16_t((xfer.next_slot - back) & xfer.slot_mask);
    resp.count = 0;
    resp.b[0] = 0;
}

void process_responses() {
    if (!xfer.windowed) {
        // The answer may already be waiting: a fast receiver on a fast line answers before
        // the ring is seen empty, so nothing is purged here (the block went out after a purge).
        com_drain_tx();
        read_response();
        return;
    }
    if (xfer.window == 1) {
        com_drain_tx();
        fixed_dte_wait();
    }
    if (com_rx_ready()) {
        read_response();
        if (resp.first() != ACK) return;
    }
    for (;;) {
        if (xfer.megalink && !xfer.status_mode && !early_status_due &&
            xfer.outstanding >= EARLY_STATUS_AT) {
            com_putc(STATUS_REQ);
            early_status_due = true;
        }
        if (xfer.megalink && xfer.outstanding >= xfer.slot_mask) {
            // The ring is full: a NAK now could name a block no longer held.
            status_requests();
            return;
        }
        if (xfer.outstanding < xfer.window && !com_rx_ready()) return;
        if (xfer.outstanding == 0) {
            com_flush_rx();
            return;
        }
        if (xfer.megalink && xfer.status_mode) {
            status_requests();
            return;
        }
        read_response();
        if (xfer.megalink) return;
        if (resp.first() != ACK) return;
    }
}

void send_block(int slot) {
    xfer_send_packet(slots[size_t(slot)]);
    xfer_status_send();
    ++xfer.block_no;
    xfer.next_slot = int16_t(xfer.block_no & xfer.slot_mask);
    xfer.blocks_done += slots[size_t(slot)].count / 128;
}

// What follows every new block: the next one is built while this one is on its way.
void after_send() {
    if (xfer.blocks_done < xfer.total_blocks) {
        if (!xfer.windowed) build_block(xfer.next_slot);
    } else {
        xfer.window = 1;
        if (xfer.megalink) xfer.status_mode = 1;
    }
    if (xfer.stash.first()) {
        resp = xfer.stash;
        xfer.stash.clear();
    } else {
        process_responses();
    }
}

void error_path() {
    // What the error interrupted, saved once: a NAK read while resending comes round again
    // with the window and status mode this path itself set, and restoring those would end
    // the file at the end of the resends without the status request that confirms them.
    const int16_t saved_window = xfer.window;
    const int16_t saved_status = xfer.status_mode;
    // A receiver busy with its recovery does not answer a status request.
    early_status_due = false;
    for (;;) {
        xfer.status_mode = 0;
        ++xfer.errors_total;
        if (!xfer.megalink) ++xfer.errors_in_row;
        xfer_status_send();
        if (xfer.errors_in_row > 9 || xfer.errors_total > xfer.error_limit) {
            alarm_short(0);
            continue_prompt();
        } else {
            abort_check();
        }
        if (!xfer.running) break;
        xfer.outstanding = 0;
        int slot = xfer.acked_slot;
        // A stop-and-wait receiver that sent NAK waits for the block: it goes again at once.
        // A window may still have answers on their way: they are let pass first.
        // MegaLink answers no good block, so only a few character times of quiet are needed
        // to let the rest of a damaged answer pass.
        if (xfer.megalink)
            wait_line_quiet(xfer_quiet_ms() / 10);
        else if (xfer.windowed)
            wait_line_quiet(WINDOW_QUIET_STEPS);
        else
            purge_both();
        xfer.window = 1;
        resp.count = 1;
        resp.b[0] = ACK;
        if ((xfer.numbered_ack || !xfer.windowed) && slot == xfer.next_slot) break;
        bool again = false;
        if (xfer.megalink) resend_ack_due = slots[size_t(slot)].b[1];
        do {
            xfer_send_packet(slots[size_t(slot)]);
            xfer_status_send();
            if (xfer.megalink) {
                // MegaLink resends as it streams: its receiver acknowledges only the first
                // good block after a NAK, so waiting for an answer to each would wait out a
                // timeout. An answer already there is read; at the end of the file a status
                // request below confirms the lot.
                resp.count = 1;
                resp.b[0] = ACK;
                if (com_rx_ready()) read_response();
            } else {
                process_responses();
            }
            xfer.window = saved_window;
            slot = (slot + 1) & xfer.slot_mask;
            if (resp.first() == NAK && xfer.windowed) {
                again = true;
                break;
            }
        } while (slot != xfer.next_slot && resp.first() == ACK && xfer.running);
        if (!again) break;
    }
    xfer.window = saved_window;
    if (resp.first() == ACK && xfer.outstanding >= xfer.window) {
        xfer.status_mode = saved_status;
        if (xfer.status_mode) process_responses();
    }
}

void send_step() {
    uint8_t c = resp.first();
    if (c == ACK) {
        xfer.errors_in_row = 0;
        if (xfer.blocks_done >= xfer.total_blocks) {
            xfer.cancel_count = 0x7FFF;
            return;
        }
        xfer.cancel_count = 0;
        xfer.cur_slot = xfer.next_slot;
        if (xfer.windowed) {
            build_block(xfer.cur_slot);
        } else {
            com_flush_rx();  // stray bytes after the acknowledgement
        }
        send_block(xfer.cur_slot);
        if (xfer.block_1k && xfer.errors_total > 5) xfer.block_1k = 0;
        after_send();
    } else if (c == CAN) {
        ++xfer.cancel_count;
        if (xfer.windowed && resp.count >= 2 && resp.b[1] == CAN) {
            ++xfer.cancel_count;
            return;
        }
        if (xfer.cancel_count >= 2) return;  // the second CAN in a row: the file ends here
        process_responses();
    } else {
        xfer.cancel_count = 0;
        error_path();
    }
}

// After the data: EOT until the receiver acknowledges it.
void end_of_file() {
    xfer.eof_phase = 1;
    for (int i = 0; i < 3 && xfer.running; ++i) {
        com_flush_rx();
        xfer_answer_gap();
        const uint8_t eot = EOT;
        com_write(&eot, 1);
        xfer_read_packet(resp, xfer.response_len, 2000);
        if (resp.first() == ACK || (resp.count >= 2 && resp.b[1] == ACK) || resp.first() == EOT)
            break;
    }
    xfer.eof_phase = 0;
}

void finish_file() {
    if (resp.first() == CAN) xfer_purge_tx();
    xfer_status_send();
    xfer_drain_purge();
    if (!xfer.running) {
        xfer_send_cancel(0);
        resp.count = 1;
        resp.b[0] = CAN;
    }
    cputs("\n\n");
    if (resp.first() == CAN) {
        xfer.result = 1;
        cputs(" File transfer canceled!\n");
        xfer_clear_row(10);
    } else {
        xfer.result = 0;
        cputs(" File transmission complete.\n");
        char el[12];
        xfer_elapsed_text(el);
        xfer.elapsed = el;
        char label[280];
        std::snprintf(label, sizeof label, "%s TX: %s", xfer.mode_tag.c_str(),
                      xfer.file_name.c_str());
        xfer_performance_report(xfer.file, label);
        end_of_file();
    }
    int x = wherex(), y = wherey();
    xfer_clear_row(8);
    xfer_clear_row(11);
    xfer_clear_row(12);
    gotoxy(x, y);
    cursor_restore();
    xoff_honour_set(false);
}
}  // namespace

int xfer_start_handshake() {
    xfer.windowed = xfer.numbered_ack;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Text ahead of the request (a host's prompt, lrzsz's banner on its tty) is skipped
        // byte by byte: purging on it would also drop the request that follows it.
        if (attempt == 0) xfer_purge_keep_request();
        xfer_clear_row(2);
        gotoxy(2, 2);
        cputs("Wait for receiver to begin.");
        int64_t until = sys_clock().mono_ms() + 40000;
        bool again = false;  // the Modem7 name was abandoned: a new attempt
        for (;;) {
            int64_t left = until - sys_clock().mono_ms();
            xfer_read_packet(resp, 1, int32_t(left > 0 ? left / 10 : 0));
            if (!xfer.running) return 1;
            switch (resp.first()) {
                case 0:
                    xfer.check_mode = 0;
                    return 1;  // silence: go in checksum mode
                case START_CRC:
                    xfer.check_mode = 1;
                    return 1;
                case START_WX:
                    xfer.check_mode = 1;
                    xfer.windowed = 1;
                    return 1;
                case NAK:
                    xfer.check_mode = 0;
                    if (!xfer.header_mode) return 1;
                    if (int st = xfer_modem7_send_name(); st != 2) return st;
                    again = true;
                    break;
                case CAN:
                case CTRL_C:
                    xfer.running = 0;
                    return 1;
                default:
                    break;
            }
            if (again || left <= 0) break;
        }
    }
    return 1;
}

int xfer_send_file() {
    xfer.mode_tag = "XMODEM";
    xfer.error_limit = 40;
    xfer.stash.clear();
    resend_ack_due = -1;
    early_status_due = false;
    xfer.status_mode = 0;  // the last file's end asked for status: this one streams first
    xfer.errors_in_row = xfer.errors_total = 0;
    xfer.last_acked_slot = 0;
    xfer.cancel_count = 0;
    cursor_hide();
    int64_t size = 0;
    file_size64(xfer.file, &size);
    uint32_t t = 0;
    file_get_time(xfer.file, &t);
    xfer.file_size = size;
    xfer.file_time = t;
    xfer.total_blocks = int32_t((size + 127) / 128);
    xfer_show_estimate(size);

    xfer.blocks_done = 0;
    xfer.read_left = 0;
    xfer.block_no = 1;
    xfer_draw_table(true);
    if (xfer.header_mode)
        xfer_purge_keep_request();  // the receiver may be asking for block 0 already
    else
        xfer_drain_purge();
    xfer.acked_slot = 0;
    xfer.outstanding = 0;
    xfer.response_len = 1;
    xfer.window = 1;
    xfer.slot_mask = 3;
    if (xfer.numbered_ack) {
        xfer.response_len = 3;
        xfer.window = 6;
        xfer.slot_mask = xfer.megalink ? MEGALINK_SLOTS - 1 : 31;
    }
    xfer_mark_start();

    if (xfer.header_mode) {
        // SEAlink, MegaLink and Ymodem Batch have no start handshake to read a fresh
        // response: the last file's (a CAN, say) must not stand for this one.
        resp.count = 1;
        resp.b[0] = ACK;
        if (xfer_block0_send() != 0) {
            resp.count = 1;
            resp.b[0] = CAN;
        }
    } else if (xfer.block_1k) {
        xfer_crc_mode_line();
        xfer.mode_tag = "YMODEM";
        cputs("  Ymodem Protocol.");
    } else if (xfer.check_mode == 1 && !xfer.numbered_ack) {
        xfer_crc_mode_line();
        if (xfer.windowed) {
            xfer.response_len = 2;
            xfer.window = 4;
            xfer.slot_mask = 3;
            xfer.mode_tag = "WXMODM";
            cputs("  WXmodem Protocol.");
            xoff_honour_set(true);
        }
    }

    if (resp.first() != CAN && xfer.header_mode && xfer.total_blocks == 0) {
        // An empty file under a header has no data blocks: the header's size 0 and the EOT
        // tell it all (a receiver would otherwise keep a block of SUB).
        resp.count = 1;
        resp.b[0] = ACK;
    } else if (resp.first() != CAN) {
        xfer.cur_slot = int16_t(xfer.block_no & xfer.slot_mask);
        first_read = true;
        acked_in_file = false;
        build_block(xfer.cur_slot);
        xfer.outstanding = 0;
        resp.count = 1;
        resp.b[0] = ACK;
        xfer_drain_purge();
        send_block(xfer.cur_slot);
        after_send();
        while (xfer.cancel_count < 2 && xfer.running) send_step();
    }
    finish_file();
    return xfer.result;
}

void xfer_send_batch() {
    xfer_exit_hint(17);
    bool big = xfer.block_1k && !xfer.megalink;
    if (big) xfer.numbered_ack = 0;
    slots.assign(big ? 4 : xfer.megalink ? MEGALINK_SLOTS : 32, xfer_packet{});
    xfer.running = 1;
    xfer.result = 0;
    int16_t stop = com_port.stop_bits, data = com_port.data_bits, parity = com_port.parity;
    set_line(com_port.current_uart_speed, com_port.link_speed, stop, 8, 0);
    xfer_purge_keep_request();

    bool all_sent = true;
    for (send_node* n = send_list.head; n; n = n->next) {
        if (!n->selected) continue;
        xfer.file_name = n->name.c_str();
        char path[1300];
        std::snprintf(path, sizeof path, "%s%s", send_list.prefix.c_str(), n->name.c_str());
        if (file_open(path, FILE_READ_DENY_WRITE, &xfer.file) != 0) {
            xfer.result = 3;
            report_access(path);
            all_sent = false;
            break;
        }
        xfer.check_mode = 0;
        bool refused = false;
        if (xfer.sealink || xfer.megalink || xfer.ymodem_batch) {
            xfer.check_mode = 1;
        } else if (!refused) {
            int st = xfer_start_handshake();
            if (st == 1 && xfer.header_mode) refused = true;
        }
        if (refused || !xfer.running) {
            cputs(" Transfer startup canceled!\n");
            xfer.result = 1;
            file_close(xfer.file);
            xfer.file = -1;
            all_sent = false;
            break;
        }
        xfer_send_file();
        file_close(xfer.file);
        xfer.file = -1;
        if (xfer.result != 0) {
            all_sent = false;
            break;
        }
    }
    if (all_sent && xfer.running && xfer.header_mode) xfer_batch_end_send();

    slots.clear();
    slots.shrink_to_fit();
    set_line(com_port.current_uart_speed, com_port.link_speed, stop, data, parity);
    cursor_restore();
    xfer.crc_seed = 0;
}
