// Reading the frame's screen in the end-to-end tests: text told by where its ink lies, the
// menu box and its highlighted entry, and the screenshot a failure leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "font_widths.h"
#include "harness.h"

namespace e2e {

inline constexpr int LINE = 32; // the font's line height
inline constexpr uint32_t WHITE = 0xFFFFFF;
inline constexpr uint32_t DIM = 0x5F5F7F;    // the entries of a menu or pane not chosen
inline constexpr uint32_t BOX = 0x007F7F;    // a box's frame and title bar
inline constexpr uint32_t WINDOW = 0x20204F; // the inside of a box
inline constexpr int MENU_X = 64;            // a menu's box: its left edge, and its top
inline constexpr int MENU_Y = 120;
inline constexpr int MENU_TITLE_X = 66; // the title inside the title bar
inline constexpr int MENU_TITLE_Y = 122;
inline constexpr int MENU_ENTRY_X = 65; // the first entry, the others a line apart
inline constexpr int MENU_ENTRY_Y = 156;

namespace detail {

inline bool ink_in(const Shot& s, int y, uint32_t colour, int from, int to) {
    for (int row = y; row < y + LINE && row < s.height; ++row)
        for (int col = std::max(from, 0); col < std::min(to, s.width); ++col)
            if (s.at(col, row) == colour) return true;
    return false;
}

} // namespace detail

// text in colour with its first glyph's cell at (x, y). Only the glyphs' advance widths
// are known here, not their shapes, so text is told by the outline of its ink on the
// line's rows, between columns from and to: all of it inside the text, none inside a gap
// between words, and every word's ink starting in the first half of its first glyph and
// ending in the second half of its last (a glyph's ink reaches past the middle of its
// cell from either side). Two texts of the same outline are the same for these tests; a
// date or a size that differs moves a gap or an end.
inline ::testing::AssertionResult text_at(const Shot& s, int x, int y, std::string_view text,
                                          uint32_t colour, int from = 0, int to = INT_MAX) {
    if (s.width == 0) return ::testing::AssertionFailure() << "no screenshot";
    const int end = x + text_width(text);
    int left = INT_MAX, right = -1;
    for (int row = y; row < y + LINE && row < s.height; ++row)
        for (int col = std::max(from, 0); col < std::min(to, s.width); ++col) {
            if (s.at(col, row) != colour) continue;
            if (col < x || col >= end)
                return ::testing::AssertionFailure()
                       << "ink at (" << col << ", " << row << ") outside \"" << text << "\"";
            left = std::min(left, col);
            right = std::max(right, col);
        }
    if (right < 0) return ::testing::AssertionFailure() << "no \"" << text << "\" at y=" << y;
    // Words and the gaps between them, in screen columns.
    int at = x;
    bool first_word = true;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            const size_t j = text.find_first_not_of(' ', i);
            const int gap_end =
                j == std::string_view::npos ? end : at + text_width(text.substr(i, j - i));
            // Glyphs may reach a pixel into the space beside them.
            if (!first_word && j != std::string_view::npos &&
                detail::ink_in(s, y, colour, at + 2, gap_end - 2))
                return ::testing::AssertionFailure() << "ink in the gap at " << at << "-" << gap_end
                                                     << " of \"" << text << "\" at y=" << y;
            at = gap_end;
            i = j == std::string_view::npos ? text.size() : j;
            continue;
        }
        size_t j = text.find(' ', i);
        if (j == std::string_view::npos) j = text.size();
        const std::string_view word = text.substr(i, j - i);
        const int word_end = at + text_width(word);
        const int first_half = (char_width(word.front()) + 1) / 2;
        const int last_half = (char_width(word.back()) + 1) / 2;
        if (!detail::ink_in(s, y, colour, at, at + first_half) ||
            !detail::ink_in(s, y, colour, word_end - last_half, word_end))
            return ::testing::AssertionFailure()
                   << "the ink at y=" << y << " spans " << left << "-" << right
                   << " but misses the ends of \"" << word << "\" (" << at << "-" << word_end
                   << ") of \"" << text << "\"";
        first_word = false;
        at = word_end;
        i = j;
    }
    return ::testing::AssertionSuccess();
}

inline bool has_text(const Shot& s, int x, int y, std::string_view text, uint32_t colour,
                     int from = 0, int to = INT_MAX) {
    return static_cast<bool>(text_at(s, x, y, text, colour, from, to));
}

// Keeps a failing test's screenshot (see shot_keep) under the test's name and says where.
inline std::string kept(const Shot& s) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "e2e";
    for (char& c : name)
        if (c == '/') c = '-';
    const std::string path = shot_keep(s, name);
    return path.empty() ? "" : " Screenshot: " + path;
}

// The entry of the open menu that is highlighted (white, the others dim), counted from 0;
// -1 when no menu box is there or not exactly one entry is white. depth is the screen's.
inline int menu_choice(const Shot& s, int depth = 24) {
    const uint32_t frame = on_screen(BOX, depth), inside = on_screen(WINDOW, depth);
    int chosen = -1;
    // Down the box's left edge while the row is inside it (not a box drawn below it).
    for (int i = 0;; ++i) {
        const int y = MENU_ENTRY_Y + i * LINE;
        if (y + LINE > s.height || s.at(MENU_X, y + LINE / 2) != frame ||
            s.at(s.width - MENU_X - 2, y + LINE / 2) != inside)
            break;
        const bool white = detail::ink_in(s, y, WHITE, MENU_ENTRY_X, s.width - MENU_X - 1);
        // The entries end at the first line without one (the help text comes after it).
        if (!white &&
            !detail::ink_in(s, y, on_screen(DIM, depth), MENU_ENTRY_X, s.width - MENU_X - 1))
            break;
        if (!white) continue;
        if (chosen != -1) return -1;
        chosen = i;
    }
    return chosen;
}

// A menu titled title is open with entry `entry` highlighted.
inline bool menu_shows(const Shot& s, std::string_view title, int entry, int depth = 24) {
    return has_text(s, MENU_TITLE_X, MENU_TITLE_Y, title, WHITE, MENU_X, s.width - MENU_X) &&
           menu_choice(s, depth) == entry;
}

// Moves the highlight of the open menu titled title down from its first entry to entry,
// one press at a time, each held until the highlight has moved.
inline ::testing::AssertionResult menu_down_to(Frame& f, std::string_view title, int entry,
                                               Shot* last) {
    const int depth = f.config().depth;
    for (int i = 1; i <= entry; ++i)
        if (!f.press_until(
                Button::DOWN, [&](const Shot& s) { return menu_shows(s, title, i, depth); }, last))
            return ::testing::AssertionFailure()
                   << "down in \"" << title << "\": entry " << i << " never highlighted; entry "
                   << menu_choice(*last, depth) << " is. " << f.error() << kept(*last);
    return ::testing::AssertionSuccess();
}

} // namespace e2e
