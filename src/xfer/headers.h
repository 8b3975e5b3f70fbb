// The file headers of the batch protocols, built without touching the line: the Modem7 name
// with its check byte, block 0 of Telink, SEAlink and MegaLink, block 0 of Ymodem Batch, and
// the escaping of WXmodem and MegaLink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "xfer/xfer.h"

// What the sender puts in block 0's identification field.
constexpr const char* XFER_PROGRAM_ID = "VX 14.03";

// The 11 characters of a Modem7 name: the name part padded with spaces to 8, then the
// extension padded to 3, no dot. Longer parts are cut; letters are upper-cased as DOS had them.
void modem7_name(const char* file_name, char out[11]);
// SUB plus every one of the 11 characters, modulo 256.
uint8_t modem7_check(const char name[11]);

// The 128 data bytes of a Telink, SEAlink or MegaLink block 0: size and DOS date and time
// little-endian, the name (at most 15 characters), the all-ones seed flag, the program's
// identification. A size the 32-bit field cannot hold (4 GiB and more) goes as 0, which a
// receiver takes as unknown: it keeps every block.
void block0_header_data(uint8_t data[128], int64_t size, uint32_t dos_time, const char* name,
                        bool all_ones_seed);
// The data of a Ymodem Batch block 0: "name NUL size" with the size in decimal, as every
// Ymodem receiver reads it, then " mtime" in octal (seconds since 1970) when mtime is above
// 0. Returns the field's length: 128, or 1024 when a long name needs the room (sent as an STX
// block). An empty name gives the all-zero 128 bytes that end a batch.
constexpr int YMODEM_BLOCK0_MAX = 1024;
int ymodem_block0_data(uint8_t data[YMODEM_BLOCK0_MAX], const char* name, int64_t size,
                       int64_t mtime = 0);
// A whole block 0 packet: header byte, 0, FFh, len data bytes (128, or 1024 for a long Ymodem
// name), then a one-byte checksum (Telink's SYN block) or CRC-16 high byte first, from 0.
void block0_packet(xfer_packet& p, uint8_t header, const uint8_t* data, bool checksum,
                   int len = 128);

// The escaped form of a packet as it goes on the line: WXmodem leads with SYN and escapes
// DLE, XON, XOFF and SYN; MegaLink escapes DLE, XON and XOFF, and CR right after an at-sign.
// set is the escape set in force (xfer.escape_set).
std::vector<uint8_t> escape_encode(const uint8_t* d, size_t n, const char* set, bool syn_lead);

// Undoes escape_encode byte by byte. feed() returns the data byte, ESC_SKIP for a byte that
// carries none, or ESC_RESTART when a WXmodem SYN starts a new packet.
struct escape_decoder {
    static constexpr int ESC_SKIP = -1, ESC_RESTART = -2;
    bool megalink = false;
    bool dle = false;
    int feed(uint8_t c);
};
