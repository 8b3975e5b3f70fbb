// The online file utilities, on the headless screen with a line whose far end the test holds.
#include "fileutil/fileutil.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dos/files.h"
#include "dos/test_util.h"
#include "online/online_fixture.h"
#include "screen/terminal.h"

namespace {
// Opens in binary mode so that CR LF pairs and bytes such as 0xB3 are compared exactly. A file
// that does not exist gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string numbered(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "text line " + std::to_string(i) + "\n";
    return s;
}

// Looks at each shot row by row, so a text that runs over the end of a row is not found. Shots
// pile up over a whole test unless it clears them.
bool shown_anywhere(const std::vector<std::string>& shots, const std::string& text) {
    for (const std::string& s : shots)
        for (int r = 1; r <= 25; ++r)
            if (row_text(r, 1, 80, &s).find(text) != std::string::npos) return true;
    return false;
}
}  // namespace

class fileutil_test : public online_test {
  protected:
    temp_dir dir;
    // Members are destroyed in reverse order, so cwd goes before dir. Keep this order, because
    // SetUp makes dir the current directory of the process.
    cwd_guard cwd;
    void SetUp() override {
        online_test::SetUp();
        // The tests pass bare names such as "three.txt", which resolve against the current
        // directory, so it has to be the directory they write to.
        std::filesystem::current_path(dir.path);
        settings.CP = dir.path;
        // A global that the printing test points at a file, so it is cleared both before and after
        // each test.
        printer_override = "";
    }
    void TearDown() override {
        printer_override = "";
        online_test::TearDown();
    }
};

TEST_F(fileutil_test, ascii_transmit_line_ends_and_padding) {
    struct send_case {
        const char* el;
        const char* bp;
        std::string wire;
    };
    // All rows send the same file. In the "|" row the empty second line goes out as two spaces,
    // and the row with an empty string gives the same bytes as the "LF" row.
    const send_case cases[] = {
        {"CRLF", "FALSE", "one\r\n\r\ntwo\r\nthree\r\n"},
        {"CR", "FALSE", "one\r\rtwo\rthree\r"},
        {"LF", "FALSE", "one\n\ntwo\nthree\n"},
        {"|", "TRUE", "one\r  \rtwo\rthree\r"},
        {"", "FALSE", "one\n\ntwo\nthree\n"},
    };
    // Line ends are mixed on purpose, CR LF twice and then LF twice: both kinds must count as one
    // line end, giving four lines with the second one empty.
    write_text(dir / "three.txt", "one\r\n\r\ntwo\nthree\n");
    for (const send_case& c : cases) {
        settings.EL = c.el;
        settings.BP = c.bp;
        settings.PC = "";
        ascii_send_file("three.txt");
        // Each pass expects only its own transfer here, not the total of the passes so far.
        EXPECT_EQ(sent(), c.wire) << c.el;
        EXPECT_EQ(popup_stack.depth, 0);
        EXPECT_EQ(com_port.xoff_honour.load(), 0) << "XOFF is honoured only while sending";
    }
}

TEST_F(fileutil_test, ascii_transmit_of_a_missing_file_ends_quietly) {
    // This key must still be queued at the end, which shows that the failure neither asks for
    // another name nor waits for a key.
    keys.push_keys("x");
    ascii_send_file("no-such-file.txt");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(keys.keys.size(), 1u);
    EXPECT_EQ(popup_stack.depth, 0);
}

TEST_F(fileutil_test, ascii_transmit_asks_for_a_name_and_finds_it_ignoring_case) {
    write_text(dir / "Script.TXT", "hello\n");
    settings.EL = "CR";
    // The first name fails and the question comes again. The second matches Script.TXT although
    // the case differs.
    keys.push_keys("nothere\rscript.txt\r");
    ascii_send_file("");
    EXPECT_EQ(sent(), "hello\r");
    EXPECT_TRUE(shown_anywhere(keys.shots, "ERROR: Cannot access nothere."));
}

TEST_F(fileutil_test, screen_dump_appends_the_screen_as_shown) {
    clrscr();
    cmd_screen_dump();
    std::string blank;
    for (int i = 0; i < 24; ++i) blank += "\r\n";
    EXPECT_EQ(slurp(dir / "$$SCREEN"), blank) << "a blank screen is 24 empty lines";

    // cell_write takes the column before the row, the reverse of row_text.
    cell_write(1, 1, 'h', 7);
    cell_write(2, 1, 'i', 7);
    cell_write(80, 3, 0xB3, 7);  // the box bar stays its CP437 byte
    cell_write(1, 25, 'S', 7);   // the status line is not dumped
    cmd_screen_dump();
    // Blanks after the last character of a row are dropped, but those before it stay: the bar in
    // column 80 of row 3 keeps its 79 spaces. Three rows are written here and the loop adds 21
    // empty ones, 24 in all.
    std::string second = "hi\r\n\r\n" + std::string(79, ' ') + "\xB3\r\n";
    for (int i = 3; i < 24; ++i) second += "\r\n";
    EXPECT_EQ(slurp(dir / "$$SCREEN"), blank + second);
}

TEST_F(fileutil_test, view_asks_more_only_when_a_screen_is_full) {
    struct view_case {
        int lines;
        std::string keys_after_name;
        bool more;
        bool paused;
    };
    const view_case cases[] = {
        {21, " ", false, true},     // fits: no question, a wait at the end
        {30, "  ", true, true},     // one question, then the rest and the wait
        {30, "\x1b", true, false},  // Esc at the question ends it there
        {37, "  ", true, true},     // 21 + 16: no question before nothing, a wait instead
    };
    for (const view_case& c : cases) {
        write_text(dir / "view.txt", numbered(c.lines));
        // Without this, a question or wait seen in an earlier case would count for the next one,
        // and the Esc case, which expects no wait, would fail.
        keys.shots.clear();
        keys.push_keys("view.txt\r" + c.keys_after_name);
        cmd_view_text();
        EXPECT_TRUE(keys.keys.empty()) << c.lines;
        EXPECT_EQ(shown_anywhere(keys.shots, "<<< MORE >>>"), c.more) << c.lines;
        EXPECT_EQ(shown_anywhere(keys.shots, "Strike any key"), c.paused) << c.lines;
        EXPECT_EQ(popup_stack.depth, 0);
    }
}

TEST_F(fileutil_test, view_shows_lines_prepared_and_titled) {
    // The tab becomes eight spaces wherever it stands; a tab stop at column 9 would give only
    // seven after the "a". The 100 z's are cut to 77, which leaves the last column inside the
    // frame blank.
    write_text(dir / "tabs.txt", "a\tb\n" + std::string(100, 'z') + "\n");
    keys.push_keys("tabs.txt\r ");
    cmd_view_text();
    ASSERT_FALSE(keys.shots.empty());
    // The shot of the last key, the space that ends the wait, so the whole text is on the screen
    // by then.
    const std::string& s = keys.shots.back();
    EXPECT_NE(row_text(1, 1, 80, &s).find("View File 'tabs.txt', [Esc] Exit"), std::string::npos);
    EXPECT_EQ(row_text(2, 2, 11, &s), "a        b");
    EXPECT_EQ(row_text(3, 2, 79, &s), std::string(77, 'z') + " ");
}

TEST_F(fileutil_test, copy_replaces_the_target_without_asking) {
    std::string data;
    // 7 is odd, so the values run through all 256 bytes, with NUL, Ctrl-Z, CR and LF among them.
    // At 2748 bytes the copy ends with a short piece of 700.
    for (int i = 0; i < 2048 + 700; ++i) data += char(i * 7);
    write_text(dir / "src.bin", data);
    write_text(dir / "dst.bin", "old contents that are longer than nothing");
    // One refused source, the real source and the target. There is no key for an overwrite
    // question, so asking one would upset the test.
    keys.push_keys("missing\rsrc.bin\rdst.bin\r");
    cmd_copy_file();
    EXPECT_EQ(slurp(dir / "dst.bin"), data);
    EXPECT_TRUE(shown_anywhere(keys.shots, "ERROR: Cannot access missing."));
    EXPECT_TRUE(keys.keys.empty());

    write_text(dir / "even.bin", std::string(2048, 'e'));  // a whole number of pieces
    keys.push_keys("even.bin\rcopy.bin\r");
    cmd_copy_file();
    EXPECT_EQ(slurp(dir / "copy.bin"), std::string(2048, 'e'));
}

TEST_F(fileutil_test, delete_takes_one_named_file_never_a_pattern) {
    write_text(dir / "a.txt", "a");
    write_text(dir / "b.txt", "b");
    std::filesystem::create_directory(dir / "keepdir");
    // Three answers to the same question: the pattern and the directory are refused and it is
    // asked again. If "*.txt" were expanded, b.txt would go as well.
    keys.push_keys("*.txt\rkeepdir\rA.TXT\r");
    cmd_delete_file();
    EXPECT_TRUE(keys.keys.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt")) << "found ignoring case";
    EXPECT_TRUE(std::filesystem::exists(dir / "b.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keepdir"));
    EXPECT_TRUE(shown_anywhere(keys.shots, "ERROR: Cannot access *.txt."));
    EXPECT_TRUE(shown_anywhere(keys.shots, "ERROR: Cannot access keepdir."));
}

TEST_F(fileutil_test, list_directory_marks_directories_hidden_and_read_only) {
    write_text(dir / "plain.txt", "p");
    write_text(dir / ".hidden", "h");
    write_text(dir / "locked.txt", "r");
    chmod((dir / "locked.txt").c_str(), 0444);
    std::filesystem::create_directory(dir / "sub");
    keys.push_keys("\r ");
    cmd_list_directory();
    ASSERT_FALSE(keys.shots.empty());
    // Each entry takes 15 columns, its mark first and a space as the mark of a plain file: 15 + 15
    // + 15 + 4 = 49 columns, 4 to 52. The mark plays no part in the order, where '.' comes before
    // the letters.
    const std::string& s = keys.shots.back();
    // Names come in byte order, five to a line from column 3 of the window.
    EXPECT_EQ(row_text(5, 4, 52, &s), "h.hidden       rlocked.txt     plain.txt     \\sub");
    // Only the label is matched, on whichever of these rows it stands, because the number depends
    // on the disk.
    bool bytes = false;
    for (int r = 6; r <= 10; ++r)
        if (row_text(r, 1, 80, &s).find("   Bytes Available: ") != std::string::npos) bytes = true;
    EXPECT_TRUE(bytes);
    EXPECT_EQ(popup_stack.depth, 0);

    keys.shots.clear();
    keys.push_keys("zz*\r ");
    cmd_list_directory();
    EXPECT_TRUE(shown_anywhere(keys.shots, "   File zz* not found."));
}

TEST_F(fileutil_test, change_directory_retries_and_finds_names_ignoring_case) {
    std::filesystem::create_directory(dir / "Downloads");
    keys.push_keys("nowhere\rdownloads\r");
    cmd_change_dir();
    // The current directory is reported with symbolic links resolved, so this comparison needs a
    // temporary path without any.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir / "Downloads"));
    EXPECT_TRUE(shown_anywhere(keys.shots, " Can't access that directory!"));
    EXPECT_TRUE(keys.keys.empty());
}

TEST_F(fileutil_test, print_paginates_with_form_feeds) {
    std::string out = dir / "printer.out";
    printer_override = (">" + out).c_str();
    settings.PG = "TRUE";
    settings.LP = 60;
    write_text(dir / "long.txt", numbered(130));
    keys.push_keys("long.txt\r ");
    cmd_print_text();
    // Each page opens with three empty lines. The 130 lines break after 60 and 120, which leaves
    // 10 on the third page, and the job ends with a form feed and one line end.
    std::string want = "\n\n\n";
    for (int i = 1; i <= 130; ++i) {
        want += "text line " + std::to_string(i) + "\n";
        if (i % 60 == 0) want += "\f\n\n\n";
    }
    want += "\f\n";
    EXPECT_EQ(slurp(out), want);
    EXPECT_TRUE(shown_anywhere(keys.shots, "Make printer ready."));
}
