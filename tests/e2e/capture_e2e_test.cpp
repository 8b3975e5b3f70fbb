// Capture and the ASCII transmit as a user meets them: a host sends more text than the
// memory chain holds (the oldest goes to $$SPILL), Alt-8 shows the newest and Locate finds an
// older line, Alt-C saves everything in order and a second save appends; Alt-A sends a file
// line by line, waiting for the host's prompt after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tmux_harness.h"

namespace {

constexpr int SLOW = 20000;

bool gone(tmux_session& t, const std::string& text) {
    return t.wait_until([&](const std::string& s) { return s.find(text) == std::string::npos; },
                        SLOW);
}

// Row r (1-based) of a pane capture.
std::string pane_row(const std::string& screen, int r) {
    size_t at = 0;
    for (int i = 1; i < r && at != std::string::npos; ++i) {
        at = screen.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return screen.substr(at, screen.find('\n', at) - at);
}

std::string host_text() {
    std::string s;
    for (int i = 1; i <= 600; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "row %05d of the captured text\r\n", i);
        s += line;
    }
    return s + "END-OF-TEXT\r\n";
}

}  // namespace

TEST(CaptureE2E, SpillReviewLocateSaveAndAppend) {
    temp_dir work, progdir;
    tmux_session t;
    ASSERT_TRUE(write_file(progdir.file("VX.CNF"), "MI=\r\nSY=\r\nCL=8\r\n"));
    ASSERT_TRUE(write_file(work.file("text"), host_text()));
    // The host (raw) waits for one key, then sends 18 KB of numbered lines.
    ASSERT_TRUE(write_file(work.file("host.sh"),
                           "stty raw -echo\nhead -c1 >/dev/null\ncat " +
                               shell_quote(work.file("text")) + "\nexec cat >/dev/null\n",
                           true));
    ASSERT_TRUE(
        t.start(vxcomm_command(progdir.path(), {"--line=EXEC:sh " + work.file("host.sh")})));
    ASSERT_TRUE(t.wait_for("Alt-H=Help", SLOW) && leave_phone_directory(t)) << t.last_screen();

    t.keys({"M-c"});
    ASSERT_TRUE(t.wait_for(" CAPTURE: 0", SLOW)) << t.last_screen();
    t.type("x");
    ASSERT_TRUE(t.wait_for("END-OF-TEXT", SLOW)) << t.last_screen();
    ASSERT_TRUE(t.wait_for(" CAPTURE: 18", SLOW)) << t.last_screen();
    EXPECT_TRUE(file_exists(progdir.file("$$SPILL"))) << "more than CL KB went to the disk";

    // The review opens on the newest text; Locate finds a line far above it.
    t.keys({"M-8"});
    ASSERT_TRUE(t.wait_for("Review Capture Buffer", SLOW)) << t.last_screen();
    ASSERT_TRUE(t.wait_for("END-OF-TEXT", SLOW)) << t.last_screen();
    EXPECT_EQ(t.last_screen().find("row 00450"), std::string::npos);
    t.type("l");
    ASSERT_TRUE(t.wait_for("Search for:", SLOW)) << t.last_screen();
    t.type("ROW 00450");
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_until(
        [](const std::string& s) {
            return pane_row(s, 2).find("row 00450 of the captured text") != std::string::npos;
        },
        SLOW))
        << t.last_screen();
    t.keys({"Escape"});
    ASSERT_TRUE(gone(t, "Review Capture Buffer")) << t.last_screen();

    // Alt-C saves: the header line, the spilled text and the text in memory, in order.
    t.keys({"M-c"});
    ASSERT_TRUE(t.wait_for("Save the captured text?", SLOW)) << t.last_screen();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("Enter Filename for Capture Save: CAPTURE.VX", SLOW)) << t.last_screen();
    t.keys({"Enter"});
    ASSERT_TRUE(gone(t, "Exit Capture Mode")) << t.last_screen();
    ASSERT_TRUE(gone(t, " CAPTURE: ")) << t.last_screen();
    std::string saved = read_file(progdir.file("CAPTURE.VX"));
    const std::string head = "\r\n=====[ OFF LINE ]=====[ ";
    ASSERT_EQ(saved.compare(0, head.size(), head), 0) << saved.substr(0, 80);
    size_t body = saved.find("=====\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(saved.substr(body + 9), host_text());
    EXPECT_FALSE(file_exists(progdir.file("$$SPILL"))) << "ending capture removes it";

    // A second capture of locally echoed text, saved with Y: appended under its own header.
    t.keys({"M-e"});
    ASSERT_TRUE(t.wait_for("HDX", SLOW)) << t.last_screen();
    t.keys({"M-c"});
    ASSERT_TRUE(t.wait_for(" CAPTURE: 0", SLOW)) << t.last_screen();
    t.type("second session");
    ASSERT_TRUE(t.wait_for("second session", SLOW)) << t.last_screen();
    t.keys({"M-c"});
    ASSERT_TRUE(t.wait_for("Save the captured text?", SLOW)) << t.last_screen();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("Capture Save: CAPTURE.VX", SLOW)) << t.last_screen();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("Append to existing file?", SLOW)) << t.last_screen();
    t.type("y");
    ASSERT_TRUE(gone(t, "Exit Capture Mode")) << t.last_screen();
    std::string both = read_file(progdir.file("CAPTURE.VX"));
    ASSERT_GT(both.size(), saved.size());
    EXPECT_EQ(both.substr(0, saved.size()), saved) << "the first save is kept whole";
    std::string added = both.substr(saved.size());
    EXPECT_EQ(added.compare(0, head.size(), head), 0) << added;
    EXPECT_EQ(added.substr(added.size() - 14), "second session");
}

// The host reads a line, takes its time, notes whether the next line already came, then
// answers with its prompt. Pacing on '>' must leave nothing early; without pacing the three
// lines arrive at once, which shows the check can fail.
TEST(CaptureE2E, AsciiTransmitWaitsForThePrompt) {
    struct pacing_case {
        const char* pc;
        bool early;
    };
    const pacing_case cases[] = {{">", false}, {"", true}};
    for (const pacing_case& c : cases) {
        temp_dir work, progdir;
        tmux_session t;
        ASSERT_TRUE(write_file(progdir.file("VX.CNF"),
                               std::string("MI=\r\nSY=\r\nEL=CR\r\nPC=") + c.pc + "\r\n"));
        ASSERT_TRUE(write_file(work.file("three.txt"), "first line\nsecond line\nthird line\n"));
        std::string log = shell_quote(work.file("log"));
        // One character a read, so the lines not yet taken stay in the terminal, where
        // "read -t 0" sees them. bash's first read may turn a CR into LF: either ends a line.
        ASSERT_TRUE(write_file(work.file("host.sh"),
                               "stty raw -echo\nline=\n"
                               "while IFS= read -r -N 1 c; do\n"
                               "  case \"$c\" in\n"
                               "  $'\\r'|$'\\n')\n"
                               "    sleep 0.5\n"
                               "    if read -t 0; then echo early >> " +
                                   log +
                                   "; fi\n"
                                   "    echo \"$line\" >> " +
                                   log +
                                   "\n"
                                   "    printf 'got %s\\r\\n>' \"$line\"\n"
                                   "    line= ;;\n"
                                   "  *) line=$line$c ;;\n"
                                   "  esac\n"
                                   "done\n",
                               true));
        ASSERT_TRUE(
            t.start(vxcomm_command(progdir.path(), {"--line=EXEC:bash " + work.file("host.sh")})));
        ASSERT_TRUE(t.wait_for("Alt-H=Help", SLOW) && leave_phone_directory(t)) << t.last_screen();
        t.keys({"M-a"});
        ASSERT_TRUE(t.wait_for("Enter Filename:", SLOW)) << t.last_screen();
        t.type(work.file("three.txt"));
        t.keys({"Enter"});
        ASSERT_TRUE(t.wait_until(
            [&](const std::string&) {
                std::string l = read_file(work.file("log"));
                return l.find("third line") != std::string::npos;
            },
            SLOW))
            << read_file(work.file("log")) << t.last_screen();
        ASSERT_TRUE(t.wait_for("got third line", SLOW)) << t.last_screen();
        std::string l = read_file(work.file("log"));
        EXPECT_EQ(l.find("early") != std::string::npos, c.early) << c.pc << "\n" << l;
        EXPECT_NE(l.find("first line\n"), std::string::npos) << l;
        EXPECT_LT(l.find("first line"), l.find("second line")) << l;
    }
}
