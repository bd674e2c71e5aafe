#include "readdata/vcf/VariantContext.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "readdata/io/IOHandle.h"
#include "readdata/vcf/GQBlock.h"

namespace quiravel {

namespace {

// Names of the symbolic alleles by code; unnamed codes are null.
const char* const kSymbolicNames[32] = {
    nullptr, nullptr, nullptr, nullptr,     "<*:DEL>", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, "<NON_REF>", nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,     nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr,
};

// One static two-byte string per code: the code and its terminator.
const char kCodes[32][2] = {{0},  {1},  {2},  {3},  {4},  {5},  {6},  {7},  {8},  {9},  {10},
                            {11}, {12}, {13}, {14}, {15}, {16}, {17}, {18}, {19}, {20}, {21},
                            {22}, {23}, {24}, {25}, {26}, {27}, {28}, {29}, {30}, {31}};

const char* symbolicName(const Allele& a) {
    if (a.length != 1 || !a.bases) return nullptr;
    const unsigned char c = (unsigned char)a.bases[0];
    return c < 32 ? kSymbolicNames[c] : nullptr;
}

// Whether `f` is `want` (both short, `want` a literal).
bool same(const char* f, const char* want) {
    while (*want && *f == *want) ++f, ++want;
    return *f == *want;
}

// Writes a finite `v` as printf's "%.2f" would (the same correctly rounded
// digits) and returns the end of the text; null when `v` is not finite or
// its text does not fit.
char* fixed2(char* buf, size_t size, double v) {
    if (!std::isfinite(v)) return nullptr;
    // Most values (qualities, ratios) are printed from their hundredths
    // rounded in double arithmetic: below 1e9 the product's error is under
    // 1e-5, so the rounding is the exact one unless the product lies that
    // close to a half; those, and larger values, take the exact conversion.
    const double a = std::fabs(v), x = a * 100;
    if (a < 1e9 && size >= 16) {
        const double half = std::floor(x) + 0.5;
        if (std::fabs(x - half) > 1e-4) {
            const uint64_t cents = (uint64_t)std::floor(x + 0.5);
            char* p = buf;
            if (std::signbit(v)) *p++ = '-';
            p = std::to_chars(p, buf + size, cents / 100).ptr;
            *p++ = '.';
            *p++ = (char)('0' + cents / 10 % 10);
            *p++ = (char)('0' + cents % 10);
            return p;
        }
    }
    const auto r = std::to_chars(buf, buf + size, v, std::chars_format::fixed, 2);
    return r.ec == std::errc() ? r.ptr : nullptr;
}

template <typename T>
void appendNumber(ValueList& values, T v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    values.emplace_back(buf, (size_t)(r.ptr - buf));
}

// Formats into a value list. The formats callers use most ("%d", "%ld",
// "%zu", "%s", "%.*s") are converted directly, to the same text; other
// short texts go through a small stack buffer, longer ones are formatted
// straight into their string.
void appendFormatted(ValueList& values, const char* fmt, va_list ap) {
    const char* f = fmt[0] == '%' ? fmt + 1 : "";
    if (same(f, "d")) return appendNumber(values, va_arg(ap, int));
    if (same(f, "s")) {
        const char* text = va_arg(ap, const char*);
        values.emplace_back(text ? text : "(null)");
        return;
    }
    if (same(f, ".*s")) {
        const int n = va_arg(ap, int);
        const char* text = va_arg(ap, const char*);
        if (!text)
            values.emplace_back(n < 0 || n >= 6 ? "(null)" : "");
        else
            values.emplace_back(text, n < 0 ? strlen(text) : strnlen(text, (size_t)n));
        return;
    }
    if (same(f, "ld")) return appendNumber(values, va_arg(ap, long));
    if (same(f, "zu")) return appendNumber(values, va_arg(ap, size_t));
    if (same(f, ".2f")) {
        const double v = va_arg(ap, double);
        char buf[64];
        if (const char* e = fixed2(buf, sizeof buf, v)) {
            values.emplace_back(buf, (size_t)(e - buf));
        } else {
            std::string text((size_t)std::max(0, snprintf(nullptr, 0, "%.2f", v)), '\0');
            snprintf(&text[0], text.size() + 1, "%.2f", v);
            values.push_back(std::move(text));
        }
        return;
    }
    char buf[64];
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    if (n < 0) {
        va_end(again);
        values.emplace_back();
        return;
    }
    if ((size_t)n < sizeof buf) {
        values.emplace_back(buf, (size_t)n);
    } else {
        std::string s((size_t)n, '\0');
        vsnprintf(&s[0], (size_t)n + 1, fmt, again);
        values.push_back(std::move(s));
    }
    va_end(again);
}

} // namespace

const Allele kEmptyAllele{"", 0, 0};
const Allele kSpanningDeletionAllele{"*", 1, 0};
const Allele kNonRefAllele{kCodes[kSymbolicNonRef], 1, 0};
const ValueList kEmptyValues;

const char* symbolicAlleleCode(const char* name, int length) {
    // Every named allele is in angle brackets.
    if (name && length > 0 && name[0] == '<') {
        for (int code = 1; code < 32; ++code) {
            const char* s = kSymbolicNames[code];
            if (s && (int)strlen(s) == length && memcmp(s, name, (size_t)length) == 0) return kCodes[code];
        }
    }
    return kCodes[0];
}

std::string alleleString(const Allele& a) {
    if (const char* n = symbolicName(a)) return n;
    if (!a.bases || a.length <= 0) return std::string();
    return std::string(a.bases, (size_t)a.length);
}

void VariantContext::clear() {
    alts.clear();
    chrom.clear();
    id.clear();
    pos = 0;
    end = 0;
    filters.clear();
    info.clear();
    format.clear();
    qual = NAN;
}

namespace {

// A growing line written through a cursor the compiler keeps in registers:
// a record's line is a few hundred short appends.
class LineBuffer {
public:
    explicit LineBuffer(std::vector<char>& storage) : storage_(storage) {
        if (storage_.size() < 256) storage_.resize(256);
        p_ = storage_.data();
        end_ = p_ + storage_.size();
    }
    // Makes room for `n` more bytes.
    void room(size_t n) {
        if ((size_t)(end_ - p_) >= n) return;
        const size_t used = size();
        storage_.resize(std::max(storage_.size() * 2, used + n));
        p_ = storage_.data() + used;
        end_ = storage_.data() + storage_.size();
    }
    void put(char c) {
        room(1);
        *p_++ = c;
    }
    void put(const char* s, size_t n) {
        room(n);
        // Most fields are a few bytes: copied inline, in two overlapping
        // words where they fill one.
        if (n >= 8 && n <= 16) {
            memcpy(p_, s, 8);
            memcpy(p_ + n - 8, s + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            memcpy(p_, s, 4);
            memcpy(p_ + n - 4, s + n - 4, 4);
        } else if (n < 4) {
            for (size_t i = 0; i < n; ++i) p_[i] = s[i];
        } else {
            memcpy(p_, s, n);
        }
        p_ += n;
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    // `s` or "." when empty.
    void putOrDot(const std::string& s) {
        if (s.empty())
            put('.');
        else
            put(s);
    }
    void putJoined(const ValueList& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) put(',');
            put(values[i]);
        }
    }
    template <typename T>
    void putNumber(T v) {
        room(24);
        p_ = std::to_chars(p_, end_, v).ptr;
    }
    char* cursor() { return p_; }
    char* limit() { return end_; }
    void advance(char* to) { p_ = to; }
    const char* data() const { return storage_.data(); }
    size_t size() const { return (size_t)(p_ - storage_.data()); }

private:
    std::vector<char>& storage_;
    char* p_;
    char* end_;
};

// REF bases: upper case, anything but A, C, G and T written as N.
struct RefBaseTable {
    char out[256];
    RefBaseTable() {
        for (int c = 0; c < 256; ++c) {
            const int u = toupper(c);
            out[c] = (u == 'A' || u == 'C' || u == 'G' || u == 'T') ? (char)u : 'N';
        }
    }
};
const RefBaseTable kRefBases;

} // namespace

void VariantContext::write(IOHandle* h, const std::vector<std::string>& samples) const {
    // The line is built in a per-thread buffer and written at once.
    thread_local std::vector<char> storage;
    LineBuffer line(storage);
    line.putOrDot(chrom);
    line.put('\t');
    line.putNumber(pos + 1);
    line.put('\t');
    line.putOrDot(id);
    line.put('\t');
    line.room((size_t)std::max(ref.length, 0) + 1);
    {
        char* o = line.cursor();
        for (int32_t i = 0; i < ref.length; ++i) *o++ = kRefBases.out[(unsigned char)ref.bases[i]];
        *o++ = '\t';
        line.advance(o);
    }
    if (alts.empty()) {
        line.put('.');
    } else {
        for (size_t i = 0; i < alts.size(); ++i) {
            if (i) line.put(',');
            if (const char* n = symbolicName(alts[i]))
                line.put(n, strlen(n));
            else if (alts[i].bases && alts[i].length > 0)
                line.put(alts[i].bases, (size_t)alts[i].length);
        }
    }
    line.put('\t');
    if (std::isnan(qual)) {
        line.put('.');
    } else {
        // "%4.2f": a finite value never needs the padding.
        line.room(64);
        if (char* e = fixed2(line.cursor(), 64, qual)) {
            line.advance(e);
        } else {
            // Infinite, or too long for the buffer: printed whole.
            const size_t n = (size_t)std::max(0, snprintf(nullptr, 0, "%4.2f", qual));
            line.room(n + 1);
            snprintf(line.cursor(), n + 1, "%4.2f", qual);
            line.advance(line.cursor() + n);
        }
    }
    line.put('\t');
    if (filters.empty()) {
        line.put('.');
    } else {
        bool first = true;
        for (const std::string& f : filters) {
            if (!first) line.put(';');
            first = false;
            line.put(f);
        }
    }
    line.put('\t');
    if (info.empty()) {
        line.put('.');
    } else {
        bool first = true;
        for (const auto& kv : info) {
            if (!first) line.put(';');
            first = false;
            line.put(kv.first);
            if (!kv.second.empty()) {
                line.put('=');
                line.putJoined(kv.second);
            }
        }
    }
    if (!samples.empty()) {
        // The key list: the union over every sample present in name order,
        // GT first.
        // Each sample's keys are in order already: the union grows by a
        // merge only where a sample holds a key not seen before.
        struct KeyLists {
            std::vector<const std::string*> all, merged, keys;
        };
        thread_local KeyLists lists;
        KeyLists& kl = lists; // the thread's lists, looked up once
        std::vector<const std::string*>&all = kl.all, &merged = kl.merged, &keys = kl.keys;
        all.clear();
        keys.clear();
        const auto less = [](const std::string* a, const std::string* b) { return *a < *b; };
        if (format.size() == 1) {
            // One sample: its own keys.
            for (const auto& kv : format.begin()->second) all.push_back(&kv.first);
        } else {
            for (const auto& s : format) {
                auto at = all.begin();
                bool subset = true;
                for (const auto& kv : s.second) {
                    at = std::lower_bound(at, all.end(), &kv.first, less);
                    if (at == all.end() || **at != kv.first) {
                        subset = false;
                        break;
                    }
                }
                if (subset) continue;
                merged.clear();
                auto a = all.begin();
                for (const auto& kv : s.second) {
                    while (a != all.end() && **a < kv.first) merged.push_back(*a++);
                    if (a != all.end() && **a == kv.first) ++a;
                    merged.push_back(&kv.first);
                }
                merged.insert(merged.end(), a, all.end());
                all.swap(merged);
            }
        }
        const std::string* gt = nullptr;
        for (const std::string* k : all)
            if (k->size() == 2 && (*k)[0] == 'G' && (*k)[1] == 'T') gt = k;
        if (gt || all.empty()) keys.push_back(gt);
        for (const std::string* k : all)
            if (k != gt) keys.push_back(k);
        line.put('\t');
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) line.put(':');
            if (keys[i])
                line.put(*keys[i]);
            else
                line.put("GT", 2);
        }
        // A missing genotype is "./."; any other missing value is ".",
        // which every typed field accepts.
        const bool firstIsGT = !keys[0] || keys[0] == gt;
        for (const std::string& name : samples) {
            line.put('\t');
            auto s = format.find(name);
            if (s == format.end() || s->second.empty()) {
                if (firstIsGT)
                    line.put("./.", 3);
                else
                    line.put('.');
                continue;
            }
            // The keys after GT are in the sample's own order: one walk
            // through its map finds them all.
            const SampleValues& m = s->second;
            auto walk = m.begin();
            for (size_t i = 0; i < keys.size(); ++i) {
                if (i) line.put(':');
                auto v = m.end();
                if (keys[i] && keys[i] == gt) {
                    v = m.find(*gt);
                } else if (keys[i]) {
                    const std::string& k = *keys[i];
                    while (walk != m.end() && &walk->first != &k && walk->first < k) ++walk;
                    if (walk != m.end() && (&walk->first == &k || walk->first == k)) v = walk;
                }
                if (v == m.end() || v->second.empty()) {
                    if (i == 0 && firstIsGT)
                        line.put("./.", 3);
                    else
                        line.put('.');
                } else {
                    line.putJoined(v->second);
                }
            }
        }
    }
    line.put('\n');
    h->write(line.data(), line.size());
}

void VariantContext::addInfo(const std::string& key, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    addInfoV(key, fmt, ap);
    va_end(ap);
}

void VariantContext::addInfoV(const std::string& key, const char* fmt, va_list ap) {
    appendFormatted(info[key], fmt, ap);
}

void VariantContext::addInfoText(std::string_view key, const char* text, size_t length) {
    info[key].emplace_back(text, length);
}

void VariantContext::addFormatText(std::string_view sample, std::string_view key, const char* text,
                                   size_t length) {
    format[sample][key].emplace_back(text, length);
}

void VariantContext::addInfo(const std::string& key, int v) {
    addInfo(key, "%d", v);
}
void VariantContext::addInfo(const std::string& key, long v) {
    addInfo(key, "%ld", v);
}
void VariantContext::addInfo(const std::string& key, size_t v) {
    addInfo(key, "%zu", v);
}
void VariantContext::addInfo(const std::string& key, double v) {
    addInfo(key, "%.2f", v);
}

void VariantContext::setInfoFlag(std::string_view key, bool on) {
    if (on)
        info[key].clear();
    else
        info.erase(key);
}

const ValueList& VariantContext::getInfo(std::string_view key) const {
    auto it = info.find(key);
    return it == info.end() ? kEmptyValues : it->second;
}

void VariantContext::addFormat(const std::string& sample, const std::string& key, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    addFormatV(sample, key, fmt, ap);
    va_end(ap);
}

void VariantContext::addFormatV(const std::string& sample, const std::string& key, const char* fmt,
                                va_list ap) {
    appendFormatted(format[sample][key], fmt, ap);
}

void VariantContext::addFormat(const std::string& sample, const std::string& key, int v) {
    addFormat(sample, key, "%d", v);
}
void VariantContext::addFormat(const std::string& sample, const std::string& key, long v) {
    addFormat(sample, key, "%ld", v);
}
void VariantContext::addFormat(const std::string& sample, const std::string& key, size_t v) {
    addFormat(sample, key, "%zu", v);
}
void VariantContext::addFormat(const std::string& sample, const std::string& key, double v) {
    addFormat(sample, key, "%.2f", v);
}

const ValueList& VariantContext::getFormat(std::string_view sample, std::string_view key) const {
    auto s = format.find(sample);
    if (s == format.end()) return kEmptyValues;
    auto it = s->second.find(key);
    return it == s->second.end() ? kEmptyValues : it->second;
}

void VariantContext::eraseFormat(std::string_view sample, std::string_view key) {
    auto s = format.find(sample);
    if (s != format.end()) s->second.erase(key);
}

void VariantContext::setGQBlock(const GQBlock& blk, const std::string& contig, const std::string& sample) {
    clear();
    chrom = contig;
    pos = (int32_t)blk.start;
    end = blk.end;
    ref.bases = blk.refBases.empty() ? "N" : blk.refBases.data();
    ref.length = 1;
    alts.push_back(kNonRefAllele);
    addInfo("END", "%d", (int)blk.end);
    if (!blk.DPs.empty()) {
        std::vector<int> dps(blk.DPs);
        std::sort(dps.begin(), dps.end());
        addFormat(sample, "MIN_DP", "%d", dps.front());
        addFormat(sample, "DP", "%d", dps[dps.size() / 2]);
    }
    for (int pl : blk.minPL) addFormat(sample, "PL", "%d", pl);
    // A genotype of as many reference alleles as PL values allow ("0/0" for
    // three); fewer than two values leave no genotype to state.
    if (blk.minPL.size() < 2) {
        addFormat(sample, "GT", "%s", ".");
    } else {
        std::string gt = "0";
        for (size_t i = 2; i < blk.minPL.size(); ++i) gt += "/0";
        addFormat(sample, "GT", "%s", gt.c_str());
    }
    int gq = 99;
    if (blk.minPL.size() >= 2) {
        std::vector<int> pl(blk.minPL);
        std::partial_sort(pl.begin(), pl.begin() + 2, pl.end());
        gq = std::min(99, pl[1] - pl[0]);
    }
    addFormat(sample, "GQ", "%d", gq);
}

void VariantContext::writeGQBlock(IOHandle* h, const GQBlock& blk, const std::string& contig,
                                  const std::string& sample, const std::vector<std::string>& samples) {
    thread_local std::string line;
    thread_local std::vector<int> sorted;
    line.clear();
    char num[24];
    auto number = [&](long v) { line.append(num, std::to_chars(num, num + sizeof num, v).ptr); };
    line += contig.empty() ? "." : contig;
    line += '\t';
    number((long)blk.start + 1);
    line += "\t.\t";
    const char c = blk.refBases.empty() ? 'N' : (char)toupper((unsigned char)blk.refBases[0]);
    line += (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
    line += "\t<NON_REF>\t.\t.\tEND=";
    number((int)blk.end);
    if (!samples.empty()) {
        // The record's FORMAT keys: GT first, then DP, GQ, MIN_DP and PL
        // in name order; DP and MIN_DP only with depths, PL only with PLs.
        const bool depths = !blk.DPs.empty(), pls = !blk.minPL.empty();
        line +=
            depths ? (pls ? "\tGT:DP:GQ:MIN_DP:PL" : "\tGT:DP:GQ:MIN_DP") : (pls ? "\tGT:GQ:PL" : "\tGT:GQ");
        int gq = 99;
        if (blk.minPL.size() >= 2) {
            sorted.assign(blk.minPL.begin(), blk.minPL.end());
            std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end());
            gq = std::min(99, sorted[1] - sorted[0]);
        }
        int minDP = 0, medianDP = 0;
        if (depths) {
            sorted.assign(blk.DPs.begin(), blk.DPs.end());
            std::sort(sorted.begin(), sorted.end());
            minDP = sorted.front();
            medianDP = sorted[sorted.size() / 2];
        }
        for (const std::string& name : samples) {
            line += '\t';
            if (name != sample) {
                line += "./.";
                continue;
            }
            if (blk.minPL.size() < 2) {
                line += '.';
            } else {
                line += '0';
                for (size_t i = 2; i < blk.minPL.size(); ++i) line += "/0";
            }
            if (depths) {
                line += ':';
                number(medianDP);
            }
            line += ':';
            number(gq);
            if (depths) {
                line += ':';
                number(minDP);
            }
            if (pls) {
                line += ':';
                for (size_t i = 0; i < blk.minPL.size(); ++i) {
                    if (i) line += ',';
                    number(blk.minPL[i]);
                }
            }
        }
    }
    line += '\n';
    h->write(line.data(), line.size());
}

} // namespace quiravel
