// Keyboard recording into a .MAC file and playing it back through the key reader.
#include "macro_fixture.h"
#include "support/test_names.h"

namespace {

struct recorder_fixture : macro_fixture {
    std::filesystem::path mac(const char* base) { return dir / (std::string(base) + ".MAC"); }
    // Records what the reader returns for the keys queued on the keyboard.
    std::string record(const char* name) {
        // Keys go into the file as the reader hands them out, so the recording must be open before
        // read_all empties the queue.
        EXPECT_EQ(record_open(name), 0);
        read_all();
        // 0x85 is 133, the scan code of F11. The expected files hold no trace of it, so the stop
        // key itself stays out of a recording.
        record_key("\x1b\x85", 2, true);  // F11, as the stop command reads it
        stop_recording();
        return slurp(mac(name));
    }
};

// A special character is written as % and its decimal code: | is 124, so a|b becomes a%124b. The
// comment character is special just where it is the one in settings: with # chosen, x#y; becomes
// x%35y; and the semicolon stays plain.
struct record_case {
    const char* typed;
    char comment;
    const char* file;
};

// clang-format off
const record_case record_cases[] = {
    {"a|b",      ';', "a%124b"},
    {"%{~",      ';', "%37%123%126"},
    {"x;y",      ';', "x%59y"},
    {"x#y;",     '#', "x%35y;"},
    {"\r\x1b",   ';', "\r\x1b"},
    {"\xff",     ';', "%255"},  // 255 would start an extended key on playback
};
// clang-format on

struct record_table : recorder_fixture, ::testing::WithParamInterface<record_case> {};

TEST_P(record_table, typed_characters_play_back_as_typed) {
    const record_case& c = GetParam();
    settings.CC = c.comment;
    term.push_keys(c.typed);
    std::string typed_keys = [&] {
        std::string s;
        // The cast keeps byte 255 from becoming a negative char. The loop ends at a zero byte, so
        // a row cannot type one.
        for (const char* p = c.typed; *p; ++p) s += describe(make_key(uint8_t(*p)));
        return s;
    }();
    EXPECT_EQ(record("T"), c.file);
    ASSERT_EQ(play_open("T"), 0);
    EXPECT_EQ(read_all(), typed_keys);
}

INSTANTIATE_TEST_SUITE_P(escapes, record_table, ::testing::ValuesIn(record_cases),
                         [](const auto& info) {
                             return test_name(std::string("file ") + info.param.file);
                         });

TEST_F(recorder_fixture, extended_keys_are_recorded_function_keys_are_not) {
    key_macros[2] = "hi|";
    term.push_ext(scan::UP);
    term.push_ext(scan::F1 + 2);  // F3: its macro's keys are recorded
    term.push_ext(scan::ALT_D);
    term.push_ext(scan::CTRL_F1 + 5);  // an empty macro: nothing
    term.push_ext(scan::F11);
    // The length is given because the text holds zero bytes: 0 and 0x48 for Up, h, i, a carriage
    // return for the macro's |, then 0 and 0x20 for Alt-D make 7. On playback the scan codes read
    // back as 72 and 32.
    EXPECT_EQ(record("K"), std::string("\0\x48hi\r\0\x20", 7));
    ASSERT_EQ(play_open("K"), 0);
    EXPECT_EQ(read_all(), "{s72}hi{c13}{s32}");
}

TEST_F(recorder_fixture, a_played_pause_is_recorded_as_a_pause) {
    settings.TL = 250;
    key_macros[0] = "a~b";
    term.push_ext(scan::F1);
    // A ~ that paused is written bare, while a typed one becomes %126, so playback can tell a
    // pause from the character.
    EXPECT_EQ(record("P"), "a~b");
    int64_t t0 = clock.mono_ms();
    ASSERT_EQ(play_open("P"), 0);
    EXPECT_EQ(read_all(), "ab");
    EXPECT_EQ(clock.mono_ms() - t0, 250);
}

TEST_F(recorder_fixture, a_password_is_recorded_as_its_code) {
    password = "s3cr|t";
    key_macros[0] = "pw:%P|";
    term.push_ext(scan::F1);
    std::string file = record("W");
    EXPECT_EQ(file, "pw:%P\r");
    EXPECT_EQ(file.find("s3cr"), std::string::npos);
    // Changing the password before playback shows that %P is looked up when the file plays, not
    // when it was recorded.
    password = "other";
    ASSERT_EQ(play_open("W"), 0);
    EXPECT_EQ(read_all(), "pw:other{c13}");
}

TEST_F(recorder_fixture, a_long_file_plays_whole_and_in_order) {
    std::string data;
    // 7 and 26 share no factor, so the letters run a, h, o and on through the whole alphabet
    // before repeating, and a dropped or repeated key shifts the rest.
    for (int i = 0; i < 300; ++i) data += char('a' + (i * 7) % 26);
    data += std::string("\0\x50", 2);  // and an extended key at the very end
    spit(mac("LONG"), data);
    ASSERT_EQ(play_open("LONG"), 0);
    EXPECT_EQ(read_all(), data.substr(0, 300) + "{s80}");
    EXPECT_FALSE(macro_play.file_playing);
    EXPECT_EQ(play_file, NO_FILE);
}

TEST_F(recorder_fixture, esc_stops_playback_and_is_dropped) {
    spit(mac("E"), std::string(200, 'q'));
    ASSERT_EQ(play_open("E"), 0);
    key_string k;
    get_key(k);
    EXPECT_EQ(describe(k), "q");
    // Esc takes the place of the next file key: the reader returns an empty key, closes the file
    // and drops the remaining q's, so the n typed later comes back alone.
    term.push_keys("\x1b");
    get_key(k);
    EXPECT_TRUE(k.empty());
    EXPECT_FALSE(macro_play.file_playing);
    EXPECT_EQ(play_file, NO_FILE);
    term.push_keys("n");
    EXPECT_EQ(read_all(), "n");
}

TEST_F(recorder_fixture, a_typed_key_goes_before_the_file) {
    spit(mac("Y"), "a" + std::string(199, 'b'));
    ASSERT_EQ(play_open("Y"), 0);
    key_string k;
    get_key(k);
    EXPECT_EQ(describe(k), "a");
    // An ordinary key does not end the playback; it is returned ahead of the 199 b's still to
    // come.
    term.push_keys("Z");
    std::string rest = read_all();
    EXPECT_EQ(rest, "Z" + std::string(199, 'b'));
}

TEST_F(recorder_fixture, names_get_the_extension_and_the_program_directory) {
    ASSERT_EQ(record_open("plain"), 0);
    stop_recording();
    EXPECT_TRUE(std::filesystem::exists(dir / "plain.MAC"));
    std::string other = (dir / "sub").string();
    std::filesystem::create_directory(other);
    ASSERT_EQ(record_open((other + "/given.txt").c_str()), 0);
    stop_recording();
    EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "given.txt"));
    EXPECT_NE(play_open("missing"), 0);
    EXPECT_FALSE(macro_play.file_playing);
}

TEST_F(recorder_fixture, the_commands_ask_for_the_name) {
    term.push_keys("REC\r");
    record_keys();
    ASSERT_TRUE(recording);
    term.push_keys("x|");
    read_all();
    stop_recording();
    EXPECT_TRUE(screen_has("Keyboard Recording Stopped."));
    EXPECT_EQ(slurp(mac("REC")), "x%124");
    term.push_keys("REC\r");
    play_keys();
    EXPECT_EQ(read_all(), "x|");
    // Esc at the question: nothing starts.
    term.push_keys("\x1b");
    record_keys();
    EXPECT_FALSE(recording);
}

TEST_F(recorder_fixture, a_file_that_cannot_be_opened_is_reported) {
    term.push_keys("NOPE\r");
    term.push_keys(" ");  // the key the report waits for
    play_keys();
    EXPECT_FALSE(macro_play.file_playing);
    EXPECT_TRUE(term.keys.empty());
}

}  // namespace

namespace {

// A user who types only once the macro waits for input.
struct answering_frontend : headless_frontend {
    std::string answer;
    bool read_key(key_string& out) override {
        // Typing before the pause would put the answer ahead of the file's keys. Clearing it
        // afterwards makes this happen once.
        if (macro_play.paused && !answer.empty()) {
            push_keys(answer);
            answer.clear();
        }
        return headless_frontend::read_key(out);
    }
};

TEST_F(recorder_fixture, a_played_file_pauses_for_input_too) {
    answering_frontend user;
    frontend_install(&user);
    user.answer = "Z\r";
    // {?} hands input to the user until Enter, so Z lands between ab and cd; the file's | then
    // ends the edited line. The 300 n's keep the file unfinished at that point.
    spit(mac("ASK"), "ab{?}cd|" + std::string(300, 'n'));
    ASSERT_EQ(play_open("ASK"), 0);
    char buf[40] = "";
    edit_line(buf, 30, 0);
    EXPECT_STREQ(buf, "abZcd");
    EXPECT_TRUE(macro_play.file_playing);  // the rest of the file is still to come
    // user is a local object, so term has to be put back before it goes out of scope.
    frontend_install(&term);
}

}  // namespace
