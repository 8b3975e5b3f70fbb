// Host key sequences -> BIOS keys. Each row is what a terminal sends for one or a few key
// presses and the keys the program must see; every row is fed whole and byte by byte.
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the expected form of an extended key: byte 27, then the scan code, so ext(72) is the two
// bytes 27 and 72. A plain Esc key is the single byte 27, so the length of the string tells the
// two apart.
std::string ext(uint8_t scan) { return std::string("\x1b") + char(scan); }

// The decoded keys as one string per key, after the lone-ESC timeout has passed.
std::vector<std::string> decode_all(const std::string& in, bool byte_by_byte) {
    // The timeout is 30, and everything below is fed at time 0, so no wait can run out between the
    // reads of one row.
    key_decoder d(30);
    std::vector<std::string> out;
    key_string k;
    // Takes keys until next() reports none ready at time t. Each key is saved as its own string,
    // so a wrong split such as "ab" for "a", "b" fails the comparison.
    auto drain = [&](int64_t t) {
        while (d.next(k, t)) out.push_back(k.str());
    };
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    // Draining after each byte makes the decoder show that it holds back an unfinished sequence:
    // for "\x1b[A" nothing may come out after the ESC or after the "[", and one key after the "A".
    if (byte_by_byte) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            d.feed(p + i, 1, 0);
            drain(0);
        }
    } else {
        d.feed(p, in.size(), 0);
        drain(0);
    }
    // Time 1000 is far beyond the 30 allowed, so input that was still ambiguous is settled here: a
    // lone ESC becomes Esc, "\x1b[" becomes Alt-[, and a lone 0xE1, which could have begun a UTF-8
    // character, becomes Alt-a.
    drain(1000);
    return out;
}

// The input is a std::string because it may contain a zero byte, as the Ctrl-@ row does; a plain C
// string would end there. The expected list has one element per key, in order of arrival.
struct key_case {
    const char* what;
    std::string in;
    std::vector<std::string> want;
};

// The function key numbers follow a pattern that helps when adding rows. F1 to F10 are 59 to 68,
// with 25 added for Shift, 35 for Ctrl and 45 for Alt, so Ctrl-F2 is 60 + 35 = 95. F11 and F12 are
// 133 and 134, and Shift, Ctrl and Alt add 2, 4 and 6. The xterm modifier parameter is 1 plus
// Shift 1, Alt 2, Ctrl 4, Meta 8: a 7 is therefore Ctrl with Alt, and a 9 is Meta.
const std::vector<key_case>& cases() {
    // Some literals below are split in two because a hex escape swallows every hex digit after it:
    // "\x1bd" would be one escape, not ESC and "d". "\x1bx" needs no split, since x is not a hex
    // digit.
    static const std::vector<key_case> c = {
        {"plain letters", "ab", {"a", "b"}},
        {"Enter is CR", "\r", {"\r"}},
        {"Ctrl-C is an ordinary key", "\x03", {"\x03"}},
        {"Backspace DEL is the PC Backspace", "\x7f", {"\x08"}},
        {"Backspace BS", "\x08", {"\x08"}},
        {"Backspace DEL between letters", "a\x7f\x7f" "b", {"a", "\x08", "\x08", "b"}},
        {"Delete key is Del, not Backspace", "\x1b[3~", {ext(scan::DEL)}},
        {"Ctrl-@ is scan 3", std::string(1, '\0'), {ext(3)}},
        {"lone Esc", "\x1b", {"\x1b"}},
        {"Esc Esc", "\x1b\x1b", {"\x1b", "\x1b"}},
        {"Esc before Ctrl-A", "\x1b\x01", {"\x1b", "\x01"}},
        {"Alt-x", "\x1bx", {ext(scan::ALT_X)}},
        {"Alt-X upper", "\x1bX", {ext(scan::ALT_X)}},
        {"Alt-d then text",
         "\x1b"
         "dhi",
         {ext(scan::ALT_D), "h", "i"}},
        {"8-bit meta Alt-x", "\xf8", {ext(scan::ALT_X)}},
        {"8-bit meta Alt-a (UTF-8 lead, nothing after)", "\xe1", {ext(scan::ALT_A)}},
        {"8-bit meta Alt-a then b",
         "\xe1"
         "b",
         {ext(scan::ALT_A), "b"}},
        {"Alt-1",
         "\x1b"
         "1",
         {ext(120)}},
        {"Alt-9",
         "\x1b"
         "9",
         {ext(128)}},
        {"Alt-0",
         "\x1b"
         "0",
         {ext(129)}},
        {"Alt-minus", "\x1b-", {ext(130)}},
        {"Alt-equals", "\x1b=", {ext(131)}},
        {"Alt-Shift-1", "\x1b!", {ext(120)}},
        {"Alt-Enter", "\x1b\r", {ext(28)}},
        {"Alt-Backspace", "\x1b\x7f", {ext(14)}},
        {"Alt-[ alone", "\x1b[", {ext(26)}},
        {"Alt-O alone", "\x1bO", {ext(24)}},
        {"UTF-8 e-acute is CP437 82h", "\xc3\xa9", {"\x82"}},
        {"UTF-8 box corner", "\xe2\x95\x94", {"\xc9"}},
        {"UTF-8 without a PC glyph dropped",
         "\xe2\x82\xac"
         "a",
         {"a"}},
        {"Alt with a non-ASCII character dropped",
         "\x1b\xc3\xa9"
         "z",
         {"z"}},
        // F1..F12 plain.
        {"F1 SS3", "\x1bOP", {ext(59)}},
        {"F4 SS3", "\x1bOS", {ext(62)}},
        {"F1 vt220", "\x1b[11~", {ext(59)}},
        {"F5", "\x1b[15~", {ext(63)}},
        {"F6", "\x1b[17~", {ext(64)}},
        {"F10", "\x1b[21~", {ext(68)}},
        {"F11", "\x1b[23~", {ext(133)}},
        {"F12", "\x1b[24~", {ext(134)}},
        {"F1 console", "\x1b[[A", {ext(59)}},
        {"F5 console", "\x1b[[E", {ext(63)}},
        // F keys with modifiers (xterm).
        {"Shift-F1", "\x1b[1;2P", {ext(84)}},
        {"Ctrl-F1", "\x1b[1;5P", {ext(94)}},
        {"Alt-F1", "\x1b[1;3P", {ext(104)}},
        {"Shift-F1 old xterm", "\x1bO2P", {ext(84)}},
        {"Shift-F5", "\x1b[15;2~", {ext(88)}},
        {"Ctrl-F10", "\x1b[21;5~", {ext(103)}},
        {"Alt-F10", "\x1b[21;3~", {ext(113)}},
        {"Shift-F11", "\x1b[23;2~", {ext(135)}},
        {"Shift-F12", "\x1b[24;2~", {ext(136)}},
        {"Ctrl-F11", "\x1b[23;5~", {ext(137)}},
        {"Ctrl-F12", "\x1b[24;5~", {ext(138)}},
        {"Alt-F11", "\x1b[23;3~", {ext(139)}},
        {"Alt-F12", "\x1b[24;3~", {ext(140)}},
        {"Ctrl-Alt-F2 counts as Ctrl", "\x1b[1;7Q", {ext(95)}},
        {"Meta modifier counts as Alt", "\x1b[1;9R", {ext(106)}},
        // rxvt forms.
        {"rxvt Shift-F3", "\x1b[25~", {ext(86)}},
        {"rxvt Shift-F10", "\x1b[34~", {ext(93)}},
        {"rxvt Ctrl-F2", "\x1b[12^", {ext(95)}},
        {"rxvt Shift-F2", "\x1b[12$", {ext(85)}},
        {"rxvt Ctrl-Home", "\x1b[7^", {ext(119)}},
        {"rxvt Alt-Up (ESC prefix)", "\x1b\x1b[A", {ext(152)}},
        {"rxvt Alt-F1 (ESC prefix)", "\x1b\x1b[11~", {ext(104)}},
        {"rxvt Ctrl-Left", "\x1bOd", {ext(115)}},
        {"rxvt Shift-Up", "\x1b[a", {ext(72)}},
        // Cursor and editing keys.
        {"Up", "\x1b[A", {ext(72)}},
        {"Down", "\x1b[B", {ext(80)}},
        {"Right", "\x1b[C", {ext(77)}},
        {"Left", "\x1b[D", {ext(75)}},
        {"Up application mode", "\x1bOA", {ext(72)}},
        {"Home", "\x1b[H", {ext(71)}},
        {"End", "\x1b[F", {ext(79)}},
        {"Home vt220", "\x1b[1~", {ext(71)}},
        {"End vt220", "\x1b[4~", {ext(79)}},
        {"Home rxvt", "\x1b[7~", {ext(71)}},
        {"End rxvt", "\x1b[8~", {ext(79)}},
        {"Home SS3", "\x1bOH", {ext(71)}},
        {"Ins", "\x1b[2~", {ext(82)}},
        {"Del", "\x1b[3~", {ext(83)}},
        {"PgUp", "\x1b[5~", {ext(73)}},
        {"PgDn", "\x1b[6~", {ext(81)}},
        {"Ctrl-End", "\x1b[1;5F", {ext(117)}},
        {"Ctrl-Home", "\x1b[1;5H", {ext(119)}},
        {"Ctrl-PgUp", "\x1b[5;5~", {ext(132)}},
        {"Ctrl-PgDn", "\x1b[6;5~", {ext(118)}},
        {"Ctrl-Left", "\x1b[1;5D", {ext(115)}},
        {"Ctrl-Right", "\x1b[1;5C", {ext(116)}},
        {"Shift-Up is Up", "\x1b[1;2A", {ext(72)}},
        {"Alt-Del", "\x1b[3;3~", {ext(163)}},
        {"Shift-Tab", "\x1b[Z", {ext(15)}},
        {"keypad Enter", "\x1bOM", {"\r"}},
        {"keypad 7", "\x1bOw", {"7"}},
        // Modified character keys, as xterm and others report them when asked to.
        {"modifyOtherKeys Alt-x", "\x1b[27;3;120~", {ext(scan::ALT_X)}},
        {"CSI u Alt-x", "\x1b[120;3u", {ext(scan::ALT_X)}},
        {"CSI u Alt-Shift-5", "\x1b[37;4u", {ext(124)}},
        {"CSI u Ctrl-a", "\x1b[97;5u", {"\x01"}},
        {"CSI u Ctrl-Enter", "\x1b[13;5u", {"\n"}},
        {"CSI u Ctrl-Space", "\x1b[32;5u", {ext(3)}},
        {"CSI u Ctrl-Backspace is 7Fh", "\x1b[127;5u", {"\x7f"}},
        {"CSI u Shift-Backspace is Backspace", "\x1b[127;2u", {"\x08"}},
        {"xterm modified Ctrl-Backspace", "\x1b[27;5;127~", {"\x7f"}},
        {"CSI u Shift-Enter", "\x1b[13;2u", {"\r"}},
        {"CSI u e-acute", "\x1b[233u", {"\x82"}},
        {"CSI u without a PC glyph dropped", "\x1b[8364uq", {"q"}},
        // Several keys in one read.
        {"a run of keys",
         "\x1b[Ax\x1bOP\x1b"
         "d\r",
         {ext(72), "x", ext(59), ext(32), "\r"}},
        // Unknown and broken sequences vanish whole.
        {"unknown CSI dropped", "\x1b[99~q", {"q"}},
        {"unknown SS3 dropped", "\x1bOzq", {"q"}},
        {"focus report dropped", "\x1b[I\x1b[Oq", {"q"}},
        {"private reply dropped", "\x1b[?1;2cq", {"q"}},
        {"mouse SGR report dropped", "\x1b[<0;10;5Mq", {"q"}},
        {"bracketed paste marks dropped", "\x1b[200~hi\x1b[201~", {"h", "i"}},
        {"too many parameters dropped", "\x1b[1;2;3Aq", {"q"}},
        {"CSI cut by a control", "\x1b[1;\x03", {"\x03"}},
        {"CSI cut by Esc starts afresh", "\x1b[1\x1b[B", {ext(80)}},
        {"runaway CSI dropped", "\x1b[" + std::string(60, '1') + "~q", {"q"}},
        {"runaway Alt-CSI dropped", "\x1b\x1b[" + std::string(60, ';') + "Aq", {"q"}},
        {"lone continuation bytes dropped", "\x80\x81q", {"q"}},
    };
    return c;
}

// Each pass gets a fresh decoder, so no row depends on the one before it. The checks do not stop
// the loop, so one run reports every failing row by name.
TEST(KeyDecoder, TableWholeAndByteByByte) {
    for (const key_case& c : cases()) {
        EXPECT_EQ(decode_all(c.in, false), c.want) << c.what << " (whole)";
        EXPECT_EQ(decode_all(c.in, true), c.want) << c.what << " (byte by byte)";
    }
}

TEST(KeyDecoder, LoneEscWaitsOnlyForTheShortTimeout) {
    key_decoder d(30);
    key_string k;
    const uint8_t esc = 27;
    d.feed(&esc, 1, 1000);
    // A single ESC may still be the start of a sequence, so no key is given out yet.
    EXPECT_FALSE(d.next(k, 1000));
    // The value is the time left until the deadline of 1000 + 30: 30 at once, 10 at time 1020.
    EXPECT_EQ(d.pending_timeout(1000), 30);
    EXPECT_EQ(d.pending_timeout(1020), 10);
    EXPECT_FALSE(d.next(k, 1029));
    // The deadline itself counts as expired: nothing at 1029, the key at 1030.
    ASSERT_TRUE(d.next(k, 1030));
    EXPECT_EQ(k.str(), "\x1b");
    // The key's one byte is the same 27 that begins an extended key, so the first byte alone
    // cannot decide this.
    EXPECT_FALSE(key_is_extended(k));
    // With nothing held back there is no deadline, which is reported as -1. The call after it
    // checks that the Esc is not delivered a second time.
    EXPECT_EQ(d.pending_timeout(1030), -1);
    EXPECT_FALSE(d.next(k, 5000));
}

TEST(KeyDecoder, SequenceSplitAcrossReadsInsideTheTimeout) {
    key_decoder d(30);
    key_string k;
    const uint8_t a[] = {27, '['}, b[] = {'1', ';', '5'}, c[] = {'P'};
    d.feed(a, 2, 0);
    EXPECT_FALSE(d.next(k, 10));
    d.feed(b, 3, 20);
    // The last bytes came at 20, so the deadline is 50 and 10 remain at 40. Counted from the first
    // bytes, it would have passed at 30 and the sequence would be lost.
    EXPECT_FALSE(d.next(k, 40));  // the timeout runs from the latest bytes
    EXPECT_EQ(d.pending_timeout(40), 10);
    // Time 45 is still before 50, so the P completes ESC [ 1 ; 5 P, which is Ctrl-F1.
    d.feed(c, 1, 45);
    ASSERT_TRUE(d.next(k, 45));
    EXPECT_TRUE(key_is_extended(k));
    EXPECT_EQ(key_scan(k), scan::CTRL_F1);
}

TEST(KeyDecoder, IncompleteSequenceAtTimeoutLeavesNoGarbage) {
    key_decoder d(30);
    key_string k;
    const std::string part = "\x1b[15;";
    d.feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), 0);
    EXPECT_FALSE(d.next(k, 100));  // dropped whole, not "[15;" as keys
    // A new key after the dropped sequence shows that the decoder is back in its starting state;
    // otherwise the x could be taken as a part of the old sequence.
    const uint8_t x = 'x';
    d.feed(&x, 1, 200);
    ASSERT_TRUE(d.next(k, 200));
    EXPECT_EQ(k.str(), "x");
}

TEST(KeyDecoder, AltLetterScanCodesFollowTheKeyboardRows) {
    const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // The scan codes of Q, A and Z. The codes rise by one along each row, so x, at index 1 of the
    // third row, is 44 + 1 = 45.
    const uint8_t first[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i]; ++i) {
            EXPECT_EQ(alt_letter_scan(rows[r][i]), first[r] + i) << rows[r][i];
            // In ASCII a capital is 32 below its small letter, and both cases must give the same
            // code.
            EXPECT_EQ(alt_letter_scan(char(rows[r][i] - 32)), first[r] + i);
        }
    // Zero means "not a letter". The digits have Alt codes of their own, as the table's Alt-1 row
    // with 120 shows.
    EXPECT_EQ(alt_letter_scan('1'), 0);
}

}  // namespace

namespace {

// Random input built from the bytes sequences are made of: however it is cut into reads, it
// decodes the same, and every key is one byte or ESC and a scan code.
TEST(KeyDecoder, RandomInputDecodesTheSameInAnyPiecesAndLeavesNothingBehind) {
    // Repeated characters are drawn more often: ESC is in here three times and "[" twice, which
    // makes the start of a sequence more likely than an even draw would.
    const std::string alphabet =
        std::string("\x1b\x1b\x1b[[O;;0123456789ABCDHFPQRSZabcdu~^xq\r\x03\x7f\xc3\xa9\xe1\x80",
                    40) +
        std::string(1, '\0');
    // The fixed seed gives the same inputs on every run, so the round number in a failure message
    // is enough to find its input again.
    uint32_t seed = 1;
    auto rnd = [&](uint32_t n) {
        // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits.
        // The low bits of such a generator repeat quickly, so the lowest 8 are shifted away. The
        // result is 0 to n - 1, and n must not be 0.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        std::size_t len = 1 + rnd(24);
        for (std::size_t i = 0; i < len; ++i) in += alphabet[rnd(uint32_t(alphabet.size()))];

        key_decoder whole(30), pieces(30);
        std::vector<std::string> a, b;
        key_string k;
        const auto* p = reinterpret_cast<const uint8_t*>(in.data());
        // This decoder is not drained until all its bytes are in, so it must hold the whole input,
        // up to 24 bytes, at once.
        whole.feed(p, in.size(), 0);
        for (std::size_t i = 0; i < in.size();) {
            std::size_t n = 1 + rnd(4);
            // Trims the last piece to what is left: with 10 bytes and i at 8, a piece of 4 becomes
            // 2. Without this, feed() would read past the end of the input. At least one byte
            // remains, so the loop moves forward.
            if (i + n > in.size()) n = in.size() - i;
            // Pieces are fed at time 0, so the cuts are the one difference between the two
            // decoders and no timeout can cause another.
            pieces.feed(p + i, n, 0);
            while (pieces.next(k, 0)) b.push_back(k.str());
            i += n;
        }
        while (whole.next(k, 1000)) a.push_back(k.str());
        while (pieces.next(k, 1000)) b.push_back(k.str());
        // Stops at the first difference. Beyond this point the two lists are equal, so checking
        // the keys of one covers both.
        ASSERT_EQ(a, b) << "input #" << round;
        // Once drained after the timeout, neither decoder may hold an unfinished sequence,
        // whatever bytes the input ended with.
        EXPECT_EQ(whole.pending_timeout(1000), -1);
        EXPECT_EQ(pieces.pending_timeout(1000), -1);
        for (const std::string& key : a) {
            ASSERT_TRUE(key.size() == 1 || (key.size() == 2 && key[0] == 27)) << round;
        }
    }
}

}  // namespace
