// Our Ymodem Batch sender against lrzsz's rb on a pseudo-terminal: several files in one
// batch arrive with their names, exact sizes and dates, a name longer than DOS allowed whole.
#include <sys/time.h>

#include "xfer_fixture.h"

namespace {

class BatchToRb : public xfer_env {};

TEST_F(BatchToRb, SeveralFilesArriveWithNamesExactSizesAndDates) {
    const size_t sizes[] = {0, 1, 300, 1024, 1025, 70000};
    std::string src = dir + "/src", dst = dir + "/dst";
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    std::vector<std::string> names;
    for (size_t n : sizes) {
        std::string name = "f" + std::to_string(n) + ".bin";
        write_file(src + "/" + name, pattern_bytes(n, unsigned(n) + 7));
        names.push_back(name);
    }
    // Long names: one that fits a 128-byte block 0, one that needs the 1024-byte block.
    for (std::string n : {std::string("quarterly-report-of-the-northern-branch.2026.tar.gz"),
                          std::string(196, 'l') + ".dat"}) {
        names.push_back(n);
        write_file(src + "/" + n, pattern_bytes(sizes[2], unsigned(sizes[2]) + 7));
    }
    const time_t when = 989150400;  // May 2001
    for (auto& n : names) {
        timeval tv[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes((src + "/" + n).c_str(), tv), 0);
    }
    ASSERT_TRUE(open_exec("cd " + dst + " && sleep 0.2 && exec rb"));
    xfer_select_protocol('G');
    send_list_free();
    send_list.prefix = (src + "/").c_str();
    for (auto& n : names) send_list_append(n.c_str());
    popup_open(14, 4, 67, 17, "Transmit");
    xfer_send_batch();
    popup_close();
    EXPECT_EQ(xfer.result, 0);
    wait_peer_gone();
    com_close();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const size_t n = i < std::size(sizes) ? sizes[i] : sizes[2];
        EXPECT_EQ(read_file(dst + "/" + names[i]), pattern_bytes(n, unsigned(n) + 7));
        struct stat st {};
        ASSERT_EQ(stat((dst + "/" + names[i]).c_str(), &st), 0);
        EXPECT_NEAR(double(st.st_mtime), double(when), 2.0);
    }
}

}  // namespace
