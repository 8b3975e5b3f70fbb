// The function-key editor (Alt-M): four sets of ten, editing in place, the file exchange.
#include "macro_fixture.h"
#include "support/test_names.h"

namespace {

// A keyboard that keeps the screen as it stood each time a key was taken.
struct snapshot_frontend : headless_frontend {
    // One entry for each key taken from the queue: shots[i] is the screen that key i met, before
    // the key had any effect.
    std::vector<std::string> shots;
    // The screen is copied before the base class hands the key over, so it shows what the user
    // would be answering. Reads with an empty queue leave no shot, which keeps shots and keys in
    // step.
    bool read_key(key_string& out) override {
        if (keys.empty()) return headless_frontend::read_key(out);
        std::string s;
        // 80 characters and a line end make 81 to a row, the stride that row() counts on.
        for (int r = 1; r <= 25; ++r) s += macro_fixture::row_text(r, 1, 80) + "\n";
        shots.push_back(s);
        return headless_frontend::read_key(out);
    }
    // The screen just before the last key was taken.
    const std::string& last() const { return shots.back(); }
};

// Keys for the editor go to kb and not to the base fixture's term, which is no longer the
// installed frontend once SetUp is done.
struct editor_fixture : macro_fixture {
    snapshot_frontend kb;
    void SetUp() override {
        // Has to come first, as it installs term as the frontend and would otherwise displace kb.
        // It also makes the fresh directory in which the load below creates VX.KEY.
        macro_fixture::SetUp();
        frontend_install(&kb);
        ASSERT_EQ(load_key_file(), 0);
    }
    // Line n counted from 0, without its CR LF, so that n is also the index in key_macros. The
    // file must hold more than n lines ended with CR LF.
    std::string key_line(const char* file, int n) {
        std::string s = slurp(dir / file);
        size_t at = 0;
        for (int i = 0; i < n; ++i) at = s.find("\r\n", at) + 2;
        return s.substr(at, s.find("\r\n", at) - at);
    }
    // Rows count from 1: row 3 starts at 2 * 81 = 162. Taking 80 characters leaves out the line
    // end.
    static std::string row(const std::string& shot, int r) {
        return shot.substr(size_t(r - 1) * 81, 80);
    }
};

TEST_F(editor_fixture, shows_each_set_and_wraps_both_ways) {
    key_macros[0] = "first";
    key_macros[19] = "shift ten";
    key_macros[39] = "alt ten";
    struct step {
        const char* key;
        const char* heading;
        int row;
        const char* line;
    };
    // The screen each key meets: the window's frame is row 3, so its heading is on row 5 and
    // line n on row n + 6, after the frame's column.
    const step steps[] = {
        {"F", "< Unshifted >", 1, "  1.  first"}, {"F", "< Shifted >", 10, " 10.  shift ten"},
        {"F", "< Ctrl >", 1, "  1.  "},           {"F", "< Alt >", 10, " 10.  alt ten"},
        {"B", "< Unshifted >", 1, "  1.  first"}, {"\x1b", "< Alt >", 10, " 10.  alt ten"},
    };
    // One key to a step, so steps[i] describes shots[i]. Four F's go round to the unshifted set
    // again, B steps back from there to Alt, and Esc leaves.
    for (const auto& s : steps) kb.push_keys(s.key);
    EXPECT_EQ(key_macro_editor(), 0);
    // Stops the test here on a mismatch, because the loop below indexes shots by step.
    ASSERT_EQ(kb.shots.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        std::string heading = steps[i].heading;
        EXPECT_EQ(row(kb.shots[i], 5).substr(2, heading.size()), heading) << i;
        EXPECT_EQ(row(kb.shots[i], steps[i].row + 6).substr(1, strlen(steps[i].line)),
                  steps[i].line)
            << i;
    }
    EXPECT_NE(kb.shots[0].find("Function Keys: | = CR, ~ = delay, ; = comment, %P = password."),
              std::string::npos);
    EXPECT_NE(kb.shots[0].find("[#] Chg, [E]xchg files, [F]orward, [B]ackward, [Esc] Exit."),
              std::string::npos);
}

TEST_F(editor_fixture, a_number_edits_its_line_and_the_file_is_saved_on_leaving) {
    // Text already in the line shows that the first character typed replaces it: the result is
    // "new" and not "oldnew".
    key_macros[9] = "old";
    // Shift set, line 2: Shift-F2. Then the unshifted F10 by typing 1 and 0.
    kb.push_keys("F2\rATZ|\rB10\rnew\r\x1b");
    EXPECT_EQ(key_macro_editor(), 0);
    EXPECT_EQ(key_macros[11].view(), "ATZ|");
    EXPECT_EQ(key_macros[9].view(), "new");
    EXPECT_EQ(key_line("VX.KEY", 11), "ATZ|");
    EXPECT_EQ(key_line("VX.KEY", 9), "new");
}

TEST_F(editor_fixture, numbers_outside_the_sets_lines_do_nothing) {
    // The first Esc leaves only the number's field; the second one leaves the editor.
    kb.push_keys("11\r0x3\x1b\x1b");  // 11, then 0, then Esc in the number's field
    EXPECT_EQ(key_macro_editor(), 0);
    for (const auto& m : key_macros) EXPECT_TRUE(m.empty());
    EXPECT_EQ(key_line("VX.KEY", 0), "");
}

TEST_F(editor_fixture, a_save_that_fails_is_reported) {
    // Changed only after SetUp has loaded the file, so that the load works and just the save on
    // leaving fails.
    program_dir = (dir / "gone").string();
    kb.push_keys("1\rlost\r\x1b");
    kb.push_keys(" ");  // the key the report waits for
    // Still 0: the failed save is told on the screen and not through the result.
    EXPECT_EQ(key_macro_editor(), 0);
    EXPECT_TRUE(kb.keys.empty());
    // The last shot was taken as the space was read, so the report was on the screen while it
    // waited for that key.
    EXPECT_NE(kb.last().find("ERROR: Cannot access"), std::string::npos) << kb.last();
    program_dir = dir.string();
}

TEST_F(editor_fixture, nothing_changed_nothing_written) {
    // A save writes forty lines ended with CR LF, so this single LF line would not survive one.
    // Moving between the sets must not count as a change.
    spit(dir / "VX.KEY", "as it was\n");
    ASSERT_EQ(load_key_file(), 0);
    kb.push_keys("FB\r");
    EXPECT_EQ(key_macro_editor(), 0);
    EXPECT_EQ(slurp(dir / "VX.KEY"), "as it was\n");
}

TEST_F(editor_fixture, a_command_key_ends_it_and_is_returned) {
    kb.push_keys("1\rgo\r");
    kb.push_ext(scan::ALT_D);
    // The command's scan code goes back to the caller, where leaving with Esc gives 0. The edit
    // made before it is saved all the same.
    EXPECT_EQ(key_macro_editor(), scan::ALT_D);
    EXPECT_EQ(key_line("VX.KEY", 0), "go");
}

TEST_F(editor_fixture, exchange_loads_another_file_and_keeps_its_name) {
    spit(dir / "BBS.KEY", "bbs f1\r\n");
    // Leaves a change unsaved when E is pressed, which the exchange has to write to VX.KEY before
    // BBS.KEY replaces the entries.
    kb.push_keys("1\rchanged\r");
    kb.push_keys("E");
    kb.push_keys("b@d\r");    // refused
    kb.push_keys("bbs.x\r");  // cut at the '.', upper-cased
    kb.push_keys("\x1b");
    EXPECT_EQ(key_macro_editor(), 0);
    EXPECT_EQ(settings.KY.view(), "BBS");
    EXPECT_EQ(key_macros[0].view(), "bbs f1");
    EXPECT_EQ(key_line("VX.KEY", 0), "changed");  // saved before the exchange
    // The new name goes into the configuration file as well, not only into the settings in memory.
    EXPECT_NE(slurp(dir / "VX.CNF").find("KY=BBS"), std::string::npos);
    // The message may be gone again by the last key, so every shot is searched.
    bool refused = false;
    for (const auto& s : kb.shots) refused |= s.find(" Invalid character in filename.") != s.npos;
    EXPECT_TRUE(refused);
}

TEST_F(editor_fixture, exchange_of_a_new_name_creates_it_and_esc_keeps_the_old) {
    kb.push_keys("Enew\r\x1b");
    EXPECT_EQ(key_macro_editor(), 0);
    EXPECT_EQ(settings.KY.view(), "NEW");
    std::string empty_lines;
    for (int i = 0; i < 40; ++i) empty_lines += "\r\n";
    EXPECT_EQ(slurp(dir / "NEW.KEY"), empty_lines);
    // Loading a file again would wipe this entry, so its survival shows that Esc in the name's
    // field loads nothing.
    key_macros[0] = "kept";
    // The first Esc drops the typed name, the second leaves the editor. Had the name been taken,
    // OTHER.KEY would have been created.
    kb.push_keys("Eother\x1b\x1b");
    EXPECT_EQ(key_macro_editor(), 0);
    EXPECT_EQ(settings.KY.view(), "NEW");
    EXPECT_EQ(key_macros[0].view(), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir / "OTHER.KEY"));
}

}  // namespace

namespace {

struct by_number_case {
    const char* keys;
    const char* played;
};
// The digit 0 stands for ten and a set letter adds its set's offset: "s2" is 10 + 1 = 11, "a0" is
// 30 + 9 = 39, "sa9" is 30 + 8 = 38. Case does not matter. Esc gives up, with or without a set
// letter before it, and nothing plays.
const by_number_case by_number_cases[] = {
    {"1", "f1"},       {"0", "f10"},      {"s2", "shift f2"},
    {"C1", "ctrl f1"}, {"a0", "alt f10"}, {"sa9", "alt f9"},  // the last set letter counts
    {"x\x1b", ""},     {"s\x1b", ""},
};

struct by_number_table : macro_fixture, ::testing::WithParamInterface<by_number_case> {};

TEST_P(by_number_table, starts_the_macro_of_its_set_and_digit) {
    key_macros[0] = "f1";
    key_macros[9] = "f10";
    key_macros[11] = "shift f2";
    key_macros[20] = "ctrl f1";
    key_macros[38] = "alt f9";
    key_macros[39] = "alt f10";
    term.push_keys(GetParam().keys);
    // The result is 0 whether a macro was started or Esc gave up; only the keys read afterwards
    // tell the two apart.
    EXPECT_EQ(macro_key_command(), 0);
    EXPECT_EQ(read_all(), GetParam().played);
}

INSTANTIATE_TEST_SUITE_P(keys, by_number_table, ::testing::ValuesIn(by_number_cases),
                         [](const auto& info) {
                             return test_name(std::string("keys ") + info.param.keys);
                         });

}  // namespace
