// Host key sequences to BIOS keys (bare form: bytes pass as ordinary keys).
#include "platform/keys.h"

uint8_t alt_letter_scan(char c) {
    static const uint8_t tbl[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (c >= 'a' && c <= 'z') return tbl[c - 'a'];
    if (c >= 'A' && c <= 'Z') return tbl[c - 'A'];
    return 0;
}

void key_decoder::feed(const uint8_t* data, std::size_t n, int64_t now_ms) {
    if (pending_.empty()) pending_since_ = now_ms;
    pending_.append(reinterpret_cast<const char*>(data), n);
    decode(false);
}

void key_decoder::decode(bool) {
    for (char c : pending_) keys_.push_back(make_key(uint8_t(c)));
    pending_.clear();
}

bool key_decoder::next(key_string& out, int64_t) {
    if (keys_.empty()) return false;
    out = keys_.front();
    keys_.pop_front();
    return true;
}

int key_decoder::pending_timeout(int64_t) const { return -1; }
