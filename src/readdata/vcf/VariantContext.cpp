#include "readdata/vcf/VariantContext.h"

#include <algorithm>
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

// Formats into a value list: short texts (the common case) go through a
// small stack buffer; longer ones are formatted straight into their string.
void appendFormatted(ValueList& values, const char* fmt, va_list ap) {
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

void appendJoined(std::string& line, const ValueList& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += ',';
        line += values[i];
    }
}

} // namespace

const Allele kEmptyAllele{"", 0, 0};
const Allele kSpanningDeletionAllele{"*", 1, 0};
const Allele kNonRefAllele{kCodes[kSymbolicNonRef], 1, 0};
const ValueList kEmptyValues;

const char* symbolicAlleleCode(const char* name, int length) {
    if (name && length > 0) {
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

void VariantContext::write(IOHandle* h, const std::vector<std::string>& samples) const {
    // The line is built in a per-thread buffer and written at once.
    thread_local std::string line;
    line.clear();
    char num[64];
    line += chrom.empty() ? "." : chrom;
    line += '\t';
    snprintf(num, sizeof num, "%d", pos + 1);
    line += num;
    line += '\t';
    line += id.empty() ? "." : id;
    line += '\t';
    for (int32_t i = 0; i < ref.length; ++i) {
        char c = (char)toupper((unsigned char)ref.bases[i]);
        line += (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
    }
    line += '\t';
    if (alts.empty()) {
        line += '.';
    } else {
        for (size_t i = 0; i < alts.size(); ++i) {
            if (i) line += ',';
            if (const char* n = symbolicName(alts[i]))
                line += n;
            else if (alts[i].bases && alts[i].length > 0)
                line.append(alts[i].bases, (size_t)alts[i].length);
        }
    }
    line += '\t';
    if (std::isnan(qual)) {
        line += '.';
    } else {
        snprintf(num, sizeof num, "%4.2f", qual);
        line += num;
    }
    line += '\t';
    if (filters.empty()) {
        line += '.';
    } else {
        bool first = true;
        for (const std::string& f : filters) {
            if (!first) line += ';';
            first = false;
            line += f;
        }
    }
    line += '\t';
    if (info.empty()) {
        line += '.';
    } else {
        bool first = true;
        for (const auto& kv : info) {
            if (!first) line += ';';
            first = false;
            line += kv.first;
            if (!kv.second.empty()) {
                line += '=';
                appendJoined(line, kv.second);
            }
        }
    }
    if (!samples.empty()) {
        // The key list: the union over every sample present, GT first.
        std::vector<const std::string*> keys;
        {
            std::set<std::string> all;
            for (const auto& s : format)
                for (const auto& kv : s.second) all.insert(kv.first);
            auto gt = all.find("GT");
            if (gt != all.end() || all.empty()) keys.push_back(gt != all.end() ? &*gt : nullptr);
            for (const std::string& k : all)
                if (k != "GT") keys.push_back(&k);
            line += '\t';
            for (size_t i = 0; i < keys.size(); ++i) {
                if (i) line += ':';
                line += keys[i] ? *keys[i] : std::string("GT");
            }
            // A missing genotype is "./."; any other missing value is ".",
            // which every typed field accepts.
            const bool firstIsGT = !keys[0] || *keys[0] == "GT";
            for (const std::string& name : samples) {
                line += '\t';
                auto s = format.find(name);
                if (s == format.end() || s->second.empty()) {
                    line += firstIsGT ? "./." : ".";
                    continue;
                }
                for (size_t i = 0; i < keys.size(); ++i) {
                    if (i) line += ':';
                    const auto v = keys[i] ? s->second.find(*keys[i]) : s->second.end();
                    if (v == s->second.end() || v->second.empty())
                        line += (i == 0 && firstIsGT) ? "./." : ".";
                    else
                        appendJoined(line, v->second);
                }
            }
        }
    }
    line += '\n';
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

void VariantContext::setInfoFlag(const std::string& key, bool on) {
    if (on)
        info[key].clear();
    else
        info.erase(key);
}

const ValueList& VariantContext::getInfo(const std::string& key) const {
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

const ValueList& VariantContext::getFormat(const std::string& sample, const std::string& key) const {
    auto s = format.find(sample);
    if (s == format.end()) return kEmptyValues;
    auto it = s->second.find(key);
    return it == s->second.end() ? kEmptyValues : it->second;
}

void VariantContext::eraseFormat(const std::string& sample, const std::string& key) {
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

} // namespace quiravel
