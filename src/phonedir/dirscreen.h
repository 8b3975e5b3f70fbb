// The phone-directory screen: one page of 16 entries at a time in four column views, the
// entry editor, add, change, delete, marks, search, switching directories, the sort menu and
// the dialing keys.
#pragma once
#include <cstdint>
#include <vector>

struct dir_screen_t {
    int view = 0;         // 0..3, the columns at the right of the list
    int highlighted = 0;  // slot drawn in the highlight colours (0 = none)
    bool redraw_highlight = true;
    char search_text[32] = {};
    int page_before_search = 0;
    uint8_t normal_attr = 7;
};
extern dir_screen_t dir_screen;

// The whole screen. Returns the scan code of an extended key that ended it (0 if none);
// *connected tells whether a call was made.
int phone_directory(int* connected);
int directory_list_loop();  // the key that ended it, extended keys as scan + 128
void list_draw(int first_slot);
void view_toggle(int step);
void entry_edit(int row, bool is_new);
void sort_menu();
void auto_dial(uint8_t first_key);

// A mark text's items: single numbers (first == last) and ranges.
struct mark_item {
    int first, last;
};
std::vector<mark_item> mark_items(const char* text);
// A typed directory name made a file name: 0 and the name (at most 8 characters, possibly
// empty), or 1 when it holds a character a file name must not.
int directory_name_rule(const char* typed, char out[9]);
