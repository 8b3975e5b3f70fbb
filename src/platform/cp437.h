// The PC's character set, code page 437, as the program's own table: every one of the 256
// codes has its glyph, the codes below 20h and 7Fh included (the PC draws ☺ for 01h, not a
// control). The host locale never decides what a cell shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Unicode code point shown for each CP437 code (00h shows as a blank, FFh as a no-break space).
extern const char32_t cp437_unicode[256];

// UTF-8 form of one CP437 code into out (1 to 3 bytes, not terminated); returns the length.
int cp437_to_utf8(uint8_t code, char out[4]);
// A whole CP437 text as UTF-8 (what a UTF-8 terminal shows for these cells).
std::string cp437_string_to_utf8(std::string_view cp437);

// The CP437 code that shows code point u, or -1 when the PC has no such glyph. Code points
// below 80h are themselves (so a control code maps to its byte, a letter to its letter).
int unicode_to_cp437(char32_t u);

// Decodes one UTF-8 character from s: returns the bytes it took and sets out; 0 when the
// character is not complete yet; -1 when s does not start a valid UTF-8 character.
int utf8_decode(const uint8_t* s, std::size_t n, char32_t& out);

// UTF-8 text -> CP437 bytes; characters with no CP437 glyph and invalid bytes become missing.
std::string utf8_to_cp437(std::string_view utf8, char missing = '?');
