// The .KEY file: 40 CR LF lines read as the DOS program read them, written whole or not at all.
#include "macro_fixture.h"
#include "support/test_names.h"

namespace {

// The end follows every line, the last one included: lines({"a", "b"}, "\n") is "a\nb\n".
std::string lines(const std::vector<std::string>& v, const char* end = "\r\n") {
    std::string s;
    for (const auto& l : v) s += l + end;
    return s;
}

TEST_F(macro_fixture, a_missing_file_is_created_with_forty_empty_lines) {
    // The load must clear what was in memory before, even when it finds no file to read.
    key_macros[3] = "stale";
    ASSERT_EQ(load_key_file(), 0);
    EXPECT_EQ(slurp(dir / "VX.KEY"), lines(std::vector<std::string>(40, "")));
    for (const auto& m : key_macros) EXPECT_TRUE(m.empty());
}

struct parse_case {
    const char* what;
    std::string file;
    std::vector<std::pair<int, std::string>> entries;  // every other entry is empty
};

std::vector<parse_case> parse_cases() {
    // The lengths lie around two limits: an entry keeps 75 characters, and one read takes at most
    // 253 of a line. The 253-character line therefore still counts as one, and the next line stays
    // in entry 1.
    std::string l80(80, 'L'), l300, l253(253, 'e');
    // The letters change along the line, so the test can tell which part ended up where.
    // Characters 0 to 74 fill entry 0, those up to 252 are dropped, and the 47 from 253 on become
    // entry 1, which pushes "next" to entry 2.
    for (int i = 0; i < 300; ++i) l300 += char('a' + i % 26);
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back("m" + std::to_string(i));
    std::vector<std::pair<int, std::string>> first40;
    for (int i = 0; i < 40; ++i) first40.push_back({i, "m" + std::to_string(i)});
    // The Ctrl-Z literal is split because "\x1ab" would read the b as another hex digit. The NUL
    // case passes its length, 10, since a plain literal would end at the NUL.
    return {
        {"crlf lines", lines({"ATZ|", "", "two"}), {{0, "ATZ|"}, {2, "two"}}},
        {"lf lines", lines({"a", "b"}, "\n"), {{0, "a"}, {1, "b"}}},
        {"cut at 75", lines({l80, "next"}), {{0, std::string(75, 'L')}, {1, "next"}}},
        {"253 stays one line", lines({l253, "next"}), {{0, std::string(75, 'e')}, {1, "next"}}},
        {"longer pushes its rest",
         lines({l300, "next"}),
         {{0, l300.substr(0, 75)}, {1, l300.substr(253, 47)}, {2, "next"}}},
        {"no end on the last line", "a\r\nb", {{0, "a"}, {1, "b"}}},
        {"ctrl-z ends the file",
         "a\r\n\x1a"
         "b\r\n",
         {{0, "a"}}},
        {"a lone cr is text", "a\rb\r\n", {{0, "a\rb"}}},
        {"a nul cuts its entry", std::string("ab\0cd\r\nx\r\n", 10), {{0, "ab"}, {1, "x"}}},
        {"past 40 lines", lines(fifty), first40},
    };
}

struct parse_table : macro_fixture, ::testing::WithParamInterface<parse_case> {};

TEST_P(parse_table, lines_become_entries) {
    const parse_case& c = GetParam();
    spit(dir / "VX.KEY", c.file);
    ASSERT_EQ(load_key_file(), 0);
    // Starts as forty empty strings, so entries that a case does not name are checked to be empty
    // too.
    std::vector<std::string> want(40);
    for (const auto& [n, text] : c.entries) want[size_t(n)] = text;
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(key_macros[i].view(), want[size_t(i)]) << c.what << " " << i;
}

INSTANTIATE_TEST_SUITE_P(dos_files, parse_table, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return test_name(info.param.what); });

TEST_F(macro_fixture, binary_junk_loads_within_bounds) {
    // A fixed seed gives the same junk on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and x carries on from round to round, which gives each one
    // different bytes.
    uint32_t x = 12345;
    for (int round = 0; round < 20; ++round) {
        std::string junk;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the low bits of such a generator repeat after a short
            // period.
            junk += char(x >> 16);
        }
        // Goes straight to the parser with a length, so no file is involved and NUL and Ctrl-Z
        // bytes turn up anywhere.
        key_file_parse(reinterpret_cast<const uint8_t*>(junk.data()), int(junk.size()));
        for (const auto& m : key_macros) EXPECT_LE(m.size(), size_t(KEY_MACRO_CHARS));
    }
}

TEST_F(macro_fixture, a_file_of_another_case_is_found) {
    // If the load missed this file it would create an empty VX.KEY instead, and entry 0 would be
    // empty.
    spit(dir / "vx.key", "lower\r\n");
    ASSERT_EQ(load_key_file(), 0);
    EXPECT_EQ(key_macros[0].view(), "lower");
}

TEST_F(macro_fixture, saving_writes_forty_lines_and_replaces_the_file_whole) {
    // One line is enough to start from: the load fills the other 39 entries with nothing and the
    // save writes all forty.
    spit(dir / "VX.KEY", "old\r\n");
    // Owner-only access differs from what a new file gets under a usual umask, so the check below
    // can tell kept permissions from default ones.
    std::filesystem::permissions(
        dir / "VX.KEY", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(load_key_file(), 0);
    key_macros[11] = "ATZ|";
    key_macros[39] = "end";
    ASSERT_EQ(save_key_file(), 0);
    std::vector<std::string> want(40);
    want[0] = "old";
    want[11] = "ATZ|";
    want[39] = "end";
    EXPECT_EQ(slurp(dir / "VX.KEY"), lines(want));
    // Nothing is left beside it, and the file keeps its permissions.
    int files = 0;
    // A temporary file left behind by the save would make the count 2.
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_EQ(std::filesystem::status(dir / "VX.KEY").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(load_key_file(), 0);
    EXPECT_EQ(key_macros[11].view(), "ATZ|");
}

TEST_F(macro_fixture, a_save_that_cannot_write_keeps_the_old_file) {
    spit(dir / "VX.KEY", "keep\r\n");
    // Set before the save only, with no load in between, so VX.KEY in dir is the old file that
    // must come through untouched.
    program_dir = (dir / "gone").string();  // a directory that does not exist
    key_macros[0] = "new";
    EXPECT_NE(save_key_file(), 0);
    program_dir = dir.string();
    EXPECT_EQ(slurp(dir / "VX.KEY"), "keep\r\n");
}

TEST_F(macro_fixture, the_file_is_named_by_the_setting) {
    settings.KY = "BBS";
    // The only file in the directory, so the text in entry 0 can have come from nowhere else.
    spit(dir / "BBS.KEY", "bbs one\r\n");
    ASSERT_EQ(load_key_file(), 0);
    EXPECT_EQ(key_macros[0].view(), "bbs one");
}

}  // namespace
