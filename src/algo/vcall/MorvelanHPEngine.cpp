// MorvelanHP's engine: per repeat anchored in the interval, the read lengths,
// the alleles they make, the per-read likelihoods, genotypes and the call.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "algo/vcall/GenotypeIndex.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/MorvelanHP.h"
#include "algo/vcall/RepeatWindow.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/Timer.h"
#include "readdata/io/TempFiles.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// Beyond this many genotypes a site keeps only its best-supported lengths.
constexpr int64_t kMaxGenotypes = 1000000;

bool isACGT(char c) {
    return c == 'A' || c == 'C' || c == 'G' || c == 'T';
}

} // namespace

std::map<int64_t, int64_t> repeatLengthsToKeep(const std::map<int64_t, int64_t>& hist, int64_t R,
                                               int ploidy) {
    if (GenotypeIndex::count(static_cast<int>(hist.size()), ploidy) <= kMaxGenotypes) return hist;
    std::vector<std::pair<int64_t, int64_t>> byReads; // (-reads, length)
    for (const auto& h : hist)
        if (h.first != R) byReads.emplace_back(-h.second, h.first);
    std::sort(byReads.begin(), byReads.end());
    const size_t keep = static_cast<size_t>(Haplotyper::derivedMaxAltAlleles(ploidy));
    std::map<int64_t, int64_t> kept;
    const auto ref = hist.find(R);
    kept[R] = ref == hist.end() ? 0 : ref->second;
    for (size_t k = 0; k < byReads.size() && k < keep; ++k) kept[byReads[k].second] = -byReads[k].first;
    return kept;
}

class MorvelanHP::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, MorvelanHP& algo)
        : VariantCallAlgo::Engine(ctx, algo), hp_(algo), known_(algo.known_) {
        gls_.resize(algo.sampleNames.size());
    }

    ~Engine() override {
        if (stat_) fclose(stat_);
    }

    void init() override {
        VariantCallAlgo::Engine::init();
        RepeatWindow::widen(*this, settings());
        known_.setContig(ctx->shard.contig);
        if (!hp_.statPath.empty() && result_) {
            statPath_ = result_->path + ".stat";
            // Lives and dies with the shard's VCF part.
            ExitCleanup::watchFile(statPath_, true);
            stat_ = TempFiles::openPrivate(statPath_);
            if (!stat_)
                throw InvalidArgument(hp_.name + ": failed to create tmp file " + statPath_ + ": " +
                                      strerror(errno));
        }
    }

    Algo::Result* result() override {
        if (stat_) {
            const bool failed = ferror(stat_) != 0;
            const int closed = fclose(stat_);
            stat_ = nullptr;
            if (failed || closed != 0)
                throw RuntimeError(hp_.name + ": failed to write to temp file " + statPath_ + ": " +
                                   strerror(errno ? errno : EIO));
        }
        return VariantCallAlgo::Engine::result();
    }

    void exec(Locus a, Locus b) override {
        static Timer* fetchDbTimer = Timer::get("fetch_db");
        static Timer* dumpTimer = Timer::get("dump");
        const bool loaded = window_.load(*ctx, hp_.name, a, b, settings(), known_.list());
        RepeatWindow::release(*this, b, settings());
        if (!loaded) return;
        {
            ScopedTimer t(fetchDbTimer);
            fetchDbsnp(a, b);
        }
        ScopedTimer t(dumpTimer);
        refStart = static_cast<Locus>(window_.refStart);
        refEnd = static_cast<Locus>(window_.refStart + static_cast<int64_t>(window_.ref.size()));
        refBases.assign(window_.ref.begin(), window_.ref.end());
        const int32_t minMapQual = hp_.options.minMapQual;
        errors_ = countReadErrors(
            window_.reads, [minMapQual](const Read& r) { return r.mapq >= minMapQual; }, window_.ref,
            window_.refStart);
        for (size_t i = 0; i < window_.sites.size(); ++i) {
            const RepeatSite& s = window_.sites[i];
            if (s.unit.empty()) continue;
            callSite(static_cast<int64_t>(a) + static_cast<int64_t>(i), s);
        }
        clips_.clear();
        clipReads_.clear();
        matrix_.clear();
    }

private:
    RepeatWindowSettings settings() const {
        const Options& o = hp_.options;
        return RepeatWindowSettings{o.maxUnit, o.minCount, o.maxCount, o.readFlagMask};
    }

    int sampleOf(const Read* r) const {
        if (!r->rg || r->rg->sampleIndex < 0 ||
            static_cast<size_t>(r->rg->sampleIndex) >= vca.sampleToOutput.size())
            return -1;
        return vca.sampleToOutput[static_cast<size_t>(r->rg->sampleIndex)];
    }

    void callSite(int64_t anchor, const RepeatSite& s) {
        const Options& opt = hp_.options;
        const std::string& unit = s.unit;
        // IUPAC letters would reach REF and ALT.
        for (char c : unit)
            if (!isACGT(c)) return;
        const int64_t L = static_cast<int64_t>(unit.size());
        const int64_t f = anchor + 1;
        const int64_t R = L * s.copies;
        const int64_t e = f + R;
        const int64_t winEnd = window_.refStart + static_cast<int64_t>(window_.ref.size());
        if (anchor < window_.refStart || e > winEnd) return;

        hist_.clear();
        clips_.clear();
        clipReads_.clear();
        lengths_.clear();
        quals_.clear();
        int64_t accepted = 0, rejected = 0;
        for (Read* r : window_.reads) {
            if (r->mapq < opt.minMapQual || !readSpansRepeat(*r, f, e, window_.ref, window_.refStart))
                continue;
            const RepeatLength m =
                measureRepeatLength(*r, f, unit, s.copies, window_.ref, window_.refStart, errors_);
            if (!m.accepted) {
                ++rejected;
                continue;
            }
            ++accepted;
            const int64_t len = m.delta + R;
            ++hist_[len];
            ReadClip c;
            c.read = r;
            c.soff = static_cast<int32_t>(m.qstart);
            c.eoff = static_cast<int32_t>(m.qend);
            c.sloc = static_cast<Locus>(anchor);
            c.eloc = static_cast<Locus>(e);
            c.astart = r->pos;
            c.aend = r->end;
            clips_.push_back(c);
            clipReads_.push_back(r);
            lengths_.push_back(len);
            quals_.push_back(firstRepeatQual(*r, m));
        }
        if (hist_.empty() || accepted < 2 * rejected) return;
        if (opt.ploidy >= 2 && accepted < 10 * rejected) return;
        if (stat_) writeStatLine(f, unit, R);

        if (L > 1) {
            std::map<int64_t, int64_t> merged;
            for (const auto& h : hist_) merged[L * (h.first / L)] += h.second;
            hist_.swap(merged);
        }
        hist_.emplace(R, 0);
        hist_ = repeatLengthsToKeep(hist_, R, opt.ploidy);
        const int64_t smallest = hist_.begin()->first, largest = hist_.rbegin()->first;
        if (smallest == R && largest == R) return;

        // Alleles: the anchor base, then the unit repeated; each allele is
        // the first (length - smallest + 1) bases, so the shared trailing
        // copies are left out.
        bases_.assign(1, isACGT(window_.ref[static_cast<size_t>(anchor - window_.refStart)])
                             ? window_.ref[static_cast<size_t>(anchor - window_.refStart)]
                             : 'N');
        for (int64_t k = 0; k < largest - smallest; ++k) bases_.push_back(unit[static_cast<size_t>(k % L)]);
        alleleLengths_.assign(1, R);
        for (const auto& h : hist_)
            if (h.first != R) alleleLengths_.push_back(h.first);
        const Allele refAllele{bases_.data(), static_cast<int32_t>(R - smallest + 1), 0};
        Allele ref = refAllele;
        alts_.clear();
        for (size_t k = 1; k < alleleLengths_.size(); ++k)
            alts_.push_back(Allele{bases_.data(), static_cast<int32_t>(alleleLengths_[k] - smallest + 1), 0});

        fillMatrix(unit, L);
        fillGenotypes();
        double qual = std::numeric_limits<double>::quiet_NaN();
        if (calcAlleleCounts(ref, alts_, gls_, qual, vca.emit_mode, vca.call_conf, vca.emit_conf,
                             vca.genotype_model, false) == 0)
            return;
        int32_t shortest = ref.length;
        for (const Allele& a : alts_)
            if (a.length > 0) shortest = std::min(shortest, a.length);
        bool anyAlt = false;
        for (Allele& a : alts_)
            if (a.length > 0) {
                a.length -= shortest - 1;
                anyAlt = true;
            }
        ref.length = anyAlt ? ref.length - shortest + 1 : 1;
        emitVariant(static_cast<int32_t>(anchor), ref, alts_, gls_, &clipReads_, qual, &clips_, &matrix_);
    }

    // The quality of the first repeat base in sequencing order.
    static int firstRepeatQual(const Read& r, const RepeatLength& m) {
        const uint8_t* q = r.getQuals();
        if (!q || r.len <= 0) return 255;
        int64_t at = (r.getFlag() & 0x10) ? m.qend - 1 : m.qstart;
        at = std::max<int64_t>(0, std::min<int64_t>(at, r.len - 1));
        return q[at];
    }

    void writeStatLine(int64_t f, const std::string& unit, int64_t R) {
        std::string line = std::string(ctx->shard.contig) + "\t" + std::to_string(f) + "\t" + unit + "\t" +
                           std::to_string(R);
        for (const auto& h : hist_) line += " " + std::to_string(h.first) + ":" + std::to_string(h.second);
        line += "\n";
        if (fwrite(line.data(), 1, line.size(), stat_) != line.size())
            throw RuntimeError(hp_.name + ": failed to write to temp file " + statPath_ + ": " +
                               strerror(errno));
    }

    // Row per clip, column per allele: log10 P(the read's length | allele).
    void fillMatrix(const std::string& unit, int64_t L) {
        const Options& opt = hp_.options;
        const RepeatKey unitPart = repeatKeyUnitPart(makeRepeatKey(unit, 1));
        matrix_.assign(clips_.size(), std::vector<double>(alleleLengths_.size(), 0.0));
        for (size_t r = 0; r < clips_.size(); ++r) {
            const int64_t observed = lengths_[r] / L;
            std::vector<double>& row = matrix_[r];
            for (size_t k = 0; k < alleleLengths_.size(); ++k) {
                const int64_t copies = alleleLengths_[k] / L;
                const std::vector<double>* v = nullptr;
                if (copies >= 1 && copies <= kMaxRepeatKeyCopies) {
                    const auto it = hp_.table.find(unitPart | static_cast<RepeatKey>(copies));
                    if (it != hp_.table.end() && !it->second.empty()) v = &it->second;
                }
                double value;
                if (v)
                    value = static_cast<size_t>(observed) < v->size() ? (*v)[static_cast<size_t>(observed)]
                                                                      : v->back();
                else
                    value = repeatPoissonLog10(static_cast<int>(std::min<int64_t>(copies, INT32_MAX)),
                                               static_cast<int>(std::min<int64_t>(observed, INT32_MAX)),
                                               opt.lambda, quals_[r]);
                row[k] = value;
                // A read no allele can explain takes no part.
                if (!std::isfinite(value)) {
                    row[0] = std::numeric_limits<double>::quiet_NaN();
                    break;
                }
            }
        }
    }

    void fillGenotypes() {
        const int ploidy = hp_.options.ploidy;
        for (size_t s = 0; s < gls_.size(); ++s) {
            rows_.clear();
            for (size_t r = 0; r < clips_.size(); ++r)
                if (sampleOf(clipReads_[r]) == static_cast<int>(s) && !std::isnan(matrix_[r][0]))
                    rows_.push_back(matrix_[r].data());
            GenotypeLikelihoods& g = gls_[s];
            g.sampleIndex = static_cast<int32_t>(s);
            g.ploidy = ploidy;
            // A sample without reads here is a no-call.
            if (rows_.empty())
                g.log10Likelihoods.clear();
            else
                g.log10Likelihoods =
                    repeatGenotypeLikelihoods(rows_, alleleLengths_.size(), ploidy, hp_.options.beta);
        }
    }

    MorvelanHP& hp_;
    RepeatKnownSites::Clones known_;
    std::string statPath_;
    FILE* stat_ = nullptr;
    RepeatWindow window_;
    std::vector<int> errors_;
    std::map<int64_t, int64_t> hist_;
    std::vector<ReadClip> clips_;
    std::vector<Read*> clipReads_;
    std::vector<int64_t> lengths_;
    std::vector<int> quals_;
    std::vector<int64_t> alleleLengths_;
    std::vector<char> bases_;
    std::vector<Allele> alts_;
    std::vector<std::vector<double>> matrix_;
    std::vector<const double*> rows_;
    std::vector<GenotypeLikelihoods> gls_;
};

Algo::Engine* MorvelanHP::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

} // namespace quiravel
