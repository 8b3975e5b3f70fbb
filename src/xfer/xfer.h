// The built-in XMODEM-family engine: the control characters, the protocol switches and
// counters of the one transfer that can run at a time (`xfer`), the packet buffer, and the
// operations both halves share. The sender is xfer/sender.cpp, the receiver xfer/receiver.cpp.
//
// Layer: xfer, one of the components above screen; it includes the layers below and no other
// component.
#pragma once
#include <cstdint>
#include <vector>

#include "dos/files.h"
#include "platform/fixed_text.h"

// Protocol control characters, shared by sender and receiver.
constexpr uint8_t SOH = 0x01;         // header of a 128-byte block
constexpr uint8_t STX = 0x02;         // header of a 1024-byte block
constexpr uint8_t SYN = 0x16;         // Telink block 0; lead byte of a WXmodem packet
constexpr uint8_t NAK = 0x15;         // negative acknowledgement; checksum start request
constexpr uint8_t ACK = 0x06;         // acknowledgement
constexpr uint8_t EOT = 0x04;         // end of file
constexpr uint8_t SUB = 0x1A;         // fill of the last block; Modem7 name terminator
constexpr uint8_t DLE = 0x10;         // escape prefix (WXmodem, MegaLink)
constexpr uint8_t MEGA_HDR = 0x19;    // header of a 512-byte MegaLink block
constexpr uint8_t STATUS_REQ = 0x1E;  // MegaLink status request
constexpr uint8_t CAN = 0x18;         // cancel
constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t START_CRC = 'C';
constexpr uint8_t START_WX = 'W';

// Five CAN and five BS: what a receiver or sender takes as "stop now".
extern const uint8_t cancel_sequence[10];

// The biggest packet on the line: STX, number, complement, 1024 data, 2 check bytes, with room
// for a 32-bit check and the reader's slack.
constexpr int XFER_PACKET_MAX = 1044;

// A packet or a response as it appears on the line: header byte at b[0] (position 1).
struct xfer_packet {
    uint16_t count = 0;
    uint8_t b[XFER_PACKET_MAX] = {};
    void clear() {
        count = 0;
        b[0] = 0;
    }
    uint8_t first() const { return count ? b[0] : 0; }
};

struct xfer_t {
    // Protocol switches (set by the protocol selection).
    int16_t header_mode = 0;
    int16_t block_1k = 0;
    int16_t windowed = 0;
    int16_t numbered_ack = 0;
    int16_t sealink = 0, megalink = 0, ymodem_batch = 0;
    int16_t check_mode = 0;  // 0 checksum, 1 CRC-16, 2 32-bit CRC
    uint16_t crc_seed = 0;
    int32_t inter_byte_timeout = 200;  // hundredths of a second
    fixed_text<8> escape_set;

    // State of the running transfer.
    int16_t running = 0;
    int16_t result = 0;  // 0 done, 1 cancelled or failed, 3 file cannot be accessed
    fixed_text<7> mode_tag;
    fixed_text<256> file_name;  // as sent or received, not cut to DOS length
    int64_t file_size = 0;
    uint32_t file_time = 0;
    // Counters the old program kept in 16 bits: 32 here, so files of 4 MiB and more (32768
    // units and up) neither wrap nor stop. Only the low byte of block_no goes on the line.
    int32_t block_no = 0;
    int32_t blocks_done = 0;   // progress in 128-byte units
    int32_t total_blocks = 0;  // file size in 128-byte units, rounded up
    int16_t errors_total = 0, errors_in_row = 0, error_limit = 40;
    int16_t window = 1, response_len = 1, slot_mask = 3;
    int32_t outstanding = 0;
    int16_t cur_slot = 0, next_slot = 0, acked_slot = 0, last_acked_slot = 0;
    int32_t ack_block_no = 0;
    int16_t cancel_count = 0;
    int16_t status_mode = 0;
    xfer_packet stash;
    fixed_text<12> start_time;  // time of day the file started, "%2d:%02d.%02d"
    int32_t start_hundredths = 0;
    fixed_text<12> elapsed;
    int32_t read_left = 0;
    int16_t unit_index = 0;
    int32_t last_sent_no = 0;  // block number shown in the Sent column
    int16_t check_bad = 1;     // the last packet read failed its check
    file_handle file = -1;

    // Receiver.
    int16_t pkt_len = 133;
    uint8_t start_char = START_CRC;
    int32_t expected_no = 0;
    int32_t got_no = 0;
    int16_t nak_pending = 0, skip_count = 0;
    int32_t last_skipped = 0;  // number of the last block skipped after a NAK (MegaLink)
    int16_t nak_recovery = 0;
    int16_t ack_count = 0;
    // The size a header announced, -1 when none did (or it said 0 and data came after it).
    // Received data is written whole; at the end the size may only cut the fill of the last
    // block, so a header that is wrong never loses data.
    int64_t header_size = -1;
    int64_t bytes_received = 0;  // data bytes of the good blocks of this file
    // Set while every byte a header announced is in: an EOT then ends the file at once, as
    // nothing a block behind it could bring would be kept.
    int16_t size_complete = 0;
    int32_t last_block_bytes = 0;  // data bytes of the last good block
    int16_t units_buffered = 0;
    int16_t header_tries = 8;
    uint32_t received_time = 0;

    // Set while only the end-of-file handshake is left: the file is complete, so a peer
    // that hangs up then ends the exchange quietly instead of raising the carrier alarm.
    int16_t eof_phase = 0;
};

extern xfer_t xfer;

// The checksum/CRC toggle for plain Xmodem receives (Alt-5, "Ck" on the status line).
extern int16_t force_checksum;

// The disk buffer: MX x 128 bytes. The sender reads the file into it, the receiver collects
// data in it. xfer_disk_buffer() (re)allocates it to the current MX.
uint8_t* xfer_disk_buffer();
int xfer_disk_units();  // MX, clamped to 4..255

// Block checks over the two registers HI and LO.
extern uint16_t check_hi, check_lo;
void check_reset(uint16_t seed);
void crc16_add_byte(uint8_t byte);
void crc32_add_byte(uint8_t byte);
void check_add_byte(uint8_t byte);       // by xfer.check_mode
int check_finish(const xfer_packet& p);  // 0 when the packet's check bytes match
int check_bytes();                       // 1, 2 or 4 by xfer.check_mode

// Protocols that escape on the line: WXmodem (windowed without numbered acks) and MegaLink.
bool xfer_escaping();
bool xfer_wxmodem();

// Line helpers.
void xfer_read_packet(xfer_packet& p, int expected_len, int32_t first_timeout);
void xfer_send_packet(const xfer_packet& p);
void xfer_send_cancel(int wait_flag);
void wait_line_quiet(int steps);
void xfer_purge_tx();  // drop (here: let go out) what is queued for sending
void xfer_drain_purge();
// Before a sender waits for its start request: what the receiver said before its last request
// is dropped, a request already waiting is kept (a receiver started first must not have to
// ask twice).
void xfer_purge_keep_request();
void xfer_drop_held();
// A few character times at the line speed, at least 0.1 s: long enough to see that the rest
// of a damaged block or a burst of noise has passed, short against a resend.
int xfer_quiet_ms();
// Before a stop-and-wait sender answers the receiver: a short gap on a line with no wire.
void xfer_answer_gap();

// Keyboard and carrier watch during a transfer.
void abort_check();
int continue_prompt();  // NAK to go on, CAN to stop

// Protocol selection (the switches of the profile, by protocol letter A..L).
void xfer_select_protocol(char letter);

// The sender.
void xfer_send_batch();
int xfer_send_file();
int xfer_start_handshake();  // 0: the receiver took a Modem7 name; 1 otherwise
// The Modem7 name of xfer.file_name, sender side: 0 taken, 1 refused (NAK) or stopped, 2 the
// attempt was abandoned ('u' sent; the handshake starts over).
int xfer_modem7_send_name();

// The receiver.
void xfer_receive(const char* target);
int xfer_recv_file(const char* name, const char* dir);
// A name from the far side reduced to a plain name that stays in the download directory.
void safe_base_name(const char* in, char* out, int size);

// The rating line after each file: the file's size and the transfer's time handed to the
// modem layer's performance report (serial/modem.h).
void xfer_performance_report(file_handle h, const char* label);

// Header exchanges of the batch protocols (Telink, SEAlink, MegaLink, Ymodem Batch): the
// sender's file header and its end of the batch (xfer/batch.cpp), the receiver's name before
// each file (xfer/batch_rx.cpp); each returns 0 when it went through.
int xfer_block0_send();
int xfer_batch_end_send();
int xfer_recv_name(char* name, int size);
