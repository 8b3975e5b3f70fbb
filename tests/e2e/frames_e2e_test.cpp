// A host that sends faster than the screen is drawn: the pictures in between are skipped,
// the last one never is. The pane shows exactly the end of the stream, CP437 glyphs
// included, with the cursor after its last byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/tmux_harness.h"
#include "platform/cp437.h"

namespace {

constexpr int SLOW = 30000;

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at <= screen.size()) {
        std::size_t nl = screen.find('\n', at);
        if (nl == std::string::npos) nl = screen.size();
        rows.push_back(rstrip(screen.substr(at, nl - at)));
        at = nl + 1;
    }
    return rows;
}

TEST(FramesE2E, AStreamEndsWithItsLastBytesOnTheScreen) {
    // 50,000 numbered lines with box and shading characters, then a line without its end.
    std::string stream;
    std::vector<std::string> lines;
    for (int i = 1; i <= 50000; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%05d ", i);
        std::string line = head;
        for (int k = 0; k < 20 + i % 40; ++k)
            line += char(k % 7 == 0 ? 0xB0 + (i + k) % 48 : 'a' + (i + k) % 26);
        lines.push_back(line);
        stream += line + "\r\n";
    }
    const std::string tail = "the last words";
    stream += tail;

    temp_dir work, progdir;
    write_file(work.file("stream"), stream);
    // The peer waits until the test has left the phone directory, then sends it all at once.
    write_file(work.file("peer.sh"),
               "while [ ! -e " + shell_quote(work.file("go")) + " ]; do sleep 0.05; done\n" +
                   "cat " + shell_quote(work.file("stream")) + "\nexec sleep 120\n",
               true);
    tmux_session t;
    ASSERT_TRUE(t.start(vxcomm_command(progdir.path(), {"--line=EXEC:sh " + work.file("peer.sh")},
                                       "LANG=C.UTF-8")));
    ASSERT_TRUE(leave_phone_directory(t)) << t.last_screen();
    write_file(work.file("go"), "");
    // Rows 1 to 23 show the last 23 lines, row 24 the unfinished one; the cursor follows it.
    std::vector<std::string> want;
    for (std::size_t k = lines.size() - 23; k < lines.size(); ++k)
        want.push_back(cp437_string_to_utf8(lines[k]));
    want.push_back(tail);
    auto shows_the_end = [&](const std::string& screen) {
        std::vector<std::string> rows = rows_of(screen);
        int col = 0, row = 0;
        bool visible = false;
        return rows.size() >= 24 &&
               std::vector<std::string>(rows.begin(), rows.begin() + 24) == want &&
               t.cursor(col, row, visible) && row == 24 && col == int(tail.size()) + 1;
    };
    ASSERT_TRUE(t.wait_until(shows_the_end, SLOW)) << t.last_screen();
}

}  // namespace
