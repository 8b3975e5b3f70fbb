// The macro player: macro text in, keys out, through the key reader every prompt uses.
#include "macro_fixture.h"
#include "support/test_names.h"

namespace {

struct play_case {
    // A number after % is taken modulo 256: 321 - 256 = 65, an 'A'. A byte 0xFF makes the next
    // byte a scan code, so "\xff\x48" is {s72}. A name in braces that is not known plays as plain
    // text, braces included.
    const char* text;
    // What %P puts in. It is read again as macro text: "a|%Cb" inside "[%P]" plays as a, Enter,
    // the port number 2 and b.
    const char* password;
    char comment;
    // The expected keys in the notation of describe(): {cN} for a character that is not printable,
    // {sN} for a scan code.
    const char* keys;
};

// clang-format off
const play_case play_cases[] = {
    {"ATZ|;reset modem",        "",       ';', "ATZ{c13}"},
    {"A#B",                     "",       '#', "A"},
    {"a~b",                     "",       ';', "ab"},
    {"%13%27%124x",             "",       ';', "{c13}{c27}|x"},
    {"%321",                    "",       ';', "A"},          // only the low byte counts
    {"%x%",                     "",       ';', "%x%"},
    {"%59",                     "",       ';', ";"},          // the comment character as a code
    {"%B|",                     "",       ';', "2400{c13}"},
    {"%c",                      "",       ';', "2"},
    {"%R",                      "",       ';', "rem"},
    {"go%Pnow",                 "",       ';', "gonow"},      // no password: nothing for it
    {"%p|",                     "pw",     ';', "pw{c13}"},
    {"[%P]",                    "a|%Cb",  ';', "[a{c13}2b]"}, // a password is played by the rules too
    {"{RIGHT}{^END}{^prt}",     "",       ';', "{s77}{s117}{s114}"},
    {"{up}{Down}{LEFT}{HOME}{END}{PGUP}{PGDN}{INS}{DEL}", "", ';',
                                "{s72}{s80}{s75}{s71}{s79}{s73}{s81}{s82}{s83}"},
    {"{BS}{ESC}{TAB}{BTAB}",    "",       ';', "{c8}{c27}{c9}{s15}"},
    {"{PAGEUP}",                "",       ';', "{PAGEUP}"},   // six characters: text
    {"{nope}x",                 "",       ';', "{nope}x"},
    {"{ab",                     "",       ';', "{ab"},
    {"{}",                      "",       ';', "{}"},
    {"{@D}{@a}{@0}{@9}",        "",       ';', "{s32}{s30}{s129}{s128}"},
    {"{@-}{@=}{@>}{@.}{@<}{@/}{@;}", "",  ';', "{s130}{s131}{s132}{s133}{s134}{s135}{s136}"},
    {"{@!}",                    "",       ';', "{@!}"},
    {"{F1}{^F10}{@F1}{@F10}",   "",       ';', "{s59}{s103}{s104}{s113}"},
    {"{F11}",                   "",       ';', "{s69}"},      // 58 + 11 is still in range
    {"{F0}{@F11}{xF1}",         "",       ';', "{F0}{@F11}{xF1}"},
    {"\xff\x48\xff\x85",        "",       ';', "{s72}{s133}"},
};
// clang-format on

struct player_table : macro_fixture, ::testing::WithParamInterface<play_case> {};

TEST_P(player_table, text_becomes_keys) {
    const play_case& c = GetParam();
    settings.CC = c.comment;
    // The player gets a pointer into this string through macro_sources, so it is set before the
    // start and left alone while the macro plays.
    password = c.password;
    macro_start(0, c.text);
    // play_all goes round the key reader on purpose: there a played {F1} would start the macro of
    // its entry instead of coming out as {s59}.
    EXPECT_EQ(play_all(), c.keys) << c.text;
    EXPECT_FALSE(macro_play.playing);
}

// The texts alone repeat once their signs are dropped: the row number keeps the names apart.
INSTANTIATE_TEST_SUITE_P(conventions, player_table, ::testing::ValuesIn(play_cases),
                         [](const auto& info) {
                             return "row" + std::to_string(info.index) + "_" +
                                    test_name(info.param.text);
                         });

TEST_F(macro_fixture, pauses_take_their_settings) {
    // The fixture sets both to 0, so the other tests play without pauses.
    settings.TL = 700;
    settings.AD = 30;
    int64_t t0 = clock.mono_ms();
    macro_start(0, "ab~");
    EXPECT_EQ(read_all(), "ab");
    // 700 for the '~' and 30 for each of the two letters, 760 in all. The '~' gives no key and so
    // costs no 30 of its own.
    EXPECT_EQ(clock.mono_ms() - t0, 700 + 2 * 30);
}

TEST_F(macro_fixture, function_keys_start_their_entries) {
    key_macros[2] = "F3 here";
    key_macros[11] = "Q|";
    key_macros[39] = "last";
    term.push_ext(scan::F1 + 2);
    EXPECT_EQ(read_all(), "F3 here");
    // Shift-F2 is entry 10 + 1 = 11 and Alt-F10 is 30 + 9 = 39. Both wait in the queue together,
    // and the second is taken only when the first macro has played out.
    term.push_ext(scan::SHIFT_F1 + 1);
    term.push_ext(scan::ALT_F1 + 9);
    EXPECT_EQ(read_all(), "Q{c13}last");
}

TEST_F(macro_fixture, a_played_function_key_replaces_the_macro) {
    // {$F2} is Shift-F2, entry 11. Its text takes the place of the rest of this macro, so the y is
    // never played.
    key_macros[0] = "x{$F2}y";
    key_macros[11] = "Q|";
    term.push_ext(scan::F1);
    EXPECT_EQ(read_all(), "xQ{c13}");
}

TEST_F(macro_fixture, a_macro_that_restarts_itself_is_cut_off) {
    key_macros[0] = "{F1}";
    term.push_ext(scan::F1);
    // An empty string alone would prove little, since read_all gives up after 100 turns anyway.
    // The check that follows shows that the player itself has stopped.
    EXPECT_EQ(read_all(100), "");
    EXPECT_FALSE(macro_play.playing);
    // The keyboard must work as usual after the cut.
    term.push_keys("k");
    EXPECT_EQ(read_all(), "k");
}

TEST_F(macro_fixture, an_empty_function_key_gives_nothing) {
    // F5, whose entry is empty: the key vanishes and the z behind it must not go with it.
    term.push_ext(scan::F1 + 4);
    term.push_keys("z");
    EXPECT_EQ(read_all(), "z");
}

TEST_F(macro_fixture, insertions_stop_at_the_end_of_the_buffer) {
    // Far more than there is room for. Taking out the two characters of %P leaves 253, so only two
    // of the thirty p's fit before the buffer is full, and the text after the code is kept whole.
    password = std::string(30, 'p');
    std::string text = "%P" + std::string(253, 'x');  // 255 characters, the most a start takes
    macro_start(0, text.c_str());
    std::string keys = read_all();
    EXPECT_EQ(keys, "pp" + std::string(253, 'x'));
    // The closing zero must survive a full buffer.
    EXPECT_EQ(macro_play.text[MACRO_TEXT_BYTES - 1], 0);
}

TEST_F(macro_fixture, a_code_that_inserts_itself_ends) {
    // Each %P puts in another %P until the buffer is full; then the rest plays.
    password = "%P";
    macro_start(0, "%Pz");
    EXPECT_EQ(read_all(), "z");
    EXPECT_FALSE(macro_play.playing);
    // The same limit for another code: %B stands for 2400 here, of which only "24" fits.
    std::string text = "%B" + std::string(253, 'x');
    macro_start(0, text.c_str());
    EXPECT_EQ(read_all(), "24" + std::string(253, 'x'));
}

TEST_F(macro_fixture, a_longer_start_text_is_cut) {
    // The temporary string is gone once this statement ends, so the player has to work from a copy
    // of the text.
    macro_start(0, std::string(300, 'y').c_str());
    EXPECT_EQ(read_all(), std::string(MACRO_START_CHARS, 'y'));
    key_macros[5] = std::string(75, 'e');
    // An empty text means the entry itself, here number 5. Filled to 75 characters, it must play
    // without losing any.
    macro_start(5, "");
    EXPECT_EQ(read_all(), std::string(KEY_MACRO_CHARS, 'e'));
}

TEST_F(macro_fixture, a_pause_for_input_waits_for_enter_in_the_field) {
    // The field receives "ab" from the macro, then Z from the keyboard. The Enter after Z only
    // ends the pause, so "cd" follows, and the macro's own '|' is the Enter that closes the field.
    key_macros[0] = "ab{?}cd|";
    char buf[40] = "";
    term.push_ext(scan::F1);
    term.push_keys("Z\r");  // what the user types, ended with Enter, which the macro takes over
    term.push_keys("after");
    edit_line(buf, 30, 0);
    EXPECT_STREQ(buf, "abZcd");
    EXPECT_FALSE(macro_play.paused);
    // Keys typed behind that Enter are neither lost nor put into the field.
    EXPECT_EQ(read_all(), "after");
}

TEST_F(macro_fixture, enter_without_a_pause_ends_the_field) {
    char buf[40] = "";
    // The counterpart of the test above: with no pause running, the typed Enter closes the field
    // itself.
    term.push_keys("hi\rrest");
    edit_line(buf, 30, 0);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(read_all(), "rest");
}

}  // namespace
