// Transfers over a line that corrupts, drops and inserts bytes (seeded): every transfer ends
// either with the file whole or with a reported failure, never with success over damage.
#include "noisy_relay.h"

namespace {
// 8 KB at ten times the clock keeps every seed damaged and the runs short.
constexpr int FACTOR = 10;
constexpr size_t FILE_BYTES = 8192;

struct NoisyLine : noisy_env, ::testing::WithParamInterface<char> {
    fast_clock clk{FACTOR};
};

TEST_P(NoisyLine, ReceiveEndsWholeOrReportedFailed) {
    char proto = GetParam();
    size_t block = proto == 'F' ? 1024 : 128;
    clock_scope cs(&clk);
    frontend_install(&pk);
    pk.answer = 'y';
    pk.patience = 2;
    auto data = pattern_bytes(FILE_BYTES, 31);
    write_file(dir + "/sent.bin", data);
    int whole = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string got = dir + "/got" + std::to_string(seed) + ".bin";
        start("cd " + dir + " && exec " + peer_program() + " send " + std::string(1, proto) +
                  " sent.bin " + std::to_string(FACTOR),
              seed);
        receive_file(proto, got);
        int damaged = relay->damaged;
        stop();
        EXPECT_GT(damaged, 0);
        if (xfer.result == 0) {
            EXPECT_TRUE(same_up_to_sub(data, read_file(got), block)) << damaged << " damaged";
            ++whole;
        } else {
            EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos) << shown;
        }
    }
    EXPECT_GE(whole, 1);  // the noise is light enough for the protocol to win sometimes
}

TEST_P(NoisyLine, SendEndsWholeOrReportedFailed) {
    char proto = GetParam();
    size_t block = proto == 'F' ? 1024 : 128;
    clock_scope cs(&clk);
    frontend_install(&pk);
    pk.answer = 'y';
    pk.patience = 2;
    auto data = pattern_bytes(FILE_BYTES, 32);
    write_file(dir + "/sent.bin", data);
    int whole = 0;
    for (unsigned seed = 11; seed <= 13; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string name = "back" + std::to_string(seed) + ".bin";
        std::string dump = dir + "/peer" + std::to_string(seed) + ".txt";
        setenv("XFER_PEER_SCREEN", dump.c_str(), 1);
        start("cd " + dir + " && exec " + peer_program() + " recv " + std::string(1, proto) + " " +
                  name + " " + std::to_string(FACTOR),
              seed);
        send_files_from(proto, dir, "sent.bin");
        stop();
        auto screen = read_file(dump);
        bool peer_done =
            std::string(screen.begin(), screen.end()).find("File transfer complete.") !=
            std::string::npos;
        if (peer_done) {
            EXPECT_TRUE(same_up_to_sub(data, read_file(dir + "/" + name), block));
            ++whole;
        }
        if (xfer.result != 0) {
            EXPECT_NE(shown.find("File transfer canceled!"), std::string::npos) << shown;
        } else {
            // A send reported done is a file the far side has whole.
            EXPECT_TRUE(peer_done) << "reported sent, but the receiver did not finish: " << shown;
        }
    }
    EXPECT_GE(whole, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, NoisyLine, ::testing::Values('D', 'F', 'E'), [](const auto& info) {
        return std::string(info.param == 'D' ? "Xmodem" : info.param == 'F' ? "Ymodem" : "WXmodem");
    });
}  // namespace
