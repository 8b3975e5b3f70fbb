// The phone-directory screen. Only what changes is drawn again: a mark toggle redraws one
// character, a highlight move two names, and the whole list only on a page change or an edit.
#include "phonedir/dirscreen.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "phonedir/dialing.h"
#include "phonedir/dirfile.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/editor.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/terminal.h"
#include "screen/textutil.h"
#include "serial/driver.h"
#include "serial/modem.h"

// Shows one directory page at a time and turns keys into moves, edits, searches and dialing.
// phone_directory opens the window and the directory, then runs directory_list_loop, which hands
// each key to handle_key until a key or a dialing result ends it. Commands work on the single page
// held in dir_state, and edits made there reach the file through a page write. dir_screen holds
// what is painted: the view, the highlighted row and a flag by which a command leaves the
// highlight to the loop's next pass. sort_menu is a separate entry point that does not use the
// list.
dir_screen_t dir_screen;

namespace {
constexpr uint8_t DOUBLE_LINE = 0xCD;
// Page Down, scan code 81, becomes 209, so one switch handles plain and extended keys.
// phone_directory subtracts it again before returning a key.
constexpr int EXT = 128;  // extended keys are folded to scan + 128

// Indexed by dir_screen.view. The titles start at column 36 and must stay lined up with the field
// widths in view_columns.
const char* const view_titles[4] = {
    "  Hours    Phone Number  Date  Baud  P D S",
    "  No. Elapse   Date   Time  Pr  U/L   D/L ",
    "  No. Elapse   Script       Pr  U/L   D/L ",
    "      Password          VT100 Strip  HDX  ",
};
// The underlines; '=' stands for the double horizontal line.
const char* const view_underlines[4] = {
    "========= ============== ===== ===== = = =",
    " ==== ====== ======== ===== == ===== =====",
    " ==== ====== ============== == ===== =====",
    "======================= ===== ===== ===== ",
};

// Foreground goes in bits 0 to 3 and background in bits 4 to 6: foreground 14 on background 1
// gives 0x1E. Bit 7 stays clear.
uint8_t attr_of(int fg, int bg) { return uint8_t(((bg & 7) << 4) | (fg & 15)); }
uint8_t highlight_attr() { return attr_of(settings.DU, settings.DV); }

// This is the number just before the page's first entry, so that adding a slot gives an entry
// number: on page 2 it is 32, and slot 5 is entry 37.
int page_first_number() { return dir_state.current_page * DIR_PAGE_ENTRIES; }
int slot_count() { return dir_state.page.count; }
// Slots count from 1. Slot 0, used for "none", fails here too, so callers can pass a lookup result
// straight in.
bool slot_used(int s) { return s >= 1 && s <= slot_count(); }
// Does no range check of its own; call it only after slot_used has accepted the slot.
const dir_entry& entry_at(int s) { return dir_state.page.entry[s - 1]; }

void underline(int view) {
    gotoxy(36, 2);
    for (const char* p = view_underlines[view]; *p; ++p) putch(*p == '=' ? DOUBLE_LINE : ' ');
}

void view_heading() {
    gotoxy(36, 1);
    clreol();
    cputs(view_titles[dir_screen.view]);
    gotoxy(36, 2);
    clreol();
    underline(dir_screen.view);
}

// Any other byte shows as blank, which tells an entry that follows the setting from one that says
// FALSE.
const char* true_false(uint8_t b) { return b == 'T' ? "TRUE" : b == 'F' ? "FALSE" : ""; }

// Elapsed minutes are shown as hours and minutes: 135 prints as 2:15. With no calls nothing is
// printed and the cursor stays at column 36, so callers place it again themselves.
void calls_columns(int row, const dir_entry& e) {
    gotoxy(36, row);
    if (e.calls != 0)
        cprintf("%5d%4ld:%02ld", int(e.calls), long(e.elapsed / 60), long(e.elapsed % 60));
}

// Continues at the cursor; both callers have just printed 15 characters from column 49, which puts
// it at column 64. Byte totals are cut to whole kilobytes: 1536 shows as 1.
void totals_columns(const dir_entry& e) {
    cputs(dir_protocol_short(e.protocol));
    if (e.uploaded || e.downloaded)
        cprintf("%5ld%6ld", long(e.uploaded / 1024), long(e.downloaded / 1024));
}

void view_columns(int s) {
    int row = s + 2;
    gotoxy(36, row);
    // Clearing comes before the test for an unused slot, so a row whose entry is gone is left
    // blank.
    clreol();
    if (!slot_used(s)) return;
    const dir_entry& e = entry_at(s);
    switch (dir_screen.view) {
        case 0: {
            char speed[6];
            speed_text5(e.baud, speed);
            // The precision keeps five characters of the date, so 12-25-91 shows as 12-25. Masking
            // the parity with 3 keeps any byte from the file inside the four letters.
            cprintf("%-10s%-15s%-5.5s %s %c %d %d", e.hours.c_str(), e.phone.c_str(),
                    e.date.c_str(), speed, "NEOM"[e.parity & 3], int(e.data_bits),
                    int(e.stop_bits));
            break;
        }
        case 1:
            calls_columns(row, e);
            gotoxy(49, row);
            cprintf("%-9s%-6s", e.date.c_str(), e.time.c_str());
            totals_columns(e);
            break;
        case 2:
            calls_columns(row, e);
            gotoxy(49, row);
            cprintf("%-15s", e.script.c_str());
            totals_columns(e);
            break;
        default: {
            // One asterisk per character and nothing else of the password.
            int n = int(e.password.size());
            // Always fills 24 cells, so the cursor ends at column 60, where the VT100 column
            // starts.
            for (int i = 0; i < 24; ++i) putch(i < n ? '*' : ' ');
            cputs(true_false(e.vt100));
            gotoxy(66, row);
            cputs(true_false(e.strip));
            gotoxy(72, row);
            cputs(true_false(e.half_duplex));
            break;
        }
    }
}

void draw_mark(int s) {
    gotoxy(4, s + 2);
    putch(slot_used(s) ? entry_at(s).mark : ' ');
}

// The name is padded to 30 characters so that a change of colour covers the whole field, even for
// an empty slot. The previous attribute is put back for whatever is printed next.
void draw_name(int s, uint8_t attr) {
    uint8_t keep = current_attr();
    textattr(attr);
    gotoxy(5, s + 2);
    cprintf("%-30.30s", slot_used(s) ? entry_at(s).name.c_str() : "");
    textattr(keep);
}

// Gives the old row its normal colour, then paints the current one. The current row is painted
// even when it has not moved, because a list redraw may have drawn it in the normal colour. A
// highlighted value of 0 means no row has the highlight.
void move_highlight() {
    int cur = dir_state.current_slot;
    if (dir_screen.highlighted && dir_screen.highlighted != cur)
        draw_name(dir_screen.highlighted, dir_screen.normal_attr);
    draw_name(cur, highlight_attr());
    dir_screen.highlighted = cur;
}

void show_dir_name() {
    char name[24];
    std::snprintf(name, sizeof name, "%-8.8s", settings.PD.c_str());
    uint8_t a = attr_of(settings.WU, settings.WV);
    // All eight padded cells are written, so a short name leaves nothing behind of a longer one.
    for (int i = 0; i < 8; ++i) cell_write(48 + i, 1, uint8_t(name[i]), a);
}

void legend() {
    gotoxy(1, 19);
    for (int i = 0; i < 78; ++i) putch(DOUBLE_LINE);
    gotoxy(1, 20);
    print_highlighted(
        " Entry Number      [A]dd       [G] Mark       [Home] 1st Page     [PgUp] Back ");
    gotoxy(1, 21);
    print_highlighted(
        " [M]anual Dial     [C]hange    [L]oc 1st      [End] Last Page     [PgDn] Frwd ");
    gotoxy(1, 22);
    print_highlighted(
        " [E]xch Ph Dir     [K]ill      [N]ext Loc     [T]oggle Screen     [R]ev. Date");
}

void column_heading() {
    gotoxy(1, 1);
    cputs("  #        BBS Description");
    gotoxy(1, 2);
    putch(' ');
    putch(DOUBLE_LINE);
    putch(DOUBLE_LINE);
    putch(' ');
    for (int i = 0; i < 30; ++i) putch(DOUBLE_LINE);
}

// A failed page write is said at once, in the program's error form; the page is read back
// from the file, which kept it as it was, so the screen shows what the file holds.
void page_write_failed() {
    {
        popup_scope w(17, 5, 63, 9, "");
        report_cannot("write Phone Directory");
        pause_for_key();
    }
    dir_read_page(dir_state.current_page);
}

void write_page_checked(int page) {
    if (dir_write_page(page) != 0) page_write_failed();
}

// list_draw paints every name in the normal colour, so the record of the highlighted row is
// cleared and a fresh highlight requested.
void whole_list() {
    list_draw(1);
    dir_screen.highlighted = 0;
    dir_screen.redraw_highlight = true;
}

// Returns true only when another page is now shown. The current page and numbers outside the file
// are refused, so paging past either end does nothing. current_slot is left to the caller.
bool go_page(int page) {
    if (page == dir_state.current_page || page < 0 || page >= dir_page_count()) return false;
    if (dir_read_page(page) != 0) {
        dir_read_page(dir_state.current_page);
        return false;
    }
    // Set only after a successful read, so the page number and the page in memory stay in step.
    dir_state.current_page = int16_t(page);
    whole_list();
    return true;
}

// The "Enter the # to ..." question; 0 for Esc or an empty answer.
int ask_number(const char* title, const char* what) {
    popup_scope w(41, 1, 71, 5, title);
    cprintf("\n Enter the # to %s: ", what);
    char buf[8];
    // The field starts with the number of the current slot: page 1, slot 3 gives 19.
    std::snprintf(buf, sizeof buf, "%d", page_first_number() + dir_state.current_slot);
    bool esc = edit_shown(buf, 4, 0);
    cputs("\n");
    if (esc || !buf[0]) return 0;
    // Text without leading digits gives 0 as well, which callers treat like no answer.
    return std::atoi(buf);
}

// The slot of a number that must lie on the page shown; 0 when it does not.
int slot_on_page(int number) {
    int s = number - page_first_number();
    return slot_used(s) ? s : 0;
}

void toggle_and_show(int number) {
    int page = dir_state.current_page;
    if (dir_toggle_mark(number) != 0) page_write_failed();
    // Toggling may have brought in the page that holds the number. Then the whole list is stale;
    // otherwise one character is enough.
    if (dir_state.current_page != page)
        whole_list();
    else
        draw_mark(number - page_first_number());
}

void mark_command() {
    char text[24] = "";
    {
        popup_scope w(20, 1, 70, 5, "Mark");
        cputs("\n Enter #'s, ALL or CLEAR: ");
        if (edit_field(text, 22, 0) || !text[0]) return;
    }
    std::string t = text;
    for (char& c : t) c = char(std::toupper(uint8_t(c)));
    // rfind at position 0 asks whether the typed text is a beginning of the word, so C or AL is
    // enough. Empty text would match both words, but it has already returned above.
    if (std::string("CLEAR").rfind(t, 0) == 0 || std::string("ALL").rfind(t, 0) == 0) {
        if (dir_set_all_marks(t[0] == 'C' ? DIR_MARK_OFF : DIR_MARK_ON) != 0) page_write_failed();
        whole_list();
        return;
    }
    // Ranges are clamped to 1 through 9999: 0-4 toggles entries 1 to 4, and a reversed range such
    // as 9-5 toggles nothing. The upper limit also bounds the loop when a huge number is typed.
    for (const mark_item& m : mark_items(t.c_str()))
        for (int n = m.first < 1 ? 1 : m.first; n <= m.last && n < 10000; ++n) toggle_and_show(n);
}

// Expects the page of the match to be current already, as dir_find_name leaves it.
void show_found(int slot) {
    list_draw(1);
    dir_screen.highlighted = 0;
    dir_state.current_slot = int16_t(slot);
    dir_screen.redraw_highlight = true;
}

// A search may have left a different page in the single page buffer, so the earlier one is read
// again. The page number follows only if that read succeeds.
void back_to_page(int page) {
    if (dir_read_page(page) == 0) dir_state.current_page = int16_t(page);
}

void locate_first() {
    popup_open(30, 1, 76, 5, "Locate Entry");
    cputs("\n Enter Name: ");
    char text[32] = "";
    edit_allow_exit = 0;
    edit_line(text, 30, 0);
    cputs("\n");
    for (char* p = text; *p; ++p) *p = char(std::toupper(uint8_t(*p)));
    // Kept so that locate_next can repeat the search without asking again.
    std::snprintf(dir_screen.search_text, sizeof dir_screen.search_text, "%s", text);
    // Zero starts a new search; locate_next leaves the position alone and so continues after the
    // last match.
    dir_state.search_pos = 0;
    dir_screen.page_before_search = dir_state.current_page;
    int slot = dir_find_name(text);
    if (slot) {
        popup_close();
        show_found(slot);
        return;
    }
    cputs(" Name not found on file.\n");
    back_to_page(dir_screen.page_before_search);
    pause_for_key();
    popup_close();
}

void locate_next() {
    popup_open(40, 1, 53, 5, "");
    cputs("\n Searching ");
    dir_screen.page_before_search = dir_state.current_page;
    int slot = dir_find_name(dir_screen.search_text);
    popup_close();
    if (slot)
        show_found(slot);
    else
        back_to_page(dir_screen.page_before_search);
}

void exchange_directory() {
    // The call is booked while the old directory is still open and dialed_slot still refers to it.
    // Both change below.
    if (call_connected) disconnect_bookkeeping();
    dir_state.dialed_slot = 0;
    {
        popup_scope w(24, 1, 77, 6, "Exch Phone Directory");
        cputs("\n Enter Directory Name: ");
        char typed[24];
        std::snprintf(typed, sizeof typed, "%.8s", settings.PD.c_str());
        cputs(typed);
        // Puts the cursor back on the first character of the name just shown, so editing starts
        // there.
        gotoxy(wherex() - int(std::strlen(typed)), wherey());
        edit_allow_exit = 0;
        edit_line(typed, 8, 0);
        cputs("\n");
        char name[9];
        if (directory_name_rule(typed, name) != 0) {
            cputs("\n Filename must not contain special characters.\n");
            pause_for_key();
            // An empty name sends a refused answer down the same path as no answer: the directory
            // stays as it is.
            name[0] = 0;
        }
        if (!name[0] || settings.PD == name) {
            whole_list();
            return;
        }
        // dir_open takes the file name from settings.PD, so the setting must change before the
        // open. The old name is kept to go back to if the open fails.
        fixed_text<18> old = settings.PD;
        dir_close();
        settings.PD = name;
        if (dir_open(0) == 0) {
            // Page, slot, search and dialing positions all referred to the old file, so they start
            // over.
            dir_state.current_page = 0;
            dir_state.current_slot = 1;
            dir_state.search_pos = 0;
            dir_state.dialed_page = 0;
            dir_read_page(0);
            // Saved only after the new directory has opened, so a name that fails is not stored by
            // this command.
            settings_save();
        } else {
            settings.PD = old;
            dir_open(0);
        }
    }
    whole_list();
}

void kill_command() {
    if (slot_count() == 0) return;
    int slot = slot_on_page(ask_number("Delete", "delete"));
    if (!slot) return;
    if (dir_delete_entry(slot) != 0) page_write_failed();  // it writes the page
    // Rows above the deleted slot keep their contents, so drawing starts at that slot.
    list_draw(slot);
    dir_screen.redraw_highlight = true;
}

void change_command() {
    int n = ask_number("Update", "change");
    if (!n) return;
    int page = dir_state.current_page;
    // Unlike delete, this accepts a number on another page, and dir_goto makes that page current.
    // Whether the slot is in use is checked only after the screen has caught up.
    int slot = dir_goto(n);
    if (dir_state.current_page != page) {
        whole_list();
    } else if (dir_screen.highlighted) {
        draw_name(dir_screen.highlighted, dir_screen.normal_attr);
        dir_screen.highlighted = 0;
    }
    if (!slot_used(slot)) return;
    entry_edit(slot + 2, false);
    // Written even after Esc, because entry_edit has already stored the fields finished before it.
    write_page_checked(dir_state.current_page);
    list_draw(slot);
    dir_screen.highlighted = 0;
    dir_screen.redraw_highlight = true;
}

void change_date_command() {
    int slot = slot_on_page(ask_number("Change Date", "change"));
    if (!slot) return;
    // View 1 is the one with both date and time. The step leads straight there: from view 3 it is
    // -2.
    if (dir_screen.view != 1) view_toggle(1 - dir_screen.view);
    dir_entry& e = dir_state.page.entry[slot - 1];
    int row = slot + 2;
    char date[10], time[8];
    std::snprintf(date, sizeof date, "%s", e.date.c_str());
    std::snprintf(time, sizeof time, "%s", e.time.c_str());
    // The edit call returns true for Esc. Esc in the date skips the time too, while Esc in the
    // time keeps the new date.
    if (!edit_field_at(49, row, date, 8, 0)) {
        e.date = date;
        if (!edit_field_at(58, row, time, 5, 0)) e.time = time;
    }
    write_page_checked(dir_state.current_page);
    dir_state.current_slot = int16_t(slot);
    view_columns(slot);
    draw_name(slot, dir_screen.normal_attr);
    dir_screen.redraw_highlight = true;
}

// The slot is made first and then edited in place, so Esc during editing does not remove the new
// entry.
void add_command() {
    int slot = dir_append_entry();
    if (!slot) return;
    // The new slot may lie on a page other than the one shown, so everything is drawn before
    // editing begins.
    whole_list();
    entry_edit(slot + 2, true);
    write_page_checked(dir_state.current_page);
    dir_state.current_slot = int16_t(slot);
    list_draw(slot);
    dir_screen.redraw_highlight = true;
}

// These keys open Auto Dial and become the first character of its answer. 0 is left out and falls
// through to the ignored keys.
bool is_dial_key(int k) {
    return (k >= '1' && k <= '9') || k == '-' || k == '+' || k == '*' || k == '!';
}

// One key of the list; false when the loop ends.
bool handle_key(int k) {
    int slot = dir_state.current_slot;
    switch (k) {
        case 13:
            dial_entry(slot, "", "");
            return true;
        case 27:
            return false;
        case ' ':
            if (slot_used(slot)) toggle_and_show(page_first_number() + slot);
            return true;
        case 'A':
            add_command();
            return true;
        case 'C':
            change_command();
            return true;
        case 'E':
            exchange_directory();
            show_dir_name();
            return true;
        case 'G':
            mark_command();
            return true;
        case 'K':
            kill_command();
            return true;
        case 'L':
            locate_first();
            return true;
        case 'M':
            manual_dial();
            return true;
        case 'N':
            locate_next();
            return true;
        case 'R':
            change_date_command();
            return true;
        case 'S':
            host_send("A\r");
            return true;
        case 'T':
        case EXT + 77:
            view_toggle(1);
            return true;
        case EXT + 75:
            view_toggle(-1);
            return true;
        case EXT + 71:
            go_page(0);
            return true;
        case EXT + 79:
            go_page(dir_page_count() - 1);
            return true;
        case EXT + 73:
            go_page(dir_state.current_page - 1);
            return true;
        case EXT + 81:
            go_page(dir_state.current_page + 1);
            return true;
        // At the top slot, Up goes to the last slot of the previous page. go_page has already
        // asked for the highlight there, and on the first page it returns false and nothing moves.
        case EXT + 72:
            if (slot > 1) {
                dir_state.current_slot = int16_t(slot - 1);
                dir_screen.redraw_highlight = true;
            } else if (go_page(dir_state.current_page - 1)) {
                dir_state.current_slot = DIR_PAGE_ENTRIES;
            }
            return true;
        case EXT + 80:
            if (slot < DIR_PAGE_ENTRIES) {
                dir_state.current_slot = int16_t(slot + 1);
                dir_screen.redraw_highlight = true;
            } else if (go_page(dir_state.current_page + 1)) {
                dir_state.current_slot = 1;
            }
            return true;
        case EXT + 46:  // Alt-C: the capture command, without leaving the directory
            if (dialing_links.capture_command) dialing_links.capture_command();
            return true;
        default:
            if (is_dial_key(k)) {
                auto_dial(uint8_t(k));
                return true;
            }
            // Unknown plain keys are ignored and the list stays. Unknown extended keys end the
            // loop.
            return k < EXT;  // another command key ends the screen and runs as a command
    }
}

}  // namespace

// Splits an answer into ranges: "3,5-8" gives {3,3} and {5,8}. A leading dash gives a negative
// first number, so "-5" becomes {-5,5}, which mark_command clamps to 1 through 5. A word without
// digits gives {0,0} and toggles nothing.
std::vector<mark_item> mark_items(const char* text) {
    std::vector<mark_item> items;
    std::string t = text ? text : "";
    size_t i = 0;
    for (;;) {
        while (i < t.size() && (t[i] == ' ' || t[i] == ',' || t[i] == ';')) ++i;
        if (i >= t.size()) break;
        std::string rest = t.substr(i);
        size_t end = rest.find(' ');
        if (end == std::string::npos) end = rest.find(',');
        if (end == std::string::npos) end = rest.find(';');
        if (end == std::string::npos) end = rest.size();
        std::string item = rest.substr(0, end);
        int first = std::atoi(item.c_str());
        int last = first;
        size_t dash = item.find('-');
        if (dash != std::string::npos) last = std::atoi(item.c_str() + dash + 1);
        items.push_back({first, last});
        // An item has at least one character, since separators were skipped before it, so the loop
        // moves forward on every pass.
        i += end;
    }
    return items;
}

// Returns 0 with an upper-case name of at most eight characters, or 1 with out empty when a
// character is refused. Blank input is accepted and gives an empty name, which the caller must
// check for. Blanks inside are dropped: "my dir" becomes MYDIR.
int directory_name_rule(const char* typed, char out[9]) {
    std::string t = typed ? typed : "";
    size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    t = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    for (char& c : t) c = char(std::toupper(uint8_t(c)));
    // The search for an extension starts at the second character: "work.dir" becomes WORK, but a
    // dot in first place does not erase the whole name.
    size_t dot = t.find('.', 1);
    if (dot != std::string::npos) t.erase(dot);
    std::string n;
    for (char c : t)
        if (c != ' ') n += c;
    out[0] = 0;
    for (char c : n)
        if (uint8_t(c) < '!' || uint8_t(c) > 'z' || std::strchr("'*/:?\\`|", c)) return 1;
    std::snprintf(out, 9, "%s", n.c_str());
    return 0;
}

// Redraws the headings and the rows from first_slot to the end of the page. Slot 1 sits on row 3,
// below the two heading lines. Names come out in the normal colour, so a caller must then ask for
// the highlight again.
void list_draw(int first_slot) {
    view_heading();
    for (int s = first_slot < 1 ? 1 : first_slot; s <= DIR_PAGE_ENTRIES; ++s) {
        int row = s + 2;
        gotoxy(1, row);
        clreol();
        cprintf("%3d", page_first_number() + s);
        draw_mark(s);
        draw_name(s, dir_screen.normal_attr);
        view_columns(s);
    }
}

void view_toggle(int step) {
    // Adding 4 is needed because the remainder of a negative number is negative in C++: view 0
    // with step -1 gives -1, then 3.
    dir_screen.view = ((dir_screen.view + step) % 4 + 4) % 4;
    view_heading();
    for (int s = 1; s <= DIR_PAGE_ENTRIES; ++s) view_columns(s);
}

// Edits the entry directly in the page in memory. Each field is stored as soon as it is finished,
// so Esc keeps the earlier ones and skips the rest. Writing the page is left to the caller.
void entry_edit(int row, bool is_new) {
    // The columns edited below exist only in view 0, so the screen is switched there first.
    if (dir_screen.view != 0) view_toggle(-dir_screen.view);
    int slot = row - 2;
    dir_entry& e = dir_state.page.entry[slot - 1];
    char speed[8];
    if (is_new) {
        speed_text5(e.baud, speed);
        print_at(67, row, speed);
        gotoxy(73, row);
        cprintf("%c %d %d", "NEOM"[settings.PA & 3], int(settings.DA), int(settings.ST));
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s", e.name.c_str());
    if (edit_field_at(5, row, buf, 30, 0)) return;
    e.name = buf;
    std::snprintf(buf, sizeof buf, "%s", e.hours.c_str());
    if (edit_field_at(36, row, buf, 9, 0)) return;
    e.hours = buf;
    std::snprintf(buf, sizeof buf, "%s", e.phone.c_str());
    if (edit_field_at(46, row, buf, 14, 0)) return;
    e.phone = buf;

    // A speed of zero is offered as an empty field rather than as a number.
    if (e.baud)
        speed_text5(e.baud, speed);
    else
        speed[0] = 0;
    if (edit_field_at(67, row, speed, 5, 0)) return;
    // The typed number is normalized before it is stored, then shown again so the row displays the
    // speed actually kept.
    e.baud = normalize_typed_speed(std::atol(speed));
    speed_text5(e.baud, speed);
    print_at(67, row, speed);

    char one[4] = {"NEOM"[e.parity & 3], 0};
    if (edit_field_at(73, row, one, 1, 0)) return;
    // The check for an empty field matters: strchr also finds the terminating zero, which would
    // give parity 4. A letter outside NEOM falls back to the setting PA.
    const char* p = one[0] ? std::strchr("NEOM", std::toupper(uint8_t(one[0]))) : nullptr;
    e.parity = uint8_t(p ? p - "NEOM" : settings.PA);
    printf_at(73, row, "%c", "NEOM"[e.parity & 3]);

    std::snprintf(one, sizeof one, "%d", int(e.data_bits));
    if (edit_field_at(75, row, one, 1, 0)) return;
    // Anything but 7 is taken as 8; likewise any stop-bit answer but 2 becomes 1 below.
    e.data_bits = uint8_t(one[0] == '7' ? 7 : 8);
    printf_at(75, row, "%d", int(e.data_bits));
    std::snprintf(one, sizeof one, "%d", int(e.stop_bits));
    if (edit_field_at(77, row, one, 1, 0)) return;
    int stop = std::atoi(one);
    e.stop_bits = uint8_t(stop == 2 ? 2 : 1);
    printf_at(77, row, "%d", int(e.stop_bits));

    char title[32];
    std::snprintf(title, sizeof title, "Misc Fields, #%d", page_first_number() + slot);
    popup_scope misc(31, row, 78, row + 6, title);
    print_highlighted(" Script Name   : ");
    std::snprintf(buf, sizeof buf, "%s", e.script.c_str());
    if (edit_shown(buf, 12, 0)) return;
    strip_blanks(buf);
    e.script = buf;

    print_highlighted("\n Password      : ");
    std::snprintf(buf, sizeof buf, "%.23s", e.password.c_str());
    // Only asterisks are shown for the existing password; the cursor then returns to the start of
    // the field for editing.
    for (size_t i = 0; i < std::strlen(buf); ++i) putch('*');
    gotoxy(wherex() - int(std::strlen(buf)), wherey());
    edit_mask_char = '*';
    bool esc = edit_field(buf, 23, 0);
    // The mask is shared by the editor's fields, so it is cleared before the Esc test. Returning
    // first would leave later fields masked.
    edit_mask_char = 0;
    if (esc) return;
    e.password = buf;

    struct question {
        const char* label;
        uint8_t* value;
    } questions[3] = {{"\n VT-100 Mode   ", &e.vt100},
                      {"\n 8th Bit Strip ", &e.strip},
                      {"\n Half Duplex   ", &e.half_duplex}};
    for (const question& q : questions) {
        print_highlighted(q.label);
        print_highlighted(": [T]rue or [F]alse ");
        // A byte that is not printable, such as the initial 0, is offered as an empty field.
        char v[4] = {char(*q.value >= 32 && *q.value < 127 ? *q.value : 0), 0};
        if (edit_shown(v, 1, 0)) return;
        // An empty answer leaves the stored byte unchanged, so an unset value stays unset.
        if (v[0]) *q.value = uint8_t(std::toupper(uint8_t(v[0])));
    }

    {
        popup_scope method(22, 4, 58, 21, "Transfer Method");
        cputs("Current setting: ");
        // The letter is the table index: 'C' selects element 2. The range check keeps other
        // values, including the one for no protocol, out of the table.
        if (e.protocol >= 'A' && e.protocol <= 'L')
            cprintf("%s\n", dir_protocols[e.protocol - 'A'].name);
        else
            cputs("NONE\n");
        static const char* const choices[12] = {
            " [T] Telink",  " [1] 1k Telink", " [K] Kermit",       " [X] Xmodem",
            " [W] Wxmodem", " [Y] Ymodem",    " [B] Ymodem Batch", " [Z] Zmodem",
            " [S] SEAlink", " [C] CIS \"B\"", " [M] MEGAlink",     " [G] Ymodem-G"};
        // These texts are only displayed; the choice is matched against the key field of
        // dir_protocols, so the two must agree.
        for (const char* c : choices) {
            char line[40];
            std::snprintf(line, sizeof line, "\r\n         %s", c);
            print_highlighted(line);
        }
        print_highlighted("\r\n         [\x11\xC4\xD9] No Change ");
        // The position is remembered so that each key typed is echoed over the one before.
        int x = wherex(), y = wherey();
        for (;;) {
            key_string k;
            wait_key(k);
            if (key_is_extended(k)) continue;
            char c = char(std::toupper(uint8_t(k.buf[0])));
            if (c == 13) break;
            // Esc here means no protocol and editing goes on, unlike in the fields above, where it
            // ends the edit. Enter keeps the current protocol.
            if (c == 27) {
                e.protocol = DIR_NO_PROTOCOL;
                break;
            }
            gotoxy(x, y);
            putch(uint8_t(c >= 32 ? c : ' '));
            bool chosen = false;
            for (const dir_protocol& d : dir_protocols)
                if (d.key == c) {
                    e.protocol = uint8_t(d.letter);
                    chosen = true;
                }
            if (chosen) break;
        }
    }
    if (!is_new) {
        popup_scope totals(42, row + 3, 72, row + 6, "Totals");
        cputs(" Clear Totals? ");
        if (ask_yes_no() == 'Y') {
            e.calls = 0;
            e.elapsed = e.uploaded = e.downloaded = 0;
        }
    }
    // When the edited entry has the name of the current connection, the call's copies of password
    // and protocol are refreshed too. An edit ended early by Esc does not get this far.
    if (e.name == connection_name.view()) {
        current_call.password = e.password.view();
        current_call.protocol = e.protocol;
    }
    flush_keys(10);
}

void auto_dial(uint8_t first_key) {
    skip_disconnect = 0;
    disconnect_bookkeeping();
    // Remembered because dir_goto may load another page; the list is then redrawn once the popup
    // has closed.
    int page = dir_state.current_page;
    popup_open(32, 1, 75, 11, "Auto Dial");
    cprintf("\n Prefixes & Suffixes: \n   -  .... %s\n   +  .... %s\n", settings.PF.c_str(),
            settings.Pplus.c_str());
    cprintf("   *  .... %s\n   !  .... %s", settings.Pstar.c_str(), settings.Pbang.c_str());
    cputs("\n\n Entry Number: ");
    char text[8] = {char(first_key), 0};
    bool esc = edit_shown(text, 7, 1);
    cputs("\n");
    auto close_and_redraw = [&] {
        popup_close();
        if (dir_state.current_page != page) whole_list();
    };
    if (esc || !text[0]) {
        close_and_redraw();
        return;
    }
    char prefix[3], suffix[3];
    int number = split_entry_number(text, prefix, suffix);
    // Zero or a negative number becomes slot 0, which slot_used rejects along with numbers past
    // the page's entries.
    int slot = number > 0 ? dir_goto(number) : 0;
    if (slot_used(slot)) {
        close_and_redraw();
        dir_state.current_slot = int16_t(slot);
        // Drawn at once instead of through the flag, because dialing starts before the loop comes
        // round again.
        move_highlight();
        dial_entry(slot, prefix, suffix);
        return;
    }
    cputs("\n Number not in use.\n");
    pause_for_key();
    close_and_redraw();
}

int directory_list_loop() {
    column_heading();
    // If the remembered page cannot be read, the list falls back to page 0.
    if (dir_read_page(dir_state.current_page) != 0) {
        dir_state.current_page = 0;
        dir_read_page(0);
    }
    list_draw(1);
    dir_screen.highlighted = 0;
    legend();
    for (;;) {
        if (dir_screen.redraw_highlight) {
            dir_screen.redraw_highlight = false;
            move_highlight();
        }
        gotoxy(78, 22);
        key_string k;
        get_key(k);
        // With no key waiting, the loop sleeps in the event wait instead of spinning.
        if (k.empty()) {
            events_wait(1000);
            continue;
        }
        int key = key_is_extended(k) ? EXT + key_scan(k) : std::toupper(uint8_t(k.buf[0]));
        if (!handle_key(key)) return key;
        // Any key may have led to dialing, so the outcome is checked after each one. A connection
        // updates the entry only if the call came from the directory, and then closes the screen.
        if (current_call.dial_connected) {
            connect_bookkeeping();
            if (dir_state.dialed_slot) dir_update_after_connect();
            return 0;
        }
        if (current_call.busy && settings.AR.first() == 'T') {
            // Cleared before leaving, so the same busy result does not ask for a second redial.
            current_call.busy = 0;
            return EXT + 34;  // Alt-G: the redial starts once the screen has closed
        }
    }
}

// Returns the scan code of an extended key that ended the screen, for the caller to run, or 0 for
// Esc, a connection or a directory that did not open. connected may be null.
int phone_directory(int* connected) {
    if (connected) *connected = 0;
    call_script = "";
    // Results of an earlier call must be cleared here, or the first key pressed would make the
    // loop act on them.
    current_call.busy = current_call.dial_connected = 0;
    dir_screen.highlighted = 0;
    dir_screen.redraw_highlight = true;
    if (!call_connected) modem_speaker(true);
    popup_scope w(1, 1, 80, 24, "[Esc] Exit.  Phone Dir:          ");
    // Read after the window is open and before any row is drawn, since names losing the highlight
    // are repainted with it.
    dir_screen.normal_attr = current_attr();
    if (dir_open(1) != 0) return 0;
    show_dir_name();
    int key = directory_list_loop();
    if (connected) *connected = current_call.dial_connected;
    dir_close();
    return key >= EXT ? key - EXT : 0;
}

void sort_menu() {
    dir_state.current_page = 0;
    dir_state.current_slot = 0;
    // Sorting moves entries, so a remembered slot could afterwards point at a different system.
    dir_state.dialed_slot = 0;
    int16_t order = 0;
    {
        popup_scope w(8, 3, 73, 19, "Phone Directory Sort Type");
        print_at(8, 2, "1.  Sort Into Ascending Sequence By BBS Name.");
        print_at(8, 4, "2.  Sort Into Ascending Sequence By Phone Number.");
        print_at(8, 6, "3.  Sort Into Ascending Sequence By Date.");
        print_at(8, 8, "4.  Sort Into Descending Sequence By Baud Rate.");
        print_at(8, 10, "5.  Sort Into Descending Sequence By No. of Calls.");
        print_at(8, 12, "6.  Sort Into Descending Sequence By Elapse Time.");
        print_at(8, 15, "Which do you want? ");
        edit_allow_exit = 1;
        edit_number(&order, 1);
        // Esc counts as 0, which fails the range test below, so nothing is sorted.
        if (edit_exit_key == 27) order = 0;
    }
    dir_state.current_slot = 1;
    if (order < 1 || order > 6) return;
    popup_scope w(10, 5, 71, 11, "");
    print_at(23, 3, "S O R T I N G ");
    // Puts the message on the screen before the sort begins.
    fe().present();
    if (dir_sort(order) != 0) {
        report_cannot("sort Phone Directory");
        pause_for_key();
    }
}
