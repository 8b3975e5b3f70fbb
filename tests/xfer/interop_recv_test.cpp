// Our receiver against lrzsz's sx on a pseudo-terminal.
#include "xfer_fixture.h"

namespace {
struct recv_case {
    char protocol;
    const char* sx;
    bool checksum;  // the Alt-5 checksum toggle
    size_t block;
    const char* name;
};

class ReceiveFromSx : public xfer_env, public ::testing::WithParamInterface<recv_case> {};

TEST_P(ReceiveFromSx, FilesArriveWholeWithOnlySubPadding) {
    const recv_case& c = GetParam();
    // Covers an empty file, both sides of the 128-byte block edge and a partly filled block. With
    // 128-byte blocks, 100000 bytes take 782 of them, so the 8-bit block number wraps three times.
    const size_t sizes[] = {0, 1, 127, 128, 129, 300, 100000};
    std::string src = dir + "/src", dst = dir + "/dst";
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    force_checksum = c.checksum;
    for (size_t n : sizes) {
        SCOPED_TRACE("size " + std::to_string(n));
        std::string name = "f" + std::to_string(n) + ".bin";
        auto data = pattern_bytes(n, unsigned(n) + 7);
        write_file(src + "/" + name, data);
        // exec puts sx in the shell's place, so the process on the terminal is sx itself.
        ASSERT_TRUE(open_exec("cd " + src + " && exec " + c.sx + " " + name));
        receive_file(c.protocol, dst + "/" + name);
        EXPECT_EQ(xfer.result, 0);
        EXPECT_NE(shown.find("File transfer complete."), std::string::npos) << shown;
        wait_peer_gone();
        com_close();
        // The padding depends on the block size: in 128-byte blocks a 129-byte file fills two and
        // arrives as 256 bytes, 127 of them padding.
        EXPECT_TRUE(same_up_to_sub(data, read_file(dst + "/" + name), c.block));
    }
    // The setting outlives this test, so other suites would otherwise inherit it.
    force_checksum = 0;
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, ReceiveFromSx,
                         ::testing::Values(recv_case{'D', "sx", true, 128, "XmodemChecksum"},
                                           recv_case{'D', "sx", false, 128, "XmodemCrc"},
                                           recv_case{'F', "sx -k", false, 1024, "Ymodem"}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
