// The capture chain: what is kept, the Backspace rules, spills, saving and the faults.
#include "capture_fixture.h"
#include "support/test_state.h"

// Every case runs through capture_start and capture_char, then compares the text held and
// capture_kilobytes, which counts the blocks begun after the first, so it stays 0 while the text
// fits in one block.
TEST_F(capture_test, backspace_and_state_rules) {
    struct bs_case {
        const char* name;
        int16_t state;
        std::string input;
        std::string kept;
        int16_t blocks;
    };
    // Exactly one block. A block that fills gets its successor at once, so after these 1024
    // characters the count is already 1. The Backspace then gives up the empty second block,
    // removes the last x from the first and brings the count back to 0.
    const std::string full(1024, 'x');
    const bs_case cases[] = {
        {"backspace first does nothing", 1, "\b\bab", "ab", 0},
        {"backspace removes the last character", 1, "ab\bc", "ac", 0},
        {"backspace is never stored", 1, "a\b\b\b", "", 0},
        {"backspace after a full block frees the new one", 1, full + "\b", std::string(1023, 'x'),
         0},
        {"a second block is counted", 1, full + "yz", full + "yz", 1},
        {"suspended keeps nothing", 2, "abc", "", 0},
    };
    for (const bs_case& c : cases) {
        // Each case needs an empty chain and a zero count, whatever the case before it left.
        capture_reset();
        capture_start(c.state);
        feed(c.input);
        EXPECT_EQ(chain_text(), c.kept) << c.name;
        EXPECT_EQ(capture_kilobytes, c.blocks) << c.name;
    }
}

// Written through term_putc rather than feed, so the chain receives what the emulator makes of the
// tab: eight spaces, not the tab itself.
TEST_F(capture_test, tab_is_captured_as_the_spaces_the_emulator_shows) {
    term_reset();
    capture_start(1);
    term_putc('\t');
    term_putc('a');
    EXPECT_EQ(chain_text(), "        a");
}

TEST_F(capture_test, status_field_follows_state_and_count) {
    capture_start(1);
    // 2048 characters fill two blocks and begin a third, hence the 2 in the field.
    feed(std::string(2048, 'q'));
    EXPECT_EQ(row_text(25, 2, 28), " CAPTURE: 2                ");
    // Suspending changes the word but not the number, since the text already captured stays in the
    // chain. A second toggle returns to state 1.
    capture_toggle_suspend();
    EXPECT_EQ(row_text(25, 2, 28), " Suspend: 2                ");
    capture_toggle_suspend();
    EXPECT_EQ(capture_state, 1);
}

TEST_F(capture_test, spill_keeps_memory_bounded_and_the_file_in_order) {
    settings.CL = 8;
    capture_start(1);
    // 9316 characters begin nine blocks after the first. The spill writes four, 4096 characters,
    // and leaves 5220: five full blocks and one holding 100.
    std::string text = lines_text(9 * 1024 + 100);
    feed(text);
    // The ninth block made spills four: five counted and the first stay in memory.
    EXPECT_EQ(capture_kilobytes, 9);
    EXPECT_EQ(capture_chain.blocks_held, 5);
    EXPECT_EQ(chain_blocks(), 6);
    std::string spill = slurp(dir / "$$SPILL");
    EXPECT_EQ(spill, header() + text.substr(0, 4096));
    EXPECT_EQ(chain_text(), text.substr(4096));

    // A long session: memory never holds more than CL + 2 blocks.
    std::string more = lines_text(200 * 1024, "more");
    // The chain is measured after each 512 characters, twice per block, so a block added and freed
    // within one feed is not seen.
    int most = 0;
    for (size_t i = 0; i < more.size(); i += 512) {
        feed(more.substr(i, 512));
        most = std::max(most, chain_blocks());
    }
    EXPECT_LE(most, settings.CL + 2);
    // Many spills have gone to the same file by now, yet the header may stand only at its start,
    // and file plus memory must join without a gap or a repeat. The header is formatted anew for
    // the check, so it matches only while the test clock reads the same as at the first spill.
    EXPECT_EQ(slurp(dir / "$$SPILL") + chain_text(), header() + text + more);
}

TEST_F(capture_test, slow_disk_holds_the_host_around_a_spill) {
    settings.CL = 8;
    settings.DM = "SLOW";
    capture_start(1);
    // The last of these 9216 characters begins the ninth counted block and so causes exactly one
    // spill. The host gets one XOFF before it and one XON after it, and xoff_sent must be back at
    // 0 or the line would still count as held.
    feed(std::string(9 * 1024, 'z'));
    EXPECT_EQ(sent(), "\x13\x11");
    EXPECT_EQ(rx_ring.xoff_sent.load(), 0);
}

TEST_F(capture_test, spill_that_cannot_be_written_loses_nothing) {
    settings.CL = 8;
    program_dir = dir / "missing";  // no such directory: the spill file cannot be made
    capture_start(1);
    std::string text = lines_text(30 * 1024);
    // 30 KB passes the limit of 8 at the ninth counted block and goes on to the thirtieth. A
    // report for each of those 22 blocks would use up all ten keys, so keys left over show that
    // the failure is not repeated every time.
    keys.push_keys("xxxxxxxxxx");  // the key after each report
    feed(text);
    EXPECT_LT(keys.keys.size(), 10u) << "the failure was reported and a key awaited";
    EXPECT_FALSE(keys.keys.empty()) << "not reported once a kilobyte";
    EXPECT_EQ(chain_text(), text);
    EXPECT_EQ(popup_stack.depth, 0);

    // The user saves under a name that works: everything is there.
    capture_chain.save_name = (dir / "saved.txt").c_str();
    // Called directly, capture_save asks nothing and returns 0 on success. With no spill file to
    // copy, the header has to come from the save itself.
    EXPECT_EQ(capture_save(), 0);
    EXPECT_EQ(slurp(dir / "saved.txt"), header() + text);
}

TEST_F(capture_test, save_writes_header_spill_then_memory) {
    settings.CL = 8;
    capture_start(1);
    // 12 KB gives one spill: 4 KB on disk and 8 KB in memory. The save must therefore join both
    // parts, and must not add a second header to the one the spill file already begins with.
    std::string text = lines_text(12 * 1024);
    feed(text);
    ASSERT_TRUE(std::filesystem::exists(dir / "$$SPILL"));
    keys.push_keys("\r\r");  // save: yes; the name offered, CAPTURE.VX
    capture_command("");
    EXPECT_EQ(slurp(dir / "CAPTURE.VX"), header() + text);
    EXPECT_EQ(capture_state, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "$$SPILL")) << "ending capture deletes it";
    EXPECT_EQ(capture_chain.head, nullptr);
    EXPECT_EQ(row_text(25, 2, 15), "              ") << "the capture field is blank";
    EXPECT_EQ(popup_stack.depth, 0);
}

TEST_F(capture_test, second_save_appends_or_replaces_as_answered) {
    struct answer_case {
        const char* key;
        bool kept_old;
        bool wrote_new;
    };
    // At the question about an existing file, y appends, n replaces and Esc writes nothing. Esc
    // here still ends the capture, unlike Esc at the first question, which lets it go on.
    const answer_case cases[] = {{"y", true, true}, {"n", false, true}, {"\x1b", true, false}};
    for (const answer_case& c : cases) {
        write_text(dir / "CAPTURE.VX", "old text\r\n");
        capture_start(1);
        feed("new text\r\n");
        // The first two answers are lines ended by Enter; the append question takes a single key,
        // so no Enter follows it. A key left in the queue would mean that a question was not
        // asked.
        keys.push_keys("\r\r");
        keys.push_keys(c.key);
        capture_command("");
        std::string want = (c.kept_old ? std::string("old text\r\n") : "") +
                           (c.wrote_new ? header() + "new text\r\n" : "");
        EXPECT_EQ(slurp(dir / "CAPTURE.VX"), want) << c.key;
        EXPECT_EQ(capture_state, 0) << c.key;
        EXPECT_TRUE(keys.keys.empty()) << c.key;
    }
}

TEST_F(capture_test, failed_save_asks_for_another_name) {
    settings.CP = dir / "no/such/dir";
    capture_start(1);
    feed("precious\r\n");
    keys.push_keys("\r\r");
    // An absolute path, so the unusable directory in CP plays no part in the second attempt.
    std::string other = dir / "other.cap";
    keys.push_keys(other + "\r");
    capture_command("");
    EXPECT_EQ(slurp(other), header() + "precious\r\n");
    bool reported = false;
    // The error box is gone once the command returns, so the message is looked for in the screen
    // pictures kept while keys were awaited.
    for (const std::string& s : keys.shots)
        for (int r = 1; r <= 24; ++r)
            if (row_text(r, 1, 80, &s).find("ERROR: Cannot create capture file.") !=
                std::string::npos)
                reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(capture_test, esc_at_the_question_keeps_capturing) {
    capture_start(1);
    feed("abc");
    keys.push_keys("\x1b");
    capture_command("");
    EXPECT_EQ(capture_state, 1);
    EXPECT_EQ(chain_text(), "abc");
    // Answering n ends the capture and drops the text, with no question about a name.
    keys.push_keys("n\r");
    capture_command("");
    EXPECT_EQ(capture_state, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "CAPTURE.VX"));
}

TEST_F(capture_test, script_save_replaces_without_asking) {
    write_text(dir / "LOG.CAP", "old");
    // With nobody at the keyboard and a name given, no key is queued: the old file is replaced
    // instead of the append question being put.
    capture_sources.user_at_keyboard = [] { return false; };
    capture_start(1);
    feed("scripted");
    capture_command("LOG.CAP");
    EXPECT_EQ(slurp(dir / "LOG.CAP"), header() + "scripted");
    EXPECT_EQ(capture_state, 0);
}

TEST_F(capture_test, header_names_the_call_and_the_full_year) {
    capture_sources.call_name = [] { return "Some BBS"; };
    clk.now_us = 0;
    // The year is written as years since 1900, so 2026 gives 126 rather than 26.
    EXPECT_EQ(header(), "\r\n=====[ Some BBS ]=====[ 12-20-126 ]=====[ 12:00.00 ]=====\r\n\r\n");
}

TEST_F(capture_test, spill_all_empties_the_chain_and_capture_goes_on_after) {
    capture_start(1);
    feed("before door ");
    // SPILL_ALL writes the chain out even though it is far below the limit. The next capture_start
    // has to go on with the same spill file, so that the save finds both halves under one header.
    capture_spill(SPILL_ALL);
    EXPECT_EQ(capture_chain.head, nullptr);
    capture_start(1);
    feed("after door");
    capture_chain.save_name = "both.txt";
    EXPECT_EQ(capture_save(), 0);
    EXPECT_EQ(slurp(dir / "both.txt"), header() + "before door after door");
}

TEST_F(capture_test, capture_at_start_arrives_as_the_capture_key) {
    capture_at_start_flag = 1;
    open_directory_flag = 0;  // the directory's own action is another test's
    actions_pending = 1;
    key_string k;
    // No key was pushed: read_key itself turns the flag into Alt-C and clears it, and the capture
    // starts only when process_key handles that key.
    read_key(k);
    EXPECT_EQ(k, make_ext_key(scan::ALT_C));
    EXPECT_EQ(capture_at_start_flag, 0);
    process_key(k);
    EXPECT_EQ(capture_state, 1);
    read_key(k);
    EXPECT_TRUE(k.empty()) << "the action runs once";
    actions_pending = 0;
}

TEST_F(capture_test, typed_name_replaces_the_offered_one_and_is_offered_next) {
    capture_start(1);
    feed("one");
    // The typed name must replace the offered CAPTURE.VX, not be added to its end.
    keys.push_keys("y\rmine.cap\r");
    capture_command("");
    EXPECT_EQ(slurp(dir / "mine.cap"), header() + "one");
    EXPECT_FALSE(std::filesystem::exists(dir / "CAPTURE.VX"));
    capture_start(1);
    feed("two");
    // Enter at the name now accepts mine.cap, which exists, so the y answers the append question
    // and the file ends up with two headers.
    keys.push_keys("\r\ry");
    capture_command("");
    EXPECT_EQ(slurp(dir / "mine.cap"), header() + "one" + header() + "two");
    EXPECT_TRUE(keys.keys.empty());
}

TEST_F(capture_test, full_disk_on_append_is_reported_and_another_name_saves) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    capture_start(1);
    feed("kept through a full disk\r\n");
    // The name offered is replaced by /dev/full, which exists: append, and every write fails.
    keys.push_keys("\r/dev/full\ry");
    std::string other = dir / "rescued.cap";
    // Opening /dev/full succeeds and the writes fail, a different path from a file that cannot be
    // created. The chain must survive the failed attempt, or the second name would receive less
    // than the whole text.
    keys.push_keys(other + "\r");
    capture_command("");
    EXPECT_TRUE(keys.keys.empty());
    EXPECT_EQ(slurp(other), header() + "kept through a full disk\r\n");
    bool reported = false, asked = false;
    for (const std::string& s : keys.shots)
        for (int r = 1; r <= 24; ++r) {
            std::string row = row_text(r, 1, 80, &s);
            reported =
                reported || row.find("ERROR: Cannot write capture file.") != std::string::npos;
            asked = asked || row.find("Try another filename:") != std::string::npos;
        }
    EXPECT_TRUE(reported);
    EXPECT_TRUE(asked);
}

TEST_F(capture_test, command_keys_reach_capture_suspend_and_review) {
    press_ext(scan::ALT_C);
    EXPECT_EQ(capture_state, 1);
    // Unlike feed, this takes the whole way from the line through the display to the chain, so it
    // also shows that received text is captured as it is shown.
    host_says("shown and captured\r\n");
    show_received();
    EXPECT_EQ(chain_text(), "shown and captured\r\n");
    press_ext(123);  // Alt-4
    EXPECT_EQ(capture_state, 2);
    host_says("not captured\r\n");
    show_received();
    EXPECT_EQ(chain_text(), "shown and captured\r\n");
    // Queued before the key is pressed, because the review reads its keys inside press_ext and
    // needs Esc to return. It opens while capture is suspended as well.
    keys.push_keys("\x1b");
    press_ext(127);  // Alt-8
    ASSERT_EQ(keys.shots.size(), 1u);
    EXPECT_EQ(row_text(2, 2, 19, &keys.shots[0]), "shown and captured");
    // Alt-C asks about saving from the suspended state too; n ends the capture and frees the
    // chain.
    keys.push_keys("n\r");
    press_ext(scan::ALT_C);
    EXPECT_EQ(capture_state, 0);
    EXPECT_EQ(capture_chain.head, nullptr);
}

// The reset every test starts with frees a chain a test left and turns capture off.
TEST(CaptureState, ResetFreesWhatATestLeft) {
    capture_start(1);
    // 3000 characters make a chain of three blocks, counted as 2, so the reset has more than one
    // block to free.
    for (char c : std::string(3000, 'k')) capture_char(uint8_t(c));
    capture_chain.capture_name = "OTHER.CAP";
    capture_sources.call_name = [] { return "left over"; };
    test_state_reset();
    EXPECT_EQ(capture_state, 0);
    EXPECT_EQ(capture_kilobytes, 0);
    EXPECT_EQ(capture_chain.head, nullptr);
    EXPECT_EQ(capture_chain.capture_name.str(), "CAPTURE.VX");
    EXPECT_EQ(capture_sources.call_name, nullptr);
}
