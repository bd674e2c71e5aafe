// The counts of the sequencing-artifact metrics and the six tables made from
// them: pre-adapter detail and summary, bait-bias detail and summary, the
// error summary per substitution and the oxidation (OxoG) table.
//
// Counts are kept per library. A context is the cs reference bases on each
// side of a position, coded as left flank x 4^cs + right flank, each flank a
// base-4 number of its base codes (A 0, C 1, G 2, T 3), leftmost most
// significant; K = 4^(2cs) contexts. A substitution is a reference base r
// and a different read base a, in table order A>C, A>G, A>T, C>A, ... T>G:
// slot 3r + (a < r ? a : a - 1).
//
// The reference-matching counts do not depend on the alternative base, so
// they are kept once per reference base and context and spread over the
// three substitutions of that base when the tables are made.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

// Counts of one context: by read orientation (pro, con) and by the
// reference strand the base was counted on (fwd, rev).
struct ArtifactQuad {
    uint64_t pro = 0, con = 0, fwd = 0, rev = 0;

    void add(const ArtifactQuad& o) {
        pro += o.pro;
        con += o.con;
        fwd += o.fwd;
        rev += o.rev;
    }
};

// The counts of one library.
struct ArtifactCounts {
    std::vector<ArtifactQuad> alt; // 12 x K: substituted bases, by substitution slot and context
    std::vector<ArtifactQuad> ref; // 4 x K: reference-matching bases, by reference base and context
    std::vector<uint64_t> sites;   // K: positions counted, by C-centred context

    void assign(uint32_t contexts);
    void clear();
    void add(const ArtifactCounts& other);
    int64_t bytes() const;
};

// One record of a substitution in one context, with its rates.
struct ContextCounts {
    uint64_t proRefBases = 0, proAltBases = 0, conRefBases = 0, conAltBases = 0;
    double preAdapterErrorRate = 0, preAdapterQ = 0;
    uint64_t fwdCxtRefBases = 0, fwdCxtAltBases = 0, revCxtRefBases = 0, revCxtAltBases = 0;
    double fwdErrorRate = 0, revErrorRate = 0, baitBiasErrorRate = 0, baitBiasQ = 0;
    double minErrorRate = 1e-10;

    // Adds the eight counts.
    void add(const ContextCounts& o);
    // Fills the rates and Q-scores from the counts.
    void computeRates();
};

class SequenceArtifactMetricsTables {
public:
    // The six table files, in the order of their suffixes.
    static const std::array<const char*, 6> kSuffixes;

    // The body (title, rows, one empty line) of each of the six files, in
    // the order of kSuffixes, for the libraries `counts` named `libraries`.
    static std::array<std::string, 6> build(const std::vector<ArtifactCounts>& counts,
                                            const std::vector<std::string>& libraries,
                                            const std::string& sampleAlias, int contextSize);

    // The context code of the reverse complement of the context `x`.
    static uint32_t reverseComplement(uint32_t x, int contextSize);
    // The context `x` around the reference base `center` as text.
    static std::string contextText(uint32_t x, char center, int contextSize);
    // A rate as the detail tables print it: six decimals after rounding to
    // millionths in single precision.
    static std::string rateText(double rate);
};

} // namespace quiravel
