// The batch protocols, our sender and our receiver, over a line that damages bytes (seeded):
// a transfer reported done has delivered every file whole; otherwise it reports a failure.
#include "noisy_relay.h"

namespace {
constexpr int FACTOR = 10;

struct NoisyBatch : noisy_env, ::testing::WithParamInterface<char> {
    fast_clock clk{FACTOR};
    std::string letter() const { return std::string(1, GetParam()); }
};
// MegaLink's receive on a noisy line is tested against a scripted sender on the paced clock
// (megalink_stream_test.cpp): here its 10 s timeouts ran on a clock the machine's load could
// outrun.
using NoisyBatchReceive = NoisyBatch;

TEST_P(NoisyBatchReceive, ReceiveIsWholeOrReportedFailed) {
    clock_scope cs(&clk);
    frontend_install(&pk);
    pk.answer = 'y';
    pk.patience = 2;
    auto data = pattern_bytes(8000, 41);
    write_file(dir + "/sent.bin", data);
    int whole = 0, damaged = 0;
    const seed_range seeds = noise_seeds(1, 2);
    for (unsigned seed = seeds.first; seed <= seeds.last; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string dst = dir + "/in" + std::to_string(seed);
        mkdir(dst.c_str(), 0755);
        start("cd " + dir + " && exec " + peer_program() + " send " + letter() + " sent.bin " +
                  std::to_string(FACTOR),
              seed);
        receive_file(GetParam(), dst + "/");
        damaged += stop();
        if (xfer.result == 0) {
            EXPECT_EQ(read_file(dst + "/" + name_as_received(GetParam(), "sent.bin")), data);
            ++whole;
        }
    }
    // A short run may pass one seed undamaged; over the seeds the noise is there, and light
    // enough for the protocol to win sometimes.
    EXPECT_GT(damaged, 0);
    EXPECT_GE(whole, 1);
}

TEST_P(NoisyBatch, SendOfSeveralFilesIsWholeOrReportedFailed) {
    clock_scope cs(&clk);
    frontend_install(&pk);
    pk.answer = 'y';
    pk.patience = 2;
    std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
    std::vector<std::vector<uint8_t>> datas = {pattern_bytes(4000, 1), pattern_bytes(300, 2),
                                               pattern_bytes(2000, 3)};
    for (size_t i = 0; i < names.size(); ++i) write_file(dir + "/" + names[i], datas[i]);
    int whole = 0, damaged = 0;
    const seed_range seeds = noise_seeds(21, 2);
    for (unsigned seed = seeds.first; seed <= seeds.last; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string dst = dir + "/out" + std::to_string(seed);
        mkdir(dst.c_str(), 0755);
        std::string dump = dir + "/peer" + std::to_string(seed) + ".txt";
        setenv("XFER_PEER_SCREEN", dump.c_str(), 1);
        start("cd " + dst + " && exec " + peer_program() + " recv " + letter() + " ./ " +
                  std::to_string(FACTOR),
              seed);
        send_files(GetParam(), names);
        int result = xfer.result;
        damaged += stop();
        if (result == 0) {
            auto peer = read_file(dump);
            for (size_t i = 0; i < names.size(); ++i) {
                auto got = read_file(dst + "/" + name_as_received(GetParam(), names[i]));
                EXPECT_TRUE(got == datas[i]) << names[i] << ": " << got.size() << " bytes, peer:\n"
                                             << std::string(peer.begin(), peer.end());
            }
            ++whole;
        }
    }
    EXPECT_GT(damaged, 0);
    EXPECT_GE(whole, 1);
}

INSTANTIATE_TEST_SUITE_P(Protocols, NoisyBatchReceive, ::testing::Values('G', 'A', 'B', 'I'),
                         batch_protocol_name);
INSTANTIATE_TEST_SUITE_P(Protocols, NoisyBatch, ::testing::Values('G', 'A', 'B', 'I', 'K'),
                         batch_protocol_name);
}  // namespace
