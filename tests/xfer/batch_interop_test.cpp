// Our Ymodem Batch sender against lrzsz's rb on a pseudo-terminal: several files in one
// batch arrive with their names and exact sizes.
#include "xfer_fixture.h"

namespace {

class BatchToRb : public xfer_env {};

TEST_F(BatchToRb, SeveralFilesArriveWithNamesAndExactSizes) {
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
        EXPECT_EQ(read_file(dst + "/" + names[i]), pattern_bytes(sizes[i], unsigned(sizes[i]) + 7));
    }
}

}  // namespace
