/*
 * Converts integer lists to and from run-length text that ends with a tab. The values 30, 30, 30,
 * 25 become "30x3+25" and the tab. The reader works one character ahead, passing that character
 * between its steps, and stops just behind the tab.
 */
#include "readdata/vcf/RunLengthInts.h"

#include "readdata/io/IOHandle.h"

namespace quiravel {

namespace {

// The next character, or -1 at the end of input or on a failure.
int getChar(IOHandle* h) {
    unsigned char c;
    return h->read(&c, 1) == 1 ? c : -1;
}

} // namespace

void writeRunLengthInts(IOHandle* h, const std::vector<int>& values) {
    if (values.empty()) {
        h->write("\t", 1);
        return;
    }
    size_t i = 0;
    while (i < values.size()) {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i]) ++j;
        char sep = j == values.size() ? '\t' : '+';
        if (j - i >= 2)
            h->printf("%dx%d%c", values[i], (int)(j - i), sep);
        else
            h->printf("%d%c", values[i], sep);
        i = j;
    }
}

// A lookahead of 0 means that nothing has been read yet. On return it holds the first character
// after the number, or -1 at the end of input, so callers must check it before using the value.
int readIntToken(IOHandle* h, int& lookahead) {
    if (lookahead == 0) {
        lookahead = getChar(h);
        if (lookahead < 0) return 0;
    }
    int sign = 1;
    if (lookahead == '-' || lookahead == '+' || lookahead == '\0') {
        if (lookahead == '-') sign = -1;
        lookahead = getChar(h);
        if (lookahead < 0) return 0;
    }
    if (lookahead < '0' || lookahead > '9') return 0;
    long long v = 0;
    while (lookahead >= '0' && lookahead <= '9') {
        // Stops adding digits once v reaches 2^40, so v cannot overflow however many digits
        // follow; they are still read.
        if (v < (1LL << 40)) v = v * 10 + (lookahead - '0');
        lookahead = getChar(h);
        if (lookahead < 0) break;
    }
    return (int)(sign * v);
}

// The caller sizes `values` beforehand, and the text must fill it exactly. After a false result it
// may be partly overwritten.
bool readRunLengthInts(IOHandle* h, std::vector<int>& values) {
    int c = getChar(h);
    if (c < 0) return false;
    size_t n = 0;
    if (c == '\t') return values.empty();
    int lookahead = c;
    for (;;) {
        int v = readIntToken(h, lookahead);
        if (lookahead < 0) return false;
        long long count = 1;
        if (lookahead == 'x') {
            lookahead = getChar(h);
            if (lookahead < 0) return false;
            count = readIntToken(h, lookahead);
            if (lookahead < 0 || count < 0) return false;
        }
        // Checked before storing: with four values expected, "30x5" is refused.
        if ((unsigned long long)count > values.size() - n) return false;
        for (long long k = 0; k < count; ++k) values[n++] = v;
        if (lookahead == '+') {
            lookahead = getChar(h);
            if (lookahead < 0) return false;
            if (lookahead == '\t') break;
            continue;
        }
        if (lookahead == '\t') break;
        return false;
    }
    return n == values.size();
}

} // namespace quiravel
