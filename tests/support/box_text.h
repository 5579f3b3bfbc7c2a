// Reading back the text of a box line by line, and checking that every word on screen is
// a whole word of the texts the box was given: a line printed over another, or a word cut
// at the window's edge, reads as a word that is in none of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/widget_kit.h"

namespace boxtext {

// The text window's lines from its top, each read from its left edge in whichever of the
// colours gives the longest text.
inline std::vector<std::string> window_lines(const widgetkit::WidgetScreen& ws,
                                             std::initializer_list<uint32_t> colours) {
    const display::Screen* s = ws.screen();
    std::vector<std::string> out;
    for (int y = s->clip_top; y + s->font_height <= s->clip_bottom + 1; y += s->font_height) {
        std::string best;
        for (uint32_t c : colours) {
            std::string t = ws.text_at(s->clip_left, y, c);
            if (t.size() > best.size()) best = t;
        }
        out.push_back(best);
    }
    return out;
}

inline std::vector<std::string> window_lines(const widgetkit::WidgetScreen& ws, uint32_t colour) {
    return window_lines(ws, {colour});
}

inline void expect_whole_words(const std::vector<std::string>& lines, const std::string& texts) {
    std::set<std::string> words;
    std::istringstream in(texts);
    for (std::string w; in >> w;) words.insert(w);
    for (const std::string& l : lines) {
        std::istringstream line(l);
        for (std::string w; line >> w;)
            EXPECT_TRUE(words.count(w)) << "\"" << w << "\" in the line \"" << l << "\"";
    }
}

} // namespace boxtext
