#include "algo/phaser/PhasedVcfRecord.h"

#include <cstring>

#include "algo/phaser/VariantSelection.h"

namespace quiravel {

namespace {

std::vector<std::string> splitColons(const std::string& s) {
    std::vector<std::string> out;
    size_t b = 0;
    while (true) {
        const size_t c = s.find(':', b);
        out.push_back(s.substr(b, c == std::string::npos ? std::string::npos : c - b));
        if (c == std::string::npos) return out;
        b = c + 1;
    }
}

std::string firstSample(const VCFCache::Event& ev) {
    if (ev.columnCount() < 10) return std::string();
    const char* s = ev.column(VCFCache::Event::SAMPLES);
    const size_t n = strcspn(s, "\t\r\n");
    return std::string(s, n);
}

} // namespace

std::string phasedRecordLine(const VCFCache::Event& ev, const std::string& ps, const std::vector<int>& gt) {
    std::string line = ev.chrom();
    line += '\t';
    line += std::to_string(ev.pos + 1);
    for (int c = VCFCache::Event::ID; c <= VCFCache::Event::INFO; ++c) {
        line += '\t';
        line += ev.column(static_cast<VCFCache::Event::Column>(c));
    }
    if (ev.columnCount() < 9) return line + "\n";
    const std::vector<std::string> keys = splitColons(ev.column(VCFCache::Event::FORMAT));
    const bool hasSample = ev.columnCount() >= 10;
    const std::vector<std::string> values =
        hasSample ? splitColons(firstSample(ev)) : std::vector<std::string>();
    int iGT = -1;
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == "GT") iGT = static_cast<int>(k);
    // Records that cannot carry a phase (no GT, or trailing values dropped)
    // are written unphased from the values they have.
    const bool phased = !ps.empty() && iGT >= 0 && values.size() == keys.size();
    std::string fmt, smp;
    bool hasPS = false, wroteValue = false;
    for (size_t k = 0; k < keys.size(); ++k) {
        const bool isPS = keys[k] == "PS";
        hasPS = hasPS || isPS;
        if (isPS && !phased) continue;
        if (!fmt.empty()) fmt += ':';
        fmt += keys[k];
        if (k >= values.size()) continue;
        std::string v = values[k];
        if (static_cast<int>(k) == iGT) {
            if (phased) {
                v.clear();
                for (size_t h = 0; h < gt.size(); ++h) {
                    if (h) v += '|';
                    v += std::to_string(gt[h]);
                }
            } else {
                for (char& ch : v)
                    if (ch == '|') ch = '/';
            }
        } else if (isPS) {
            v = ps;
        }
        if (wroteValue) smp += ':';
        smp += v;
        wroteValue = true;
    }
    if (phased && !hasPS) {
        fmt += ":PS";
        smp += ":" + ps;
    }
    line += '\t';
    line += fmt;
    if (hasSample) {
        line += '\t';
        line += smp;
    }
    return line + "\n";
}

std::string extRecordLine(const SNPEvent& v, const std::string& ps, const std::vector<int>& gt) {
    std::string alt;
    for (size_t i = 0; i < v.alts.size(); ++i) {
        if (i) alt += ',';
        alt += v.alts[i];
    }
    if (alt.empty()) alt = std::string(1, v.ref);
    const int g0 = gt.size() > 0 ? gt[0] : -1, g1 = gt.size() > 1 ? gt[1] : -1;
    int a = 0, b = 0;
    if (g0 != -1 || g1 != -1) {
        a = g0 == -1 ? g1 : g0;
        b = g1 == -1 ? a : g1;
    }
    return v.chr + "\t" + std::to_string(v.pos + 1) + "\t.\t" + std::string(1, v.ref) + "\t" + alt +
           "\t.\t.\t.\tGT:PS\t" + std::to_string(a) + (a == b ? '/' : '|') + std::to_string(b) + ":" + ps +
           "\n";
}

bool recordTakesPhase(const VCFCache::Event& ev, const PhaseBlock& pb, size_t j, std::vector<int>& gt) {
    gt.clear();
    for (const std::vector<int>& h : pb.haps) gt.push_back(h[j]);
    if (pb.variant_tags[j] & 0x08) return false;
    SNPEvent rec;
    if (!assignFromVcf(ev, rec)) return false;
    if (rec.alts != pb.variants[j].alts) return false;
    bool allEqual = true;
    for (int g : gt) {
        if (g > static_cast<int>(rec.alts.size()) || g < 0) return false;
        allEqual = allEqual && g == gt[0];
    }
    return !allEqual;
}

std::string phaseSetOf(const PhaseBlock& pb) {
    return pb.variants.empty() ? std::string() : std::to_string(pb.s + 1);
}

} // namespace quiravel
