// A small strict JSON reader for the tests: enough to take a discovery record apart and
// to refuse one that is not JSON at all.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testjson {

// Parses a JSON text by recursive descent into a tree of values, which the discovery test then
// walks field by field. One cursor moves forward over the text: a value's kind is told by its
// first characters, and arrays and objects call the same function again for what they hold. A
// refusal is passed up as false, and the tree may then be half filled, so it is read after a true
// result. The caller hands in a fresh Value, because parsing adds to what is there.
enum Type { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };

// type says which member carries the content. The others keep their defaults, so reading the wrong
// one gives false, 0 or something empty instead of failing.
struct Value {
    Type type = NUL;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Value> a;
    std::map<std::string, Value> o;
};

class Reader {
  public:
    // Holds a reference to the text, which therefore has to outlive the Reader. The cursor is not
    // set back, so one Reader serves one parse.
    explicit Reader(const std::string& t) : t_(t) {}
    // The whole text as one value: true, or false when it is not JSON.
    bool parse(Value* v) {
        if (!value(v)) return false;
        blanks();
        // Anything but blanks after the value is refused: in "{} x" the cursor stops at 3 while
        // the size is 4.
        return i_ == t_.size();
    }

  private:
    void blanks() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r'))
            ++i_;
    }
    bool word(const char* w) {
        const std::string s = w;
        // compare() cuts its range at the end of the text, so a text ending in "tr" is unequal to
        // "true" and nothing is read past the end.
        if (t_.compare(i_, s.size(), s) != 0) return false;
        i_ += s.size();
        return true;
    }
    bool string(std::string* out) {
        if (i_ >= t_.size() || t_[i_] != '"') return false;
        ++i_;
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            // JSON allows control characters in a string only in escaped form, so a raw newline is
            // refused.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (i_ >= t_.size()) return false;
                c = t_[i_++];
                switch (c) {
                case '"':
                case '\\':
                case '/':
                    out->push_back(c);
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                case 'u': {
                    if (i_ + 4 > t_.size()) return false;
                    const unsigned v = std::stoul(t_.substr(i_, 4), nullptr, 16);
                    i_ += 4;
                    if (v >= 0x80) return false; // not needed here
                    out->push_back(static_cast<char>(v));
                    break;
                }
                default:
                    return false;
                }
            } else {
                out->push_back(c);
            }
        }
        // The loop also ends when the text runs out, which means the closing quote is missing.
        if (i_ >= t_.size()) return false;
        ++i_;
        return true;
    }
    bool value(Value* v) {
        blanks();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '{') {
            v->type = OBJECT;
            ++i_;
            blanks();
            // The empty object is taken here because the loop insists on a key; that also refuses
            // a comma before the closing brace.
            if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
            for (;;) {
                blanks();
                std::string k;
                if (!string(&k)) return false;
                blanks();
                if (i_ >= t_.size() || t_[i_++] != ':') return false;
                Value item;
                if (!value(&item)) return false;
                if (v->o.count(k)) return false; // a key twice
                v->o[k] = std::move(item);
                blanks();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
                return false;
            }
        }
        if (c == '[') {
            v->type = ARRAY;
            ++i_;
            blanks();
            if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
            for (;;) {
                Value item;
                if (!value(&item)) return false;
                v->a.push_back(std::move(item));
                blanks();
                if (i_ < t_.size() && t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
                return false;
            }
        }
        if (c == '"') {
            v->type = STRING;
            return string(&v->s);
        }
        if (word("true")) return v->type = BOOL, v->b = true, true;
        if (word("false")) return v->type = BOOL, v->b = false, true;
        if (word("null")) return v->type = NUL, true;
        size_t used = 0;
        try {
            // stod reads as far as the number goes and reports the length: for "12,3" used is 2
            // and the cursor lands on the comma. It throws when no number starts here.
            v->n = std::stod(t_.substr(i_), &used);
        } catch (...) {
            return false;
        }
        if (!used) return false;
        i_ += used;
        v->type = NUMBER;
        return true;
    }
    const std::string& t_;
    size_t i_ = 0;
};

} // namespace testjson
