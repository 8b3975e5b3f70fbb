// The 40 function-key combinations as xterm-style terminals and the Linux console send them
// reach the macro of their entry.
#include "macro_fixture.h"
#include "support/test_names.h"

namespace {

struct terminal_form {
    const char* terminal;
    int entry;
    std::string bytes;
};

// xterm, and the terminals that follow it (tmux, VTE, konsole): F1-F4 as SS3 or CSI 1;m P-S,
// F5-F10 as CSI n;m ~, m = 2 Shift, 5 Ctrl, 3 Alt.
std::vector<terminal_form> forms() {
    const char* letters = "PQRS";
    const int tilde[10] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
    const int mods[4] = {1, 2, 5, 3};
    std::vector<terminal_form> v;
    for (int set = 0; set < 4; ++set)
        for (int n = 0; n < 10; ++n) {
            std::string m = set ? ";" + std::to_string(mods[set]) : "";
            std::string b =
                n < 4 ? (set ? "\x1b[1" + m + letters[n] : std::string("\x1bO") + letters[n])
                      : "\x1b[" + std::to_string(tilde[n]) + m + "~";
            v.push_back({"xterm", set * 10 + n, b});
        }
    // The Linux console: F1-F5 as ESC [ [ A-E, Shift-F3..F10 as F13..F20. (Its Shift-F1 and
    // Shift-F2 are F11 and F12, and it has no Ctrl or Alt function keys.)
    for (int n = 0; n < 5; ++n) v.push_back({"console", n, std::string("\x1b[[") + char('A' + n)});
    for (int n = 5; n < 10; ++n)
        v.push_back({"console", n, "\x1b[" + std::to_string(tilde[n]) + "~"});
    const int shifted[8] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int n = 2; n < 10; ++n)
        v.push_back({"console", 10 + n, "\x1b[" + std::to_string(shifted[n - 2]) + "~"});
    return v;
}

struct fkey_forms : macro_fixture, ::testing::WithParamInterface<terminal_form> {};

TEST_P(fkey_forms, reach_their_macro) {
    const terminal_form& f = GetParam();
    for (int i = 0; i < KEY_MACROS; ++i) key_macros[i] = "entry " + std::to_string(i);
    key_decoder d;
    d.feed(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size(), 0);
    key_string k;
    ASSERT_TRUE(d.next(k, 0)) << f.terminal << " " << f.entry;
    key_string more;
    EXPECT_FALSE(d.next(more, 1000)) << "one key only";
    term.keys.push_back(k);
    EXPECT_EQ(read_all(), "entry " + std::to_string(f.entry)) << f.terminal;
}

INSTANTIATE_TEST_SUITE_P(terminals, fkey_forms, ::testing::ValuesIn(forms()), [](const auto& info) {
    return test_name(std::string(info.param.terminal) + " entry " +
                     std::to_string(info.param.entry));
});

}  // namespace
