// Parsing of VCF data lines in place, and iteration over their INFO items and
// per-sample FORMAT values, without allocating or copying.
#include "readdata/vcf/VCFCache.h"

#include <cstdint>
#include <cstring>

namespace quiravel {

namespace {

// The decimal number at p, which must end at `;` or the end of the column:
// false for anything else or a value above 2^31 - 1.
bool endValue(const char* p, int64_t& v) {
    v = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX) return false;
    }
    return p != digits && (*p == ';' || *p == '\0');
}

} // namespace

int VCFCache::Event::parse(char* text) {
    line = text;
    char* tab = strchr(text, '\t');
    if (!tab) return -1;
    *tab = '\0';
    char* p = tab + 1;
    int64_t v = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX) return -1;
    }
    if (p == digits || *p != '\t') return -1;
    *p++ = '\0';
    pos = (int32_t)(v - 1);
    col[0] = (uint32_t)(p - text);
    col[9] = 1;
    for (char* t; (t = strchr(p, '\t')) != nullptr; p = t + 1) {
        *t = '\0';
        col[col[9]++] = (uint32_t)(t + 1 - text);
        if (col[9] == 8) {
            p = t;
            break;
        }
    }
    if (col[9] < 8) p += strlen(p);
    // Without the eight fixed columns there is no REF or INFO to measure.
    if (col[9] < 6) return -1;
    uint32_t len = (uint32_t)(col[9] == 8 ? col[7] + strlen(text + col[7]) : (size_t)(p - text));
    for (uint32_t k = col[9]; k <= 8; ++k) col[k] = len + 1;

    int64_t e = (int64_t)pos + (col[2] - col[1] - 1);
    const char* info = text + col[5];
    bool endBeforePos = false;
    for (const char* q = info; (q = strstr(q, "END=")) != nullptr; q += 4) {
        if (q != info && q[-1] != ';') continue;
        // An END that is no number is ignored; one before POS means the
        // record's extent is damaged.
        int64_t value;
        if (endValue(q + 4, value)) {
            if (value >= v)
                e = value;
            else
                endBeforePos = true;
        }
        break;
    }
    end = (int32_t)(e > INT32_MAX ? INT32_MAX : e);
    return endBeforePos ? kEndBeforePos : 0;
}

int VCFCache::Event::countColumns() const {
    if (col[9] < 8) return (int)col[9] + 2;
    int n = 10;
    for (const char* p = line + col[7]; (p = strchr(p, '\t')) != nullptr; ++p) ++n;
    return n;
}

VCFCache::FieldIterator::FieldIterator(const Event& event, int sample) : sample_(sample) {
    if (sample < 0) {
        cursor_ = event.line + event.col[Event::INFO];
    } else {
        // Needs a FORMAT column and the sample's column.
        if (event.col[9] < 8) {
            index = -1;
            return;
        }
        cursor_ = event.line + event.col[Event::FORMAT];
        const char* s = event.line + event.col[Event::SAMPLES];
        for (int i = 0; i < sample; ++i) {
            s = strchr(s, '\t');
            if (!s) {
                index = -1;
                return;
            }
            ++s;
        }
        valueCursor_ = s;
        const char* tab = strchr(s, '\t');
        sampleEnd_ = tab ? tab : s + strlen(s);
    }
    index = 0;
    next();
}

void VCFCache::FieldIterator::next() {
    if (index < 0) return;
    if (sample_ < 0) {
        const char* p = cursor_;
        while (*p == ';') ++p;
        if (*p == '\0' || *p == '\t') {
            index = -1;
            return;
        }
        // One pass finds the item's end and its first '='.
        const char* itemEnd = p;
        const char* eq = nullptr;
        for (char c; (c = *itemEnd) != '\0' && c != ';' && c != '\t'; ++itemEnd)
            if (c == '=' && !eq) eq = itemEnd;
        key = p;
        if (eq) {
            keyLength = (int)(eq - p);
            value = eq + 1;
            valueLength = (int)(itemEnd - value);
        } else {
            keyLength = (int)(itemEnd - p);
            value = nullptr;
            valueLength = 0;
        }
        cursor_ = itemEnd;
    } else {
        const char* k = cursor_;
        if (*k == '\0') {
            index = -1;
            return;
        }
        const char* kEnd = k;
        while (*kEnd && *kEnd != ':') ++kEnd;
        key = k;
        keyLength = (int)(kEnd - k);
        cursor_ = *kEnd == ':' ? kEnd + 1 : kEnd;
        const char* v = valueCursor_;
        const char* vEnd = v;
        while (vEnd < sampleEnd_ && *vEnd != ':') ++vEnd;
        value = v;
        valueLength = (int)(vEnd - v);
        valueCursor_ = vEnd < sampleEnd_ ? vEnd + 1 : sampleEnd_;
    }
    ++index;
}

} // namespace quiravel
