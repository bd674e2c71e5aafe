#include "external/rtrees/YamlNesting.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quiravel {

namespace {

// The reader's character classes.
bool printable(char c) {
    return static_cast<unsigned char>(c) >= static_cast<unsigned char>(' ');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool alnum(char c) {
    return digit(c) || letter(c);
}

// The reader's longest string literal, in characters kept.
constexpr size_t kMaxScalar = 4096;

struct Stop {};    // where the reader ends with an error
struct TooDeep {}; // past the limit: no need to read on
struct Endless {};
struct Binary {};

class Walk {
public:
    Walk(const std::string& text, int limit) : text_(text), limit_(limit) {
        // The reader takes the text up to its first NUL.
        end_ = std::min(text.size(), strlen(text.c_str()));
        buf_.assign(8, '\0');
        pointIsDot_ = strcmp(localeconv()->decimal_point, ".") == 0;
    }

    int depth() const { return deepest_; }

    // The reader's loop over the documents of a text.
    void documents() {
        bool first = true;
        for (;;) {
            for (;;) {
                skipSpaces(0);
                const char c = at(p_);
                if (c == '%') {
                    if (starts("%YAML") && !starts("%YAML:1.") && !starts("%YAML 1.")) throw Stop();
                    buf_[p_] = '\0'; // a directive: the rest of the line
                    continue;
                }
                if (c == '-') {
                    if (starts("---")) {
                        p_ += 3;
                        break;
                    }
                    if (first) break;
                    throw Endless();
                }
                if (alnum(c) || c == '_') {
                    if (!first) throw Stop();
                    break;
                }
                if (eof()) break;
                throw Stop();
            }
            skipSpaces(0);
            if (!starts("...")) {
                // Only a collection may stand at the top.
                if (!value(0, false)) throw Stop();
                skipSpaces(0);
            }
            if (eof()) break;
            p_ += 3;
            first = false;
        }
    }

private:
    // One open collection. For a flow collection `indent` is the least
    // column its entries may start at; for a block one its own column.
    struct Frame {
        bool flow, map;
        char close;
        int indent;
        int entries;
    };

    char at(size_t i) const { return i < buf_.size() ? buf_[i] : '\0'; }
    bool starts(const char* s) const { return buf_.compare(p_, strlen(s), s) == 0; }
    int column() const { return static_cast<int>(p_); }
    bool eof() const { return dummyEof_ || next_ >= end_; }

    // The next line into the line buffer, which, like the reader's, is
    // written over from its start and keeps what longer lines left behind.
    bool gets() {
        if (next_ >= end_) return false;
        const char* from = text_.data() + next_;
        const void* eol = memchr(from, '\n', end_ - next_);
        const size_t count =
            eol ? static_cast<size_t>(static_cast<const char*>(eol) - from) + 1 : end_ - next_;
        const size_t i = next_ + count;
        if (buf_.size() < count + 8) buf_.resize(count + 8, '\0');
        memcpy(&buf_[0], from, count);
        buf_[count] = '\0';
        next_ = i;
        p_ = 0;
        return true;
    }

    // Blanks, comments and line ends up to the next token, which must not
    // stand left of `minIndent`. At the end of the text the reader makes
    // its buffer read "...".
    void skipSpaces(int minIndent) {
        for (;;) {
            while (at(p_) == ' ') ++p_;
            const char c = at(p_);
            if (c == '#') {
                buf_[p_] = '\0';
                continue;
            }
            if (printable(c)) {
                if (column() < minIndent) throw Stop();
                return;
            }
            if (c == '\0' || c == '\n' || c == '\r') {
                if (!gets()) {
                    buf_[0] = buf_[1] = buf_[2] = '.';
                    buf_[3] = '\0';
                    p_ = 0;
                    dummyEof_ = true;
                    return;
                }
                continue;
            }
            throw Stop(); // a tab or another control character
        }
    }

    // A key: everything up to the first colon of the line.
    void key() {
        if (at(p_) == '-') throw Stop();
        size_t e = p_;
        while (printable(at(e)) && at(e) != ':') ++e;
        if (at(e) != ':' || e == p_) throw Stop();
        p_ = e + 1;
    }

    // Where strtod ends a number that begins with a sign, a digit or a
    // point (no hexadecimal, no words) when the decimal point is '.': digits
    // with at most one point, then an exponent only where a digit follows.
    // Forests hold millions of numbers, and this is several times faster.
    static char* decimalEnd(char* s) {
        char* q = s;
        if (*q == '+' || *q == '-') ++q;
        int digits = 0;
        for (; digit(*q); ++q) ++digits;
        if (*q == '.')
            for (++q; digit(*q); ++q) ++digits;
        if (digits == 0) return s;
        if (*q == 'e' || *q == 'E') {
            char* x = q + 1;
            if (*x == '+' || *x == '-') ++x;
            if (digit(*x)) {
                while (digit(*x)) ++x;
                q = x;
            }
        }
        return q;
    }

    // The same for strtoll in base 0 (no hexadecimal): octal after a
    // leading 0, decimal else.
    static char* integerEnd(char* s) {
        char* q = s;
        if (*q == '+' || *q == '-') ++q;
        if (*q == '0') {
            while (*q >= '0' && *q <= '7') ++q;
            return q;
        }
        char* first = q;
        while (digit(*q)) ++q;
        return q == first ? s : q;
    }

    // A real number after an optional sign that starts with a digit or a
    // point and is no hexadecimal one, in a locale that writes a point.
    bool plainNumber(const char* s) const {
        if (!pointIsDot_) return false;
        if (*s == '+' || *s == '-') ++s;
        return (digit(*s) || *s == '.') && !(s[0] == '0' && (s[1] == 'x' || s[1] == 'X'));
    }

    // The library's number reader: strtod, a second try with the point
    // as a comma (for locales that write one), then ".inf" and ".nan".
    void real() {
        char* s = &buf_[p_];
        char* e = nullptr;
        if (plainNumber(s))
            e = decimalEnd(s);
        else
            std::strtod(s, &e);
        if (*e == '.') {
            char* dot = e;
            *dot = ',';
            std::strtod(s, &e);
            *dot = '.';
            if (e <= dot) e = dot;
        }
        if (e == s || letter(*e)) {
            char* b = s;
            if (*b == '-' || *b == '+') ++b;
            if (*b != '.') throw Stop();
            const auto upper = [](char c) {
                return static_cast<char>(toupper(static_cast<unsigned char>(c)));
            };
            const bool inf = upper(b[1]) == 'I' && upper(b[2]) == 'N' && upper(b[3]) == 'F';
            const bool nan = upper(b[1]) == 'N' && upper(b[2]) == 'A' && upper(b[3]) == 'N';
            if (!inf && !nan) throw Stop();
            e = b + 4;
        }
        p_ = static_cast<size_t>(e - buf_.data());
    }

    void integer() {
        char* s = &buf_[p_];
        char* e = nullptr;
        const char* t = s + (*s == '+' || *s == '-' ? 1 : 0);
        if (digit(*t) && !(t[0] == '0' && (t[1] == 'x' || t[1] == 'X')))
            e = integerEnd(s);
        else
            std::strtoll(s, &e, 0);
        if (e == s) throw Stop();
        p_ = static_cast<size_t>(e - buf_.data());
    }

    void singleQuoted() {
        for (size_t len = 0; len < kMaxScalar;) {
            char c = at(++p_);
            if (c == '\'') {
                c = at(++p_);
                if (c != '\'') return;
                ++len;
            } else if (printable(c)) {
                ++len;
            } else {
                throw Stop();
            }
        }
        throw Stop();
    }

    // The reader's escapes: \x and \0 to \7 take a number of up to two (\x)
    // or three characters through strtol, and the character after such a
    // number is passed over unread.
    void doubleQuoted() {
        for (size_t len = 0; len < kMaxScalar;) {
            const char c = at(++p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c == '\\') {
                const char d = at(++p_);
                if (d == '\'' || d == '"' || d == '\\' || d == 'n' || d == 'r' || d == 't') {
                    ++len;
                } else if (d == 'x' || (digit(d) && d < '8')) {
                    const bool hex = d == 'x';
                    const char keep = buf_[p_ + 3];
                    buf_[p_ + 3] = '\0';
                    char* s = &buf_[p_] + (hex ? 1 : 0);
                    char* e = nullptr;
                    std::strtol(s, &e, hex ? 8 : 16);
                    buf_[p_ + 3] = keep;
                    ++len;
                    if (e != s) p_ = static_cast<size_t>(e - buf_.data());
                }
            } else if (printable(c)) {
                ++len;
            } else {
                throw Stop();
            }
        }
        throw Stop();
    }

    void open(const Frame& f) {
        stack_.push_back(f);
        deepest_ = std::max(deepest_, static_cast<int>(stack_.size()));
        if (deepest_ > limit_) throw TooDeep();
    }

    // Starts the value at p_: reads a scalar whole (false) or opens a
    // collection (true).
    bool begin(int minIndent, bool parentFlow) {
        char c = at(p_), d = at(p_ + 1);
        enum { None, String, Int, Real } type = None;
        bool user = false;
        if (c == '!') {
            if (d == '!' || d == '^') {
                ++p_;
                user = true;
            }
            if (d == '<') {
                size_t e = ++p_;
                do d = at(++e);
                while (printable(d) && d != ' ' && d != '>');
                static const char kHeading[] = "<tag:yaml.org,2002:";
                const size_t n = sizeof kHeading - 1;
                if (d == '>' && e - p_ > n && buf_.compare(p_, n, kHeading) == 0) {
                    buf_[e] = ' ';
                    p_ += n - 1;
                    user = true;
                }
            }
            size_t e = p_++;
            do d = at(++e);
            while (printable(d) && d != ' ');
            const std::string name = buf_.substr(p_, e - p_);
            if (name.empty()) throw Stop();
            if (!user && name == "str") type = String;
            if (!user && name == "int") type = Int;
            if (!user && name == "float") type = Real;
            if (user && name == "binary") throw Binary();
            p_ = e;
            skipSpaces(minIndent);
            c = at(p_);
            if (!user) {
                if (type == String && c != '\'' && c != '"') return plain(parentFlow, true);
                if (type == Int) {
                    integer();
                    return false;
                }
                if (type == Real) {
                    real();
                    return false;
                }
            }
        }
        if (digit(c) || ((c == '-' || c == '+') && (digit(d) || d == '.')) || (c == '.' && alnum(d))) {
            size_t e = p_ + (c == '-' || c == '+' ? 1 : 0);
            while (digit(at(e))) ++e;
            if (at(e) == '.' || at(e) == 'e')
                real();
            else
                integer();
            return false;
        }
        if (c == '\'') {
            singleQuoted();
            return false;
        }
        if (c == '"') {
            doubleQuoted();
            return false;
        }
        if (c == '[' || c == '{') {
            ++p_;
            open({true, c == '{', c == '[' ? ']' : '}', minIndent + (parentFlow ? 0 : 1), 0});
            return true;
        }
        if (parentFlow || c != '-') {
            if (!parentFlow && (c == '?' || c == '|' || c == '>')) throw Stop();
            return plain(parentFlow, false);
        }
        open({false, false, 0, column(), 0});
        return true;
    }

    // A plain scalar: to the end of the line, or in a flow collection to
    // the next ',', ']' or '}'. In a block a colon makes it the first key of
    // a map (unless the value was tagged a string).
    bool plain(bool parentFlow, bool string) {
        size_t e = p_;
        for (;; ++e) {
            const char c = at(e);
            if (!printable(c)) break;
            if (parentFlow && (c == ',' || c == ']' || c == '}')) break;
            if (!parentFlow && c == ':' && !string) break;
        }
        if (e == p_) throw Stop();
        if (parentFlow || at(e) != ':') {
            p_ = e;
            return false;
        }
        open({false, true, 0, column(), 0});
        return true;
    }

    // The next step of the innermost collection: true when it wants a value
    // read at p_ (its least indent and flow in `minIndent`, `flow`), false
    // when it has ended.
    bool step(Frame& f, int& minIndent, bool& flow) {
        if (f.flow) {
            skipSpaces(f.indent);
            const char c = at(p_);
            if (c == ']' || c == '}') {
                if (c != f.close) throw Stop();
                ++p_;
                return false;
            }
            if (f.entries != 0) {
                if (c != ',') throw Stop();
                ++p_;
                skipSpaces(f.indent);
            }
            if (f.map) {
                key();
                skipSpaces(f.indent);
            } else if (at(p_) == ']') {
                return false; // after a trailing comma the bracket is left to the collection around
            }
            ++f.entries;
            minIndent = f.indent;
            flow = true;
            return true;
        }
        if (f.entries != 0) {
            skipSpaces(0);
            if (column() != f.indent) {
                if (column() < f.indent) return false;
                throw Stop();
            }
            if (starts("...")) return false;
        }
        if (f.map) {
            key();
        } else {
            if (at(p_) != '-') throw Stop();
            ++p_;
        }
        skipSpaces(f.indent + 1);
        ++f.entries;
        minIndent = f.indent + 1;
        flow = false;
        return true;
    }

    // Reads one value and everything inside it; false when it was a scalar.
    bool value(int minIndent, bool flow) {
        const size_t base = stack_.size();
        if (!begin(minIndent, flow)) return false;
        while (stack_.size() > base) {
            if (!step(stack_.back(), minIndent, flow)) {
                stack_.pop_back();
                continue;
            }
            begin(minIndent, flow);
        }
        return true;
    }

    const std::string& text_;
    const int limit_;
    size_t end_ = 0;
    size_t next_ = 0; // where the next line starts
    bool dummyEof_ = false;
    bool pointIsDot_ = true; // the locale's, as strtod reads it
    std::string buf_;        // the line buffer
    size_t p_ = 0;           // the reader's place in it
    std::vector<Frame> stack_;
    int deepest_ = 0;
};

} // namespace

YamlNesting yamlNesting(const std::string& text, int limit) {
    Walk walk(text, limit);
    YamlNesting out;
    try {
        walk.documents();
        out.reads = true;
    } catch (const Stop&) {
    } catch (const TooDeep&) {
    } catch (const Endless&) {
        out.endless = true;
    } catch (const Binary&) {
        out.binary = true;
    }
    out.depth = walk.depth();
    return out;
}

} // namespace quiravel
