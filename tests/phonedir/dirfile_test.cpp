// The phone-directory file: its byte layout read and written field by field, and the page
// operations of the directory screen, the dialing engine and scripts.
#include "phonedir/dirfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "dos/test_util.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/popup.h"

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

namespace {
// Entries and pages built byte by byte at the file's offsets, independent of the code under
// test.
struct raw_entry {
    // Text goes into the page as it stands, with no length and no terminator, so a test can fill a
    // slot to its last byte.
    std::string name, phone, date, time, script, password, hours;
    uint8_t mark = 32;
    int16_t calls = 0;
    uint32_t elapsed = 0, up = 0, down = 0, baud = 2400;
    uint8_t parity = 0, data = 8, stop = 1, protocol = 27, vt = 0, strip = 0, half = 0;
    // First of the 19 reserved bytes at the end of an entry; the others count up from it, which
    // makes a shifted or lost tail visible.
    uint8_t tail_fill = 0;
};

// Copies the characters only and checks no bounds. The terminator is whatever the zeroed page
// already holds behind them.
void put(bytes& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }
// Low byte first, whatever the byte order of the machine: 300 is stored as 2C 01.
void put16(bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// An entry takes 160 bytes. The text slots are one byte wider than the text they may hold: the
// name starts at 1 and the hours at 32, which leaves 31 bytes for 30 characters and a NUL. A
// longer string here would run into the next field.
void put_entry(bytes& b, size_t at, const raw_entry& e) {
    b[at] = e.mark;
    put(b, at + 1, e.name);
    put(b, at + 32, e.hours);
    put(b, at + 42, e.password);
    put16(b, at + 73, uint16_t(e.calls));
    put32(b, at + 75, e.elapsed);
    put32(b, at + 79, e.up);
    put32(b, at + 83, e.down);
    put(b, at + 87, e.phone);
    put(b, at + 102, e.date);
    put(b, at + 111, e.time);
    put32(b, at + 117, e.baud);
    b[at + 121] = e.parity;
    b[at + 122] = e.data;
    b[at + 123] = e.stop;
    b[at + 124] = e.protocol;
    put(b, at + 125, e.script);
    b[at + 138] = e.vt;
    b[at + 139] = e.strip;
    b[at + 140] = e.half;
    for (int i = 0; i < 19; ++i) b[at + 141 + i] = uint8_t(e.tail_fill + i);
}

// A page with its count field and the given entries in slots 1, 2, ...
bytes page_bytes(int16_t count, const std::vector<raw_entry>& entries, uint16_t reserved = 0) {
    // A page is 2564 bytes: two 16-bit words and 16 entries of 160. More than 16 entries would be
    // written past the end of the buffer.
    bytes b(2564, 0);
    // The count is given apart from the entries, so a test can store one that does not match them.
    put16(b, 0, uint16_t(count));
    put16(b, 2, reserved);
    for (size_t i = 0; i < entries.size(); ++i) put_entry(b, 4 + i * 160, entries[i]);
    return b;
}

raw_entry named(const std::string& n) {
    raw_entry e;
    e.name = n;
    return e;
}

std::vector<raw_entry> names(const std::vector<std::string>& ns) {
    std::vector<raw_entry> v;
    for (auto& n : ns) v.push_back(named(n));
    return v;
}

// Reads the count as signed: the bytes FB FF make 65531, which the cast turns into -5. Pages count
// from 0.
int16_t count_of(const bytes& file, int page) {
    return int16_t(file[page * 2564] | file[page * 2564 + 1] << 8);
}
// Slots count from 1 while pages count from 0; the last 1 skips the mark byte. strnlen stops at
// the 31 bytes of the slot in case no NUL is there.
std::string name_at(const bytes& file, int page, int slot) {
    const char* p = reinterpret_cast<const char*>(&file[page * 2564 + 4 + (slot - 1) * 160 + 1]);
    return std::string(p, strnlen(p, 31));
}
}  // namespace

class DirFile : public ::testing::Test {
  protected:
    temp_dir dir;
    headless_frontend hf;
    std::string path;

    void SetUp() override {
        frontend_install(&hf);
        window(1, 1, 80, 24);
        textattr(7);
        clrscr();
        // Close before the reset: a new dir_state no longer knows the handle that an earlier test
        // may have left open.
        dir_close();
        dir_state = dir_state_t();
        settings.DP = dir.path;
        settings.PD = "VX";
        settings.BA = 2400;
        path = dir / "VX.DIR";
    }
    void TearDown() override {
        dir_close();
        dir_state = dir_state_t();
        date_override = 0;
        // hf is a member of the fixture and goes away with it, so it must not stay installed.
        frontend_install(nullptr);
    }
    // The tail lets a file end in less than a whole page.
    void write_file(const std::vector<bytes>& pages, const bytes& tail = {}) {
        bytes all;
        for (auto& p : pages) all.insert(all.end(), p.begin(), p.end());
        all.insert(all.end(), tail.begin(), tail.end());
        write_bytes(path, all);
    }
    // Adds an entry the way the [A]dd command does: append, fill in, write the page.
    int add(const std::string& name) {
        // Appending may move to another page, so the write below uses current_page as it is after
        // the call. A slot of 0 means that no room could be made.
        int slot = dir_append_entry();
        if (slot == 0) return 0;
        dir_state.page.entry[slot - 1].name = name;
        dir_write_page(dir_state.current_page);
        // The entry number across pages: slot 1 of page 1 is 1 * 16 + 1 = 17.
        return dir_state.current_page * 16 + slot;
    }
};

TEST_F(DirFile, ThePathComesFromTheSettings) {
    char p[512];
    dir_path(p, sizeof p);
    EXPECT_EQ(std::string(p), dir.path + "/VX.DIR");
    // A slash already at the end of the path is not doubled.
    settings.DP = dir.path + "/";
    settings.PD = "BBS";
    dir_path(p, sizeof p);
    EXPECT_EQ(std::string(p), dir.path + "/BBS.DIR");
}

TEST_F(DirFile, EveryFieldAtItsOffset) {
    raw_entry e;
    e.mark = 16;
    e.name = "Channel 1";
    e.hours = "24 hrs";
    e.password = "sesame";
    e.calls = -2;  // 65534 in the file, read as signed
    // Four different bytes, so a wrong byte order cannot pass. The upload total below is above
    // 2147483647 and would come out negative if it were read as signed.
    e.elapsed = 0x01020304;
    e.up = 4000000000u;
    e.down = 77;
    e.phone = "1-617-354-8873";
    e.date = "12-31-88";
    e.time = " 9:05";
    e.baud = 115200;
    e.parity = 1;
    e.data = 7;
    e.stop = 2;
    e.protocol = 'H';
    e.script = "CHANNEL1.SCR";
    e.vt = 'T';
    e.strip = 'F';
    e.half = 'T';
    e.tail_fill = 0xE0;
    write_file({page_bytes(1, {e}, 0xBEEF)});
    ASSERT_EQ(dir_open(0), 0);
    const dir_page& p = dir_state.page;
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.reserved, 0xBEEF);
    const dir_entry& d = p.entry[0];
    EXPECT_EQ(d.mark, 16);
    EXPECT_EQ(d.name.str(), "Channel 1");
    EXPECT_EQ(d.hours.str(), "24 hrs");
    EXPECT_EQ(d.password.str(), "sesame");
    EXPECT_EQ(d.calls, -2);
    EXPECT_EQ(d.elapsed, 0x01020304u);
    EXPECT_EQ(d.uploaded, 4000000000u);
    EXPECT_EQ(d.downloaded, 77u);
    EXPECT_EQ(d.phone.str(), "1-617-354-8873");
    EXPECT_EQ(d.date.str(), "12-31-88");
    EXPECT_EQ(d.time.str(), " 9:05");
    EXPECT_EQ(d.baud, 115200);
    EXPECT_EQ(d.parity, 1);
    EXPECT_EQ(d.data_bits, 7);
    EXPECT_EQ(d.stop_bits, 2);
    EXPECT_EQ(d.protocol, 'H');
    EXPECT_EQ(d.script.str(), "CHANNEL1.SCR");
    EXPECT_EQ(d.vt100, 'T');
    EXPECT_EQ(d.strip, 'F');
    EXPECT_EQ(d.half_duplex, 'T');
    EXPECT_EQ(d.reserved[0], 0xE0);
    EXPECT_EQ(d.reserved[18], 0xE0 + 18);
    // The stored code is not the letter shown: 'H' appears as Z, and 27 as three blanks.
    EXPECT_STREQ(dir_protocol_short(d.protocol), "Z  ");
    EXPECT_STREQ(dir_protocol_short(27), "   ");

    // Written back unchanged, the page is the same bytes: reserved word and tail included.
    bytes before = read_bytes(path);
    // Fields the program does not interpret must survive a read and a write, or a mere change of
    // mark would lose them.
    ASSERT_EQ(dir_write_page(0), 0);
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(DirFile, DamagedFieldsAndCountsAreKeptInBounds) {
    // Page 0: a 30-character name followed by non-NUL bytes in every text slot.
    raw_entry e;
    // These strings fill their slots completely, with no NUL before the next field. Reading must
    // give up the last byte, so 31 N become 30, and must not run on into the H of the hours.
    e.name = std::string(31, 'N');
    e.hours = std::string(10, 'H');
    e.password = std::string(31, 'P');
    e.phone = std::string(15, '5');
    e.date = std::string(9, 'D');
    e.time = std::string(6, 'T');
    e.script = std::string(13, 'S');
    // Page 1 says it holds 300 entries, page 2 says -5: both are taken as 16. Page 3 is the
    // gap of an emptied page, and 100 bytes of a page cut short end the file.
    write_file({page_bytes(1, {e}), page_bytes(300, names({"A", "B"})),
                page_bytes(-5, names({"C"})), page_bytes(0, {})},
               bytes(100, 0xFF));
    ASSERT_EQ(dir_open(0), 0);
    // The file holds 4 * 2564 + 100 bytes; the remainder does not count as a page.
    EXPECT_EQ(dir_page_count(), 4);
    const dir_entry& d = dir_state.page.entry[0];
    EXPECT_EQ(d.name.str(), std::string(30, 'N'));
    EXPECT_EQ(d.hours.str(), std::string(9, 'H'));
    EXPECT_EQ(d.password.str(), std::string(30, 'P'));
    EXPECT_EQ(d.phone.str(), std::string(14, '5'));
    EXPECT_EQ(d.date.str(), std::string(8, 'D'));
    EXPECT_EQ(d.time.str(), std::string(5, 'T'));
    EXPECT_EQ(d.script.str(), std::string(12, 'S'));
    ASSERT_EQ(dir_read_page(1), 0);
    EXPECT_EQ(dir_state.page.count, 16);
    EXPECT_EQ(dir_state.page.entry[1].name.str(), "B");
    ASSERT_EQ(dir_read_page(2), 0);
    EXPECT_EQ(dir_state.page.count, 16);
    ASSERT_EQ(dir_read_page(3), 0);
    EXPECT_EQ(dir_state.page.count, 0);
    // The cut page is not a page: reading it fails and leaves the buffer as it was.
    EXPECT_NE(dir_read_page(4), 0);
    EXPECT_EQ(dir_state.read_failed, 1);
    // The cut page is all 0xFF. Had its first two bytes reached the buffer, the count would no
    // longer be the 0 of page 3.
    EXPECT_EQ(dir_state.page.count, 0);
    ASSERT_EQ(dir_read_page(0), 0);
    // The flag tells of the last read only: a good one clears it.
    EXPECT_EQ(dir_state.read_failed, 0);
}

TEST_F(DirFile, AMissingFileIsCreatedAsOneEmptyPage) {
    ASSERT_EQ(dir_open(1), 0);
    EXPECT_EQ(dir_state.open_flag, 1);
    // The new file is one page of zeros, which reads as a count of 0.
    EXPECT_EQ(read_bytes(path), bytes(2564, 0));
    EXPECT_EQ(screen_row(10).substr(27), "Creating Phone Directory");
    EXPECT_EQ(dir_state.page.count, 0);
    EXPECT_EQ(dir_page_count(), 1);
}

TEST_F(DirFile, AnEmptyFileIsMadeADirectory) {
    write_bytes(path, {});
    // A file of length zero holds nothing to lose and is treated like a missing one, unlike a file
    // with a partial page, which is refused.
    ASSERT_EQ(dir_open(0), 0);
    EXPECT_EQ(read_bytes(path), bytes(2564, 0));
}

TEST_F(DirFile, ADirectoryThatCannotBeCreatedSaysWhy) {
    settings.DP = dir / "no-such-dir";
    // The error message waits for a key. It is queued beforehand, and the empty queue at the end
    // proves that the message did wait.
    hf.push_keys("x");
    EXPECT_NE(dir_open(0), 0);
    EXPECT_EQ(dir_state.open_flag, 0);
    std::string s = screen_text();
    EXPECT_NE(s.find(" ERROR: Unable to access Phone Directory."), std::string::npos) << s;
    EXPECT_NE(s.find("   3. The \"Phone Directory PATH\" may be invalid."), std::string::npos);
    EXPECT_NE(s.find(" Strike any key..."), std::string::npos);
    EXPECT_TRUE(hf.keys.empty());
}

TEST_F(DirFile, ADamagedFileIsLeftAsItIs) {
    // 1000 bytes are neither an empty file nor a whole page. Filling it up or starting anew would
    // destroy what may still be recovered, so opening has to fail.
    bytes damaged(1000, 0x41);
    write_bytes(path, damaged);
    hf.push_keys("x");
    EXPECT_NE(dir_open(0), 0);
    EXPECT_EQ(read_bytes(path), damaged);
    EXPECT_EQ(dir_state.open_flag, 0);
    std::string s = screen_text();
    EXPECT_NE(s.find(" ERROR: Cannot read " + path), std::string::npos) << s;
    // One name in the directory: no backup or half-made file was left beside the damaged one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST_F(DirFile, AFileThatCannotBeOpenedIsLeftAsItIs) {
    // Opening fails although the name exists, so a failed open alone must not lead to creating a
    // new file. The file inside shows whether anything was replaced.
    fs::create_directory(path);  // VX.DIR is there, but is no file
    write_text(path + "/keep", "entries");
    hf.push_keys("x");
    EXPECT_NE(dir_open(0), 0);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::exists(path + "/keep"));
    EXPECT_NE(screen_text().find(" ERROR: Cannot access " + path + "."), std::string::npos);
}

// A directory the user may read but not write opens read-only, with a message, and is shown;
// nothing is written to it.
TEST_F(DirFile, AFileThatCannotBeWrittenOpensReadOnly) {
    bytes page = page_bytes(1, names({"Kept BBS"}));
    write_bytes(path, page);
    chmod(path.c_str(), 0444);
    // Root may write in spite of mode 0444, so the check only means something for an ordinary
    // user.
    as_plain_user(dir.path, [&] {
        hf.push_keys("x");
        ASSERT_EQ(dir_open(0), 0);
        EXPECT_EQ(dir_state.read_only, 1);
        EXPECT_EQ(dir_state.page.entry[0].name.str(), "Kept BBS");
        std::string s = screen_text();
        EXPECT_NE(s.find(" ERROR: Cannot write " + path + " (Permission denied), it is opened"),
                  std::string::npos)
            << s;
        EXPECT_TRUE(hf.keys.empty());
        dir_state.page.entry[0].name = "Changed";
        // The change is in the buffer only. The write has to report failure, and the bytes of the
        // file are compared after the block.
        EXPECT_NE(dir_write_page(0), 0);
        dir_close();
        EXPECT_EQ(dir_page_count(), 1);  // later one-off reads still open it
    });
    EXPECT_EQ(read_bytes(path), page);
}

// An empty DP or PD falls back to its default instead of naming "/.DIR" or a hidden ".DIR".
TEST_F(DirFile, EmptyPathAndNameFallBackToTheDefaults) {
    // With DP empty the path is built from program_dir. It is a global and is emptied again at the
    // end of the test.
    program_dir = dir.path;
    settings.DP = "";
    settings.PD = "";
    char p[512];
    dir_path(p, sizeof p);
    EXPECT_EQ(std::string(p), dir.path + "/VX.DIR");
    ASSERT_EQ(dir_open(0), 0);
    EXPECT_TRUE(fs::exists(dir / "VX.DIR"));
    EXPECT_FALSE(fs::exists(dir / ".DIR"));
    program_dir = "";
}

TEST_F(DirFile, TheNameIsFoundIgnoringCase) {
    write_bytes(dir / "vx.dir", page_bytes(1, names({"Lower"})));
    ASSERT_EQ(dir_open(0), 0);
    EXPECT_EQ(dir_state.page.entry[0].name.str(), "Lower");
    // On a file system that tells case apart, a second file in capitals would hide the entries of
    // the first; none may be created.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DirFile, AppendingFillsAPageThenStartsTheNext) {
    ASSERT_EQ(dir_open(0), 0);
    for (int i = 1; i <= 16; ++i) ASSERT_EQ(add("E" + std::to_string(i)), i);
    // The sixteenth entry still fits on page 0, so the file has not grown; the next one adds a
    // whole page and makes it current.
    EXPECT_EQ(fs::file_size(path), 2564u);
    EXPECT_EQ(add("E17"), 17);
    EXPECT_EQ(fs::file_size(path), 2 * 2564u);
    EXPECT_EQ(dir_state.current_page, 1);
    const dir_entry& e = dir_state.page.entry[0];
    EXPECT_EQ(e.name.str(), "E17");
    EXPECT_EQ(e.mark, DIR_MARK_OFF);
    EXPECT_EQ(e.protocol, DIR_NO_PROTOCOL);
    EXPECT_EQ(e.baud, 2400);
    EXPECT_EQ(e.data_bits, 8);
    EXPECT_EQ(e.stop_bits, 1);
    EXPECT_EQ(e.parity, 0);
    bytes f = read_bytes(path);
    EXPECT_EQ(count_of(f, 0), 16);
    EXPECT_EQ(count_of(f, 1), 1);
    EXPECT_EQ(name_at(f, 1, 1), "E17");
    // From page 0 the next entry goes past the full page into the room on page 1.
    ASSERT_EQ(dir_goto(1), 1);
    EXPECT_EQ(add("E18"), 18);
}

TEST_F(DirFile, AppendingStopsWhenTheFileCannotGrow) {
    write_file({page_bytes(16, names(std::vector<std::string>(16, "X")))});
    bytes before = read_bytes(path);
    // A handle that cannot write stands for a full disk.
    ASSERT_EQ(file_open(path.c_str(), FILE_READ, &dir_state.handle), 0);
    // Set by hand because dir_open was bypassed to plant the read-only handle; it marks the
    // directory as open for the calls below.
    dir_state.open_flag = 1;
    ASSERT_EQ(dir_read_page(0), 0);
    hf.push_keys("x");
    // When the new page cannot be written, the full page must stay current with its 16 entries.
    // Moving on first would leave the program on a page that is not in the file.
    EXPECT_EQ(dir_append_entry(), 0);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(dir_state.current_page, 0);
    EXPECT_EQ(dir_state.page.count, 16);
    EXPECT_TRUE(hf.keys.empty());
    EXPECT_EQ(popup_stack.depth, 0);
}

TEST_F(DirFile, DeletingMovesLaterSlotsDownOnThatPageOnly) {
    auto p0 = names({"A", "B", "C", "D", "E"});
    // The password is in slot 3, the one deleted below, and is searched for in the whole file at
    // the end.
    p0[2].password = "secret";
    write_file({page_bytes(5, p0), page_bytes(1, names({"Q"}))});
    ASSERT_EQ(dir_open(0), 0);
    // D and E move from slots 4 and 5 to 3 and 4. Slot 5 would still hold a copy of E, so it is
    // cleared: bytes 644 to 803, from 4 + 4 * 160.
    ASSERT_EQ(dir_delete_entry(3), 0);
    EXPECT_NE(dir_delete_entry(5), 0);  // only 4 are left
    bytes f = read_bytes(path);
    EXPECT_EQ(count_of(f, 0), 4);
    EXPECT_EQ(name_at(f, 0, 3), "D");
    EXPECT_EQ(name_at(f, 0, 4), "E");
    EXPECT_EQ(bytes(f.begin() + 4 + 4 * 160, f.begin() + 4 + 5 * 160), bytes(160, 0));
    EXPECT_EQ(count_of(f, 1), 1);
    // Page 0 now has a free slot, but Q is not pulled forward. Numbers of entries on later pages
    // therefore stay valid after a deletion.
    EXPECT_EQ(dir_goto(17), 1);  // entry 17 keeps its number
    EXPECT_EQ(dir_state.page.entry[0].name.str(), "Q");
    EXPECT_EQ(std::string(f.begin(), f.end()).find("secret"), std::string::npos);
}

TEST_F(DirFile, GotoAndMarksAcrossPages) {
    write_file({page_bytes(16, names(std::vector<std::string>(16, "P0"))),
                page_bytes(3, names({"P1a", "P1b", "P1c"}))});
    ASSERT_EQ(dir_open(0), 0);
    // Entry 35 would be slot 3 of page 2, as 34 / 16 is 2. For an entry on an existing page
    // dir_goto returns the slot; here it hands the number back and does not move.
    EXPECT_EQ(dir_goto(35), 35);  // page 2 is past the end: the page stays
    EXPECT_EQ(dir_state.current_page, 0);
    ASSERT_EQ(dir_toggle_mark(18), 0);
    EXPECT_EQ(dir_state.current_page, 1);
    bytes f = read_bytes(path);
    // Entry 18 is slot 2 of page 1. The mark is the first byte of an entry, so it lies one page,
    // the 4-byte header and one entry into the file.
    EXPECT_EQ(f[2564 + 4 + 160], DIR_MARK_ON);
    ASSERT_EQ(dir_toggle_mark(18), 0);
    EXPECT_EQ(read_bytes(path)[2564 + 4 + 160], DIR_MARK_OFF);
    bytes same = read_bytes(path);
    // Neither number names an entry in use, so the file must stay byte for byte the same.
    dir_toggle_mark(0);
    dir_toggle_mark(20);  // slot 4 of a page of 3
    EXPECT_EQ(read_bytes(path), same);

    ASSERT_EQ(dir_set_all_marks(DIR_MARK_ON), 0);
    f = read_bytes(path);
    for (int s = 1; s <= 16; ++s) EXPECT_EQ(f[4 + (s - 1) * 160], DIR_MARK_ON) << s;
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(f[2564 + 4 + (s - 1) * 160], DIR_MARK_ON) << s;
    EXPECT_EQ(f[2564 + 4 + 3 * 160], 0);  // slots not in use are left alone
    // The pass over all pages must end with the page that was current, and with the new marks in
    // its buffer. A stale buffer would put the old marks back at the next write.
    EXPECT_EQ(dir_state.current_page, 1);
    EXPECT_EQ(dir_state.page.entry[2].mark, DIR_MARK_ON);
    ASSERT_EQ(dir_set_all_marks(DIR_MARK_OFF), 0);
    EXPECT_EQ(read_bytes(path)[4], DIR_MARK_OFF);
}

TEST_F(DirFile, SearchGoesOnAcrossLaterPages) {
    write_file({page_bytes(3, names({"Alpha", "The Board", "Gamma"})),
                page_bytes(2, names({"Delta", "Epsilon"})), page_bytes(0, {}),
                page_bytes(1, names({"boardwalk"}))});
    ASSERT_EQ(dir_open(0), 0);
    // search_pos 0 starts at the top of the current page. Repeated calls go on behind the last
    // hit, and 0 as the result means there are no more.
    dir_state.search_pos = 0;
    EXPECT_EQ(dir_find_name("BOARD"), 2);
    EXPECT_EQ(dir_state.current_page, 0);
    EXPECT_EQ(dir_find_name("BOARD"), 1);  // next: on past the empty page
    EXPECT_EQ(dir_state.current_page, 3);
    EXPECT_EQ(dir_find_name("BOARD"), 0);
    // Not from pages before the current page.
    dir_state.current_page = 1;
    dir_state.search_pos = 0;
    // The page number was set by hand, so the buffer has to be read to match it.
    ASSERT_EQ(dir_read_page(1), 0);
    EXPECT_EQ(dir_find_name("board"), 1);
    EXPECT_EQ(dir_state.current_page, 3);
    dir_state.current_page = 1;
    dir_state.search_pos = 0;
    // Alpha is on page 0, before the current page, and the search does not wrap round.
    EXPECT_EQ(dir_find_name("ALPHA"), 0);
}

TEST_F(DirFile, ScriptsFindTheFirstNameFromPageZero) {
    auto p1 = names({"Other", "Exec-PC BBS"});
    p1[1].phone = "1-414-789-4210";
    write_file({page_bytes(1, names({"Alpha"})), page_bytes(2, p1)});
    int16_t page = -1, slot = -1;
    // Returns 0 on success, with the page counted from 0 and the slot from 1. Part of a name is
    // enough, and case is ignored. The page found stays in the buffer, so the caller can use the
    // entry at once.
    ASSERT_EQ(dir_lookup_name("exec-pc", &page, &slot), 0);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(dir_state.page.entry[slot - 1].phone.str(), "1-414-789-4210");
    EXPECT_NE(dir_lookup_name("nowhere", &page, &slot), 0);
    EXPECT_EQ(dir_state.handle, NO_FILE);  // opened for the lookup only
}

TEST_F(DirFile, ConnectAndDisconnectBookTheDialedEntry) {
    write_file({page_bytes(1, names({"A"})), page_bytes(2, names({"B", "C"}))});
    test_clock clk;
    clock_scope cs(&clk);
    // 9:07:33; the entry keeps only hours and minutes, with a blank before the single digit.
    clk.day_base = 9 * 360000 + 7 * 6000 + 33 * 100;
    date_override = 20261220;
    // The dialed page counts from 0 and the slot from 1, so these two name the entry C.
    dir_state.dialed_page = 1;
    dir_state.dialed_slot = 2;
    ASSERT_EQ(dir_update_after_connect(), 0);
    ASSERT_EQ(dir_update_after_connect(), 0);
    ASSERT_EQ(dir_read_page(1), 0);
    // Marked after both connects, so it is booking the totals that takes the mark off.
    dir_state.page.entry[1].mark = DIR_MARK_ON;
    ASSERT_EQ(dir_write_page(1), 0);
    // Minutes, bytes sent, bytes received. They are added to what the entry holds: 42 and 3 make
    // 45, 250000 and 2 make 250002.
    ASSERT_EQ(dir_add_call_totals(42, 1000, 250000), 0);
    ASSERT_EQ(dir_add_call_totals(3, 1, 2), 0);
    ASSERT_EQ(dir_read_page(1), 0);
    const dir_entry& e = dir_state.page.entry[1];
    EXPECT_EQ(e.date.str(), "12-20-26");
    EXPECT_EQ(e.time.str(), " 9:07");
    EXPECT_EQ(e.calls, 2);
    EXPECT_EQ(e.elapsed, 45u);
    EXPECT_EQ(e.uploaded, 1001u);
    EXPECT_EQ(e.downloaded, 250002u);
    EXPECT_EQ(e.mark, DIR_MARK_OFF);
    // The neighbour on the same page must not be booked.
    EXPECT_EQ(dir_state.page.entry[0].calls, 0);
    dir_state.dialed_slot = 0;  // not a call from the directory
    EXPECT_NE(dir_update_after_connect(), 0);
}

class DirSort : public DirFile {
  protected:
    // Reads the names from the raw file in order of page and slot. Only slots within a page's
    // count are taken, so an entry lost or doubled by the sort changes the list.
    std::vector<std::string> sorted_names() {
        bytes f = read_bytes(path);
        std::vector<std::string> v;
        for (size_t p = 0; p < f.size() / 2564; ++p)
            for (int s = 1; s <= count_of(f, int(p)); ++s) v.push_back(name_at(f, int(p), s));
        return v;
    }
};

TEST_F(DirSort, TwentyEntriesOverThreePagesWithGapsBecomeTwoPages) {
    std::vector<std::string> all;
    // Two digits throughout, so the order of the text is the order of the numbers. They run from
    // N20 down to N01, the reverse of the sorted order.
    for (int i = 20; i >= 1; --i)
        all.push_back("N" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    auto page0 = names({all.begin(), all.begin() + 6});
    page0[0].tail_fill = 0x70;  // N20 carries its reserved tail along
    // 6, 10 and 4 entries; sorted they close up to 16 and 4. The third page must disappear from
    // the file, not remain as an empty one.
    write_file({page_bytes(6, page0, 0x1234),
                page_bytes(10, names({all.begin() + 6, all.begin() + 16}), 0x5678),
                page_bytes(4, names({all.begin() + 16, all.end()}), 0x9ABC)});
    ASSERT_EQ(dir_sort(1), 0);
    bytes f = read_bytes(path);
    ASSERT_EQ(f.size(), 2u * 2564);
    EXPECT_EQ(count_of(f, 0), 16);
    EXPECT_EQ(count_of(f, 1), 4);
    EXPECT_EQ(f[2] | f[3] << 8, 0x1234);  // the first page keeps its reserved word
    std::vector<std::string> want(all.rbegin(), all.rend());
    EXPECT_EQ(sorted_names(), want);
    // Entry 20 is slot 4 of page 1, and the reserved tail starts at byte 141 of an entry. The sort
    // has to move whole entries, not only the known fields.
    EXPECT_EQ(f[2564 + 4 + 3 * 160 + 141], 0x70);  // N20, now entry 20, with its tail
    EXPECT_EQ(dir_state.current_page, 0);
    // A remembered slot would name a different entry after the sort, and the totals of a call
    // would be booked to it.
    EXPECT_EQ(dir_state.dialed_slot, 0);
    // Nothing else remains in the directory: a temporary file used by the sort is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST_F(DirSort, EveryOrderWithItsTies) {
    struct row {
        const char* name;
        const char* phone;
        const char* date;
        uint32_t baud;
        int16_t calls;
        uint32_t elapsed;
    };
    // The extremes test the signs: -1 calls must come last, as a signed number, and 3000000000
    // elapsed must come first, which fails if it is read as signed. Equal dates, speeds, calls and
    // times give ties.
    const row rows[] = {
        {"Delta", "555-0300", " 1-05-89", 2400, 5, 10},
        {"Alpha", "555-0100", "12-31-88", 9600, 5, 300},
        {"Echo", "555-0100", "", 2400, -1, 10},
        {"Bravo", "555-0200", "12-20-26", 9600, 20, 3000000000u},
        {"Charlie", "555-0050", " 1-05-89", 1200, 5, 10},
    };
    std::vector<raw_entry> entries;
    for (const row& r : rows) {
        raw_entry e = named(r.name);
        e.phone = r.phone;
        e.date = r.date;
        e.baud = r.baud;
        e.calls = r.calls;
        e.elapsed = r.elapsed;
        entries.push_back(e);
    }
    // In turn by name, number, date, speed, calls and time used, the last three from high to low.
    // Ties in date, calls and time go by name: Delta, Alpha and Charlie with 5 calls become Alpha,
    // Charlie, Delta.
    struct {
        int order;
        std::vector<std::string> want;
    } cases[] = {
        {1, {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}},
        {2, {"Charlie", "Alpha", "Echo", "Bravo", "Delta"}},  // equal numbers keep their order
        // Never called first; 12-31-88 before 1-05-89 (the year counts first); then 2026.
        {3, {"Echo", "Alpha", "Charlie", "Delta", "Bravo"}},
        {4, {"Alpha", "Bravo", "Delta", "Echo", "Charlie"}},
        {5, {"Bravo", "Alpha", "Charlie", "Delta", "Echo"}},
        {6, {"Bravo", "Alpha", "Charlie", "Delta", "Echo"}},
    };
    for (auto& c : cases) {
        // Written anew for each order. The sort rewrites the file, and entries with equal numbers
        // would otherwise start in the order the previous case left.
        write_file({page_bytes(5, entries)});
        ASSERT_EQ(dir_sort(c.order), 0) << c.order;
        EXPECT_EQ(sorted_names(), c.want) << "order " << c.order;
    }
}

TEST_F(DirSort, NothingToSortLeavesTheFileAlone) {
    write_file({page_bytes(0, {}), page_bytes(0, {})});
    bytes before = read_bytes(path);
    // With no entries at all the sort succeeds without touching the file; even the second empty
    // page stays.
    EXPECT_EQ(dir_sort(1), 0);
    EXPECT_EQ(read_bytes(path), before);
    write_bytes(path, {});
    EXPECT_EQ(dir_sort(1), 0);
    // Unlike dir_open, the sort does not turn an empty file into a page.
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DirSort, AFailedSortLosesNothing) {
    write_file({page_bytes(3, names({"C", "B", "A"}))});
    bytes before = read_bytes(path);
    // The file itself is writable, so only the directory, set to 0555 below, can make the sort
    // fail.
    chmod(path.c_str(), 0666);
    // The new file cannot be made beside the old one: the directory cannot be written.
    as_plain_user(
        dir.path,
        [&] {
            hf.push_keys("x");
            EXPECT_NE(dir_sort(1), 0);
            EXPECT_NE(screen_text().find(" ERROR: Cannot sort the Phone Directory"),
                      std::string::npos);
        },
        0555);
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(DirSort, AKeptOpenFileIsTheSortedOneAfterwards) {
    write_file({page_bytes(3, names({"C", "B", "A"}))});
    ASSERT_EQ(dir_open(0), 0);
    // The sort puts a new file in place of the old one. A handle kept from before would still
    // write to the old one, so the directory must be opened again and its buffer refilled.
    ASSERT_EQ(dir_sort(1), 0);
    EXPECT_EQ(dir_state.open_flag, 1);
    EXPECT_EQ(dir_state.page.entry[0].name.str(), "A");
    ASSERT_EQ(dir_toggle_mark(1), 0);  // written into the new file, not the replaced one
    // Byte 4 is the mark of the first entry, just behind the two header words.
    EXPECT_EQ(read_bytes(path)[4], DIR_MARK_ON);
}
