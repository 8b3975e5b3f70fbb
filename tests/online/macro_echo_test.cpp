// A password a function-key macro types goes to the host, but the local echo of half duplex
// shows it masked.
#include "macro/macro.h"
#include "online_fixture.h"

namespace {

// The player in the key reader for this test only, whatever way it ends.
struct online_macro_test : online_test {
    void SetUp() override {
        online_test::SetUp();
        macro_reset();
        key_seams = macro_key_seams();
    }
    void TearDown() override {
        macro_reset();
        seams_reset();
        online_test::TearDown();
    }
};

TEST_F(online_macro_test, half_duplex_masks_a_macro_password) {
    macro_sources.password = [] { return "pw9"; };
    settings.TL = settings.AD = 0;
    half_duplex = 1;
    macro_start(0, "id %P!");
    for (int i = 0; i < 100 && macro_play.playing; ++i) {
        key_string k;
        get_key(k);
        process_key(k);
    }
    EXPECT_EQ(row_text(1, 1, 7), "id ***!");
    EXPECT_EQ(sent(), "id pw9!");
}

}  // namespace
