#include <gtest/gtest.h>

#include "core/startup.h"

namespace {
// Every test starts with the seams between the layers as the program has them before wiring;
// a fixture installs the ones it drives.
struct seams_listener : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { seams_reset(); }
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new seams_listener);
    return RUN_ALL_TESTS();
}
