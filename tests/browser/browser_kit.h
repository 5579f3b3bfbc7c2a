// Key sequences that type a text on the on-screen keyboard, for the tests of screens that
// ask for a name.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "widgets/keyboard.h"

namespace browserkit {

// The labels of one keyboard row.
inline int row_length(int row) {
    int n = 0;
    for (const char* p = widgets::KEYBOARD_ROWS[row]; *p; p += strlen(p) + 1) ++n;
    return n;
}

inline int key_column(int row, const std::string& label) {
    int c = 0;
    for (const char* p = widgets::KEYBOARD_ROWS[row]; *p; p += strlen(p) + 1, ++c)
        if (label == p) return c;
    return -1;
}

// Keys that move from (row, col) to the key labelled label and select it; row and col
// follow.
inline std::string to_key(int* row, int* col, const std::string& label) {
    std::string keys;
    int r = 0, c = -1;
    for (; r < 4 && (c = key_column(r, label)) < 0; ++r) {
    }
    if (c < 0) return keys;
    while (*row != r) {
        keys += 'x'; // down, the column kept or cut to the row's last key
        *row = (*row + 1) % 4;
        *col = std::min(*col, row_length(*row) - 1);
    }
    for (; *col < c; ++*col) keys += 'd';
    for (; *col > c; --*col) keys += 'a';
    return keys + 's';
}

// Types text (lower-case letters, digits, / - = ? . and space) and chooses enter.
inline std::string typed(const std::string& text) {
    int row = 0, col = 0;
    std::string keys;
    for (char ch : text) keys += to_key(&row, &col, ch == ' ' ? "spc" : std::string(1, ch));
    return keys + to_key(&row, &col, "enter");
}

// n presses of "del" from the start position.
inline std::string deleted(int n) {
    int row = 0, col = 0;
    std::string keys = to_key(&row, &col, "del");
    for (int i = 1; i < n; ++i) keys += 's';
    return keys;
}
// From "del" to "enter", selected.
inline const std::string ENTER = [] {
    int row = 0, col = 11;
    return to_key(&row, &col, "enter");
}();

} // namespace browserkit
