// The transfer commands: protocol menu, filename prompt, send list, pick list and the
// hand-over to the built-in engines or the external programs (xfer/external.cpp).
#include "xfer/frontend.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "dos/files.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "screen/keyboard.h"
#include "screen/editor.h"
#include "screen/sound.h"
#include "screen/cursor.h"
#include "screen/textutil.h"
#include "serial/driver.h"
#include "xfer/xfer.h"

// Runs a transfer from command to finish. xfer_download and xfer_upload both call prompt, which
// opens a popup and fills a prompt_result with a protocol letter and a file name; the caller
// closes that popup on cancel as well as on success. Letters then split two ways: external ones go
// straight to xfer_external, the rest to xfer_receive or xfer_send_batch. Uploads first expand the
// name into the shared, linked send_list, which the pick list may sort and prune. Both commands
// change the working directory and put it back through dir_keeper.
const xfer_protocol_info xfer_protocols[12] = {
    {'A', 'T', " [T] Telink", "TELINK"},
    {'B', '1', " [1] 1k Telink", "1k TELINK"},
    {'C', 'K', " [K] Kermit", "KERMIT"},
    {'D', 'X', " [X] Xmodem", "XMODEM"},
    {'E', 'W', " [W] Wxmodem", "WXMODEM"},
    {'F', 'Y', " [Y] Ymodem", "YMODEM"},
    {'G', 'B', " [B] Ymodem Batch", "YMODEM BATCH"},
    {'H', 'Z', " [Z] Zmodem", "ZMODEM"},
    {'I', 'S', " [S] SEAlink", "SEALINK"},
    {'J', 'C', " [C] CIS \"B\"", "CIS \"B\""},
    {'K', 'M', " [M] MEGAlink", "MEGALINK"},
    {'L', 'G', " [G] Ymodem-G", "YMODEM-G"},
};

const xfer_protocol_info* xfer_protocol_by_letter(int letter) {
    if (letter < 'A' || letter > 'L') return nullptr;
    // The letter is the index, so the table must stay in the order A to L without gaps: 'H' gives
    // entry 7, Zmodem.
    return &xfer_protocols[letter - 'A'];
}

// Looks up the menu key, which is not the protocol letter: key 'C' finds the entry with letter
// 'J', while letter 'C' belongs to Kermit. Code past the menu works with letters.
const xfer_protocol_info* xfer_protocol_by_key(int key) {
    // The mask keeps a negative char inside the range toupper accepts; -28 becomes 228.
    int k = std::toupper(key & 0xff);
    for (const xfer_protocol_info& p : xfer_protocols)
        if (p.key == k) return &p;
    return nullptr;
}

// The test for 0 is needed because strchr also finds the string's terminator, so letter 0 would
// count as a match.
bool xfer_header_protocol(int letter) { return letter && std::strchr("ABGIK", letter); }
bool xfer_external_protocol(int letter) { return letter && std::strchr("CHJL", letter); }

// --- the guess from the screen ---

namespace {
// The text collected so far (read right to left, so the newest character is in front)
// reduced to a name, when it has the shape "x? NAME.EXT": 1 with the name.
int take_guess(const std::string& buf, char* out, int size) {
    if (buf.size() <= 2) return 0;
    char mark = buf[1];
    if (mark != '?' && mark != ';' && mark != ':') return 0;
    // At that point buf is "4:05.33"; the digit before the colon gives the time away, as "05.33"
    // would otherwise pass for a name with a dot.
    if (mark == ':' && std::isdigit(uint8_t(buf[0]))) return 0;  // a clock time such as 14:05.33
    std::string s = buf.substr(2);
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return 0;
    s = s.substr(b);
    s = s.substr(0, s.find(' '));
    size_t dot = s.find('.');
    // A dot inside the name, not leading it and not the first of two ("..").
    if (dot == std::string::npos || dot == 0 || (dot + 1 < s.size() && s[dot + 1] == '.'))
        return 0;
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    copy_bounded(out, s.c_str(), size);
    return 1;
}
}  // namespace

// Walks from the cursor leftwards and then up row by row, so the match nearest the cursor wins.
// Characters go in at the front of buf, which therefore reads in screen order, and take_guess is
// tried after each one.
int xfer_guess_upload_name(char* out, int size) {
    constexpr size_t LIMIT = 16;
    int col = cursor_col(), row = cursor_row();
    if (row > 24) row = 24;
    for (int r = row; r >= 1; --r) {
        std::string buf;  // a row change empties it
        for (int c = (r == row ? col : SCREEN_COLS); c >= 1; --c) {
            char ch = char(cell_read(c, r).ch);
            if (ch == 0) ch = ' ';
            // A run of blanks counts as one, so wide gaps between mark and name do not use up the
            // 16 characters.
            if (ch == ' ' && !buf.empty() && buf[0] == ' ') continue;
            buf.insert(buf.begin(), ch);
            // Drops the rightmost character, the one furthest from the scan position. 16 leaves
            // room for a character, a mark, a blank and a 12-character 8.3 name.
            if (buf.size() > LIMIT) buf.pop_back();
            if (take_guess(buf, out, size)) return 1;
        }
    }
    return 0;
}

// --- the send list ---

std::vector<std::string> send_list_patterns(const char* wanted) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = wanted ? wanted : ""; ; ++p) {
        // The terminating zero is handled as a separator too, so the last pattern is stored before
        // the loop ends. "A.ZIP; B.ZIP" gives two patterns, as empty pieces between separators are
        // skipped.
        if (*p == 0 || *p == ' ' || *p == ';' || *p == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

namespace {
// The directory part of a pattern, up to and including its last separator ("" for none).
std::string dir_part(const std::string& pattern) {
    // The colon counts as a separator, so "A:X.ZIP" splits into "A:" and "X.ZIP".
    size_t at = pattern.find_last_of(":\\/");
    return at == std::string::npos ? std::string() : pattern.substr(0, at + 1);
}

bool sendable(const find_result& r) { return r.attr != '\\' && r.attr != 's' && r.attr != 'h'; }
}  // namespace

// Appends to the present send_list without emptying it; the return value and total_bytes cover
// just the files added by this call. A pattern without a match sets xfer.result to 3 and the
// remaining patterns are still tried.
int send_list_build(const char* wanted, int32_t* total_bytes) {
    int32_t total = 0;
    int added = 0;
    bool prefix_set = !send_list.prefix.empty();
    for (const std::string& pattern : send_list_patterns(wanted)) {
        std::string dir = dir_part(pattern), name = pattern.substr(dir.size());
        for (char& c : dir)
            if (c == '\\') c = '/';
        if (!prefix_set && !dir.empty()) {
            char resolved[1024];
            resolve_path(dir.c_str(), resolved, sizeof resolved);
            std::string p = resolved;
            // The prefix must end in a slash so that a bare entry name can follow it directly.
            if (!p.empty() && p.back() != '/') p += '/';
            send_list.prefix = p.c_str();
            prefix_set = true;
        }
        // Every entry of the directory; the pattern is matched as the shell does, exactly,
        // and only when nothing matches exactly without regard to case (DOS rules).
        std::vector<find_result> all;
        find_result r;
        for (int st = find_first((dir + "*").c_str(), &r); st == 0; st = find_next(&r))
            if (sendable(r)) all.push_back(r);
        // These pointers refer to elements of all, so all must not grow from here on.
        std::vector<const find_result*> hits;
        for (const find_result& f : all)
            if (!name.empty() && fnmatch(name.c_str(), f.name, FNM_PERIOD) == 0)
                hits.push_back(&f);
        if (hits.empty())
            for (const find_result& f : all)
                if (wildcard_match(name.c_str(), f.name) && f.name[0] != '.') hits.push_back(&f);
        if (hits.empty()) {
            report_access(pattern.c_str());
            xfer.result = 3;
            continue;
        }
        for (const find_result* f : hits) {
            send_list_append(f->name);
            total += f->size;
            ++added;
        }
    }
    if (total_bytes) *total_bytes = total;
    return added;
}

// Sorts a vector of node pointers, then rebuilds both links and the head from it; the nodes
// themselves stay where they are. strcmp orders by byte, so "Z" comes before "a", and equal names
// keep their order.
void send_list_sort() {
    pick_state s;
    pick_state_load(s);
    std::stable_sort(s.nodes.begin(), s.nodes.end(), [](send_node* a, send_node* b) {
        return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    send_node* prev = nullptr;
    for (send_node* n : s.nodes) {
        n->prev = prev;
        n->next = nullptr;
        if (prev) prev->next = n;
        prev = n;
    }
    send_list.head = s.nodes.empty() ? nullptr : s.nodes.front();
}

// --- the pick list ---

void pick_state_load(pick_state& s) {
    s.nodes.clear();
    for (send_node* n = send_list.head; n; n = n->next) s.nodes.push_back(n);
    s.cur = s.top = 0;
}

namespace {
// Clamps the target and scrolls just far enough to keep top <= cur < top + PICK_ROWS. Moving down
// from the last visible row raises top by one. An empty list is left alone, since clamp needs an
// upper bound of at least 0.
void pick_move(pick_state& s, int to) {
    int n = int(s.nodes.size());
    if (n == 0) return;
    s.cur = std::clamp(to, 0, n - 1);
    if (s.cur < s.top) s.top = s.cur;
    if (s.cur >= s.top + PICK_ROWS) s.top = s.cur - PICK_ROWS + 1;
}
}  // namespace

// Returns true for Esc alone, which closes the list; Enter and Space toggle the current entry and
// the list stays open.
bool pick_list_key(pick_state& s, const key_string& k) {
    if (key_is_extended(k)) {
        switch (key_scan(k)) {
            case scan::UP:
            case scan::LEFT: pick_move(s, s.cur - 1); break;
            case scan::DOWN:
            case scan::RIGHT: pick_move(s, s.cur + 1); break;
            case scan::PGUP: pick_move(s, s.cur - PICK_PAGE); break;
            case scan::PGDN: pick_move(s, s.cur + PICK_PAGE); break;
            case scan::HOME:
                s.top = 0;
                pick_move(s, 0);
                break;
            case scan::END: {  // the last page, the last entry highlighted
                int n = int(s.nodes.size());
                s.top = std::max(0, n - PICK_ROWS);
                pick_move(s, n - 1);
                break;
            }
            default: break;
        }
        return false;
    }
    uint8_t c = uint8_t(k.buf[0]);
    if (c == 27) return true;
    if ((c == 13 || c == ' ') && !s.nodes.empty())
        s.nodes[size_t(s.cur)]->selected = uint8_t(!s.nodes[size_t(s.cur)]->selected);
    return false;
}

namespace {
void pick_draw(const pick_state& s) {
    uint8_t normal = current_attr();
    // DV supplies the background in the high four bits and DU the foreground in the low four: DV 1
    // with DU 15 gives 0x1F.
    uint8_t hi = uint8_t((settings.DV & 0x0f) << 4 | (settings.DU & 0x0f));
    for (int row = 1; row <= PICK_ROWS; ++row) {
        int i = s.top + row - 1;
        gotoxy(1, row);
        textattr(normal);
        clreol();
        // Rows past the end have been cleared by now, so nothing old remains there.
        if (i >= int(s.nodes.size())) continue;
        const send_node* n = s.nodes[size_t(i)];
        gotoxy(3, row);
        putch(n->selected ? 0x10 : ' ');
        if (i == s.cur) textattr(hi);
        char name[13];
        copy_bounded(name, n->name.c_str(), sizeof name);
        cprintf("%-12s", name);
        // Must be restored, because the next redraw reads the current attribute as its normal
        // colour.
        textattr(normal);
    }
}
}  // namespace

int pick_list() {
    send_list_sort();
    pick_state s;
    pick_state_load(s);
    {
        popup_scope w(61, 1, 80, 24, "[Esc] Exit");
        cursor_hide();
        for (;;) {
            pick_draw(s);
            key_string k;
            wait_key(k);
            if (pick_list_key(s, k)) break;
        }
        cursor_restore();
    }
    // Unlinks and deletes the entries left unselected. The loop walks the vector, so deleting a
    // node does not disturb it; afterwards s.nodes holds dangling pointers and must not be used
    // again.
    for (send_node* n : s.nodes) {
        if (n->selected) continue;
        if (n->prev) n->prev->next = n->next;
        else send_list.head = n->next;
        if (n->next) n->next->prev = n->prev;
        delete n;
    }
    // The cursor could still point at a deleted node.
    send_list.cursor = nullptr;
    return send_list_count(true);
}

// --- the prompt ---

namespace {
struct prompt_result {
    char letter = 0;  // 0: cancelled
    bool pick = false;
    char name[61] = {};
};

// The protocol menu: the letter chosen, 0 for Esc.
char protocol_menu() {
    popup_scope w(10, 4, 71, 18, "Protocol Menu");
    cputs("     Select protocol: ");
    int kx = wherex(), ky = wherey();
    for (int i = 0; i < 12; ++i) {
        gotoxy(1, 2 + i);
        print_highlighted(xfer_protocols[i].menu_line);
        cputs("   ");
    }
    gotoxy(1, 14);
    print_highlighted("[Esc] Exit ");
    for (;;) {
        gotoxy(kx, ky);
        key_string k;
        wait_key(k);
        if (key_is_extended(k)) continue;
        if (k.buf[0] == 27) return 0;
        if (const xfer_protocol_info* p = xfer_protocol_by_key(k.buf[0])) return p->letter;
    }
}

// When receiving, a name is asked for letters D, E, F and J; sending asks for all.
bool name_asked(bool transmit, char letter) {
    return transmit || std::strchr("DEFJ", letter) != nullptr;
}

void prompt(bool transmit, uint8_t entry_protocol, prompt_result& r) {
    // The guess reads the screen at the cursor, so it has to come before popup_open draws over it
    // and moves the cursor.
    if (transmit && !xfer_header_protocol(entry_protocol)) {
        char guess[61];
        if (xfer_guess_upload_name(guess, sizeof guess)) copy_bounded(r.name, guess, sizeof r.name);
    }
    xfer_select_protocol(0);
    if (transmit)
        popup_open(14, 4, 67, 17, "Transmit");
    else
        popup_open(14, 1, 67, 14, "Receive");
    if (!transmit && settings.CK.first() == 'T') {
        char here[4096];
        if (!getcwd(here, sizeof here)) std::strcpy(here, ".");
        cprintf(" Bytes Available: %ldk.  Continue? ", long(disk_free_k(here)));
        // Any answer but 'Y' leaves r.letter at 0, which the callers take as cancelled. The popup
        // is already open by then.
        if (ask_key_yes_no() != 'Y') return;
    }
    for (;;) {
        // An entry protocol outside A to L, 0 included, leads to the menu.
        char letter = xfer_protocol_by_letter(entry_protocol) ? char(entry_protocol) : 0;
        if (!letter) letter = protocol_menu();
        if (!letter) return;
        clrscr();
        printf_at(2, 1, "%s selected.", xfer_protocol_by_letter(letter)->name);
        gotoxy(1, 4);
        print_highlighted(" [ Esc ] Change protocol\n");
        print_highlighted(" [\x11\xC4\xD9] Begin Transfer\n");
        if (!name_asked(transmit, letter)) {
            r.letter = letter;
            return;
        }
        printf_at(2, 2, "Enter filename: %s", r.name);
        gotoxy(1, 6);
        print_highlighted(" [^Home] Change filename\n");
        bool pick_offered = transmit && !xfer_external_protocol(letter);
        if (pick_offered) print_highlighted(" [ Tab ] Pick List");
        edit_allow_exit = 1;
        gotoxy(18, 2);
        edit_line(r.name, 60, int(std::strlen(r.name)));
        if (edit_exit_key == 27) {
            // Without this the next pass would select the same protocol again and skip the menu.
            entry_protocol = 0;  // back to the menu
            continue;
        }
        if (edit_exit_key == 9 && !pick_offered) {
            // Tab where no pick list is offered: as Enter.
        } else if (edit_exit_key == 9) {
            r.pick = true;
            // Tab on an empty name lists everything "*.*" matches; a typed pattern such as "*.ZIP"
            // narrows the pick list instead.
            if (!r.name[0]) std::strcpy(r.name, "*.*");
        }
        clrscr();
        if (r.name[0]) cprintf(" Filename: %s", r.name);
        r.letter = letter;
        return;
    }
}

// The current directory, restored when the scope ends.
struct dir_keeper {
    char saved[4096];
    dir_keeper() {
        // An empty path marks a failed getcwd, and the destructor then leaves the directory as it
        // is.
        if (!getcwd(saved, sizeof saved)) saved[0] = 0;
    }
    ~dir_keeper() {
        if (saved[0] && chdir(saved) != 0) {
        }
    }
    dir_keeper(const dir_keeper&) = delete;
    dir_keeper& operator=(const dir_keeper&) = delete;
};
}  // namespace

void xfer_end_notice() {
    if (!carrier_present()) return;
    cputs(" Strike any key...");
    if (!alarm_short(0)) {
        key_string k;
        wait_key(k);
    }
}

void xfer_download(uint8_t entry_protocol) {
    dir_keeper keep;
    // Comes before prompt, whose free-space question measures the current directory.
    change_dir(settings.TP.c_str());
    prompt_result r;
    prompt(false, entry_protocol, r);
    if (r.letter) {
        if (xfer_external_protocol(r.letter)) {
            xfer_external(r.letter, true, r.letter == 'J' ? r.name : "*.*");
        } else {
            xfer_select_protocol(r.letter);
            // No name was asked for these protocols; the "*" also gets them past the test for an
            // empty name below, which otherwise ends the command without a transfer.
            if (xfer_header_protocol(r.letter)) std::strcpy(r.name, "*");
            if (r.name[0]) {
                send_list_free();
                xfer_receive(r.name);
                send_list_free();
                xfer_end_notice();
            }
        }
    }
    popup_close();
}

void xfer_upload(uint8_t entry_protocol) {
    dir_keeper keep;
    prompt_result r;
    prompt(true, entry_protocol, r);
    if (!r.letter) {
        popup_close();
        return;
    }
    // From here on, names without a directory are looked up in the UP directory.
    change_dir(settings.UP.c_str());
    if (xfer_external_protocol(r.letter)) {
        if (r.name[0]) xfer_external(r.letter, false, r.name);
        popup_close();
        return;
    }
    xfer_select_protocol(r.letter);
    send_list_free();
    // Repeats until something matches or an empty name is entered. Each pass clears xfer.result,
    // since a failed match in send_list_build sets it to 3.
    while (r.name[0]) {
        xfer.result = 0;
        int32_t total = 0;
        send_list_build(r.name, &total);
        if (send_list.head) {
            // An empty selection ends the command without sending; the list is still freed below.
            if (r.pick && pick_list() == 0) break;
            xfer_send_batch();
            xfer_end_notice();
            break;
        }
        cputs("\n Enter Filename: ");
        clreol();
        r.name[0] = 0;
        // A name typed at this second question is sent directly, without the pick list.
        r.pick = false;
        edit_line(r.name, 60, 0);
    }
    send_list_free();
    popup_close();
}
