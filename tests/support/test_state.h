// One reset of the program's global state for tests. Every test program's main takes a copy
// of that state before the first test (so hooks that start-up code or static initialisers put
// in place are kept) and puts it back before each test starts, before its fixture is made:
// a test sees the same program whatever ran before it, in any order (--gtest_shuffle).
#pragma once

void test_state_capture();  // once, before any test runs
void test_state_reset();    // before each test (test_main does it)
