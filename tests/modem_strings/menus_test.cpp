// The result-code and non-Hayes setup menus, driven by keys.
#include "modem_strings/fake_modem.h"

namespace {

// These tests queue all their keys first and then call a menu, which reads them until an Esc at
// its item prompt ends it. Afterwards they check the return value, the settings slots that were
// written and the screens recorded along the way. A return of 1 means some text changed, and 0
// means none did. The helpers that look at screens therefore make sense only after the menu has
// run.
class menus_test : public modem_fixture {
  protected:
    void type(const char* s) { keys.push_keys(s); }
    void enter() { keys.push_key(make_key(13)); }
    void esc() { keys.push_key(make_key(27)); }
    const uint8_t* screen_at_key(size_t i) { return keys.screens.at(i).data(); }
    const uint8_t* last_screen() { return keys.screens.back().data(); }
};

TEST_F(menus_test, ResultCodesLayoutAndEditInPlace) {
    cputs("terminal text");
    type("12");
    enter();
    type("11,RINGING|RRING");
    enter();
    type("25");  // no such item
    enter();
    type("x3");
    enter();
    esc();  // leaves item 3's field at once: the text stays
    esc();  // ends the menu
    EXPECT_EQ(result_codes_menu(), 1);
    // Items count from 1 and slots from 0, so item 12 lands in RC[11] and item 3, checked next, is
    // RC[2].
    EXPECT_EQ(settings.RC[11].str(), "11,RINGING|RRING");
    EXPECT_EQ(settings.RC[2].str(), "2,RING");
    EXPECT_EQ(keys.ran_dry, 0);
    EXPECT_EQ(popup_stack.depth, 0);
    EXPECT_EQ(screen_text(1, 1, 13), "terminal text");

    // Taken before the first key had any effect, so it shows the default texts and not the edits
    // above.
    const uint8_t* first = screen_at_key(0);
    EXPECT_EQ(screen_text(8, 3, 30, first), "   1. Okay .............. 0,OK");
    EXPECT_EQ(rtrim(screen_text(8, 12, 60, first)), "  10  Connect 4800 ...... 9,CONNECT 4800");
    EXPECT_EQ(rtrim(screen_text(8, 21, 60, first)),
              "  19.    ''  19200/ECC .. 18,CONNECT 19200/ARQ");
    EXPECT_EQ(rtrim(screen_text(8, 23, 60, first)), "  Which One?");
    EXPECT_NE(screen_text(30, 1, 25, first).find("Modem Result Codes"), std::string::npos);
    // The field is edited where the entry is shown: item 12 on row 12 + 1 of the window.
    EXPECT_EQ(rtrim(screen_text(34, 14, 40, last_screen())), "11,RINGING|RRING");
}

TEST_F(menus_test, ResultCodesUnchangedReturnsZero) {
    type("5");
    enter();
    enter();  // Enter at once keeps the text
    esc();
    EXPECT_EQ(result_codes_menu(), 0);
    EXPECT_EQ(settings.RC[4].str(), "4,ERROR");
    EXPECT_EQ(keys.ran_dry, 0);
}

TEST_F(menus_test, NonHayesItemsMapToTheirSlots) {
    type("8");
    enter();
    type("AT&B115|");
    enter();
    type("12");
    enter();
    // Unlike in the result-code menu, Esc does not leave the field here. It is stored as a
    // character, and only the Enter that follows ends the edit.
    type("X");
    esc();  // text in these fields
    enter();
    type("2");
    enter();
    type("AT&B12|");
    enter();
    esc();
    EXPECT_EQ(non_hayes_menu(), 1);
    EXPECT_EQ(settings.S[8].str(), "AT&B115|");  // 115200
    EXPECT_EQ(settings.S[2].str(), "AT&B12|");   // 1200: item 2 skips the 600 slot
    EXPECT_EQ(settings.S[1].str(), "");
    EXPECT_EQ(settings.P[3].str(), "X\x1b");  // 7-M
    // Slot 3 is left out because item 12 filled it: the formats start at item 9, so 12 - 9 = 3.
    for (int i : {0, 1, 2, 4, 5, 6, 7}) EXPECT_TRUE(settings.P[i].empty()) << i;
    EXPECT_EQ(keys.ran_dry, 0);
    EXPECT_EQ(popup_stack.depth, 0);

    const uint8_t* first = screen_at_key(0);
    EXPECT_EQ(rtrim(screen_text(18, 5, 46, first)), "   1. Set modem speed  300 ..");
    EXPECT_EQ(rtrim(screen_text(18, 20, 46, first)), "  16.       ''        8-M ...");
    EXPECT_EQ(rtrim(screen_text(18, 22, 46, first)), "  Which One?");
    EXPECT_EQ(rtrim(screen_text(48, 12, 16, last_screen())), "AT&B115|");
}

TEST_F(menus_test, NonHayesTextIsCutAt15) {
    type("9");
    enter();
    type("ABCDEFGHIJKLMNOPQRS");
    enter();
    esc();
    non_hayes_menu();
    // 19 letters were typed and the 15th is O, so P to S are dropped while Enter still ends the
    // field.
    EXPECT_EQ(settings.P[0].str(), "ABCDEFGHIJKLMNO");
}

}  // namespace
