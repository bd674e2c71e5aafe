/*
 * Finds positions where the normal sample looks heterozygous, counts the tumor's bases there, and
 * models those sites together with copy-number segments read from a call file. The constructor
 * checks options and loads inputs, init opens the outputs, engines collect sites window by window,
 * merge gathers their results, and finish segments, merges, fits and writes. Engines read the
 * options and the interval map from the shared TNcnv object but keep counters and site lists of
 * their own. Without reads, the tumor sites come from a pileup file and the counting stage does
 * nothing.
 */
#include "algo/cnv/TNcnv.h"

#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "algo/SampleChoice.h"
#include "algo/cnv/ACNVModeller.h"
#include "algo/cnv/BetaFunctions.h"
#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/JointSegmentation.h"
#include "algo/cnv/StdioWriteCheck.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/RunTag.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace quiravel {

namespace {

TemplateAlgoBuilder<TNcnv> tncnvBuilder("TNcnv", "_TNcnv");

const char kUsage[] = "Usage for %s: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n"
                      "         --algo %s [algo_options] output.tsv\n";

// Counter slot of a base letter: A C G T, and N for every other letter.
constexpr std::array<uint8_t, 256> makeBaseSlots() {
    // Filling with 4 first makes the eight letter assignments the only exceptions. Lower-case
    // letters share the slots of their capitals, so soft-masked reference bases count like the
    // others. With 256 entries, a lookup by unsigned byte cannot leave the table, which is why
    // callers cast char to uint8_t before indexing.
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = 4;
    t['A'] = t['a'] = 0;
    t['C'] = t['c'] = 1;
    t['G'] = t['g'] = 2;
    t['T'] = t['t'] = 3;
    return t;
}
constexpr std::array<uint8_t, 256> kBaseSlot = makeBaseSlots();
// Counters of one position lie next to each other: the position at offset 3 of a window owns
// elements 15 to 19, and its G counter is element 17.
constexpr int kSlots = 5;

TNcnv& tncnvOf(Algo& a) {
    return static_cast<TNcnv&>(a);
}

const NumberRule kTNcnvNumbers(optionValueMessages("%s: invalid option"));

// The reason of a reader's error, without the message prefix.
std::string reasonOf(const std::exception& e) {
    // The text ends up inside a longer one-line message, so "Error: bad row" followed by a newline
    // becomes "bad row". Other prefixes stay as they are.
    std::string r = e.what();
    if (r.compare(0, 7, "Error: ") == 0) r.erase(0, 7);
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

} // namespace

// ---- call files -----------------------------------------------------------

CallFileMarks readCallFileMarks(const std::string& path) {
    CallFileMarks marks;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives empty marks, not an exception; loadInputs calls this only
    // after both files have been read as tables.
    if (!in) return marks;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string rows;
    bool leading = true;
    for (size_t at = 0; at < text.size();) {
        const size_t feed = text.find('\n', at);
        // The newline stays part of the line, and a last line without one is taken as it stands.
        // Joined again, the lines therefore give the exact bytes of the file, which the digest
        // depends on. Since at < text.size(), a line holds at least one character and line[0]
        // below is valid.
        const size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        leading = leading && line[0] == '#';
        // Only the leading comment lines mark the file: a tag or digest line
        // further down is a row like any other, and fails the digest.
        if (leading) {
            // A line is tried as a run tag first and as a digest only if it holds no tag, so it
            // fills one slot at most. The same value may appear twice; two different values in one
            // slot are refused, because nothing tells which of them belongs to the rows.
            const std::string tag = runtag::fromLine(line);
            const std::string digest = tag.empty() ? runtag::rowsDigestFromLine(line) : std::string();
            std::string& slot = !tag.empty() ? marks.tag : marks.carriedDigest;
            const std::string& value = !tag.empty() ? tag : digest;
            if (!value.empty()) {
                if (!slot.empty() && slot != value)
                    throw InvalidArgument(
                        path + (tag.empty() ? " carries two digests of its rows" : " carries two run tags"));
                slot = value;
                // Skipping the append below keeps tag and digest lines out of the digested rows; a
                // digest could not cover the line that carries it. Other leading comment lines do
                // count as rows.
                continue;
            }
        }
        rows += line;
    }
    marks.rowsDigest = runtag::rowsDigest(rows);
    return marks;
}

// ---- site files -------------------------------------------------------------

std::vector<HetSite> readHetSites(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InvalidArgument(err_msg("Failed to open tumor pileup file. (%s)", path.c_str()));
    std::vector<HetSite> out;
    std::string line;
    long lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 6, "CONTIG") == 0) continue;
        std::vector<std::string> f;
        // Splits at each tab and keeps empty fields, so a doubled tab shifts no column. Fields
        // after the fourth are accepted and ignored.
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        auto bad = [&]() {
            return RuntimeError(
                err_msg("Ill-formed tumor pileup file. (%s: line %ld)", path.c_str(), lineNo));
        };
        // A number that is not base-10 digits, named with its column.
        auto badNumber = [&](const char* column, const std::string& text) {
            return RuntimeError(err_msg("Ill-formed tumor pileup file. (%s: line %ld: %s \"%s\" is not "
                                        "base-10 digits)",
                                        path.c_str(), lineNo, column, text.c_str()));
        };
        if (f.size() < 4 || f[0].empty()) throw bad();
        uint64_t pos = 0;
        // EINVAL is reported with the column and its text; another failure, such as a value over
        // the limit, gets the general message. Position 0 is refused because the file counts from
        // 1: the subtraction below turns 1 into 0, but would wrap 0 around to the largest
        // position.
        const int posRc = parseDataUnsigned(f[1].c_str(), 0xFFFFFFFFul, pos);
        if (posRc == EINVAL) throw badNumber("POSITION", f[1]);
        if (posRc != 0 || pos == 0) throw bad();
        long counts[2];
        for (int k = 0; k < 2; ++k) {
            const std::string& t = f[2 + k];
            uint64_t v = 0;
            const int rc = parseDataUnsigned(t.c_str(), 0x7FFFFFFF, v);
            if (rc == EINVAL) throw badNumber(k == 0 ? "REF_COUNT" : "ALT_COUNT", t);
            if (rc != 0) throw bad();
            counts[k] = static_cast<long>(v);
        }
        // A site without reads has no allele fraction to model.
        if (counts[0] + counts[1] == 0 || counts[0] + counts[1] > 0x7FFFFFFFl) throw bad();
        out.push_back({f[0], static_cast<uint32_t>(pos - 1), static_cast<int32_t>(counts[0]),
                       static_cast<int32_t>(counts[1])});
    }
    return out;
}

void TNcnv::writeSites(OutputFile& out, const std::vector<HetSite>& sites, const char* what) {
    // Rows go to the working path, and publish comes only after a close that reported no error. A
    // full disk therefore ends in the exception, before publish is reached.
    FILE* f = fopen(out.workingPath().c_str(), "w");
    // errno is copied at once, since building the message may allocate and call functions that
    // change it.
    if (!f) {
        // The system's reason on a line of its own, before the message.
        const int e = errno;
        throw InvalidArgument(out.path() + ": " + strerror(e) + "\nFailed to create " + what +
                              " pileup output file " + out.path());
    }
    StdioWriteCheck check;
    fputs("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n", f);
    // Positions are held from 0 and written from 1: 99 goes out as 100, and readHetSites turns it
    // back into 99.
    for (const HetSite& s : sites)
        fprintf(f, "%s\t%u\t%d\t%d\n", s.contig.c_str(), s.position + 1, s.refCount, s.altCount);
    if (const int e = check.close(f))
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", name.c_str(), out.path().c_str(), strerror(e)));
    out.publish();
}

// ---- engine -------------------------------------------------------------------

class TNcnv::Result : public Algo::Result {
public:
    std::vector<HetSite> tumor;
    std::vector<HetSite> normal;
};

// Counts bases for the windows it is given and collects sites until result hands them over.
// Windows of one contig must arrive in ascending order between two calls of init, because the
// interval cursor only moves forward. The buffers are members so that their storage is reused from
// window to window; exec resets them before use.
class TNcnv::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& c, TNcnv& t) : Algo::Engine(c, t), tn_(t) {}

    void init() override {
        Algo::Engine::init();
        // Rewinding here lets the next run of windows start at an earlier position, or on the same
        // contig again.
        cursor_ = 0;
        contig_.clear();
    }

    void exec(Locus wstart, Locus wend) override {
        if (tn_.noReads || !ctx->contig) return;
        auto iv = tn_.intervalMap.find(ctx->contig->name);
        if (iv == tn_.intervalMap.end()) return;
        // The cursor indexes the spans of one contig, so it means nothing on the next one and
        // starts over.
        if (contig_ != ctx->contig->name) {
            contig_ = ctx->contig->name;
            cursor_ = 0;
        }
        int n;
        {
            static Timer* t = Timer::get("fetch_ref");
            ScopedTimer st(t);
            // The buffer is sized for the whole window, but fetch may deliver fewer bases. From
            // here on, n and wlast bound each loop and buffer, so positions without a reference
            // base are never looked up.
            ref_.resize(wend - wstart);
            n = ctx->reference->fetch(ctx->contig->name, wstart, wend, ref_.data());
        }
        if (n < 1) return;
        const Locus wlast = wstart + static_cast<Locus>(n);
        bool any = false;
        {
            static Timer* t = Timer::get("initial_location");
            ScopedTimer st(t);
            marked_.assign(static_cast<size_t>(n), 0);
            // Intervals may nest: the cursor stays at the first interval whose
            // running end reaches the window, so none is passed over early.
            const ContigIntervals& c = iv->second;
            while (cursor_ < c.spans.size() && c.maxEnd[cursor_] <= wstart) ++cursor_;
            // The spans are sorted by start, so the first one starting at or after wlast ends the
            // scan. Take spans [0,100), [10,20) and [50,60) with a window from 70: the running
            // ends are all 100, the cursor stays at 0, the first span marks its part, and the
            // other two give s >= e and mark nothing.
            for (size_t i = cursor_; i < c.spans.size() && c.spans[i].first < wlast; ++i) {
                const Locus s = std::max(c.spans[i].first, wstart), e = std::min(c.spans[i].second, wlast);
                for (Locus p = s; p < e; ++p) marked_[p - wstart] = 1;
                any = any || s < e;
            }
        }
        // Windows that touch no interval leave before the reads are fetched and the counters
        // cleared.
        if (!any) return;
        tumor_.assign(static_cast<size_t>(n) * kSlots, 0);
        normal_.assign(static_cast<size_t>(n) * kSlots, 0);
        reads_.clear();
        ctx->reads->getReads(wstart, wlast, tn_.readFlagMask, reads_);
        {
            static Timer* t = Timer::get("find_interval");
            ScopedTimer st(t);
            for (const Read* r : reads_) count(*r, wstart, wlast);
        }
        for (int k = 0; k < n; ++k) {
            if (!marked_[k]) continue;
            // The normal sample decides whether a position is a site at all. The pair {0, 0}
            // stands for "no site", which cannot be mistaken for a real result because an accepted
            // site has at least one read.
            const auto nc = tn_.siteCounts(&normal_[static_cast<size_t>(k) * kSlots], ref_[k], true);
            if (nc.first == 0 && nc.second == 0) continue;
            normalSites_.push_back({contig_, wstart + static_cast<uint32_t>(k), nc.first, nc.second});
            // The normal site is already stored at this point, so a position with too few tumor
            // reads appears in the normal list alone. The two lists may differ in length and must
            // not be paired by index.
            const auto tc = tn_.siteCounts(&tumor_[static_cast<size_t>(k) * kSlots], ref_[k], false);
            if (tc.first == 0 && tc.second == 0) continue;
            tumorSites_.push_back({contig_, wstart + static_cast<uint32_t>(k), tc.first, tc.second});
        }
    }

    // Hands the collected sites over by swapping, without copying them. The caller receives a raw
    // pointer it must own; merge takes it back into a unique_ptr. The lists are empty afterwards,
    // so the same engine can go on with other windows without reporting a site twice.
    Algo::Result* result() override {
        std::unique_ptr<TNcnv::Result> res(new TNcnv::Result);
        if (!tn_.noReads) {
            res->tumor.swap(tumorSites_);
            res->normal.swap(normalSites_);
        }
        tumorSites_.clear();
        normalSites_.clear();
        return res.release();
    }

private:
    void count(const Read& r, Locus wstart, Locus wlast) {
        // Reads without bases, or covering no reference position, have nothing to count. A read
        // with no read group or no sample name cannot be assigned to either side and is skipped
        // before its name is compared.
        if (r.len == 0 || r.pos == r.end) return;
        if (!r.rg || !r.rg->sample) return;
        // A name equal to both counts as normal (refused at start-up anyway).
        const bool normal = tn_.normalSample == r.rg->sample;
        if (!normal && tn_.tumorSample != r.rg->sample) return;
        if (r.mapq < tn_.minMapQual) return;
        std::vector<int32_t>& counters = normal ? normal_ : tumor_;
        const char* bases = r.getBases();
        const uint8_t* quals = r.getQuals();
        CigarIterator it;
        it.init(r, wstart, wlast, CigarIterator::kMatch);
        while (it.next(r)) {
            // A block may reach past the window on both sides. Clipping it keeps p - wstart within
            // marked_ and the counters.
            const Locus s = std::max<Locus>(it.rstart, wstart), e = std::min<Locus>(it.rend, wlast);
            for (Locus p = s; p < e; ++p) {
                if (!marked_[p - wstart]) continue;
                // Within a block, read and reference advance together. With rstart 1000 and qstart
                // 12, reference position 1005 is read base 17.
                const uint32_t q = it.qstart + (p - it.rstart);
                // A base below the quality limit is dropped entirely, so it does not count toward
                // the minimum depth either. An N of sufficient quality goes to slot 4.
                if (quals[q] < tn_.minBaseQual) continue;
                ++counters[static_cast<size_t>(p - wstart) * kSlots +
                           kBaseSlot[static_cast<uint8_t>(bases[q])]];
            }
        }
    }

    TNcnv& tn_;
    std::vector<char> ref_;
    std::vector<char> marked_;
    std::vector<int32_t> tumor_, normal_;
    // Index of the first span of contig_ that can still reach the current window; valid only
    // together with contig_.
    size_t cursor_ = 0;
    std::string contig_;
    std::vector<Read*> reads_;
    std::vector<HetSite> tumorSites_, normalSites_;
};

std::pair<int32_t, int32_t> TNcnv::siteCounts(const int32_t* c, char refBase, bool normal) const {
    return hetSiteCounts(c, refBase, normal, minRawReads, pThresh);
}

// Returns the reads with the reference base and those with any other of A, C, G and T, or {0, 0}
// where the position is no site. With A = 10, C = 4, G = 1 and reference A, the tumor result is
// {10, 5}. A tumor position passes on depth and reference letter alone; a normal one must also
// show two balanced alleles.
std::pair<int32_t, int32_t> hetSiteCounts(const int32_t* c, char refBase, bool normal, int32_t minRawReads,
                                          double pThresh) {
    const int32_t depth = c[0] + c[1] + c[2] + c[3];
    // N bases help to reach the minimum depth but are left out of both returned counts.
    if (depth + c[4] < minRawReads) return {0, 0};
    const uint8_t refSlot = kBaseSlot[static_cast<uint8_t>(refBase)];
    // A reference letter other than A, C, G, T has no counter to compare.
    if (refSlot > 3) return {0, 0};
    const int32_t ref = c[refSlot], alt = depth - ref;
    if (!normal) return {ref, alt};
    // The balance test sets the most frequent letter against the rest, whichever letter the
    // reference has. When m equals depth, one letter accounts for all counted bases and the
    // position is taken as homozygous. The maximum runs over the N slot too, which is how k can
    // fall below zero.
    const int32_t m = *std::max_element(c, c + kSlots);
    if (m == 0 || m == depth) return {0, 0};
    const int32_t k = depth - m;
    // More N than A, C, G and T together: no balance to test.
    if (k < 0) return {0, 0};
    // At depth 15 and a threshold of 0.05, a split of 11 to 4 gives about 0.118 and is kept, while
    // 12 to 3 gives about 0.035 and is dropped.
    if (hetBalancePValue(k, depth) > pThresh) return {ref, alt};
    return {0, 0};
}

// Two-sided p-value for seeing only k of depth reads on the rarer side when both alleles are
// equally likely. The complement of the incomplete beta function at (k + 1, depth - k, 0.5) is the
// binomial chance of at most k, and doubling it covers the other side. Requires 0 <= k < depth, so
// that both parameters stay positive.
double hetBalancePValue(int32_t k, int32_t depth) {
    fexcept_t flags;
    // The floating-point exception flags are saved and put back, so that underflow or inexact
    // results inside the beta function leave no trace for code that inspects the flags later.
    fegetexceptflag(&flags, FE_ALL_EXCEPT);
    const double p = 2 * incompleteBetaComplement(k + 1.0, static_cast<double>(depth - k), 0.5);
    fesetexceptflag(&flags, FE_ALL_EXCEPT);
    return p;
}

// ---- options and set-up -------------------------------------------------------

const AlgoOptionTable& TNcnv::optionTable() {
    // Built on the first call and shared by later ones. The integer rows take any int; narrower
    // limits, such as 2 to 5 for the SNP width, are tested in the constructor once all options are
    // stored. The debug row sets the global cnvDebugLevel, not a member, so it applies beyond this
    // one object.
    static const AlgoOptionTable table(
        {
            {{"tumor_sample", 1, 0, "Tumor sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TNcnv::tumorSample>},
            {{"normal_sample", 1, 0, "Normal sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TNcnv::normalSample>},
            {{"debug", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo&, const OptionValue& v) { cnvDebugLevel = static_cast<int>(v.integer); }},
            {{"tan_normal", 1, 0, "Input tangent normal file for the tumor sample."},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&TNcnv::tanNormalPath>},
            {{"cnv", 1, 0, "Input CNV variant call result file for the tumor sample."},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&TNcnv::cnvPath>},
            {{"min_map_qual", 1, 0, "Minimum mapping quality (default: 30)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::minMapQual>},
            {{"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::minBaseQual>},
            {{"min_raw_reads", 1, 0, "Minimum number of reads at a locus (default: 15)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::minRawReads>},
            {{"pThresh", 1, 0,
              "p-value threshold for binomial test for heterozygous\nSNPs in the normal sample  (default: "
              "0.05)"},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeValue<&TNcnv::pThresh>},
            {{"no_merge_neutral", 0, 0, "Whether to merge neutral segments from the CNV result."},
             ValueKind::Switch,
             0,
             0,
             storeValue<&TNcnv::noMergeNeutral>},
            {{"max_snp_iter", 1, 0, "Maximum number of iteration for SNP segmentation."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::maxSnpIter>},
            {{"min_snp_width", 1, 0, "Mininum SNP segment width."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::minSnpWidth>},
            {{"tumor_het", 1, 0, "Tumor pileup file."},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&TNcnv::tumorHetPath>},
            {{"num_copyratio_samples", 1, 0, "Number of copy ratio MCMC sampling iterations."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::numCopyRatioSamples>},
            {{"num_allelefraction_samples", 1, 0, "Number of allele fraction MCMC sampling iterations."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::numAlleleFractionSamples>},
            {{"num_copyratio_burnin", 1, 0, "Number of copy ratio burn-ins to discard."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::numCopyRatioBurnIn>},
            {{"num_allelefraction_burnin", 1, 0, "Number of allele fraction burn-ins to discard."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::numAlleleFractionBurnIn>},
            {{"copyratio_thresh", 1, 0,
              "Number of 95% credible interval widths to use for copy\nratio segment merging."},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeValue<&TNcnv::copyRatioThresh>},
            {{"allelefraction_thresh", 1, 0,
              "Number of 95% credible interval widths to use for allele\nfraction segment merging."},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             storeValue<&TNcnv::alleleFractionThresh>},
            {{"segment_merging_iter", 1, 0, "Maximum number of similar segment merging iterations."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::segmentMergingIter>},
            {{"resample_after_iterations", 1, 0,
              "Number of iterations after which MCMC sampling is\nupdated."},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&TNcnv::resampleAfterIterations>},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The mask held so far goes into the parse along with the text, so the order
                 // matters if the option is given more than once.
                 TNcnv& t = tncnvOf(a);
                 t.readFlagMask = static_cast<uint32_t>(parseReadFlagMask(
                     static_cast<int>(t.readFlagMask), v.text, static_cast<int>(TNcnv::kFixedFlagBits)));
             }},
        },
        kTNcnvNumbers);
    return table;
}

namespace {

// A model that keeps no sample has no posterior to report.
void checkChain(const std::string& algo, int samples, int burnIn, const char* samplesOption,
                const char* burnInOption) {
    // Equality is refused as well: 100 samples with 100 burn-ins would discard the whole chain,
    // whereas 99 burn-ins leave one sample.
    if (samples < 2 || burnIn >= samples)
        throw InvalidArgument(
            err_msg("%s: --%s must be at least 2 and larger than --%s, so that samples are kept.",
                    algo.c_str(), samplesOption, burnInOption));
}

} // namespace

TNcnv::TNcnv(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc > 0 ? argv[0] : "TNcnv") {
    // When read returns false, construction stops here with no output path set and no input
    // loaded.
    if (!optionTable().read(*this, argc, argv, kUsage)) return;

    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(pThresh >= 0 && pThresh <= 1)) throw InvalidArgument("pThresh should be between 0 and 1.");
    if (maxSnpIter <= 0) throw InvalidArgument("Maximum SNP segmentation iteration has to be positive.");
    if (minSnpWidth < 2 || minSnpWidth > 5)
        throw InvalidArgument("Minimum SNP segmentation width has to be between 2 and 5.");
    outputPath = requireOutput(*this, argc, argv);
    if (!ctx.reference) throw InvalidArgument(name + ": missing reference");
    // Reads are optional, unlike the reference and the intervals. The flag must be set before
    // loadInputs, which chooses by it between the intervals and the pileup file.
    noReads = ctx.reads == nullptr;
    if (cnvDebugLevel) {
        fprintf(stderr, "cmdline = %s.\n", ctx.commandLine.c_str());
        fprintf(stderr, "tumor_sample = %s.\n", tumorSample.c_str());
        fprintf(stderr, "normal_sample = %s.\n", normalSample.c_str());
    }
    if (!ctx.intervals) throw InvalidArgument(name + ": missing interval list or bed file.");
    if (tumorSample.empty() || normalSample.empty())
        throw InvalidArgument(name + ": required to specify tumor and normal sample name.");
    if (tumorSample == normalSample)
        throw InvalidArgument(name + ": the tumor and normal sample names must differ (--tumor_sample, "
                                     "--normal_sample).");
    if (tanNormalPath.empty()) throw InvalidArgument(name + ": missing tangent normal input file");
    if (cnvPath.empty()) throw InvalidArgument(name + ": missing CNV variant call input file");
    checkChain(name, numCopyRatioSamples, numCopyRatioBurnIn, "num_copyratio_samples",
               "num_copyratio_burnin");
    checkChain(name, numAlleleFractionSamples, numAlleleFractionBurnIn, "num_allelefraction_samples",
               "num_allelefraction_burnin");
    // The outputs are made in init; a missing directory is refused now.
    const size_t slash = outputPath.rfind('/');
    // "a/b/out" gives "a/b", and a bare "out" gives the current directory. For "/out" the slash
    // itself is kept, since an empty name would make stat fail.
    const std::string dir = slash == std::string::npos ? "." : outputPath.substr(0, slash == 0 ? 1 : slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw InvalidArgument(
            err_msg("%s: the directory of the output %s does not exist.", name.c_str(), outputPath.c_str()));
    loadInputs();
}

TNcnv::~TNcnv() = default;

// Loads the inputs in order of dependence: the matrix gives the targets and the tumor column, the
// segment file is read against both, and then the marks of the two files are compared. Last come
// the intervals and sample names when there are reads, or the tumor pileup when there are none.
// Problems are thrown as exceptions, except for damaged rows, which are only noted.
void TNcnv::loadInputs() {
    for (const std::string& p : {tanNormalPath, cnvPath, tumorHetPath})
        if (!p.empty()) RunInputs::add(p);
    std::unique_ptr<TargetWeightMatrix> matrix;
    try {
        matrix = TargetWeightMatrix::read(tanNormalPath, true, TargetWeightMatrix::Values::Log2);
    } catch (const Exception& e) {
        throw InvalidArgument(err_msg("Failed to load tangent normal input file. %s (%s)",
                                      reasonOf(e).c_str(), tanNormalPath.c_str()));
    }
    int column = -1;
    for (int j = 0; j < matrix->nCols; ++j)
        if (matrix->sampleNames[j] == tumorSample) column = j;
    if (column < 0)
        throw InvalidArgument(name + ": Tumor sample is not found in the tangent norm input file.");

    // The targets regrouped into reference contig order: each contig's first
    // run of targets, contigs the reference lacks left out.
    std::map<std::string, int> first;
    // emplace does not overwrite, so the map keeps the lowest row of each contig. With chr2 in
    // rows 0 to 4, chr1 in rows 5 to 9 and a reference listing chr1 first, the loop below takes
    // rows 5 to 9 and then 0 to 4.
    for (int i = 0; i < matrix->nRows; ++i) first.emplace(matrix->targets[i].contig, i);
    std::vector<Contig> contigs;
    std::map<std::string, int> nameMap;
    ctx->reference->getContigs(contigs, nameMap);
    const std::vector<double> values = matrix->getColumn(column);
    for (const Contig& c : contigs) {
        auto it = first.find(c.name);
        if (it == first.end()) continue;
        for (int i = it->second; i < matrix->nRows && strcmp(c.name, matrix->targets[i].contig) == 0; ++i) {
            // Both vectors grow in the same step, so tumorValues[i] remains the value of
            // targets[i]; the segment reader gets them as parallel arrays.
            targets.push_back(matrix->targets[i]);
            tumorValues.push_back(values[i]);
        }
    }
    // The records borrow their contig names from the matrix's name store.
    targetNames_ = matrix->contigNames;
    std::vector<const TargetRecord*> pointers;
    // Addresses are taken only now that targets has its final size. Growing the vector afterwards
    // could move the records and leave these pointers dangling.
    for (const TargetRecord& t : targets) pointers.push_back(&t);
    try {
        copyNumberSegments = Segments::readSegmentFile(tumorSample, cnvPath, pointers, tumorValues.data());
    } catch (const Exception& e) {
        throw InvalidArgument(err_msg("Failed to load CNV variant call input file. %s (%s)",
                                      reasonOf(e).c_str(), cnvPath.c_str()));
    }
    if (copyNumberSegments->segments().empty())
        throw InvalidArgument(err_msg("Failed to load CNV variant call input file. It holds no segments (%s)",
                                      cnvPath.c_str()));
    // The segments lie over the tangent-normalised values: both must come
    // from one CNV call (a kill between the renames of its outputs can leave
    // one run's file beside another's). Both have been read whole; nothing
    // has used them yet.
    const CallFileMarks cnvMarks = readCallFileMarks(cnvPath), tanMarks = readCallFileMarks(tanNormalPath);
    runtag::checkPair(name, cnvPath, cnvMarks.tag, tanNormalPath, tanMarks.tag);
    // Each is read without the coverage the group's tag covers too, so each
    // carries a digest of its own rows: a file cut after whole lines, or a
    // value edited, still reads as a table.
    const std::pair<const CallFileMarks*, std::string> files[] = {
        {&cnvMarks, "CNV variant call input file " + cnvPath},
        {&tanMarks, "tangent normal input file " + tanNormalPath}};
    for (const auto& f : files) {
        // Only the first damaged file is remembered, and init raises the error. The warning below
        // is for a file that has a run tag but no digest; one with neither mark gets no warning.
        if (!f.first->rowsMatch() && damaged_.empty())
            damaged_ = f.second;
        else if (f.first->carriedDigest.empty() && !f.first->tag.empty())
            fprintf(stderr,
                    "Warning: %s: %s carries no digest of its rows (written before call files had one); a "
                    "row changed or lost cannot be detected.\n",
                    name.c_str(), f.second.c_str());
    }

    if (!noReads) {
        IntervalList::TargetMap records;
        if (!ctx->intervals->exportRecords(records))
            throw InvalidArgument(name +
                                  ": the interval list must be a BED or Picard interval file; no position "
                                  "would be counted otherwise.");
        for (auto& kv : records) {
            ContigIntervals& c = intervalMap[kv.first];
            for (const TargetRecord& t : kv.second) c.spans.emplace_back(t.start, t.end);
            // The order by start and the running maximum of the ends are what Engine::exec relies
            // on to skip spans. Spans [0,100), [10,20) and [150,160) give maxEnd 100, 100, 160.
            // The plain ends would not be ascending, and a cursor over them could stop or pass at
            // the wrong place.
            std::sort(c.spans.begin(), c.spans.end());
            Locus m = 0;
            for (const auto& s : c.spans) c.maxEnd.push_back(m = std::max(m, s.second));
        }
        const ReadFileHeader* h = ctx->reads->getHeader();
        bool tumor = false, normal = false;
        for (const char* s : h->samples) {
            tumor = tumor || tumorSample == s;
            normal = normal || normalSample == s;
        }
        if (!tumor)
            throw InvalidArgument(
                inputSampleChoiceLine(name, h, tumorSample.empty() ? "tumor_sample" : nullptr) +
                "Tumor sample not found in the input BAM file.");
        if (!normal)
            throw InvalidArgument(
                inputSampleChoiceLine(name, h, normalSample.empty() ? "normal_sample" : nullptr) +
                "Normal sample not found in the input BAM file.");
    } else {
        if (tumorHetPath.empty())
            throw InvalidArgument(
                "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files.");
        // With no reads these are the final sites: merge leaves them alone, and normalSites stays
        // empty.
        tumorSites = readHetSites(tumorHetPath);
    }
}

void TNcnv::init() {
    Algo::init();
    // Checked before the first output is opened, so a run on damaged input creates none of its
    // files.
    if (!damaged_.empty())
        throw RuntimeError(err_msg("%s: %s is damaged: its rows do not match the digest it carries.",
                                   name.c_str(), damaged_.c_str()));
    // Pairing each member with its path lets one loop open them all. The two pileup outputs exist
    // only when reads are counted, and finish dereferences them under the same condition.
    std::vector<std::pair<std::unique_ptr<OutputFile>*, std::string>> outs = {
        {&segOut_, outputPath + ".seg"},
        {&afOut_, outputPath + ".af.param"},
        {&crOut_, outputPath + ".cr.param"}};
    if (!noReads) {
        outs.emplace_back(&normalOut_, outputPath + "_normal.het");
        outs.emplace_back(&tumorOut_, outputPath + "_tumor.het");
    }
    for (auto& o : outs) {
        // Cleared so that a failure which sets no error number is not reported with the reason of
        // some earlier call.
        errno = 0;
        *o.first = OutputFile::open(o.second);
        if (!*o.first)
            throw InvalidArgument(
                err_msg("%s: Failed to open file %s: %s\n", name.c_str(), o.second.c_str(), strerror(errno)));
    }
}

// The engine keeps a reference to this object, which must therefore outlive it.
Algo::Engine* TNcnv::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

// Takes ownership of the result first, so it is freed on the early return as well. Sites are
// appended in the order of the calls, which thus determines the order of rows in the pileup files.
void TNcnv::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (noReads) return;
    normalSites.insert(normalSites.end(), std::make_move_iterator(r->normal.begin()),
                       std::make_move_iterator(r->normal.end()));
    tumorSites.insert(tumorSites.end(), std::make_move_iterator(r->tumor.begin()),
                      std::make_move_iterator(r->tumor.end()));
}

void TNcnv::finish() {
    // Comes before anything is written, and applies equally to counted sites and to those read
    // from a pileup file.
    if (tumorSites.empty())
        throw RuntimeError(
            err_msg("%s: no heterozygous site of the normal sample has enough tumor reads; there "
                    "is nothing to model.",
                    name.c_str()));
    // The pileup files are published before the modelling starts, so they remain available if a
    // later step throws.
    if (!noReads) {
        writeSites(*normalOut_, normalSites, "normal");
        writeSites(*tumorOut_, tumorSites, "tumor");
    }
    if (!noMergeNeutral) copyNumberSegments->mergeNeutral();
    AllelicFraction& af = allelicFraction;
    af.debugPath = outputPath;
    af.coop = ctx->coop;
    // Copied, so tumorSites keeps its contents. The sites have to be in place before
    // groupSitesByContig, and the grouping before prepare and the segmentation.
    af.incoming = tumorSites;
    af.groupSitesByContig();
    ScopedTimer segmentTimer(Timer::get("snp_segmentation"));
    af.prepare();
    if (cnvDebugLevel) fputs("Performing SNP segmentation.\n", stderr);
    af.runSNPSegmentation(maxSnpIter);
    segmentTimer.stop();
    if (cnvDebugLevel) {
        fprintf(stderr, "Number of SNP segments: %zu.\n", af.snpSegments->segments().size());
        fputs("Merging SNP and CNV segments.\n", stderr);
    }
    ScopedTimer unionTimer(Timer::get("segment_union"));
    // Joins the breakpoints of both segmentations into one list. Bounds are updated on each joint
    // segment before the small ones are merged using the minimum SNP width.
    std::vector<JointSegment> joint = unionSegments(af, *copyNumberSegments);
    for (JointSegment& j : joint) j.updateBounds();
    mergeSmallSegments(af, joint, minSnpWidth);
    if (cnvDebugLevel) {
        fprintf(stderr, "Number of segments after initial merging: %zu.\n", joint.size());
        fputs("Starts merging neighboring similar segments.\n", stderr);
    }
    unionTimer.stop();
    // The modeller gets a pointer to allelicFraction, so that member must stay in place until the
    // segments have been written.
    ACNVModeller modeller(joint, &af, numCopyRatioSamples, numCopyRatioBurnIn, numAlleleFractionSamples,
                          numAlleleFractionBurnIn);
    // This first fit precedes the merging rounds, which decide by the fitted segments. If
    // segmentMergingIter is 0 or less, the loop is skipped and this fit is the one reported.
    modeller.fitModel();
    // Each round merges similar neighbours until a round changes nothing or the limit is reached.
    // With counts 40, 31, 28, 28, the third round finds no change, fits once more and stops. Both
    // exits run a fit, so the written segments are never merged without being fitted again.
    for (int k = 1; k <= segmentMergingIter; ++k) {
        const size_t before = modeller.segments.size();
        {
            ScopedTimer t(Timer::get("similar_segment_merging"));
            modeller.mergeSimilarSegments(copyRatioThresh, alleleFractionThresh);
        }
        const size_t after = modeller.segments.size();
        if (cnvDebugLevel)
            fprintf(stderr, "Iteration %d: before merging: %zu segments, after merging: %zu segments.\n", k,
                    before, after);
        if (after == before) {
            if (cnvDebugLevel)
                fputs("Number of segments have converged. \nPerforming final model fitting.\n", stderr);
            modeller.fitModel();
            break;
        }
        // Tested before the periodic refit, so a last round that is also a multiple of
        // resampleAfterIterations fits once, not twice. Testing for 0 first also keeps the
        // remainder from dividing by zero.
        if (k == segmentMergingIter) {
            if (cnvDebugLevel) fputs("Performing final model fitting.\n", stderr);
            modeller.fitModel();
        } else if (resampleAfterIterations != 0 && k % resampleAfterIterations == 0) {
            modeller.fitModel();
        }
    }
    fits = modeller.fits;
    if (cnvDebugLevel) fprintf(stderr, "Model fits: %d.\n", fits);
    // All three tables are written before the first is published, so an exception while writing
    // leaves none of them published by this run.
    modeller.writeModelledSegments(*segOut_, *afOut_, *crOut_, tumorSample);
    segOut_->publish();
    afOut_->publish();
    crOut_->publish();
}

} // namespace quiravel
