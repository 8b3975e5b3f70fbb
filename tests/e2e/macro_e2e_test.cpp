// Function-key macros and keyboard recording as a user meets them: Alt-M defines a key,
// the key types its macro to the host, Ctrl-PgUp / F11 record and F12 plays the recording;
// and every one of the 40 function-key combinations arrives from tmux and plays its entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;

struct macro_session {
    temp_dir work, progdir;
    tmux_session t;
    std::string received() const { return read_file(work.file("received")); }
    // The host: everything that arrives on the line goes into a file, as it arrives (raw).
    bool start(const std::string& key_file = "") {
        write_file(progdir.file("VX.CNF"), "MI=\r\nSY=\r\n");
        if (!key_file.empty()) write_file(progdir.file("VX.KEY"), key_file);
        write_file(work.file("host.sh"),
                   "stty raw -echo\nexec cat > " + shell_quote(work.file("received")) + "\n", true);
        if (!t.start(vxcomm_command(progdir.path(), {"--line=EXEC:sh " + work.file("host.sh")})))
            return false;
        return t.wait_for("Alt-H=Help", SLOW) && leave_phone_directory(t);
    }
    bool host_has(const std::string& want) {
        return t.wait_until([&](const std::string&) { return received() == want; }, SLOW);
    }
    std::string key_line(int n) {
        std::string s = read_file(progdir.file("VX.KEY"));
        size_t at = 0;
        for (int i = 0; i < n && at != std::string::npos; ++i) {
            at = s.find("\r\n", at);
            if (at != std::string::npos) at += 2;
        }
        if (at == std::string::npos) return "<missing>";
        return s.substr(at, s.find("\r\n", at) - at);
    }
};

TEST(MacroE2E, DefineShiftF2ThenRecordAndPlayBack) {
    macro_session m;
    ASSERT_TRUE(m.start()) << m.t.last_screen();
    m.t.keys({"M-m"});
    ASSERT_TRUE(m.t.wait_for("< Unshifted >", SLOW)) << m.t.last_screen();
    m.t.type("F");
    ASSERT_TRUE(m.t.wait_for("< Shifted >", SLOW)) << m.t.last_screen();
    m.t.type("2");
    m.t.keys({"Enter"});
    m.t.type("ATZ|");
    m.t.keys({"Enter"});
    ASSERT_TRUE(m.t.wait_for(" 2.  ATZ|", SLOW)) << m.t.last_screen();
    m.t.keys({"Escape"});
    ASSERT_TRUE(m.t.wait_until(
        [](const std::string& s) { return s.find("< Shifted >") == std::string::npos; }, SLOW))
        << m.t.last_screen();
    EXPECT_EQ(m.key_line(11), "ATZ|");  // line 12 of the file

    m.t.keys({"S-F2"});
    ASSERT_TRUE(m.host_has("ATZ\r")) << m.received();

    // Recording: typed keys with a '|' and the macro key, which records the macro's keys.
    m.t.keys({"C-PPage"});
    ASSERT_TRUE(m.t.wait_for("Record Keyboard Macro", SLOW)) << m.t.last_screen();
    m.t.type("REC");
    m.t.keys({"Enter"});
    ASSERT_TRUE(m.t.wait_until(
        [](const std::string& s) { return s.find("Record Keyboard") == std::string::npos; }, SLOW))
        << m.t.last_screen();
    m.t.type("a|b");
    m.t.keys({"S-F2"});
    ASSERT_TRUE(m.host_has("ATZ\ra|bATZ\r")) << m.received();
    m.t.keys({"F11"});
    ASSERT_TRUE(m.t.wait_for("Keyboard Recording Stopped.", SLOW)) << m.t.last_screen();
    EXPECT_EQ(read_file(m.progdir.file("REC.MAC")), "a%124bATZ\r");

    m.t.keys({"F12"});
    ASSERT_TRUE(m.t.wait_for("Playback Keyboard Macro", SLOW)) << m.t.last_screen();
    m.t.type("REC");
    m.t.keys({"Enter"});
    ASSERT_TRUE(m.host_has("ATZ\ra|bATZ\ra|bATZ\r")) << m.received();
}

TEST(MacroE2E, EveryFunctionKeyCombinationPlaysItsEntry) {
    // Entry n types "mNN." so the host sees which entry each key started.
    std::string keyfile;
    auto text = [](int n) { return "m" + std::to_string(n / 10) + std::to_string(n % 10) + "."; };
    for (int n = 0; n < 40; ++n) keyfile += text(n) + "\r\n";
    macro_session m;
    ASSERT_TRUE(m.start(keyfile)) << m.t.last_screen();
    const char* prefixes[4] = {"", "S-", "C-", "M-"};
    std::string want;
    for (int n = 0; n < 40; ++n) {
        std::string key = std::string(prefixes[n / 10]) + "F" + std::to_string(n % 10 + 1);
        m.t.keys({key});
        want += text(n);
        EXPECT_TRUE(m.host_has(want)) << key << " gave: " << m.received();
        if (m.received() != want) want = m.received();  // go on with the keys after it
    }
    // The same macros by number, for terminals that lack a combination.
    m.t.keys({"M--"});
    ASSERT_TRUE(m.t.wait_for("Function Key Macro", SLOW)) << m.t.last_screen();
    m.t.type("c5");
    EXPECT_TRUE(m.host_has(want + text(24))) << m.received();
}

}  // namespace
