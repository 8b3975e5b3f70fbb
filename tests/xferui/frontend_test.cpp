// The transfer front end without a line: the upload name guessed from the screen, the
// patterns of a file list, the send list built from them and the pick list's keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/frontend.h"
#include "support/test_names.h"
#include "platform/screen.h"
#include "xfer/frontend.h"
#include "xfer/xfer.h"

namespace {

// The rows a host left on the terminal; the cursor ends after the last one's text.
void show_host_rows(const std::vector<std::string>& rows) {
    screen_init();
    window(1, 1, 80, 24);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Rows are placed by position and no line end is written, so the cursor stays right after
        // the last row's text. An empty last row leaves it in column 1 of that row.
        gotoxy(1, int(i) + 1);
        cputs(rows[i].c_str());
    }
}

// One screen and the name it must yield. The rows go from the top of the screen down, and the
// expected name is in upper case whatever case was on the screen.
struct guess_case {
    const char* what;
    std::vector<std::string> rows;
    const char* expected;  // "" for no guess
};

// Each case is a test of its own and redraws the screen first, so no text from one case can feed
// the guess of the next.
class UploadGuess : public ::testing::TestWithParam<guess_case> {};

TEST_P(UploadGuess, FromTheScreen) {
    const guess_case& c = GetParam();
    show_host_rows(c.rows);
    // The preset text is never compared. When a guess is wrongly made, the failure message shows
    // what replaced it.
    char name[61] = "unchanged";
    int found = xfer_guess_upload_name(name, sizeof name);
    if (*c.expected) {
        // Stops here when nothing was found, so the preset text is not compared with the expected
        // name.
        ASSERT_EQ(found, 1) << c.what;
        EXPECT_STREQ(name, c.expected) << c.what;
    } else {
        EXPECT_EQ(found, 0) << c.what << ": took " << name;
    }
}

const guess_case guesses[] = {
    {"question mark then the typed name", {"Upload file name? report.zip"}, "REPORT.ZIP"},
    {"colon prompt", {"File to send: notes.txt"}, "NOTES.TXT"},
    {"semicolon prompt", {"Name; a.b"}, "A.B"},
    {"several blanks collapse", {"File?      x.doc"}, "X.DOC"},
    {"the prompt one row up, cursor on an empty row", {"Send which file? data.bin", ""},
     "DATA.BIN"},
    // The clock form "14:05.33" looks like "x: 05.33" read backwards: it is skipped.
    {"a clock time is not taken", {"Logged on at 14:05.33"}, ""},
    {"a clock time before the prompt", {"14:05.33 File? up.zip"}, "UP.ZIP"},
    {"a name without a dot", {"Command? hello"}, ""},
    {"a leading dot", {"File? .profile"}, ""},
    {"two dots in a row", {"File? a..b"}, ""},
    {"nothing typed after the prompt", {"File name?"}, ""},
    // Sixteen characters are kept: a name that does not fit is never taken, cut.
    {"a name longer than the buffer", {"File? averyveryverylong.txt"}, ""},
    // A later row's own text comes first; a row change empties what was read.
    {"the newest prompt wins", {"Old? first.txt", "New? second.txt"}, "SECOND.TXT"},
    {"a row change separates prompt and name", {"File?", "report.zip"}, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, UploadGuess, ::testing::ValuesIn(guesses),
                         [](const ::testing::TestParamInfo<guess_case>& p) {
                             // gtest needs parameter names that are unique and made of letters,
                             // digits and underscores, so the descriptions must still differ once
                             // they are converted.
                             return test_name(p.param.what);
                         });

TEST(SendListPatterns, SpacesAndSemicolonsSeparate) {
    using v = std::vector<std::string>;
    EXPECT_EQ(send_list_patterns("*.TXT;*.DOC"), (v{"*.TXT", "*.DOC"}));
    // Blanks at either end, around the semicolon and doubled between names leave no empty
    // patterns: three names come out, not more.
    EXPECT_EQ(send_list_patterns("  a.txt ; b.doc  c "), (v{"a.txt", "b.doc", "c"}));
    EXPECT_EQ(send_list_patterns(";;"), v{});
    EXPECT_EQ(send_list_patterns(""), v{});
    EXPECT_EQ(send_list_patterns("dir/x.bin"), v{"dir/x.bin"});
}

// A scratch directory made current for the test, removed afterwards.
class SendListBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        screen_init();
        char t[] = "/tmp/vxsendlistXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        ASSERT_EQ(getcwd(old, sizeof old), old);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // The sizes all differ, so a total also tells which files were counted: 320 can only be
        // notes.txt with b.doc.
        put("Report.TXT", 10);
        put("notes.txt", 20);
        put("b.doc", 300);
        put(".hidden.txt", 7);
        // A directory whose name fits *.txt, so that the pattern alone cannot keep it out of the
        // list.
        ASSERT_EQ(mkdir("sub.txt", 0755), 0);
        ASSERT_EQ(mkdir("Docs", 0755), 0);
        // Needs Docs to exist already, since opening a file for writing does not create its
        // directory.
        put("Docs/Plan.doc", 4000);
        // The list and the result are globals shared by the tests, so both are cleared before each
        // one.
        send_list_free();
        xfer.result = 0;
    }
    void TearDown() override {
        send_list_free();
        // The saved directory is restored before the scratch one is removed, so the process is not
        // left in a deleted directory.
        ASSERT_EQ(chdir(old), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void put(const char* name, size_t size) {
        std::ofstream f(name, std::ios::binary);
        f << std::string(size, 'x');
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (send_node* n = send_list.head; n; n = n->next) out.push_back(n->name.c_str());
        return out;
    }
    std::string dir;
    char old[4096];
};

TEST_F(SendListBuild, ExactMatchesFirstThenWithoutRegardToCase) {
    using v = std::vector<std::string>;
    int32_t total = 0;
    // An exact match exists: the other case is not taken.
    EXPECT_EQ(send_list_build("*.txt", &total), 1);
    EXPECT_EQ(names(), v{"notes.txt"});
    EXPECT_EQ(total, 20);
    // Empties the list between builds, so the names read next can come only from the following
    // pattern.
    send_list_free();
    EXPECT_EQ(send_list_build("*.DOC", &total), 1) << "no exact match: any case";
    EXPECT_EQ(names(), v{"b.doc"});
    send_list_free();
    EXPECT_EQ(send_list_build("REPORT.txt", &total), 1);
    EXPECT_EQ(names(), v{"Report.TXT"});
    // A match found by ignoring case is not an error: the result keeps the 0 that SetUp gave it.
    EXPECT_EQ(xfer.result, 0);
}

TEST_F(SendListBuild, TwoPatternsSumAndSkipDirectoriesAndHiddenFiles) {
    using v = std::vector<std::string>;
    int32_t total = 0;
    // The case rule holds for each pattern by itself: notes.txt fits *.txt exactly, so Report.TXT
    // stays out, and the total is 20 + 300.
    EXPECT_EQ(send_list_build("*.txt;*.doc", &total), 2);
    EXPECT_EQ(names(), (v{"notes.txt", "b.doc"}));
    EXPECT_EQ(total, 320);
    send_list_free();
    EXPECT_EQ(send_list_build("*", &total), 3) << "sub.txt, Docs and .hidden.txt are left out";
    // The order is by character code, so the capital R comes before the small b.
    EXPECT_EQ(names(), (v{"Report.TXT", "b.doc", "notes.txt"}));
    EXPECT_EQ(send_list_count(true), 3);
}

TEST_F(SendListBuild, DirectoryPartGivesThePrefix) {
    int32_t total = 0;
    // The directory part is also found without regard to case, and its backslash becomes a slash.
    // The prefix carries the directory, the node only the file's own name.
    EXPECT_EQ(send_list_build("docs\\*.DOC", &total), 1);
    EXPECT_STREQ(send_list.prefix.c_str(), "Docs/");
    ASSERT_NE(send_list.head, nullptr);
    EXPECT_STREQ(send_list.head->name.c_str(), "Plan.doc");
    EXPECT_EQ(total, 4000);
}

TEST_F(SendListBuild, UnmatchedPatternIsReportedAndSetsTheResult) {
    int32_t total = 0;
    // The pattern that fails does not stop the build: notes.txt after it is still listed.
    EXPECT_EQ(send_list_build("missing.zip notes.txt", &total), 1);
    EXPECT_EQ(xfer.result, 3);
    bool reported = false;
    for (int r = 1; r <= 24 && !reported; ++r) {
        std::string row;
        // Cells count from 1. Each row is joined by itself, so the message may stand on any row
        // but must not wrap onto the next.
        for (int c = 1; c <= 80; ++c) row += char(cell_read(c, r).ch);
        reported = row.find("ERROR: Cannot access missing.zip.") != std::string::npos;
    }
    EXPECT_TRUE(reported);
}

// The pick list over 30 names f00 .. f29, already in order.
class PickList : public ::testing::Test {
  protected:
    void SetUp() override {
        send_list_free();
        for (int i = 29; i >= 0; --i) {  // appended backwards: the list sorts them
            char n[8];
            // Two digits with a leading zero make text order the same as number order.
            std::snprintf(n, sizeof n, "f%02d", i);
            send_list_append(n);
        }
    }
    void TearDown() override { send_list_free(); }
};

TEST_F(PickList, MovementKeys) {
    // The state takes the nodes in list order, so the sort must come before the load for index 0
    // to be f00.
    send_list_sort();
    pick_state s;
    pick_state_load(s);
    ASSERT_EQ(s.nodes.size(), 30u);
    EXPECT_STREQ(s.nodes[0]->name.c_str(), "f00");
    // The cursor and the first row shown after the key, both as indexes from 0.
    struct step {
        key_string key;
        int cur, top;
    };
    // The steps share one state, so each starts where the last ended. The numbers fit 22 visible
    // rows and pages of 21: from 1, PGDN gives 22 with top 22 - 21 = 1; the next stops at 29 with
    // top 8.
    const step steps[] = {
        {make_ext_key(scan::UP), 0, 0},      // not past the first
        {make_ext_key(scan::DOWN), 1, 0},    {make_ext_key(scan::RIGHT), 2, 0},
        {make_ext_key(scan::LEFT), 1, 0},    {make_ext_key(scan::PGDN), 22, 1},  // scrolls
        {make_ext_key(scan::PGDN), 29, 8},   // not past the last
        {make_ext_key(scan::PGUP), 8, 8},    {make_ext_key(scan::UP), 7, 7},
        {make_ext_key(scan::HOME), 0, 0},    {make_ext_key(scan::END), 29, 8},
    };
    for (const step& st : steps) {
        EXPECT_FALSE(pick_list_key(s, st.key));
        EXPECT_EQ(s.cur, st.cur) << "after scan " << int(key_scan(st.key));
        EXPECT_EQ(s.top, st.top) << "after scan " << int(key_scan(st.key));
    }
}

TEST_F(PickList, EnterAndSpaceToggleEscEnds) {
    pick_state s;
    pick_state_load(s);
    EXPECT_FALSE(pick_list_key(s, make_key(13)));
    // The first Enter clears the mark, because appended nodes start out selected.
    EXPECT_EQ(s.nodes[0]->selected, 0);
    EXPECT_FALSE(pick_list_key(s, make_key(' ')));
    EXPECT_EQ(s.nodes[0]->selected, 1);
    EXPECT_FALSE(pick_list_key(s, make_key('x'))) << "other keys do nothing";
    EXPECT_EQ(s.nodes[0]->selected, 1);
    EXPECT_TRUE(pick_list_key(s, make_key(27)));
}

TEST_F(PickList, SortsShowsAndDropsWhatIsNotSelected) {
    screen_init();
    headless_frontend f;
    frontend_install(&f);
    // Unselect the first and the third, then leave.
    f.push_key(make_key(' '));
    f.push_ext(scan::DOWN);
    f.push_ext(scan::DOWN);
    f.push_key(make_key(13));
    f.push_key(make_key(27));
    int left = pick_list();
    // The front end is a local installed by address, so it is taken out before it goes out of
    // scope.
    frontend_install(nullptr);
    EXPECT_EQ(left, 28);
    ASSERT_NE(send_list.head, nullptr);
    EXPECT_STREQ(send_list.head->name.c_str(), "f01");
    EXPECT_STREQ(send_list.head->next->name.c_str(), "f03");
    // Dropping f00 removes the head and dropping f02 a node between two others, so the links are
    // checked in both directions.
    EXPECT_EQ(send_list.head->prev, nullptr);
    EXPECT_EQ(send_list.head->next->prev, send_list.head);
    EXPECT_EQ(send_list_count(false), 28);
}

TEST(ProtocolTable, KeysAndLetters) {
    struct row {
        int key;
        char letter;
    };
    const row rows[] = {{'t', 'A'}, {'1', 'B'}, {'k', 'C'}, {'X', 'D'}, {'w', 'E'}, {'y', 'F'},
                        {'b', 'G'}, {'Z', 'H'}, {'s', 'I'}, {'c', 'J'}, {'m', 'K'}, {'g', 'L'}};
    for (const row& r : rows) {
        const xfer_protocol_info* p = xfer_protocol_by_key(r.key);
        ASSERT_NE(p, nullptr) << char(r.key);
        EXPECT_EQ(p->letter, r.letter) << char(r.key);
        // Compares addresses: both lookups must give the same table entry, not two that look
        // alike.
        EXPECT_EQ(xfer_protocol_by_letter(r.letter), p);
    }
    EXPECT_EQ(xfer_protocol_by_key('Q'), nullptr);
    EXPECT_EQ(xfer_protocol_by_key(27), nullptr);
    // M is the first letter past the last one in the table, L.
    EXPECT_EQ(xfer_protocol_by_letter('M'), nullptr);
}

}  // namespace
