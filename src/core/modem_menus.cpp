// The setup menus of the result-code table and of the non-Hayes modem strings.
#include <cstdlib>
#include <cstring>

#include "core/setup.h"
#include "platform/screen.h"
#include "screen/editor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/textutil.h"
#include "serial/modem.h"

// Each label is 21 characters wide, so with the two blanks before it and the ".. " after it the
// texts start at column 27, where result_codes_menu edits them. A label of another width would
// part the edit field from the text shown.
const char* const result_code_labels[RESULT_CODES] = {
    " 1. Okay ............", " 2. Connect 300 .....", " 3. Ring, local .....",
    " 4. No Carrier ......", " 5. Error ...........", " 6. Connect 1200 ....",
    " 7. No Dial Tone ....", " 8. Busy ............", " 9. No Answer .......",
    "10  Connect 4800 ....", "11. Connect 2400 ....", "12. Ringing, remote .",
    "13. Voice Answered ..", "14. Connect 9600 ....", "15.    ''   4800/ECC ",
    "16.    ''   1200/ECC ", "17.    ''   2400/ECC ", "18.    ''   9600/ECC ",
    "19.    ''  19200/ECC ",
};

namespace {

// The "Which One?" loop both menus share: a digit starts a two-digit item number, which
// edit_item edits in place; Enter or Esc at the prompt ends the menu.
template <typename Edit>
void which_one_loop(int items, Edit edit_item) {
    // Taken once, before an edit moves the cursor, so each return to the prompt lands on the same
    // cell.
    int px = wherex(), py = wherey();
    // Numbers outside 1..items, 0 included, are ignored and the prompt asks again; only a negative
    // result ends the loop.
    for (int n; (n = which_one_key(px, py, true)) >= 0;)
        if (n >= 1 && n <= items) edit_item(n);
}

// Speed slots of the non-Hayes items 1..8: the 600 slot (1) has no item.
constexpr int speed_slot[8] = {0, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

int result_codes_menu() {
    popup_open(7, 1, 75, 24, "Modem Result Codes");
    for (int i = 0; i < RESULT_CODES; ++i)
        cprintf("\n  %s.. %s", result_code_labels[i], result_codes[i].c_str());
    cputs("\n\n  Which One? ");
    int changed = 0;
    which_one_loop(RESULT_CODES, [&](int n) {
        char buf[RESULT_TEXT_MAX + 2];
        copy_bounded(buf, result_codes[n - 1].c_str(), RESULT_TEXT_MAX + 1);
        // Each printed line starts with its newline, so item 1 stands on row 2 and item 19 on row
        // 20: hence n + 1.
        edit_field_at(27, n + 1, buf, RESULT_TEXT_MAX, 0);
        // The comparison keeps a field that was opened but left as it was from counting as a
        // change. The flag is not taken back: altering a text and restoring it in a later edit
        // still returns 1.
        if (std::strcmp(buf, result_codes[n - 1].c_str()) != 0) {
            result_codes[n - 1] = buf;
            changed = 1;
        }
    });
    popup_close();
    return changed;
}

int non_hayes_menu() {
    popup_open(17, 3, 64, 23, "Non-Hayes Modem Setup");
    const auto& S = settings.S;
    const auto& P = settings.P;
    cprintf("\n   1. Set modem speed  300 .. %s\n   2.       ''        1200 .. %s", S[0].c_str(),
            S[2].c_str());
    cprintf("\n   3.       ''        2400 .. %s\n   4.       ''        4800 .. %s", S[3].c_str(),
            S[4].c_str());
    cprintf("\n   5.       ''        9600 .. %s\n   6.       ''       19200 .. %s", S[5].c_str(),
            S[6].c_str());
    cprintf("\n   7.       ''       38400 .. %s\n   8.       ''      115200 .. %s", S[7].c_str(),
            S[8].c_str());
    cprintf("\n   9. Set data format 7-N ... %s\n  10.       ''        7-E ... %s", P[0].c_str(),
            P[1].c_str());
    cprintf("\n  11.       ''        7-O ... %s\n  12.       ''        7-M ... %s", P[2].c_str(),
            P[3].c_str());
    cprintf("\n  13.       ''        8-N ... %s\n  14.       ''        8-E ... %s", P[4].c_str(),
            P[5].c_str());
    cprintf("\n  15.       ''        8-O ... %s\n  16.       ''        8-M ... %s\n\n  Which One? ",
            P[6].c_str(), P[7].c_str());
    int changed = 0;
    which_one_loop(16, [&](int n) {
        // Items 1..8 go through speed_slot because S[1] is skipped: item 2 edits S[2], the 1200
        // text. Items 9..16 run straight on, so item 13 edits P[4], 8-N. This must match the order
        // printed above; being a reference, slot writes into settings at once.
        fixed_text<16>& slot = n <= 8 ? settings.S[speed_slot[n - 1]] : settings.P[n - 9];
        char buf[NON_HAYES_TEXT_MAX + 2];
        copy_bounded(buf, slot.c_str(), NON_HAYES_TEXT_MAX + 1);
        // The sixteen labels all end at column 30.
        gotoxy(31, n + 1);
        edit_line(buf, NON_HAYES_TEXT_MAX, 0);  // Esc is text here: some modems want it
        if (std::strcmp(buf, slot.c_str()) != 0) {
            slot = buf;
            changed = 1;
        }
    });
    popup_close();
    return changed;
}
