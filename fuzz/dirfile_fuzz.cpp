// Arbitrary bytes as a phone-directory file: opening, reading every page, searching and
// sorting never crash or wait, a read page has at most its 16 entries with every text field
// ending inside its slot, and a sort keeps every entry (the same names, as many as before).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fuzz_support.h"
#include "phonedir/dirfile.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"

namespace {

test_clock fuzz_clock;
headless_frontend keys;

template <std::size_t N>
void check_text(const fixed_text<N>& t) {
    fuzz::check(t.buf[N - 1] == 0, "text field runs out of its slot");
}

void check_page(const dir_page& p) {
    fuzz::check(p.count >= 0 && p.count <= DIR_PAGE_ENTRIES, "entry count");
    for (const dir_entry& e : p.entry) {
        check_text(e.name), check_text(e.hours), check_text(e.password), check_text(e.phone);
        check_text(e.date), check_text(e.time), check_text(e.script);
    }
}

// Every entry in use, page by page, as its name; empty when a page cannot be read.
std::vector<std::string> all_names(bool& ok) {
    std::vector<std::string> names;
    ok = true;
    int pages = dir_page_count();
    for (int p = 0; p < pages; ++p) {
        if (dir_read_page(p) != 0) {
            ok = false;
            break;
        }
        check_page(dir_state.page);
        for (int i = 0; i < dir_state.page.count; ++i)
            names.push_back(dir_state.page.entry[i].name.str());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        clock_install(&fuzz_clock);
        frontend_install(&keys);
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    // The first byte picks the sort order; the rest is the file.
    int order = 1 + data[0] % 6;
    const std::string& dir = fuzz::scratch_dir();
    settings.DP = dir;
    settings.PD = "VX";
    fuzz::write_file(dir + "/VX.DIR", data + 1, size - 1);
    screen_init();
    window(1, 1, 80, 24);
    // Every message that waits for a key gets one.
    keys.keys.clear();
    for (int i = 0; i < 16; ++i) keys.push_key(make_key(27));
    dir_close();
    dir_state = dir_state_t();

    if (dir_open(0) != 0) return 0;
    check_page(dir_state.page);
    bool before_ok = false;
    std::vector<std::string> before = all_names(before_ok);
    dir_state.current_page = 0;
    dir_state.search_pos = 0;
    while (dir_find_name("A") != 0) check_page(dir_state.page);
    int16_t page = 0, slot = 0;
    dir_lookup_name("e", &page, &slot);
    check_page(dir_state.page);

    if (dir_sort(order) == 0 && before_ok) {
        bool after_ok = false;
        std::vector<std::string> after = all_names(after_ok);
        fuzz::check(after_ok, "a sorted directory cannot be read");
        fuzz::check(after == before, "a sort lost or changed entries");
    }
    dir_close();
    return 0;
}
