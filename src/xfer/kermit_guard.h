// Watches the Kermit packets a receiving program is handed from the line. A Kermit receiver
// such as gkermit stores a file under the name the sender gives, path and all, so a far side
// could write outside the download directory ("../../.profile", "/tmp/x"). The guard holds
// back each file-header packet (and the Send-Init, which says how packets are checked) until
// it is whole and stops the transfer at one whose name
// has a directory part: that packet never reaches the program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct kermit_guard {
    std::vector<uint8_t> held;  // the start of a packet that may be a file header
    bool refused = false;       // a file header named a path: nothing more goes on
    std::string name;           // that name, as the far side gave it
    char seq = ' ';             // its sequence character, for the answer
    int check_len = 1;          // of the packets after the Send-Init, as it asked
    char qctl = '#';            // the sender's control prefix
};

// Takes bytes from the line; appends to out what may go on to the program.
void kermit_guard_feed(kermit_guard& g, const uint8_t* p, size_t n, std::vector<uint8_t>& out);
// The error packet that tells the far side why its file was refused (after a refusal).
std::string kermit_guard_error_packet(const kermit_guard& g);
// A Kermit packet check of the given length (1, 2 or 3 characters) over the bytes from the
// length field to the end of the data.
std::string kermit_check(const uint8_t* p, size_t n, int len);
