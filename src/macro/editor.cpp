// The function-key setup screen (Alt-M): the 40 macros in four sets of ten, edited in place,
// and the exchange of the whole table for another .KEY file.
#include "screen/editor.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "macro/macro.h"
#include "platform/screen.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/textutil.h"

namespace {

// The editor's edits are lost when the file cannot be written: say so.
bool save_or_report() {
    if (save_key_file() == 0) return true;
    char path[4096];
    key_file_path(path, sizeof path);
    report_access(path);
    pause_for_key();
    return false;
}

constexpr const char* set_names[4] = {"< Unshifted >\n", "< Shifted >\n", "< Ctrl >\n",
                                      "< Alt >\n"};
constexpr int FIELD_CHARS = 72;  // what fits after the number in the 78-column window

void show_set(int set) {
    clrscr();
    gotoxy(2, 2);
    cputs(set_names[set]);
    cputs("\n");
    for (int i = 0; i < 10; ++i) {
        // A 75-character entry would wrap in the window: the line shows what fits.
        fixed_text<FIELD_CHARS + 1> shown = key_macros[set * 10 + i].view();
        cprintf(" %2d.  %s\n", i + 1, shown.c_str());
    }
    gotoxy(1, 16);
    print_highlighted(" [#] Chg, [E]xchg files, [F]orward, [B]ackward, [Esc] Exit.  ");
}

// A .KEY base name: cut at a '.' after the first character, upper case, and only the
// characters a DOS name may hold. False when it is empty or holds another character.
bool clean_key_name(char* name) {
    if (char* dot = std::strchr(name + (name[0] ? 1 : 0), '.')) *dot = 0;
    if (!name[0]) return false;
    for (char* p = name; *p; ++p) {
        *p = char(std::toupper(uint8_t(*p)));
        if (!std::isalnum(uint8_t(*p)) && !std::strchr("$&-_", *p)) return false;
    }
    return true;
}

// The Exchange command: true when another file was loaded.
bool exchange_files(bool& changed) {
    if (changed && save_or_report()) changed = false;
    popup_scope w(33, 6, 77, 12, "New Macro File");
    fixed_text<18> old_name = settings.KY;
    for (;;) {
        print_at(1, 3, " Enter Filename: ");
        char name[9];
        copy_bounded(name, settings.KY.c_str(), sizeof name);
        if (edit_field_at(18, 3, name, 8, 0)) {
            settings.KY = old_name;
            return false;
        }
        if (clean_key_name(name)) {
            settings.KY = name;
            break;
        }
        print_at(1, 4, " Invalid character in filename.");
    }
    load_key_file();
    settings_save();
    return true;
}

}  // namespace

int key_macro_editor() {
    char title[80];
    std::snprintf(title, sizeof title,
                  "Function Keys: | = CR, ~ = delay, %c = comment, %%P = password.",
                  settings.CC ? settings.CC : ' ');
    popup_scope w(1, 3, 80, 20, title);
    int set = 0;
    bool changed = false;
    int ended_by = 0;
    show_set(set);
    for (;;) {
        key_string k;
        wait_key(k);
        if (key_is_extended(k)) {
            ended_by = key_scan(k);
            break;
        }
        int c = std::toupper(uint8_t(k[0]));
        if (c == 27 || c == 13) break;
        if (c >= '1' && c <= '9') {
            char digits[3] = {char(c), 0, 0};
            int x = wherex(), y = wherey();
            bool esc = edit_shown(digits, 2, 1);
            gotoxy(x, y);
            clreol();
            int n = esc ? 0 : std::atoi(digits);
            if (n >= 1 && n <= 10) {
                char text[KEY_MACRO_CHARS + 1];
                copy_bounded(text, key_macros[set * 10 + n - 1].c_str(), sizeof text);
                edit_field_at(7, n + 3, text, FIELD_CHARS, 0);
                key_macros[set * 10 + n - 1] = text;
                changed = true;
            }
            show_set(set);
        } else if (c == 'F') {
            set = (set + 1) % 4;
            show_set(set);
        } else if (c == 'B') {
            set = (set + 3) % 4;
            show_set(set);
        } else if (c == 'E') {
            if (exchange_files(changed)) set = 0;
            show_set(set);
        }
    }
    if (changed) save_or_report();
    return ended_by;
}

int macro_key_command() {
    // Some terminals cannot send every function-key combination (the Linux console has no
    // Ctrl or Alt function keys): this reaches all 40 macros with plain keys.
    static constexpr const char* sets[4] = {"F", "Shift-F", "Ctrl-F", "Alt-F"};
    int set = 0, entry = -1;
    {
        popup_scope w(10, 10, 70, 14, "Function Key Macro");
        print_at(1, 2, " ");
        print_highlighted("[S]hift, [C]trl or [A]lt, then [1]-[9] or [0]: ");
        int x = wherex(), y = wherey();
        for (;;) {
            key_string k;
            wait_key(k);
            if (key_is_extended(k)) break;
            int c = std::toupper(uint8_t(k[0]));
            if (c == 27) break;
            if (c == 'S' || c == 'C' || c == 'A') {
                set = c == 'S' ? 1 : c == 'C' ? 2 : 3;
                gotoxy(x, y);
                clreol();
                cputs(sets[set]);
            } else if (c >= '0' && c <= '9') {
                entry = set * 10 + (c == '0' ? 9 : c - '1');
                break;
            }
        }
    }
    if (entry >= 0) macro_start(entry, "");
    return 0;
}
