#include <gtest/gtest.h>

#include "support/test_state.h"

namespace {
// Puts the program's global state back before every test, before its fixture is built.
struct reset_listener : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { test_state_reset(); }
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    test_state_capture();
    ::testing::UnitTest::GetInstance()->listeners().Append(new reset_listener);
    return RUN_ALL_TESTS();
}
