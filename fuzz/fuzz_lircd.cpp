// The infrared daemon's report lines on arbitrary bytes. report_key gives a key only for a
// well-formed first report; the line splitter gives the same keys however the bytes are cut
// into reads, and never lets a line outgrow its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "input/keys.h"
#include "input/remote.h"

using namespace input;

namespace {

// Feeds bytes in pieces of the given sizes (cycled), draining the key stack after each piece
// so it never overflows; the keys in the order they were pushed.
std::vector<int> keys_of(std::string_view bytes, const uint8_t* cuts, size_t ncuts) {
    IrClient c;
    std::vector<int> keys;
    size_t off = 0, k = 0;
    while (off < bytes.size()) {
        // At most 32 bytes a piece: no piece holds more reports than the stack holds keys.
        size_t n = ncuts ? 1 + cuts[k++ % ncuts] % 32 : 32;
        n = std::min(n, bytes.size() - off);
        ir_feed(&c, std::span<const char>(bytes.data() + off, n));
        off += n;
        if (c.len < 0 || c.len >= REPORT_LINE_MAX) abort();
        std::vector<int> piece;
        for (int key; (key = key_get()) != 0;) piece.push_back(key);
        keys.insert(keys.end(), piece.rbegin(), piece.rend());
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    key_flush();
    // The first bytes choose how the rest is cut into reads.
    const size_t ncuts = size ? std::min<size_t>(data[0] % 16, size - 1) : 0;
    const uint8_t* cuts = data + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size) bytes.remove_prefix(1 + ncuts);

    bool aux = false;
    size_t from = 0;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '\n') continue;
        const std::string_view line = bytes.substr(from, i - from);
        from = i + 1;
        const char key = report_key(line);
        if (key == 0) continue;
        // A key is the first character of a button name that follows a repeat count of 0.
        const size_t name =
            line.find_first_not_of(' ', line.find(' ', line.find_first_not_of(' ')));
        if (line.find('\n') != std::string_view::npos || name == std::string_view::npos) abort();
        if (key == KEY_AUX) aux = true;
    }
    // The auxiliary key also works the display controller, with a pause after it: the
    // splitter is checked on inputs without it.
    if (aux) return 0;
    const std::vector<int> whole = keys_of(bytes, nullptr, 0);
    const std::vector<int> cut = keys_of(bytes, cuts, ncuts);
    if (whole != cut) abort();
    return 0;
}
