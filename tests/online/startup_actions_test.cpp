// The start-up and deferred actions read_key hands the main loop: in their fixed order, one a
// pass, each as soon as its component can take it, never in place of a typed key.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "online_fixture.h"

namespace {
std::set<uint8_t> ready_keys;  // the command keys whose commands count as built in
std::vector<std::string> scripts_run;
size_t waiting_at_start = 0;  // received bytes still in the ring when the script started

class startup_actions : public online_test {
  protected:
    void SetUp() override {
        online_test::SetUp();
        ready_keys.clear();
        scripts_run.clear();
        startup_action_ready = [](uint8_t s) { return ready_keys.count(s) != 0; };
        capture_at_start_flag = script_arg_flag = open_directory_flag = 0;
        dial_script_flag = door_return_flag = 0;
    }
    void TearDown() override {
        startup_action_ready = command_key_bound;
        startup_script_runner = nullptr;
        capture_at_start_flag = script_arg_flag = dial_script_flag = 0;
        open_directory_flag = 1;
        actions_pending = 1;
        online_test::TearDown();
    }
    // What successive read_key calls give: "Alt-<scan>" for a command key, the byte for an
    // ordinary key, "-" for none.
    std::vector<std::string> passes(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            key_string k;
            read_key(k);
            if (k.empty())
                out.push_back("-");
            else if (key_is_extended(k))
                out.push_back("Alt-" + std::to_string(key_scan(k)));
            else
                out.push_back(k.str());
        }
        return out;
    }
};

const std::string ALT_C = "Alt-46", ALT_D = "Alt-32", ALT_3 = "Alt-122";
using list = std::vector<std::string>;

TEST_F(startup_actions, wait_pending_until_their_component_takes_them) {
    open_directory_flag = 1;
    actions_pending = 1;
    keys.push_keys("ab");
    // No phone directory yet: the typed keys pass and the action stays pending.
    EXPECT_EQ(passes(3), (list{"a", "b", "-"}));
    EXPECT_EQ(actions_pending, 1);
    EXPECT_EQ(open_directory_flag, 1);

    ready_keys = {scan::ALT_D};
    keys.push_keys("c");
    EXPECT_EQ(passes(3), (list{ALT_D, "c", "-"})) << "the action goes first, the key is kept";
    EXPECT_EQ(open_directory_flag, 0);
    EXPECT_EQ(actions_pending, 0) << "nothing left to do";
}

TEST_F(startup_actions, run_in_order_one_a_pass) {
    struct order_case {
        const char* what;
        bool capture, script, directory, script_runner;
        std::set<uint8_t> ready;
        list want;
        list scripts;
    };
    // clang-format off
    const order_case cases[] = {
        {"capture, then the script; the directory is not opened", true, true, true, true,
         {scan::ALT_C, scan::ALT_D}, {ALT_C, "-", "k", "-"}, {"LOGON"}},
        {"capture and the directory", true, false, true, false, {scan::ALT_C, scan::ALT_D},
         {ALT_C, ALT_D, "k"}, {}},
        {"no capture yet: the directory still opens", true, false, true, false, {scan::ALT_D},
         {ALT_D, "k", "-"}, {}},
        {"no scripts yet: the directory opens", false, true, true, false, {scan::ALT_D},
         {ALT_D, "k"}, {}},
    };
    // clang-format on
    for (const order_case& c : cases) {
        capture_at_start_flag = c.capture;
        script_arg_flag = c.script;
        open_directory_flag = c.directory;
        script_arg_name = "LOGON";
        startup_script_runner = nullptr;
        if (c.script_runner) startup_script_runner = [](const char* n) { scripts_run.push_back(n); };
        ready_keys = c.ready;
        scripts_run.clear();
        actions_pending = 1;
        keys.keys.clear();
        keys.push_keys("k");
        EXPECT_EQ(passes(int(c.want.size())), c.want) << c.what;
        EXPECT_EQ(scripts_run, c.scripts) << c.what;
    }
}

TEST_F(startup_actions, dial_script_repeats_until_the_script_command_clears_it) {
    ready_keys = {122};
    call_script = "BBS";
    connect_follow_up();
    EXPECT_EQ(passes(2), (list{ALT_3, ALT_3}));
    dial_script_flag = 0;  // as the script command does when it starts the entry's script
    keys.push_keys("x");
    EXPECT_EQ(passes(1), (list{"x"}));
    EXPECT_EQ(actions_pending, 0);
}

TEST_F(startup_actions, a_starting_script_sees_what_the_host_sent_before_it) {
    // A host that greets at once: the first pass must not show the greeting on the screen
    // (the ring would be empty and the script's first WAIT would miss it), for the script
    // named at start-up and for the dialed entry's.
    for (bool from_dial : {false, true}) {
        host_says("ready\r\n");
        waiting_at_start = 0;
        actions_pending = 1;
        if (from_dial) {
            ready_keys = {122};
            call_script = "BBS";
            connect_follow_up();
            keys.push_keys("\x1b");  // whatever the script command asks, Esc leaves it
        } else {
            script_arg_flag = 1;
            script_arg_name = "START";
            startup_script_runner = [](const char*) { waiting_at_start = rx_ring.count.load(); };
        }
        main_tick(1);
        if (from_dial) {
            waiting_at_start = rx_ring.count.load();  // the Alt-3 pass starts it next
            dial_script_flag = 0;
        }
        EXPECT_EQ(waiting_at_start, 7u) << (from_dial ? "dialed entry" : "command line");
        main_tick(1);
        EXPECT_EQ(rx_ring.count.load(), 0u) << "once started, the terminal shows what comes";
    }
}

TEST_F(startup_actions, a_start_up_script_that_ends_the_program_ends_the_main_loop) {
    // The script's EXIT sets the quit request in a pass that shows nothing and reads no key:
    // the loop must end there, not first wait (up to a minute) for the next event.
    script_arg_flag = 1;
    script_arg_name = "BYE";
    actions_pending = 1;
    startup_script_runner = [](const char*) { quit_requested = 1; };
    // The loop's wait really sleeps here (the test clock only pretends to), up to the status
    // clock's next minute: noon on this clock, so a whole minute.
    struct sleeping_clock : test_clock {
        bool is_virtual() const override { return false; }
    } sleeping;
    clock_install(&sleeping);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        main_loop();
        done = true;
    });
    bool ended = eventually([&] { return done.load(); });
    if (!ended) {
        EXPECT_EQ(write(peer, "x", 1), 1);  // wakes the loop's wait so it can be joined
    }
    loop.join();
    clock_install(&clk);
    EXPECT_TRUE(ended) << "the loop waited for an event after the script asked to end";
}
}  // namespace
