// VXDOOR.DAT: the 25 lines byte for byte, read back by position, files cut short, and a write
// that never leaves half a file.
#include "dos/doordata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dos/test_util.h"

namespace {

// Checks the files that carry state across a door run, by formatting known values to text, parsing
// them back and comparing. sample() and modem_sample() supply the values, and the tests compare
// their text literally, since a reader finds each value by its line position. The parsers return 0
// for a whole file and 1 for one that stops early, keeping what was read up to that point and
// leaving the rest of the target alone. Further tests go through real files in a temporary
// directory, to show that a write replaces the old file completely or not at all. The last one
// covers a raw byte file that is removed as it is read.
door_data sample() {
    door_data d;
    d.child_command = "sz -b notes.txt";
    d.system_name = "Night Owl BBS";
    d.connect_time = "21:05.09";
    d.reserved_a = "ra";
    d.reserved_num[2] = -7;
    d.review_blocks = 12;
    d.return_dir = "/home/me/dl";
    d.transfer_dir = "/home/me/dl/in";
    d.start_dir = "/home/me";
    d.dial_string = "ATDT 555-1234|";
    d.entry_name = "Night Owl";
    d.entry_last_call = "12-20-26 21:05";
    d.entry_script = "owl.scr";
    d.entry_password = "secret";  // never written
    d.transfer_files = "notes.txt";
    d.transfer_label = "ZMODEM RX: ";
    d.transfer_time = "21:06.00";
    d.connected = 1;
    d.quiet = 1;
    d.strip = 0;
    d.entry_slot = 3;
    d.entry_page = 2;
    d.bytes_up = 1234;
    d.bytes_down = 987654;
    d.keep_resident = 0;
    d.switch_l = 0;
    d.protocol = 'E';
    d.alarm_tone = 156;
    d.reserved_num_f = 5;
    return d;
}

TEST(DoorData, WrittenLineByLineWithPackedValues) {
    std::string text = door_data_format(sample());
    const char* want =
        "sz -b notes.txt\r\nNight Owl BBS\r\n21:05.09\r\nra\r\n\r\n\r\n0\r\n0\r\n-7\r\n0\r\n"
        "12\r\n\r\n/home/me/dl\r\n/home/me/dl/in\r\n\r\n/home/me\r\nATDT 555-1234|\r\n"
        "Night Owl\r\n12-20-26 21:05\r\nowl.scr\r\n\r\nnotes.txt\r\nZMODEM RX: \r\n"
        "21:06.00\r\n"
        " 00000110#\"00001234 00987654 2010 e0156 9032 005 000\r\n";
    // The last line packs small values at fixed widths. Slot 3 and page 2 appear as the characters
    // with codes 32 + 3 and 32 + 2, "#" and the double quote, and protocol 'E' (69) as "e" (101).
    // The byte counts are padded to eight digits, so 1234 becomes 00001234, and the tone 156
    // becomes 0156. A change in any width or in the line order breaks reading by position.
    EXPECT_EQ(text, want);
}

TEST(DoorData, ReadBackGivesEveryFieldButThePassword) {
    door_data in = sample();
    door_data out;
    ASSERT_EQ(door_data_parse(door_data_format(in), out), 0);
    // Formatting both sides compares all the written values at once, but it cannot show a value
    // that the format itself leaves out. The checks below therefore look at single fields.
    EXPECT_EQ(door_data_format(out), door_data_format(in));
    EXPECT_EQ(out.entry_password.str(), "");
    EXPECT_EQ(out.entry_slot, 3);
    EXPECT_EQ(out.entry_page, 2);
    EXPECT_EQ(out.protocol, 'E');
    EXPECT_EQ(out.bytes_down, 987654);
    EXPECT_EQ(out.alarm_tone, 156);
    EXPECT_EQ(out.reserved_num[2], -7);
}

// A file cut short keeps what it holds; the rest of the state is left as it was.
TEST(DoorData, ShortFilesRestoreTheLinesTheyHold) {
    std::string full = door_data_format(sample());
    // Returns the first n lines with their line ends. n must not exceed the number of lines in
    // full: find would then give npos, and adding 1 wraps the position round to 0.
    auto first_lines = [&](int n) {
        size_t pos = 0;
        for (int i = 0; i < n; ++i) pos = full.find('\n', pos) + 1;
        return full.substr(0, pos);
    };
    struct {
        std::string text;
        int rc;
        const char* command;
        const char* name;
        int32_t blocks;
        const char* return_dir;
        int16_t slot;
    } rows[] = {
        {"", 1, "keep", "keep", 99, "keep", 9},
        {first_lines(10), 1, "sz -b notes.txt", "Night Owl BBS", 99, "keep", 9},
        {first_lines(13), 1, "sz -b notes.txt", "Night Owl BBS", 12, "/home/me/dl", 9},
        // The packed line cut in the middle is not used at all.
        {first_lines(24) + " 0000011", 1, "sz -b notes.txt", "Night Owl BBS", 12, "/home/me/dl", 9},
        // No line end after the packed line is still a whole file; LF alone ends lines too.
        {full.substr(0, full.size() - 2), 0, "sz -b notes.txt", "Night Owl BBS", 12, "/home/me/dl",
         3},
        {"x\n\n\n\n\n\n1\n2\n3\n4\n5\n", 1, "x", "", 5, "keep", 9},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40));
        // These starting values differ from those in sample(), so a field the parser should not
        // have touched can be told from one it filled.
        door_data d;
        d.child_command = "keep";
        d.system_name = "keep";
        d.review_blocks = 99;
        d.return_dir = "keep";
        d.entry_slot = 9;
        EXPECT_EQ(door_data_parse(r.text, d), r.rc);
        EXPECT_EQ(d.child_command.str(), r.command);
        EXPECT_EQ(d.system_name.str(), r.name);
        EXPECT_EQ(d.review_blocks, r.blocks);
        EXPECT_EQ(d.return_dir.str(), r.return_dir);
        EXPECT_EQ(d.entry_slot, r.slot);
    }
}

TEST(DoorData, OverlongLinesAndFieldsAreCut) {
    std::string text = std::string(300, 'a') + "\r\n" + std::string(300, 'b');
    door_data d;
    // The result is 1 because two lines are far short of the 25. The second line has no line end
    // and still fills its field, up to the same 81 characters as the first.
    EXPECT_EQ(door_data_parse(text, d), 1);
    EXPECT_EQ(d.child_command.size(), 81u);
    EXPECT_EQ(d.system_name.size(), 81u);
}

TEST(DoorData, FileWrittenWholeAndReadBack) {
    temp_dir dir;
    std::string path = dir / "VXDOOR.DAT";
    // An older file is already in place, so the write has to replace it rather than create a new
    // one.
    write_bytes(path, {'o', 'l', 'd'});
    ASSERT_EQ(door_data_write(path.c_str(), sample()), 0);
    door_data back;
    EXPECT_EQ(door_data_load(path.c_str(), back), 0);
    EXPECT_EQ(back.dial_string.str(), "ATDT 555-1234|");
    // Only the file itself is left: no temporary beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) {
        (void)e;
        ++files;
    }
    // A count of 1 means that the target is the single entry left, so whatever the write created
    // on the way is gone.
    EXPECT_EQ(files, 1);
    EXPECT_EQ(door_data_load((dir / "missing").c_str(), back), 1);
}

TEST(DoorData, UnwritableDirectoryKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    temp_dir dir;
    std::string path = dir / "VXDOOR.DAT";
    write_bytes(path, {'o', 'l', 'd'});
    // Mode 0500 takes away the right to create or rename entries in the directory, but the old
    // file itself can still be opened for writing. A writer that truncated it in place would
    // succeed here and lose "old"; one that prepares a new file beside it fails before touching
    // it.
    chmod(dir.path.c_str(), 0500);
    EXPECT_NE(door_data_write(path.c_str(), sample()), 0);
    // Write permission must come back, or the entries of the directory could not be removed
    // afterwards. The check above does not end the test when it fails, so this line is reached
    // either way.
    chmod(dir.path.c_str(), 0700);
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "old");
}

}  // namespace

namespace {

// VXMODEM.DAT, the built-in modem's call and settings beside the door data.
modem_state modem_sample() {
    // The two binary flags differ from each other, so swapping them would show in the text.
    modem_state m;
    m.fd = 7;
    m.online = false;
    m.telnet = true;
    m.rx_binary = true;
    m.tx_binary = false;
    m.remote = "bbs.example.org:2323";
    m.connect_speed = 9600;
    m.echo = false;
    m.quiet = true;
    m.xlevel = 1;
    m.amp_d = 3;
    // All 256 registers are filled, because the parser rejects a register line that holds fewer.
    m.registers.assign(256, 0);
    m.registers[7] = 33;
    m.registers[12] = 255;
    m.last_command = "DT 555-0100";
    return m;
}

TEST(ModemData, WrittenLineByLineAndReadBack) {
    std::string text = modem_data_format(modem_sample());
    std::string regs = "0 0 0 0 0 0 0 33 0 0 0 0 255";
    // The literal above covers registers 0 to 12, and the loop adds the 243 zeros for 13 to 255.
    for (int i = 13; i < 256; ++i) regs += " 0";
    std::string want = "7\r\nCOMMAND\r\nTELNET 1 0\r\nbbs.example.org:2323\r\n9600\r\n";
    // Echo off gives E0, quiet gives Q1, xlevel 1 gives X1 and amp_d 3 gives &D3. V1 and &C1 come
    // from the defaults of modem_state, which the sample leaves alone.
    want += "E0 V1 Q1 X1 &C1 &D3\r\n" + regs + "\r\nDT 555-0100\r\n";
    EXPECT_EQ(text, want);
    modem_state back;
    ASSERT_EQ(modem_data_parse(text, back), 0);
    EXPECT_EQ(modem_data_format(back), text);

    modem_state raw;
    raw.telnet = false;
    std::string raw_text = modem_data_format(raw);
    // The line ends on both sides make this match a whole line: without telnet the third line is
    // the bare word, with no binary flags after it.
    EXPECT_NE(raw_text.find("\r\nRAW\r\n"), std::string::npos);
    modem_state raw_back;
    ASSERT_EQ(modem_data_parse(raw_text, raw_back), 1);  // no registers: the factory ones
    EXPECT_FALSE(raw_back.telnet);
    EXPECT_EQ(raw_back.fd, -1);
}

// A file cut short, or with a line not of its form, keeps the fields before; the rest stay
// as they were (the defaults: online, telnet, the factory registers).
TEST(ModemData, ShortOrDamagedFilesRestoreTheLinesTheyHold) {
    std::string full = modem_data_format(modem_sample());
    auto first_lines = [&](int n) {
        size_t pos = 0;
        for (int i = 0; i < n; ++i) pos = full.find('\n', pos) + 1;
        return full.substr(0, pos);
    };
    std::string regs_line =
        full.substr(first_lines(6).size(), first_lines(7).size() - first_lines(6).size());
    // Reading stops at the first bad line, even if a good one follows: after "x7" the valid
    // COMMAND is not used and online stays true. After "7" and "MAYBE" the 7 is kept. Seven good
    // lines still return 1, because the last command is missing, but their 256 registers are in
    // place. A register line counts whole or not at all, so the short ones leave the size at 0.
    struct {
        std::string text;
        int rc;
        int fd;
        bool online;
        const char* remote;
        bool echo;
        size_t registers;
        const char* last;
    } rows[] = {
        {"", 1, -1, true, "", true, 0, ""},
        {"7", 1, -1, true, "", true, 0, ""},  // a line without its end is not whole
        {first_lines(2), 1, 7, false, "", true, 0, ""},
        {first_lines(4), 1, 7, false, "bbs.example.org:2323", true, 0, ""},
        {first_lines(6), 1, 7, false, "bbs.example.org:2323", false, 0, ""},
        // The registers cut in the middle are not used at all.
        {first_lines(6) + regs_line.substr(0, 40) + "\r\n", 1, 7, false, "bbs.example.org:2323",
         false, 0, ""},
        {first_lines(7), 1, 7, false, "bbs.example.org:2323", false, 256, ""},
        {full, 0, 7, false, "bbs.example.org:2323", false, 256, "DT 555-0100"},
        // A line not of its form stops the reading there.
        {"7\r\nMAYBE\r\n", 1, 7, true, "", true, 0, ""},
        {"x7\r\nCOMMAND\r\n", 1, -1, true, "", true, 0, ""},
        {first_lines(4) + "9600\r\nE1 V1\r\n", 1, 7, false, "bbs.example.org:2323", true, 0, ""},
        {first_lines(6) + "1 2 300\r\n", 1, 7, false, "bbs.example.org:2323", false, 0, ""},
        {first_lines(6) + "1 2 3\r\n", 1, 7, false, "bbs.example.org:2323", false, 0, ""},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 60));
        // A fresh state for each row, so the expected defaults (-1, online, echo on, no registers)
        // mean that the parser did not set the field.
        modem_state m;
        EXPECT_EQ(modem_data_parse(r.text, m), r.rc);
        EXPECT_EQ(m.fd, r.fd);
        EXPECT_EQ(m.online, r.online);
        EXPECT_EQ(m.remote, r.remote);
        EXPECT_EQ(m.echo, r.echo);
        EXPECT_EQ(m.registers.size(), r.registers);
        EXPECT_EQ(m.last_command, r.last);
    }
}

TEST(ModemData, FileWrittenWholeAndReadBack) {
    temp_dir dir;
    std::string path = dir / "VXMODEM.DAT";
    write_bytes(path, {'o', 'l', 'd'});
    ASSERT_EQ(modem_data_write(path.c_str(), modem_sample()), 0);
    modem_state back;
    EXPECT_EQ(modem_data_load(path.c_str(), back), 0);
    EXPECT_EQ(back.remote, "bbs.example.org:2323");
    // at() throws if the registers were not restored, which fails the test instead of reading past
    // the end of an empty vector.
    EXPECT_EQ(back.registers.at(7), 33);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    modem_state none;
    EXPECT_EQ(modem_data_load((dir / "missing").c_str(), none), 1);
    // A load that finds no file leaves the descriptor at -1, so the caller does not take it for an
    // open line.
    EXPECT_EQ(none.fd, -1);
}

}  // namespace

namespace {

// VXDOOR.IN: the host's bytes a door did not read, every byte value, more than one write's
// worth; taken once.
TEST(DoorInput, WrittenWholeAndTakenOnce) {
    temp_dir dir;
    std::string path = dir / "VXDOOR.IN";
    std::string bytes;
    // 7 has no common factor with 256, so the low byte runs through all 256 values in every 256
    // steps, zero bytes and line ends included. Text handling or a stop at a zero byte would show
    // up in the comparison.
    for (int i = 0; i < 100000; ++i) bytes.push_back(char(i * 7));
    ASSERT_EQ(door_input_write(path.c_str(), bytes), 0);
    // The old content shows that taking the file replaces the string rather than appending to it.
    std::string back = "old";
    ASSERT_EQ(door_input_take(path.c_str(), back), 0);
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The first take removed the file, so the second returns 1 and also empties the string; bytes
    // already handed over cannot be delivered twice.
    EXPECT_EQ(door_input_take(path.c_str(), back), 1);
    EXPECT_EQ(back, "");
}

}  // namespace
