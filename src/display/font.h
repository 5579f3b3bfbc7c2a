// Text console: the built-in 32-pixel proportional font drawn at the Screen's cursor,
// straight into video memory, inside the text window (clip_left .. clip_bottom).
//
// Codes 0x20-0x81 have glyphs; "\n" starts a new line; every other character (below 0x20,
// 0x82 and above) is ignored: no width, nothing drawn, the cursor stays. Button symbols:
// '}' left triangle, 0x7F right triangle, '~' pause bars.
#pragma once

#include "display/screen.h"

namespace display {

// ---- operations ----------------------------------------------------------------

// Prints text at the cursor in text_colour, shadow first at (+3, +3) in shadow_colour when
// shadow_on. A character that would reach clip_right goes to the next line first; a line
// reaching clip_bottom continues at clip_top. The cursor ends after the last character.
void text_print(Screen* s, const char* text);
// Sum of the advance widths of text, in pixels; no line breaking.
int text_width(const Screen* s, const char* text);
// Advance width of one character, 0 for the characters the font ignores and for "\n".
int glyph_width(const Screen* s, char c);
// Draws c at the cursor in text_colour (pixels outside the screen are skipped) and
// advances cursor_x by its width; no wrapping, no shadow.
void glyph_draw(Screen* s, char c);

// ---- the small font ------------------------------------------------------------

// The same glyphs 22 pixels high, each 11/16 of its width, made from the built-in font on
// first use: for a box whose lines cannot all be shown in the 32-pixel font on a small
// screen. The font the Screen prints with (font_bits .. font_height) is swapped whole.
constexpr int SMALL_FONT_HEIGHT = 22;
enum FontSize { FONT_LARGE, FONT_SMALL };
void font_select(Screen* s, FontSize size);
bool font_is_small(const Screen* s);

} // namespace display
