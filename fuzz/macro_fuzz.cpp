// The .KEY file reader and the macro player on arbitrary bytes: every entry stays within
// its 75 characters, and playing any text (with any password) ends within the play buffer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/settings.h"
#include "macro/macro.h"
#include "platform/clock.h"

namespace {
std::string password;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static test_clock clock;
    clock_install(&clock);
    settings = settings_t();
    settings.TL = settings.AD = 0;
    macro_reset();
    // The first 32 bytes are the password, the rest the file.
    size_t split = size < 32 ? size : 32;
    password.assign(reinterpret_cast<const char*>(data), split);
    password = password.c_str();  // a text field ends at its first NUL
    macro_sources.password = [] { return password.c_str(); };
    key_file_parse(data + split, int(size - split));
    for (int n = 0; n < KEY_MACROS; ++n) {
        if (key_macros[n].size() > size_t(KEY_MACRO_CHARS)) std::abort();
        macro_start(n, "");
        // Each call consumes a character or fills the buffer further, so this ends.
        for (int i = 0; i < 4 * MACRO_TEXT_BYTES && macro_play.playing; ++i) {
            key_string k;
            macro_next_key(k);
            if (macro_play.length >= MACRO_TEXT_BYTES) std::abort();
        }
        if (macro_play.playing && !macro_play.paused) std::abort();
    }
    macro_reset();
    clock_install(nullptr);
    return 0;
}
