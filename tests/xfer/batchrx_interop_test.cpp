// The batch receiver against lrzsz's sb and against our own batch senders, on a
// pseudo-terminal: every file of a batch arrives under its name with its exact size.
#include <sys/time.h>

#include <filesystem>

#include "xfer_fixture.h"

namespace {
constexpr int FACTOR = 5;

const size_t batch_sizes[] = {0, 1, 300, 1024, 1025, 70000};

std::string name_of(size_t n) { return "f" + std::to_string(n) + ".bin"; }

struct BatchReceive : xfer_env {
    std::string src, dst;
    void SetUp() override {
        xfer_env::SetUp();
        src = dir + "/src";
        dst = dir + "/dst";
        mkdir(src.c_str(), 0755);
        mkdir(dst.c_str(), 0755);
        for (size_t n : batch_sizes)
            write_file(src + "/" + name_of(n), pattern_bytes(n, unsigned(n) + 3));
    }
    std::string all_names() const {
        std::string s;
        for (size_t n : batch_sizes) s += " " + name_of(n);
        return s;
    }
    void expect_all_arrived(char letter) {
        for (size_t n : batch_sizes) {
            SCOPED_TRACE(name_of(n));
            EXPECT_EQ(read_file(dst + "/" + name_as_received(letter, name_of(n))),
                      pattern_bytes(n, unsigned(n) + 3));
        }
    }
};

struct FromSb : BatchReceive, ::testing::WithParamInterface<const char*> {};

TEST_P(FromSb, EveryFileArrivesWithItsExactSizeAndDate) {
    const time_t when = 989150400;  // May 2001: the received files keep the sender's date
    for (size_t n : batch_sizes) {
        timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes((src + "/" + name_of(n)).c_str(), tv), 0);
    }
    ASSERT_TRUE(open_exec("cd " + src + " && exec " + GetParam() + all_names()));
    receive_file('G', dst + "/");
    EXPECT_EQ(xfer.result, 0) << shown;
    wait_peer_gone();
    com_close();
    expect_all_arrived('G');
    for (size_t n : batch_sizes) {  // the empty file too, which has no data block
        struct stat st {};
        ASSERT_EQ(stat((dst + "/" + name_of(n)).c_str(), &st), 0);
        EXPECT_NEAR(double(st.st_mtime), double(when), 2.0) << name_of(n);
    }
}

TEST_P(FromSb, IdenticalFilesInOneBatchStaySeparate) {
    auto same = pattern_bytes(5000, 42);
    write_file(src + "/one.dat", same);
    write_file(src + "/two.dat", same);
    ASSERT_TRUE(open_exec("cd " + src + " && exec " + GetParam() + " one.dat two.dat"));
    receive_file('G', dst + "/");
    EXPECT_EQ(xfer.result, 0) << shown;
    wait_peer_gone();
    com_close();
    EXPECT_EQ(read_file(dst + "/one.dat"), same);
    EXPECT_EQ(read_file(dst + "/two.dat"), same);
}

// sb puts a name into a 128-byte block 0 and cuts what does not fit (the size with it): the
// receiver keeps all of the name that came.
TEST_P(FromSb, NamesLongerThanDosAllowedArriveAsSent) {
    const std::string names[] = {"quarterly-report-of-the-northern-branch.2026.tar.gz",
                                 std::string(196, 'l') + ".dat"};
    auto data = pattern_bytes(3000, 9);
    for (auto& n : names) write_file(src + "/" + n, data);
    ASSERT_TRUE(
        open_exec("cd " + src + " && exec " + GetParam() + " " + names[0] + " " + names[1]));
    receive_file('G', dst + "/");
    EXPECT_EQ(xfer.result, 0) << shown;
    wait_peer_gone();
    com_close();
    EXPECT_EQ(read_file(dst + "/" + names[0]), data);
    std::string cut;
    for (auto& e : std::filesystem::directory_iterator(dst))
        if (e.path().filename() != names[0]) cut = e.path().filename().string();
    EXPECT_GE(cut.size(), 100u);
    EXPECT_EQ(names[1].compare(0, cut.size(), cut), 0) << cut;
    // No room was left for the size: the file keeps the fill of its last block.
    EXPECT_TRUE(same_up_to_sub(data, read_file(dst + "/" + cut), 1024));
}

// sb announces size 0 for anything that is not a regular file: the data that follows it is
// kept, not cut to nothing.
TEST_P(FromSb, AFifoArrivesWithItsData) {
    auto data = pattern_bytes(5000, 21);
    write_file(src + "/fed.bin", data);
    ASSERT_EQ(mkfifo((src + "/pipe.dat").c_str(), 0644), 0);
    ASSERT_TRUE(open_exec("cd " + src + " && { cat fed.bin > pipe.dat & } && exec " + GetParam() +
                          " pipe.dat"));
    receive_file('G', dst + "/");
    EXPECT_EQ(xfer.result, 0) << shown;
    wait_peer_gone();
    com_close();
    EXPECT_TRUE(same_up_to_sub(data, read_file(dst + "/pipe.dat"), 1024));
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, FromSb, ::testing::Values("sb", "sb -k"), [](const auto& info) {
    return std::string(info.index == 0 ? "Blocks128" : "Blocks1k");
});

// What the receiver shows once the first block is in (the window scrolls it away later).
std::string mode_line(char letter, const std::string& name) {
    switch (letter) {
        case 'G':
            return std::string("Ymodem Batch: ") + name;
        case 'A':
            return std::string("Telink Mode: ") + name;
        case 'B':
            return std::string("1k Telink Mode: ") + name;
        case 'I':
            return std::string("SEAlink: ") + name;
        default:
            return std::string("CRC-32f Mode.   MegaLink: ") + name;
    }
}

// Looks at the screen whenever the transfer polls the keyboard and remembers a text seen.
class screen_watch : public headless_frontend {
  public:
    std::string text;
    bool seen = false;
    bool key_waiting() override {
        if (!seen && !text.empty() && screen_text().find(text) != std::string::npos) seen = true;
        return headless_frontend::key_waiting();
    }
};

// Our sender in this process, our receiver in the peer program.
struct OursBatch : BatchReceive, ::testing::WithParamInterface<char> {
    fast_clock clk{FACTOR};
    screen_watch watch;
    void SetUp() override {
        BatchReceive::SetUp();
        frontend_install(&watch);
    }
};

// Linux names longer than DOS allowed, as each header carries them: Ymodem Batch whole (the
// second in a 1024-byte block 0), SEAlink and MegaLink the 15 characters of their name field,
// Telink the Modem7 form.
struct long_name_case {
    std::string name, modem7;
    std::string as_received(char letter) const {
        if (letter == 'G') return name;
        if (letter == 'A' || letter == 'B') return modem7;
        return name.substr(0, 15);
    }
};
const long_name_case long_names[] = {
    {"quarterly-report-of-the-northern-branch.2026.tar.gz", "QUARTERL.GZ"},
    {std::string(196, 'l') + ".dat", "LLLLLLLL.DAT"},
};

TEST_P(OursBatch, SeveralFilesArriveWholeWithNamesAndDates) {
    clock_scope cs(&clk);
    const time_t when = 989150400;  // May 2001
    std::vector<std::string> names;
    for (size_t n : batch_sizes) names.push_back(name_of(n));
    for (size_t i = 0; i < std::size(long_names); ++i) {
        names.push_back(long_names[i].name);
        write_file(src + "/" + names.back(), pattern_bytes(2000, unsigned(77 + i)));
    }
    for (auto& n : names) {
        timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes((src + "/" + n).c_str(), tv), 0);
    }
    if (GetParam() == 'K') watch.text = "CRC-32f Mode.";
    std::string dump = dir + "/peer_screen.txt";
    setenv("XFER_PEER_SCREEN", dump.c_str(), 1);
    ASSERT_TRUE(open_exec("cd " + dst + " && exec " + peer_program() + " recv " +
                          std::string(1, GetParam()) + " ./ " + std::to_string(FACTOR)));
    xfer_select_protocol(GetParam());
    send_list_free();
    send_list.prefix = (src + "/").c_str();
    for (auto& n : names) send_list_append(n.c_str());
    popup_open(14, 4, 67, 17, "Transmit");
    xfer_send_batch();
    shown = screen_text();
    popup_close();
    EXPECT_EQ(xfer.result, 0) << shown;
    wait_peer_gone();
    com_close();
    auto peer = read_file(dump);
    SCOPED_TRACE("peer: " + std::string(peer.begin(), peer.end()));
    // The all-ones seed on both sides: the sender's mode line says so too.
    if (GetParam() == 'K') {
        EXPECT_TRUE(watch.seen) << watch.text;
    }
    expect_all_arrived(GetParam());
    std::vector<std::string> got;
    for (size_t n : batch_sizes) got.push_back(name_as_received(GetParam(), name_of(n)));
    for (size_t i = 0; i < std::size(long_names); ++i) {
        got.push_back(long_names[i].as_received(GetParam()));
        EXPECT_EQ(read_file(dst + "/" + got.back()), pattern_bytes(2000, unsigned(77 + i)))
            << got.back();
    }
    for (auto& n : got) {
        struct stat st {};
        ASSERT_EQ(stat((dst + "/" + n).c_str(), &st), 0) << n;
        EXPECT_NEAR(double(st.st_mtime), double(when), 2.0) << n;
    }
}

// The peer program sends one file, this process receives it.
TEST_P(OursBatch, OneFileFromThePeerProgram) {
    clock_scope cs(&clk);
    const std::string got = name_as_received(GetParam(), name_of(1025));
    watch.text = mode_line(GetParam(), got);
    ASSERT_TRUE(open_exec("cd " + src + " && exec " + peer_program() + " send " +
                          std::string(1, GetParam()) + " " + name_of(1025) + " " +
                          std::to_string(FACTOR)));
    receive_file(GetParam(), dst + "/");
    EXPECT_EQ(xfer.result, 0) << shown;
    wait_peer_gone();
    com_close();
    EXPECT_EQ(read_file(dst + "/" + got), pattern_bytes(1025, 1028));
    EXPECT_TRUE(watch.seen) << watch.text;
}

INSTANTIATE_TEST_SUITE_P(Protocols, OursBatch, ::testing::Values('G', 'A', 'B', 'I', 'K'),
                         batch_protocol_name);
}  // namespace
