// The file wrappers, names, directory searches and safe replacement.
#include "dos/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "dos/test_util.h"

namespace fs = std::filesystem;

// Runs the DOS-style file layer against real files and checks the outcome mostly through
// std::filesystem, so that the layer is not judged by its own answers. A typical test makes a
// temp_dir, fills it with write_text, then passes names in another case or with backslashes. The
// file_* and find_* calls that do work give 0 for success, while questions such as file_exists and
// also change_dir give 1 for yes. Handles come back through a pointer and are closed by the
// caller; a file_replace instead cleans up after itself when it leaves its scope uncommitted.
TEST(FileCreate, CleansOnlyTheFileNameItself) {
    temp_dir t;
    fs::create_directory(t / "my dir");
    file_handle h;
    ASSERT_EQ(file_create((t / "my dir/A B.TXT").c_str(), &h), 0);
    ASSERT_EQ(file_write(h, "x", 1), 0);
    file_close(h);
    // The blank in the directory part has to stay: a cleaned "my_dir" does not exist, so the
    // create would fail.
    EXPECT_TRUE(fs::exists(t / "my dir/A_B.TXT"));
    EXPECT_FALSE(fs::exists(t / "my dir/A B.TXT"));
    // Everything below '!' or above 'z' in the name becomes '_'.
    ASSERT_EQ(file_create((t / "a{b}~\x81.x").c_str(), &h), 0);
    file_close(h);
    // '{', '}' and '~' lie above 'z'. The byte 0x81 does too when read as unsigned, and as a
    // signed char it is negative and so below '!'; either way it turns into '_'.
    EXPECT_TRUE(fs::exists(t / "a_b___.x"));
}

TEST(FileCreate, TruncatesTheFileFoundIgnoringCase) {
    temp_dir t;
    write_text(t / "vx.dir", "old content");
    file_handle h;
    ASSERT_EQ(file_create((t / "VX.DIR").c_str(), &h), 0);
    file_close(h);
    EXPECT_EQ(fs::file_size(t / "vx.dir"), 0u);
    // A single entry proves that vx.dir itself was emptied and no second VX.DIR appeared beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 1);
}

TEST(FileOpen, ExactNameFirstThenIgnoringCaseAndBackslashes) {
    temp_dir t;
    fs::create_directory(t / "Sub");
    write_text(t / "Sub/vx.cnf", "lower");
    // These two names differ only in case, so the test needs a case-sensitive file system;
    // elsewhere the second write would replace the first.
    write_text(t / "Sub/Both", "mixed");
    write_text(t / "Sub/BOTH", "upper");
    struct {
        std::string name, want;
    } cases[] = {
        {t / "Sub/vx.cnf", "lower"},
        {t / "SUB/VX.CNF", "lower"},
        {t.path + "\\sub\\Vx.Cnf", "lower"},
        {t / "Sub/BOTH", "upper"},  // the exact name wins over a case-insensitive one
        {t / "Sub/Both", "mixed"},
    };
    for (auto& c : cases) {
        file_handle h;
        ASSERT_EQ(file_open(c.name.c_str(), FILE_READ, &h), 0) << c.name;
        char buf[16] = {};
        // The count works both ways: it goes in as the room in buf and comes back as the number of
        // bytes read.
        uint16_t n = sizeof buf - 1;
        EXPECT_EQ(file_read(h, buf, &n), 0);
        EXPECT_EQ(std::string(buf, n), c.want) << c.name;
        file_close(h);
    }
    file_handle h;
    EXPECT_NE(file_open((t / "Sub/missing").c_str(), FILE_READ, &h), 0);
    // A failed open still writes the handle, so a caller may test h against NO_FILE even though it
    // was never initialised.
    EXPECT_EQ(h, NO_FILE);
}

TEST(FileOpen, DirectoriesAreNotFiles) {
    temp_dir t;
    fs::create_directory(t / "d");
    file_handle h;
    EXPECT_NE(file_open((t / "d").c_str(), FILE_READ, &h), 0);
    EXPECT_EQ(file_exists((t / "d").c_str()), 0);
    write_text(t / "f", "");
    EXPECT_EQ(file_exists((t / "F").c_str()), 1);
    EXPECT_EQ(file_exists((t / "g").c_str()), 0);
}

TEST(FileIo, ReadWriteSeekSizeAndTimes) {
    temp_dir t;
    file_handle h;
    ASSERT_EQ(file_create((t / "data").c_str(), &h), 0);
    ASSERT_EQ(file_write(h, "0123456789", 10), 0);
    int32_t pos = -1, size = -1;
    // Origin 2 counts from the end: 10 - 3 = 7.
    ASSERT_EQ(file_seek(h, -3, 2, &pos), 0);
    EXPECT_EQ(pos, 7);
    ASSERT_EQ(file_size(h, &size), 0);
    EXPECT_EQ(size, 10);
    char buf[20];
    uint16_t n = sizeof buf;              // asking for more than there is reads what there is
    ASSERT_EQ(file_read(h, buf, &n), 0);  // file_size left the position at the start
    EXPECT_EQ(std::string(buf, n), "0123456789");
    ASSERT_EQ(file_seek(h, 4, 0, &pos), 0);
    n = 3;
    ASSERT_EQ(file_read(h, buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "456");
    // Origin 1 counts from the current position. Reading "456" from 4 ended at 7, and one more
    // makes 8.
    ASSERT_EQ(file_seek(h, 1, 1, &pos), 0);
    EXPECT_EQ(pos, 8);
    ASSERT_EQ(file_truncate(h, 5), 0);
    ASSERT_EQ(file_size(h, &size), 0);
    EXPECT_EQ(size, 5);

    // 12-20-2026 14:30:08 in DOS form survives a set and a get.
    uint32_t dos = uint32_t(((2026 - 1980) << 9 | 12 << 5 | 20)) << 16 | (14 << 11 | 30 << 5 | 4);
    // The date is in the upper 16 bits and the time in the lower, here 0x5D94 and 0x73C4. Seconds
    // are stored halved (8 becomes 4), so an odd second could not come back unchanged.
    ASSERT_EQ(file_set_time(h, dos), 0);
    uint32_t got = 0;
    ASSERT_EQ(file_get_time(h, &got), 0);
    EXPECT_EQ(got, dos);
    ASSERT_EQ(file_set_time(h, 0), 0);  // 0 leaves the time alone
    ASSERT_EQ(file_get_time(h, &got), 0);
    EXPECT_EQ(got, dos);
    EXPECT_EQ(file_close(h), 0);
    EXPECT_NE(file_close(NO_FILE), 0);
}

TEST(FileIo, AFullDiskIsAFailure) {
    file_handle h;
    // On Linux this device opens normally but refuses data with "no space left". The write itself
    // has to report that, not a later close.
    ASSERT_EQ(file_open("/dev/full", FILE_WRITE, &h), 0);
    EXPECT_NE(file_write(h, "abc", 3), 0);
    file_close(h);
}

TEST(FileNames, DeleteRenameMakeDir) {
    temp_dir t;
    write_text(t / "One.txt", "1");
    EXPECT_EQ(file_rename((t / "ONE.TXT").c_str(), (t / "two.txt").c_str()), 0);
    EXPECT_TRUE(fs::exists(t / "two.txt"));
    EXPECT_EQ(file_delete((t / "TWO.TXT").c_str()), 0);
    EXPECT_FALSE(fs::exists(t / "two.txt"));
    // The file is already gone, and deleting a missing name counts as a failure.
    EXPECT_NE(file_delete((t / "two.txt").c_str()), 0);
    EXPECT_EQ(make_dir((t / "DUPS").c_str()), 0);
    EXPECT_EQ(dir_exists((t / "dups").c_str()), 1);
    // A plain mkdir would accept "dups" beside "DUPS" on a case-sensitive file system, so make_dir
    // has to look for an existing name ignoring case.
    EXPECT_NE(make_dir((t / "dups").c_str()), 0);
}

TEST(ReadLine, LinesOfDosAndUnixFiles) {
    temp_dir t;
    write_text(t / "s", std::string("one\r\ntwo\n\r\nthis line is too long\nlast") + "\n\x1A" +
                            "after the end mark\n");
    FILE* f = stream_open((t / "S").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[12];  // lines of at most 9 characters
    // The empty line gives length 0, which differs from the -1 at the end. The overlong line is
    // cut to its first 9 characters and the rest is skipped, so the next read gives "last" and not
    // a leftover piece.
    const char* want[] = {"one", "two", "", "this line", "last"};
    for (const char* w : want) {
        ASSERT_EQ(read_line(buf, sizeof buf, f), int(std::strlen(w))) << w;
        EXPECT_STREQ(buf, w);
    }
    // The 0x1A byte ends the text as in DOS, so the line after it is not returned.
    EXPECT_EQ(read_line(buf, sizeof buf, f), -1);
    std::fclose(f);
    write_text(t / "n", "no end");
    f = stream_open((t / "n").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // A last line without a line end still counts as a line; only the read after it gives -1.
    EXPECT_EQ(read_line(buf, sizeof buf, f), 6);
    EXPECT_EQ(read_line(buf, sizeof buf, f), -1);
    std::fclose(f);
    EXPECT_EQ(stream_open((t / "missing").c_str(), "r"), nullptr);
}

TEST(ChangeDir, SucceedsOrLeavesTheDirectoryAlone) {
    temp_dir t;
    // Declared after the temp_dir, so it is destroyed first: the process leaves the directory
    // before that is removed.
    cwd_guard g;
    fs::create_directory(t / "Work");
    fs::current_path(t.path);
    // An empty name succeeds without moving anywhere.
    EXPECT_EQ(change_dir(""), 1);
    EXPECT_EQ(fs::current_path(), fs::path(t.path));
    EXPECT_EQ(change_dir("nowhere"), 0);
    EXPECT_EQ(fs::current_path(), fs::path(t.path));
    EXPECT_EQ(change_dir("WORK"), 1);  // found ignoring case
    EXPECT_EQ(fs::current_path(), fs::path(t / "Work"));
    EXPECT_EQ(change_dir(".."), 1);
    EXPECT_EQ(change_dir((std::string("C:") + t.path + "\\work").c_str()), 1);  // DOS drive
    EXPECT_EQ(fs::current_path(), fs::path(t / "Work"));
    EXPECT_EQ(change_dir("C:"), 1);  // a bare drive is the root
    EXPECT_EQ(fs::current_path(), fs::path("/"));
}

TEST(ProgPath, JoinsTheProgramDirectory) {
    char out[256];
    prog_path("VX.KEY", out, sizeof out);
    std::string s(out);
    // Only the last 7 characters are compared, because the directory before them depends on where
    // the test program lies.
    EXPECT_EQ(s.substr(s.size() - 7), "/VX.KEY");
}

TEST(DiskFree, FromTheFileSystem) {
    temp_dir t;
    EXPECT_GT(disk_free_k(t.path.c_str()), 0);
    // A path that cannot be examined gives -1, which keeps it apart from a full disk with 0 KB
    // free.
    EXPECT_EQ(disk_free_k((t / "no/such/dir").c_str()), -1);
    EXPECT_GT(free_handles(), 3);
}

struct wild_case {
    const char *pattern, *name;
    bool match;
};

// These rules differ from those of a Unix shell: "*.*" also takes names without a dot, "VX.*"
// takes a bare "VX", "*." takes only names without a dot, and brackets are ordinary characters. A
// '?' must stand for one character, so "?X.DIR" refuses "X.DIR".
TEST(Wildcards, DosRulesIgnoringCase) {
    const wild_case cases[] = {
        {"*.*", "README", true},
        {"*.*", "vx.dir", true},
        {"*.*", "a.b.c", true},
        {"*.DIR", "vx.dir", true},
        {"*.DIR", "VX.DIRX", false},
        {"*.dir", "dir", false},
        {"VX.*", "VX", true},
        {"VX.*", "vx.key", true},
        {"VX.*", "VXO.KEY", false},
        {"*.", "README", true},
        {"*.", "read.me", false},
        {"?X.DIR", "VX.DIR", true},
        {"?X.DIR", "X.DIR", false},
        {"A*B*C", "aXXbYYc", true},
        {"A*B*C", "aXXbYY", false},
        {"*", ".hidden", true},
        {"[ab].txt", "[AB].TXT", true},
        {"[ab].txt", "a.txt", false},
        {"CAPTURE.VX", "capture.vx", true},
        {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FindFiles, NamesAttributesAndSizes) {
    temp_dir t;
    write_text(t / "b.txt", "12345");
    write_text(t / "A.TXT", "1");
    write_text(t / "readme", "");
    write_text(t / ".profile", "");
    write_text(t / "ro.txt", "");
    chmod((t / "ro.txt").c_str(), 0444);
    fs::create_directory(t / "Sub.d");

    std::vector<std::pair<std::string, char>> seen;
    find_result r;
    std::string pat = t.path + "\\*.*";
    for (int rc = find_first(pat.c_str(), &r); rc == 0; rc = find_next(&r)) {
        // The directory's own "." and ".." entries are left out of the comparison, whether or not
        // the search lists them.
        if (std::strcmp(r.name, ".") && std::strcmp(r.name, ".."))
            seen.emplace_back(r.name, r.attr);
        if (std::strcmp(r.name, "b.txt") == 0) {
            EXPECT_EQ(r.size, 5);
        }
        if (std::strcmp(r.name, "A.TXT") == 0) {
            EXPECT_NE(r.date, 0);
        }
    }
    // The order is part of the check: names are sorted by byte value, so '.' comes before capitals
    // and capitals before small letters. The attribute is 'h' for a leading dot, '\\' for a
    // directory, 'r' for a file without write permission and a blank otherwise.
    std::vector<std::pair<std::string, char>> want = {{".profile", 'h'}, {"A.TXT", ' '},
                                                      {"Sub.d", '\\'},   {"b.txt", ' '},
                                                      {"readme", ' '},   {"ro.txt", 'r'}};
    EXPECT_EQ(seen, want);
    EXPECT_NE(find_next(&r), 0);  // the search has ended

    ASSERT_EQ(find_first((t / "*.txt").c_str(), &r), 0);
    EXPECT_STREQ(r.name, "A.TXT");
    ASSERT_EQ(find_next(&r), 0);
    EXPECT_STREQ(r.name, "b.txt");
    ASSERT_EQ(find_next(&r), 0);
    EXPECT_STREQ(r.name, "ro.txt");
    EXPECT_NE(find_next(&r), 0);
    // With no match at all, find_first itself fails, just as it does for a missing directory.
    EXPECT_NE(find_first((t / "*.zip").c_str(), &r), 0);
    EXPECT_NE(find_first((t / "nodir/*.*").c_str(), &r), 0);
    ASSERT_EQ(find_first((t.path + "/SUB.D").c_str(), &r), 0);  // one name, found ignoring case
    EXPECT_EQ(r.attr, '\\');
}

TEST(FileReplace, TheOldFileStaysUntilTheNewOneIsWhole) {
    temp_dir t;
    write_text(t / "vx.dir", "old");
    // An unusual mode, so that the check after the commit can tell a mode carried over from a
    // default one.
    chmod((t / "vx.dir").c_str(), 0640);
    {
        file_replace r;
        ASSERT_EQ(file_replace_begin(r, (t / "VX.DIR").c_str()), 0);
        // The data goes to the temporary file behind r.h; vx.dir is not touched before the commit.
        ASSERT_EQ(file_write(r.h, "half", 4), 0);
        // dropped without a commit, as after a failed write
    }
    EXPECT_EQ(read_bytes(t / "vx.dir"), std::vector<uint8_t>({'o', 'l', 'd'}));
    // Leaving the scope uncommitted also removed the temporary file, so just the old file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 1);
    {
        file_replace r;
        ASSERT_EQ(file_replace_begin(r, (t / "VX.DIR").c_str()), 0);
        ASSERT_EQ(file_write(r.h, "new!", 4), 0);
        ASSERT_EQ(file_replace_commit(r), 0);
    }
    EXPECT_EQ(read_bytes(t / "vx.dir"), std::vector<uint8_t>({'n', 'e', 'w', '!'}));
    // The new content has taken over mode 0640 and, though VX.DIR was asked for, the old spelling
    // vx.dir.
    EXPECT_EQ(fs::status(t / "vx.dir").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 1);
}

// Someone who can write to the program directory plants symbolic links where the temporary
// file might go: at the name once used for it and at names of the unique form. The replace
// writes only its own new file; every link's target keeps its content.
TEST(FileReplace, APlantedSymbolicLinkIsNeverWrittenThrough) {
    temp_dir t;
    write_text(t / "victim", "precious");
    write_text(t / "VX.CNF", "old");
    std::vector<std::string> planted = {"VX.CNF.$$$"};
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // A fixed seed plants the same names on every run with the same C library.
    srand(7);
    for (int i = 0; i < 300; ++i) {
        std::string name = "VX.CNF.";
        // The modulus 62 is 26 + 26 + 10 letters and digits, which leaves out the string's closing
        // zero.
        for (int k = 0; k < 6; ++k) name += letters[rand() % 62];
        planted.push_back(name);
    }
    // symlink fails on a name that exists, so a repeated name in the list would stop the test
    // here.
    for (const std::string& n : planted)
        ASSERT_EQ(symlink((t / "victim").c_str(), (t / n).c_str()), 0);
    for (int round = 0; round < 20; ++round) {
        file_replace r;
        ASSERT_EQ(file_replace_begin(r, (t / "VX.CNF").c_str()), 0);
        struct stat st;
        // lstat looks at the entry itself; stat would follow a link and report its target as a
        // regular file.
        ASSERT_EQ(lstat(r.temp, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << r.temp;
        ASSERT_EQ(file_write(r.h, "new", 3), 0);
        ASSERT_EQ(file_replace_commit(r), 0);
    }
    EXPECT_EQ(read_bytes(t / "victim"),
              std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(read_bytes(t / "VX.CNF"), std::vector<uint8_t>({'n', 'e', 'w'}));
    // The links must also survive as links, neither deleted nor replaced by a temporary file.
    for (const std::string& n : planted) EXPECT_TRUE(fs::is_symlink(t / n)) << n;
}

// A file made by a replacement where none was gets the mode a plain create gives, not the
// private mode of a temporary file.
TEST(FileReplace, ANewFileGetsTheUsualMode) {
    temp_dir t;
    // With the mask fixed at 022, a create asking for 0666 gives 0644 whatever mask the tests were
    // started with.
    mode_t old = umask(022);
    {
        file_replace r;
        ASSERT_EQ(file_replace_begin(r, (t / "VX.CNF").c_str()), 0);
        ASSERT_EQ(file_replace_commit(r), 0);
    }
    // The mask belongs to the whole process, so it is put back for the tests that follow.
    umask(old);
    EXPECT_EQ(fs::status(t / "VX.CNF").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}
