// Arbitrary bytes from the host terminal, in bursts at arbitrary times: the key decoder never
// crashes, every key it hands out is a real key (one byte, or ESC and a scan code), and once
// the lone-ESC timeout has passed with no more input nothing is left undecided.
#include <cstdint>

#include "fuzz_support.h"
#include "platform/keys.h"

namespace {

void take_all(key_decoder& d, int64_t now) {
    key_string k;
    while (d.next(k, now)) {
        size_t len = k.size();
        fuzz::check(k.buf[k.capacity()] == 0, "key text not terminated");
        if (key_is_extended(k))
            fuzz::check(len == 2, "an extended key is ESC and one scan code");
        else
            fuzz::check(len <= 1, "an ordinary key is one byte");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    key_decoder d(30);
    int64_t now = 1000;
    // Bytes up to a 0xFE arrive together; the byte after each 0xFE says how many milliseconds
    // pass before the next burst.
    size_t i = 0;
    while (i < size) {
        size_t j = i;
        while (j < size && data[j] != 0xFE) ++j;
        d.feed(data + i, j - i, now);
        take_all(d, now);
        int left = d.pending_timeout(now);
        fuzz::check(left <= 30, "a pending ESC waits longer than the timeout");
        if (j + 1 < size) now += data[j + 1];
        i = j + 2;
        take_all(d, now);
    }
    now += 31;
    take_all(d, now);
    fuzz::check(d.pending_timeout(now) == -1, "bytes left undecided after the timeout");
    return 0;
}
