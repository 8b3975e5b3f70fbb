// Our sender against lrzsz's rx on a pseudo-terminal.
#include "xfer_fixture.h"

namespace {
struct send_case {
    char protocol;   // D Xmodem, F Ymodem (1024-byte blocks)
    // The file name is appended to this command, so rx takes it from there and not from the
    // sender. With -c it asks for a CRC instead of the checksum.
    const char* rx;  // receiver command
    size_t block;    // padding unit of the received file
};

class SendToRx : public xfer_env, public ::testing::WithParamInterface<send_case> {};

TEST_P(SendToRx, FilesArriveWholeWithOnlySubPadding) {
    const send_case& c = GetParam();
    const size_t sizes[] = {0, 1, 127, 128, 129, 300, 100000};
    std::string src = dir + "/src", dst = dir + "/dst";
    mkdir(src.c_str(), 0755);
    mkdir(dst.c_str(), 0755);
    for (size_t n : sizes) {
        SCOPED_TRACE("size " + std::to_string(n));
        std::string name = "f" + std::to_string(n) + ".bin";
        auto data = pattern_bytes(n, unsigned(n));
        write_file(src + "/" + name, data);
        // A short pause lets our sender purge its ring before rx asks to start.
        ASSERT_TRUE(open_exec("cd " + dst + " && sleep 0.2 && exec " + c.rx + " " + name));
        xfer_select_protocol(c.protocol);
        // The list outlasts each round; if it were not emptied, the second round would send f0.bin
        // again along with f1.bin.
        send_list_free();
        send_list.prefix = (src + "/").c_str();
        send_list_append(name.c_str());
        popup_open(14, 4, 67, 17, "Transmit");
        xfer_send_batch();
        // Taken before popup_close, while the window with the final message is still on the
        // screen.
        std::string shown = screen_text();
        popup_close();
        EXPECT_EQ(xfer.result, 0);
        EXPECT_NE(shown.find("File transmission complete."), std::string::npos) << shown;
        // rx writes the file being compared, so it must have ended before read_file; until then
        // the last block might not be on disk.
        wait_peer_gone();
        com_close();
        EXPECT_TRUE(same_up_to_sub(data, read_file(dst + "/" + name), c.block));
    }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, SendToRx,
                         ::testing::Values(send_case{'D', "rx", 128}, send_case{'D', "rx -c", 128},
                                           send_case{'F', "rx -c", 1024}),
                         [](const auto& info) {
                             // Test names may not hold spaces or hyphens, so the command cannot be
                             // used as it is: 'F' with "rx -c" becomes YmodemCrc, 'D' with plain
                             // "rx" XmodemChecksum.
                             return std::string(info.param.protocol == 'D' ? "Xmodem" : "Ymodem") +
                                    (std::string(info.param.rx).find("-c") != std::string::npos
                                         ? "Crc"
                                         : "Checksum");
                         });
}  // namespace
