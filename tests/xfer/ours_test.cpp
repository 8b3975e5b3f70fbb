// Our sender to our receiver: the test process plays one side, the xfer_peer program the
// other on a pseudo-terminal; both run on fast clocks.
#include "xfer_fixture.h"

namespace {
// Also passed to the peer on its command line, so the clocks of both processes run at the same
// rate.
constexpr int FACTOR = 5;

struct OursToOurs : xfer_env, ::testing::WithParamInterface<char> {
    fast_clock clk{FACTOR};
};

TEST_P(OursToOurs, BothDirectionsAcrossTheSizes) {
    char proto = GetParam();
    // The padding allowed in the comparison: 300 bytes in 128-byte blocks arrive as 3 blocks, 384
    // bytes.
    size_t block = proto == 'F' ? 1024 : 128;
    // Sizes on both sides of a block edge; 100000 bytes take 782 blocks of 128, so the one-byte
    // block number wraps three times.
    const size_t sizes[] = {0, 1, 127, 128, 129, 300, 100000};
    std::string src = dir + "/src", dst = dir + "/dst";
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    clock_scope cs(&clk);
    for (size_t n : sizes) {
        SCOPED_TRACE("size " + std::to_string(n));
        std::string name = "f" + std::to_string(n) + ".bin";
        auto data = pattern_bytes(n, unsigned(n) + 11);
        write_file(src + "/" + name, data);
        // We receive, the peer program sends.
        std::string dump = dir + "/peer_screen.txt";
        // Set before the peer starts, because a process gets its environment at launch.
        setenv("XFER_PEER_SCREEN", dump.c_str(), 1);
        ASSERT_TRUE(open_exec("cd " + src + " && exec " + peer_program() + " send " +
                              std::string(1, proto) + " " + name + " " + std::to_string(FACTOR)));
        receive_file(proto, dst + "/" + name);
        EXPECT_EQ(xfer.result, 0) << shown;
        // The peer must have ended before its screen dump is read, or the text could be cut short.
        wait_peer_gone();
        if (xfer.result != 0) {
            auto peer = read_file(dump);
            ADD_FAILURE() << "peer: " << std::string(peer.begin(), peer.end());
        }
        com_close();
        EXPECT_TRUE(same_up_to_sub(data, read_file(dst + "/" + name), block));

        // We send, the peer program receives.
        std::string back = "back" + name;
        // A separate name keeps this pass from being compared with the file the first pass left in
        // dst.
        ASSERT_TRUE(open_exec("cd " + dst + " && exec " + peer_program() + " recv " +
                              std::string(1, proto) + " " + back + " " + std::to_string(FACTOR)));
        send_files_from(proto, src, name);
        EXPECT_EQ(xfer.result, 0);
        wait_peer_gone();
        com_close();
        EXPECT_TRUE(same_up_to_sub(data, read_file(dst + "/" + back), block));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, OursToOurs, ::testing::Values('D', 'F', 'E'), [](const auto& info) {
        // Any letter but D and F is named WXmodem; another protocol needs its own branch, as gtest
        // requires unique names.
        return std::string(info.param == 'D' ? "Xmodem" : info.param == 'F' ? "Ymodem" : "WXmodem");
    });
}  // namespace
