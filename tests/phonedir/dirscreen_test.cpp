// The phone-directory screen driven by keys on the headless screen: moving through pages,
// the four views, marks, delete, add, exchanging the directory, and failed page writes.
#include "phonedir/dirscreen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "dos/test_util.h"
#include "modem_strings/fake_modem.h"
#include "phonedir/dialing.h"
#include "phonedir/dirfile.h"

// Found by argument lookup, so beside mark_item.
bool operator==(const mark_item& a, const mark_item& b) {
    return a.first == b.first && a.last == b.last;
}
// GoogleTest finds this by argument lookup and uses it in failure messages, so a wrong list reads
// as "1-3" instead of raw bytes. An item {12, 0} prints as "12-0".
void PrintTo(const mark_item& m, std::ostream* os) { *os << m.first << "-" << m.last; }

namespace {

struct mark_case {
    const char* text;
    // Compared as a vector, so the order of the items counts as well as their values.
    std::vector<mark_item> want;
};

class MarkText : public ::testing::TestWithParam<mark_case> {};
TEST_P(MarkText, ItemsAndRanges) { EXPECT_EQ(mark_items(GetParam().text), GetParam().want); }
// Blanks, commas and semicolons separate items, and those in front of the first item are skipped.
// A single number gives a range with equal ends, a dash with nothing after it gives last = 0, and
// text without numbers gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Parser, MarkText,
    ::testing::Values(mark_case{"1-3 5", {{1, 3}, {5, 5}}},
                      // The first item runs to the first blank: "1,3" is the number 1.
                      mark_case{"1,3 5", {{1, 1}, {5, 5}}},
                      mark_case{"1,3,5", {{1, 1}, {3, 3}, {5, 5}}},
                      mark_case{"2;4", {{2, 2}, {4, 4}}}, mark_case{" ,;7-9", {{7, 9}}},
                      mark_case{"12-", {{12, 0}}}, mark_case{"", {}}, mark_case{"  ", {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct name_case {
    const char* typed;
    int rc;
    const char* name;
};
class DirectoryName : public ::testing::TestWithParam<name_case> {};
TEST_P(DirectoryName, FollowsTheFileNameRules) {
    // Room for eight characters and the terminating zero; the "verylongname" case fills it
    // completely with "VERYLONG".
    char out[9];
    EXPECT_EQ(directory_name_rule(GetParam().typed, out), GetParam().rc);
    EXPECT_STREQ(out, GetParam().name);
}
// Accepted names come out in upper case, without blanks, cut at the first dot that is not the
// leading character and then at eight characters. A refused name returns 1 and leaves the output
// empty; an empty name is accepted and also gives an empty output.
INSTANTIATE_TEST_SUITE_P(
    Exch, DirectoryName,
    ::testing::Values(name_case{"my d.dir", 0, "MYD"}, name_case{"  bbs  ", 0, "BBS"},
                      name_case{"verylongname", 0, "VERYLONG"}, name_case{".dir", 0, ".DIR"},
                      name_case{"a.b.c", 0, "A"}, name_case{"", 0, ""}, name_case{"c:vx", 1, ""},
                      name_case{"a*b", 1, ""}, name_case{"a/b", 1, ""}, name_case{"a?", 1, ""},
                      name_case{"a\\b", 1, ""}, name_case{"a`b", 1, ""}, name_case{"a|b", 1, ""},
                      name_case{"it's", 1, ""}, name_case{"a{b", 1, ""},
                      name_case{"caf\x82", 1, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Reads n characters of one row starting at column from. With a saved screen it indexes the bytes
// of that copy through video_offset; without one it reads the live screen.
std::string screen_row(int row, int from, int n, const std::vector<uint8_t>* shot = nullptr) {
    std::string s;
    for (int c = from; c < from + n; ++c)
        s += char(shot ? (*shot)[size_t(video_offset(c, row))] : cell_read(c, row).ch);
    return s;
}

bool shot_has(const std::vector<uint8_t>& shot, const std::string& text) {
    std::string chars;
    // Characters sit at the even offsets, so the byte after each one is skipped. Rows are joined
    // without a break, which means a search text has to lie on one row as it was drawn.
    for (size_t i = 0; i < shot.size(); i += 2) chars += char(shot[i]);
    return chars.find(text) != std::string::npos;
}

// A test normally builds a directory file with make, queues keys with type and ext, and lets run
// play them. It then checks the global state, the screens saved in keys, or the file read back
// through names and marks.
class DirScreen : public ::testing::Test {
  protected:
    test_clock clk;
    // Holds a pointer to clk, so it has to be declared after it: members are destroyed in reverse
    // order and the clock outlives its scope.
    clock_scope cs{&clk};
    scripted_keys keys;  // Esc once the test's keys run out
    temp_dir tmp;

    // The screen, settings and directory state are globals shared by all tests in the process, so
    // each one is put back to its starting value here.
    void SetUp() override {
        frontend_install(&keys);
        screen_init();
        popup_reset();
        window(1, 1, 80, 24);
        // Has to come before the paths are set, because it replaces the whole structure.
        settings = settings_t();
        settings.DP = tmp.path;
        settings.SY = "";
        // Together with DP this keeps the directory file and the saved configuration inside the
        // temporary directory.
        program_dir = tmp.path;
        dir_state = dir_state_t();
        dir_screen = dir_screen_t();
        call_connected = 0;
        connection_name = "";
    }
    // The front end still points at keys, which is about to be destroyed with the fixture, so the
    // pointer is withdrawn here.
    void TearDown() override {
        dir_close();
        frontend_install(nullptr);
    }
    // n entries "Entry 1".. on consecutive slots; marked numbers get the mark.
    void make(int n, const std::set<int>& marked = {}) {
        // A failing ASSERT leaves only make, not the test that called it, so the test goes on with
        // an incomplete file.
        ASSERT_EQ(dir_open(0), 0);
        for (int i = 1; i <= n; ++i) {
            int slot = dir_append_entry();
            ASSERT_GT(slot, 0);
            // Slots count from 1 and the array from 0. The slot is relative to the page in memory,
            // so entry 17 comes back as slot 1 of page 1.
            dir_entry& e = dir_state.page.entry[slot - 1];
            e.name = "Entry " + std::to_string(i);
            e.phone = "555-" + std::to_string(1000 + i);
            e.baud = 2400;
            if (marked.count(i)) e.mark = DIR_MARK_ON;
            // Written after each entry because dir_state.page holds a single page, and the 17th
            // append moves on to the next one.
            ASSERT_EQ(dir_write_page(dir_state.current_page), 0);
        }
        dir_close();
        // Appending moves the current page along, so the position is set back for the screen to
        // start on entry 1.
        dir_state.current_page = 0;
        dir_state.current_slot = 1;
    }
    // Plays the queued keys until the screen ends. It suits only tests in which the keys run out
    // and the supplied Esc closes the screen; a test ending on another key has to call
    // phone_directory itself.
    int run() {
        int connected = 0;
        int key = phone_directory(&connected);
        EXPECT_EQ(connected, 0);
        // Each popup opened on the way must have been closed again.
        EXPECT_EQ(popup_stack.depth, 0);
        EXPECT_EQ(keys.ran_dry, 1) << "the screen took the keys given and then Esc";
        return key;
    }
    void type(const std::string& s) { keys.push_keys(s); }
    void ext(uint8_t scan, int times = 1) {
        for (int i = 0; i < times; ++i) keys.push_ext(scan);
    }
    // Every entry in use, page by page: its number and name; marks as a set.
    std::vector<std::string> names() {
        // The checks in here are EXPECT because ASSERT needs a function that returns void.
        std::vector<std::string> v;
        EXPECT_EQ(dir_open(0), 0);
        for (int p = 0; p < dir_page_count(); ++p) {
            EXPECT_EQ(dir_read_page(p), 0);
            for (int s = 1; s <= dir_state.page.count; ++s)
                v.push_back(dir_state.page.entry[s - 1].name.str());
        }
        dir_close();
        return v;
    }
    std::set<int> marks() {
        std::set<int> m;
        EXPECT_EQ(dir_open(0), 0);
        for (int p = 0; p < dir_page_count(); ++p) {
            EXPECT_EQ(dir_read_page(p), 0);
            // Marks are given as numbers across the whole file, with 16 slots to a page: slot 1 of
            // page 1 is 1 * 16 + 1 = 17.
            for (int s = 1; s <= dir_state.page.count; ++s)
                if (dir_state.page.entry[s - 1].mark == DIR_MARK_ON) m.insert(p * 16 + s);
        }
        dir_close();
        return m;
    }
};

struct move_case {
    const char* name;
    std::vector<uint8_t> scans;
    // The page counts from 0, the slot from 1.
    int page, slot;
};
// DirScreen is already a test class, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class DirMoves : public DirScreen, public ::testing::WithParamInterface<move_case> {};

TEST_P(DirMoves, HighlightAndPage) {
    make(20);  // page 0 full, page 1 with 4 entries
    for (uint8_t s : GetParam().scans) ext(s);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(dir_state.current_page, GetParam().page);
    EXPECT_EQ(dir_state.current_slot, GetParam().slot);
}

using namespace scan;
// Starting from slot 1, 15 presses of DOWN reach slot 16 and the 16th turns to page 1, slot 1. END
// goes to slot 1 of the last page, so five more presses give slot 6 although only four entries are
// in use there.
INSTANTIATE_TEST_SUITE_P(
    Keys, DirMoves,
    ::testing::Values(
        move_case{"down_from_16_turns_the_page", std::vector<uint8_t>(16, DOWN), 1, 1},
        move_case{"down_on_the_last_page_stays_on_16",
                  {END, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN,
                   DOWN, DOWN, DOWN, DOWN, DOWN},
                  1,
                  16},
        move_case{"up_on_the_first_slot_of_page_0_stays", {UP, UP}, 0, 1},
        move_case{"up_from_slot_1_goes_to_16_before", {PGDN, UP}, 0, 16},
        move_case{"no_page_after_the_last", {PGDN, PGDN, PGDN}, 1, 1},
        move_case{"no_page_before_the_first", {PGUP}, 0, 1},
        move_case{"home_and_end", {END, HOME}, 0, 1},
        move_case{"empty_slots_can_be_highlighted", {END, DOWN, DOWN, DOWN, DOWN, DOWN}, 1, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirScreen, EnterOnAnEmptySlotDialsNothing) {
    make(3);
    // From slot 1 to slot 6, past the three entries in use.
    ext(DOWN, 5);
    type("\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(dir_state.dialed_slot, 0);
    // Every saved screen is searched, since a popup that opened and closed again would not show on
    // the last one.
    for (const auto& shot : keys.screens) EXPECT_FALSE(shot_has(shot, "Call Progress"));
}

TEST_F(DirScreen, AnotherCommandKeyEndsTheScreenAndIsReturned) {
    make(2);
    ext(ALT_X);
    // Starts at 1 so that the check below proves phone_directory sets it to 0 itself.
    int connected = 1;
    EXPECT_EQ(phone_directory(&connected), ALT_X);
    EXPECT_EQ(connected, 0);
    // The command key ended the screen, so the supplied Esc was never needed.
    EXPECT_EQ(keys.ran_dry, 0);
    EXPECT_EQ(dir_state.open_flag, 0) << "the file is closed on leaving";
}

struct mark_screen_case {
    const char* name;
    std::set<int> before;
    const char* text;
    std::set<int> after;
};
class DirMarks : public DirScreen, public ::testing::WithParamInterface<mark_screen_case> {};

TEST_P(DirMarks, GMarksInTheFile) {
    make(20, GetParam().before);
    type(std::string("g") + GetParam().text + "\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(marks(), GetParam().after);
}

// Naming a marked entry clears its mark: with 2 and 17 marked, "2 17 18" leaves only 18. Numbers
// run over both pages, "a" marks all 20 entries, and clearing also works in capitals.
INSTANTIATE_TEST_SUITE_P(
    Texts, DirMarks,
    ::testing::Values(mark_screen_case{"range_and_number", {}, "1-3 5", {1, 2, 3, 5}},
                      mark_screen_case{"first_item_to_the_first_blank", {}, "1,3 5", {1, 5}},
                      mark_screen_case{"toggles", {2, 17}, "2 17 18", {18}},
                      mark_screen_case{"all", {}, "a", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                        11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
                      mark_screen_case{"clear", {1, 5, 19}, "CL", {}},
                      mark_screen_case{"beyond_the_file_is_skipped", {}, "21-40 99", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirScreen, SpaceTogglesOneMarkAndRedrawsIt) {
    make(3);
    ext(DOWN);
    type(" ");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(marks(), std::set<int>{2});
    // The screen at the Esc that ended it: the triangle in front of entry 2 only.
    const std::vector<uint8_t>& last = keys.screens.back();
    // Entry n of the page is drawn on row n + 3, so entry 2 is on row 5. Character 0x10 is the
    // triangle.
    EXPECT_EQ(screen_row(5, 2, 4, &last), "  2\x10");
    EXPECT_EQ(screen_row(4, 2, 4, &last), "  1 ");
}

struct view_case {
    // How often t is pressed, starting from view 0.
    int toggles;
    const char* columns;  // row of entry 1 from column 36
};
class DirViews : public DirScreen, public ::testing::WithParamInterface<view_case> {};

TEST_P(DirViews, ColumnsOfEachView) {
    ASSERT_EQ(dir_open(0), 0);
    ASSERT_EQ(dir_append_entry(), 1);
    dir_entry& e = dir_state.page.entry[0];
    e.name = "Board";
    e.hours = "24h";
    e.phone = "555-0100";
    e.date = "12-20-26";
    e.time = "13:05";
    e.baud = 2400;
    e.calls = 3;
    // Seconds, shown as minutes and seconds: 125 becomes 2:05.
    e.elapsed = 125;
    e.protocol = 'H';
    // Byte counts are shown in units of 1024, so 2048 appears as 2 and 10240 as 10.
    e.uploaded = 2048;
    e.downloaded = 10240;
    e.script = "LOGON.SCR";
    e.password = "hunter2";
    e.vt100 = 'T';
    e.strip = 'F';
    ASSERT_EQ(dir_write_page(0), 0);
    dir_close();
    type(std::string(size_t(GetParam().toggles), 't'));
    EXPECT_EQ(run(), 0);
    const std::vector<uint8_t>& last = keys.screens.back();
    EXPECT_EQ(screen_row(4, 37, 43, &last), GetParam().columns);
    // The password may not appear in clear on any screen passed through, not only on the last.
    for (const auto& shot : keys.screens) EXPECT_FALSE(shot_has(shot, "hunter2"));
}

// With four views, five presses wrap round to view 1, so the last case expects the same columns as
// the second. Protocol 'H' is shown as Z, and view 0 drops the year from the date.
INSTANTIATE_TEST_SUITE_P(
    Views, DirViews,
    ::testing::Values(view_case{0, "24h       555-0100       12-20  2400 N 8 1 "},
                      view_case{1, "    3   2:05 12-20-26 13:05 Z      2    10 "},
                      view_case{2, "    3   2:05 LOGON.SCR      Z      2    10 "},
                      view_case{3, "*******                 TRUE  FALSE        "},
                      view_case{5, "    3   2:05 12-20-26 13:05 Z      2    10 "}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(DirScreen, LeftStepsBackAndWrapsFromView0To3) {
    make(1);
    ext(LEFT);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(dir_screen.view, 3);
}

TEST_F(DirScreen, KillMovesTheLaterEntriesDown) {
    make(5);
    // Entry 4 moves into slot 3 and entry 5 into slot 4, leaving no gap.
    type("k3\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Entry 1", "Entry 2", "Entry 4", "Entry 5"}));
}

TEST_F(DirScreen, KillOfANumberOffThePageDoesNothing) {
    make(20);
    // Entry 17 exists, but on page 1 while page 0 is shown, so all 20 entries must remain.
    type("k17\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(names().size(), 20u);
}

TEST_F(DirScreen, AddAbandonedAtTheNameLeavesAnEmptyEntry) {
    make(2);
    type("a");
    keys.push_key(make_key(27));  // Esc at the name
    EXPECT_EQ(run(), 0);
    // The entry is appended before its name is asked for, so Esc leaves it in use with an empty
    // name and highlighted.
    EXPECT_EQ(names(), (std::vector<std::string>{"Entry 1", "Entry 2", ""}));
    EXPECT_EQ(dir_state.current_slot, 3);
}

TEST_F(DirScreen, AddEditsEveryFieldInPlace) {
    make(1);
    // The answers must follow the order in which the fields are asked: name, hours, phone, speed,
    // parity, data bits, stop bits, then script, password, vt100, strip and half duplex. A changed
    // order would put every later answer into the wrong field.
    type("aNew Board\r9-5\r555-0199\r96\re\r7\r2\r");  // 96: not a speed, becomes BA
    type("logon.scr\rpw\rt\rf\rt\r");
    // The protocol is chosen by a single key without Return, and is stored as 'H'.
    type("z");  // Zmodem
    EXPECT_EQ(run(), 0);
    // Left open on purpose of the checks below; TearDown closes it.
    ASSERT_EQ(dir_open(0), 0);
    const dir_entry& e = dir_state.page.entry[1];
    EXPECT_EQ(e.name.view(), "New Board");
    EXPECT_EQ(e.hours.view(), "9-5");
    EXPECT_EQ(e.phone.view(), "555-0199");
    EXPECT_EQ(e.baud, settings.BA);
    EXPECT_EQ(e.parity, 1);
    EXPECT_EQ(e.data_bits, 7);
    EXPECT_EQ(e.stop_bits, 2);
    EXPECT_EQ(e.script.view(), "logon.scr");
    EXPECT_EQ(e.password.view(), "pw");
    EXPECT_EQ(e.vt100, 'T');
    EXPECT_EQ(e.strip, 'F');
    EXPECT_EQ(e.half_duplex, 'T');
    EXPECT_EQ(e.protocol, 'H');
    // While the password was typed only asterisks showed.
    for (const auto& shot : keys.screens) EXPECT_FALSE(shot_has(shot, "Password      : pw"));
    bool masked = false;
    for (const auto& shot : keys.screens) masked = masked || shot_has(shot, "Password      : **");
    EXPECT_TRUE(masked);
}

TEST_F(DirScreen, ExchangeSwitchesToTheNamedFileAndSavesTheName) {
    make(2);
    type("emy d.dir\r");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(settings.PD.view(), "MYD");
    // The new directory has no entries added, yet is as long as the old one with two, because
    // entries are stored in whole pages.
    EXPECT_EQ(std::filesystem::file_size(tmp / "MYD.DIR"), 2564u);
    std::ifstream cnf(tmp / "VX.CNF", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(cnf), {});
    // The line end is part of the search, so a longer name beginning with MYD would not match.
    EXPECT_NE(text.find("PD=MYD\r\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(tmp / "VX.DIR"), 2564u) << "the old file stays";
}

TEST_F(DirScreen, ExchangeToABadNameKeepsTheDirectory) {
    make(2);
    // The colon makes the name invalid; the blank after Return is the key that dismisses the
    // message.
    type("ea:b\r ");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(settings.PD.view(), "VX");
    bool said = false;
    for (const auto& shot : keys.screens)
        said = said || shot_has(shot, "Filename must not contain special characters.");
    EXPECT_TRUE(said);
}

TEST_F(DirScreen, LocateFindsByNameIgnoringCaseAndNextGoesOn) {
    make(20);
    // The search includes the highlighted entry. If it began after slot 1, the three finds would
    // be 10, 11 and 12, and the final slot would be 12 instead of 11.
    type("lentry 1\r");  // Entry 1
    type("n");           // Entry 10
    type("n");           // Entry 11
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(dir_state.current_page, 0);
    EXPECT_EQ(dir_state.current_slot, 11);
}

TEST_F(DirScreen, LocateThatFailsStaysOnThePage) {
    make(20);
    // Starts on page 1, so a failed search that ended up on page 0 would be noticed.
    ext(PGDN);
    type("lnothing\r ");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(dir_state.current_page, 1);
    bool said = false;
    for (const auto& shot : keys.screens) said = said || shot_has(shot, "Name not found on file.");
    EXPECT_TRUE(said);
}

TEST_F(DirScreen, AutoDialOfAnUnusedNumberSaysSo) {
    make(3);
    // The digit opens the number field and is its first character, Return accepts it, and the
    // blank dismisses the message. With three entries, 7 is unused.
    type("7\r ");
    EXPECT_EQ(run(), 0);
    bool said = false, offered = false;
    for (const auto& shot : keys.screens) {
        said = said || shot_has(shot, "Number not in use.");
        offered = offered || shot_has(shot, "Entry Number: 7");
    }
    EXPECT_TRUE(offered) << "the typed digit is the field's first character";
    EXPECT_TRUE(said);
}

TEST_F(DirScreen, AFailedPageWriteIsReportedAndTheFileKeepsItsPage) {
    // Writing to this Linux device fails as if the disk were full, which gives a real write error;
    // the test is skipped where the device is not available.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // VX is the directory name in the default settings, so the screen opens the device through
    // this link.
    std::filesystem::create_symlink("/dev/full", tmp / "VX.DIR");
    type("a");
    keys.push_key(make_key(27));  // Esc at the name: the new entry is written at once
    type(" ");                    // the key the error waits for
    EXPECT_EQ(run(), 0);
    bool said = false;
    for (const auto& shot : keys.screens)
        said = said || shot_has(shot, "ERROR: Cannot write Phone Directory.");
    EXPECT_TRUE(said);
}

TEST_F(DirScreen, SortMenuSortsByNameAndRenumbers) {
    ASSERT_EQ(dir_open(0), 0);
    for (const char* n : {"Charlie", "Alpha", "Bravo"}) {
        int s = dir_append_entry();
        // Three entries fit on one page, so they are filled in memory and written together after
        // the loop.
        dir_state.page.entry[s - 1].name = n;
    }
    ASSERT_EQ(dir_write_page(0), 0);
    dir_close();
    // Queued first, because sort_menu reads its choice from the same scripted keys.
    type("1\r");
    sort_menu();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
    // sort_menu is called directly here, so the popup check that run normally makes is repeated.
    EXPECT_EQ(popup_stack.depth, 0);
}

}  // namespace
