#include "algo/onco/OrientationBias.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <list>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/AlgoReadCache.h"
#include "algo/OptionParser.h"
#include "algo/SampleChoice.h"
#include "algo/onco/OncoArguments.h"
#include "algo/onco/OncoNumbers.h"
#include "algo/onco/TableOutput.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/Logger.h"
#include "base/NumberText.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<OrientationBias> orientationBiasBuilder("OrientationBias", "");

constexpr int32_t kFixedFlagBits = 0x360204;

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output_orientation_prior.tsv\n\n";

OrientationBias& self(Algo& a) {
    return static_cast<OrientationBias&>(a);
}

} // namespace

// ---- shard results -----------------------------------------------------------

class OrientationBias::Result : public Algo::Result {
public:
    std::deque<SiteCounts> altSites;                   // position order
    std::vector<std::map<int32_t, int32_t>> refCounts; // by context index, raw depth -> sites
    std::vector<std::map<int32_t, int32_t>> altCounts; // by alt key index
};

// ---- options -----------------------------------------------------------------

const AlgoOptionTable& OrientationBias::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
             ValueKind::Int,
             0,
             255,
             storeValue<&OrientationBias::minBaseQual_>},
            {{"min_map_qual", 1, 0, nullptr},
             ValueKind::Int,
             0,
             255,
             storeValue<&OrientationBias::minMapQual_>},
            {{"min_median_map_qual", 1, 0, "Minimum median mapping quality for model training (default: 50)"},
             ValueKind::Int,
             0,
             255,
             storeValue<&OrientationBias::minMedianMapQual_>},
            {{"max_depth", 1, 0, "Depth larger than this value will be under the same group (default: 200)"},
             ValueKind::Int,
             1,
             kAnyIntMax,
             storeValue<&OrientationBias::maxDepth_>},
            {{"tumor_sample", 1, 0, "Tumor sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&OrientationBias::tumorSample_>},
            {{"max_indel_ratio", 2, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) {
                 // Given without a value, or not a non-negative number: refused
                 // rather than read as 0 (which would refuse every site with
                 // an indel) or a negative ratio (which would refuse all).
                 double d = 0;
                 if (parseWholeDoubleInRange(v.text, 0, 3.4e38, d) != 0)
                     throw InvalidArgument(
                         err_msg("%s: Invalid max_indel_ratio value %s.\n", a.name.c_str(), v.text));
                 self(a).maxIndelRatio_ = static_cast<float>(d);
             }},
            {{"f1r2_stats", 1, 0,
              "Keep the counts learned from: PREFIX.alt_table,\nPREFIX.ref_histogram, PREFIX.alt_histogram"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&OrientationBias::f1r2Stats_>},
            {{"trim_itr_errors", 1, 0, nullptr},
             ValueKind::Int,
             0,
             1,
             storeValue<&OrientationBias::trimItrErrors_>},
            {{"read_flag_mask", 2, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) {
                 // Without a value (an empty text) the mask keeps its default.
                 self(a).readFlagMask_ = parseReadFlagMask(self(a).readFlagMask_, v.text, kFixedFlagBits);
             }},
        },
        kOncoNumbers);
    return table;
}

// ---- the algorithm ---------------------------------------------------------------

OrientationBias::OrientationBias(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "OrientationBias") {
    if (!readOncoCommandLine(*this, optionTable(), kUsage, argc, argv, output_)) return;
    bins_ = std::make_unique<DepthBins>(maxDepth_);
    const ReadFileHeader* h = ctx.reads ? ctx.reads->getHeader() : nullptr;
    if (tumorSample_.empty())
        throw InvalidArgument(inputSampleChoiceLine(name, h, "tumor_sample") + name +
                              ": Missing tumor sample name");
    bool found = false;
    for (const ReadGroup& rg : h->readGroups) {
        const bool tumor = rg.sample && tumorSample_ == rg.sample;
        if (rg.index >= 0) {
            if (tumorGroups_.size() <= static_cast<size_t>(rg.index))
                tumorGroups_.resize(static_cast<size_t>(rg.index) + 1, false);
            tumorGroups_[static_cast<size_t>(rg.index)] = tumor;
        }
        found |= tumor;
    }
    if (!found)
        throw InvalidArgument(inputSampleChoiceLine(name, h) + name +
                              ": sample name not found: " + tumorSample_ + ".");

    // Every output is made now, so a run that cannot write one fails before
    // any work; nothing appears under a final name before finish.
    out_ = openTableOutput(name, output_);
    fclose(openTableWorking(name, *out_));
    if (!f1r2Stats_.empty()) {
        refHistOut_ = openTableOutput(name, f1r2Stats_ + ".ref_histogram");
        fclose(openTableWorking(name, *refHistOut_));
        altHistOut_ = openTableOutput(name, f1r2Stats_ + ".alt_histogram");
        fclose(openTableWorking(name, *altHistOut_));
        altTablePath_ = f1r2Stats_ + ".alt_table";
        altTableOut_ = openTableOutput(name, altTablePath_);
        altTable_ = openTableWorking(name, *altTableOut_);
        altTableWorking_ = altTableOut_->workingPath();
    }

    refHist_ = std::make_unique<DepthHistogramSet>(allContexts(), *bins_);
    altHist_ = std::make_unique<DepthHistogramSet>(allAltKeys(), *bins_);

    cache_ = std::make_unique<AlgoReadCache>(name, ctx, readFlagMask_);
    char params[256];
    snprintf(params, sizeof params, "min_map_qual=%d", minMapQual_);
    if (!cache_->add("MapQualFilter", params))
        throw InvalidArgument(name + ": failed to instantiate the \"MapQualFilter\" read filter\n");
    snprintf(params, sizeof params, "min_read_len=%d", 30);
    if (!cache_->add("ReadLengthFilter", params))
        throw InvalidArgument(name + ": failed to instantiate the \"ReadLengthFilter\" read filter\n");
    if (trimItrErrors_ != 0) {
        snprintf(params, sizeof params, "min_palindrome_size=%d", 5);
        if (!cache_->add("ClipPalindromeReadTransform", params))
            throw InvalidArgument(
                name + ": failed to instantiate the \"ClipPalindromeReadTransform\" read filter\n");
    }
}

// The scratch alt table is made here, in the algorithm's scratch folder.
void OrientationBias::init() {
    Algo::init();
    if (!altTable_) {
        altTablePath_ = Algo::tempfile(scratchFolder(output_), output_ + ".alt_table", 0);
        altTableScratch_ = true;
        ExitCleanup::watchFile(altTablePath_, true);
        altTableWorking_ = altTablePath_;
        altTable_ = fopen(altTablePath_.c_str(), "w");
        if (!altTable_)
            throw InvalidArgument(name + ": cannot open file " + altTablePath_ + ", " + strerror(errno));
    }
    fprintf(altTable_, "#<METADATA>SAMPLE=%s\n", tumorSample_.c_str());
    fputs("context\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n", altTable_);
}

OrientationBias::~OrientationBias() {
    if (altTable_) fclose(altTable_);
    if (altTableScratch_) {
        unlink(altTablePath_.c_str());
        ExitCleanup::watchFile(altTablePath_, false);
    }
}

void OrientationBias::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    for (size_t c = 0; c < r->refCounts.size(); ++c) {
        DepthHistogram* h = refHist_->find(allContexts()[c]);
        for (const auto& dn : r->refCounts[c]) h->add(dn.first, dn.second);
    }
    for (size_t k = 0; k < r->altCounts.size(); ++k) {
        DepthHistogram* h = altHist_->find(allAltKeys()[k]);
        for (const auto& dn : r->altCounts[k]) h->add(dn.first, dn.second);
    }
    for (const SiteCounts& s : r->altSites)
        fprintf(altTable_, "%s\t%d\t%d\t%d\t%d\t%d\t%c\n", s.context.c_str(), s.ref_count, s.alt_count,
                s.ref_f1r2, s.alt_f1r2, s.ref_count + s.alt_count, s.alt_base);
}

OrientationBiasModel::AltSites OrientationBias::readAltTable(const std::string& path) const {
    OrientationBiasModel::AltSites sites;
    for (const std::string& c : canonicalContexts()) sites[c];
    std::ifstream in(path);
    if (!in) throw InvalidArgument(name + ": cannot open file " + path + ", " + strerror(errno));
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (!header) {
            header = true;
            continue;
        }
        // Fields split at tabs and blanks; a run of blanks is one separator,
        // an empty field (two tabs) ends the line's fields.
        const size_t b = line.find_first_not_of(" \t\r\n\f\v");
        if (b == std::string::npos) continue;
        const size_t e = line.find_last_not_of(" \t\r\n\f\v");
        const std::string t = line.substr(b, e - b + 1);
        std::vector<std::string> fields;
        size_t pos = 0;
        while (pos <= t.size()) {
            const size_t sep = t.find_first_of(" \t", pos);
            const std::string f = t.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
            if (f.empty()) break;
            fields.push_back(f);
            if (sep == std::string::npos) break;
            pos = sep + 1;
            if (t[sep] == ' ')
                while (pos < t.size() && t[pos] == ' ') ++pos;
        }
        if (fields.size() < 7) continue;
        SiteCounts s;
        s.context = fields[0].substr(0, 3);
        s.ref_count = static_cast<int32_t>(strtol(fields[1].c_str(), nullptr, 10));
        s.alt_count = static_cast<int32_t>(strtol(fields[2].c_str(), nullptr, 10));
        s.ref_f1r2 = static_cast<int32_t>(strtol(fields[3].c_str(), nullptr, 10));
        s.alt_f1r2 = static_cast<int32_t>(strtol(fields[4].c_str(), nullptr, 10));
        s.depth = static_cast<int32_t>(strtol(fields[5].c_str(), nullptr, 10));
        s.alt_base = fields[6][0];
        s.canonicalize();
        sites[s.context].push_back(std::move(s));
    }
    if (in.bad())
        throw RuntimeError(
            err_msg("Failed to read file %s: %s\n", path.c_str(), strerror(errno ? errno : EIO)));
    return sites;
}

void OrientationBias::writeHistogram(OutputFile& out, const DepthHistogramSet& set) const {
    FILE* f = openTableWorking(name, out);
    fprintf(f, "## htsjdk.samtools.metrics.StringHeader\n# %s\n\n", tumorSample_.c_str());
    fputs("## HISTOGRAM    java.lang.Integer\n", f);
    closeTable(f, out.path(), set.write(f));
}

void OrientationBias::foldRefHistograms() {
    for (const std::string& c : canonicalContexts()) refHist_->fold(reverseComplementBases(c), c);
    refHist_->setKeys(canonicalContexts());
}

void OrientationBias::foldAltHistograms() {
    for (const std::string& k : canonicalAltKeys()) {
        const bool f1r2 = k.compare(k.size() - 4, 4, "F1R2") == 0;
        const std::string mirror =
            reverseComplementBases(k.substr(0, 3)) + "_" + complementBase(k[4]) + (f1r2 ? "_F2R1" : "_F1R2");
        altHist_->fold(mirror, k);
    }
    altHist_->setKeys(canonicalAltKeys());
}

void OrientationBias::finish() {
    if (!altTable_) return;
    FILE* t = altTable_;
    altTable_ = nullptr;
    closeTable(t, altTablePath_, ferror(t) == 0);
    const OrientationBiasModel::AltSites sites = readAltTable(altTableWorking_);
    if (!f1r2Stats_.empty()) {
        writeHistogram(*refHistOut_, *refHist_);
        writeHistogram(*altHistOut_, *altHist_);
    } else {
        unlink(altTablePath_.c_str());
        ExitCleanup::watchFile(altTablePath_, false);
        altTableScratch_ = false;
    }
    foldRefHistograms();
    foldAltHistograms();

    static Timer* learnTimer = Timer::get("learn");
    OrientationBiasModel model;
    {
        ScopedTimer lt(learnTimer);
        model.initLearning();
        Logger log("OrientationBias");
        for (const std::string& m : model.learnContext(*refHist_, *altHist_, sites, ctx->coop))
            log.warn("%s", m.c_str());
    }
    FILE* f = openTableWorking(name, *out_);
    closeTable(f, output_, model.writePriorRows(f, tumorSample_));
    // The table first: the statistics files beside it never stand for a
    // run whose table is missing.
    out_->publish();
    if (!f1r2Stats_.empty()) {
        refHistOut_->publish();
        altHistOut_->publish();
        altTableOut_->publish();
    }
}

// ---- engine --------------------------------------------------------------------

class OrientationBias::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, OrientationBias& algo)
        : Algo::Engine(ctx, algo), ob_(algo), cache_(algo.cache_->clone(ctx)) {
        newResult();
    }
    void init() override {
        Algo::Engine::init();
        result_->altSites.clear();
    }
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    void newResult() {
        result_ = std::make_unique<Result>();
        result_->refCounts.resize(64);
        result_->altCounts.resize(allAltKeys().size());
        if (refDense_.empty()) {
            refDense_.assign(64 * kDense, 0);
            altDense_.assign(allAltKeys().size() * kDense, 0);
        }
    }
    // Moves the dense counts into the result's maps.
    void flushDense() {
        for (size_t c = 0; c < 64; ++c)
            for (size_t d = 0; d < kDense; ++d)
                if (int32_t& n = refDense_[c * kDense + d]) {
                    result_->refCounts[c][static_cast<int32_t>(d)] += n;
                    n = 0;
                }
        for (size_t k = 0; k < result_->altCounts.size(); ++k)
            for (size_t d = 0; d < kDense; ++d)
                if (int32_t& n = altDense_[k * kDense + d]) {
                    result_->altCounts[k][static_cast<int32_t>(d)] += n;
                    n = 0;
                }
    }
    void countReads(const std::vector<Read*>& reads, Locus start, Locus limit);
    void countMatch(const Read& r, const CigarIterator& it, bool f1r2);
    void countDeletion(const Read& r, const CigarIterator& it);
    // The site of reference position p, or null.
    SiteCounts* siteOf(uint32_t p) {
        const int64_t i = static_cast<int64_t>(p) - siteBase_;
        return i < 0 || i >= nSites_ ? nullptr : &sites_[static_cast<size_t>(i)];
    }

    OrientationBias& ob_;
    std::unique_ptr<AlgoReadCache> cache_;
    std::unique_ptr<Result> result_;
    std::vector<char> window_;
    // Sites of the current interval, reused; their mapping qualities are
    // kept as tallies against min_median_map_qual, all the usable test
    // needs of them.
    std::vector<SiteCounts> sites_;
    std::vector<MapQualTally> tallies_;
    // Counts by context (or alt key) and depth below kDense, flushed into the
    // result's maps when the shard ends; deeper sites go to the maps
    // directly.
    static constexpr size_t kDense = 512;
    std::vector<int32_t> refDense_, altDense_;
    std::vector<Read*> reads_;
    int64_t siteBase_ = 0, nSites_ = 0;
};

Algo::Engine* OrientationBias::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void OrientationBias::Engine::exec(Locus start, Locus end) {
    cache_->advance(Algo::Engine::start);
    Algo::Engine::start = end;
    const Locus f = start == 0 ? 0 : start - 1;
    int g;
    {
        static Timer* t = Timer::get("fetch_ref");
        ScopedTimer st(t);
        window_.resize(static_cast<size_t>(end) + 1 - f);
        g = ctx->reference->fetch(ctx->shard.contig, f, end + 1, window_.data());
    }
    if (g < 1) return;
    const Locus limit = std::min<Locus>(end, f + static_cast<Locus>(g));
    reads_.clear();
    {
        static Timer* t = Timer::get("fetch");
        ScopedTimer st(t);
        if (cache_->fetch(start, limit, reads_) == 0) return;
    }
    static Timer* build = Timer::get("build_stats");
    ScopedTimer bt(build);
    // A contig shorter than three bases has no position with both
    // neighbours, so no site.
    nSites_ = g >= 3 ? g - 2 : 0;
    if (nSites_ == 0) return;
    siteBase_ = static_cast<int64_t>(f) + 1;
    if (sites_.size() < static_cast<size_t>(nSites_)) sites_.resize(static_cast<size_t>(nSites_));
    tallies_.assign(static_cast<size_t>(nSites_), MapQualTally());
    for (int64_t i = 0; i < nSites_; ++i) {
        SiteCounts& s = sites_[static_cast<size_t>(i)];
        s.reset();
        s.context.assign(&window_[static_cast<size_t>(i)], 3);
    }
    countReads(reads_, start, limit);
    const int32_t minMedian = ob_.minMedianMapQual_;
    for (int64_t i = 0; i < nSites_; ++i) {
        SiteCounts& s = sites_[static_cast<size_t>(i)];
        s.finalize();
        // SiteCounts::isUsable with the median test taken from the tally.
        if (s.depth <= 0 ||
            !(static_cast<float>(s.depth) * ob_.maxIndelRatio_ >= static_cast<float>(s.indel_count)) ||
            !tallies_[static_cast<size_t>(i)].medianAtLeast(minMedian))
            continue;
        const int c = contextIndex(s.context);
        if (s.ref_count >= 1 && s.alt_count == 0) {
            if (c < 0) continue;
            if (static_cast<size_t>(s.depth) < kDense)
                ++refDense_[static_cast<size_t>(c) * kDense + static_cast<size_t>(s.depth)];
            else
                ++result_->refCounts[static_cast<size_t>(c)][s.depth];
        } else if (s.alt_count == 1) {
            const int k = altKeyIndex(c, orientationBaseIndex(s.alt_base), s.alt_f1r2 >= 1);
            if (k < 0) continue;
            if (static_cast<size_t>(s.depth) < kDense)
                ++altDense_[static_cast<size_t>(k) * kDense + static_cast<size_t>(s.depth)];
            else
                ++result_->altCounts[static_cast<size_t>(k)][s.depth];
        } else if (s.alt_count >= 2) {
            result_->altSites.push_back(s);
        }
    }
}

void OrientationBias::Engine::countReads(const std::vector<Read*>& reads, Locus start, Locus limit) {
    for (const Read* r : reads) {
        if (!r->rg || r->rg->index < 0 || static_cast<size_t>(r->rg->index) >= ob_.tumorGroups_.size() ||
            !ob_.tumorGroups_[static_cast<size_t>(r->rg->index)])
            continue;
        if (r->pos == r->end) continue;
        const bool paired1 = (r->flag & BAM_FLAG_PAIRED) && (r->flag & BAM_FLAG_READ1);
        const bool f1r2 = paired1 != ((r->flag & BAM_FLAG_REVERSE) != 0);
        CigarIterator it;
        it.init(*r, r->pos, r->end, CigarIterator::kMatch | CigarIterator::kDeletion);
        // Bases past the sequenced fragment of a short insert are adapter.
        adapterClip(*r, it);
        while (it.next(*r)) {
            if (it.rstart >= limit) break;
            if (it.rend <= start) continue;
            if (it.cls == CigarIterator::kMatch)
                countMatch(*r, it, f1r2);
            else if (it.cls == CigarIterator::kDeletion)
                countDeletion(*r, it);
        }
    }
}

void OrientationBias::Engine::countMatch(const Read& r, const CigarIterator& it, bool f1r2) {
    const char* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    const int q = ob_.minBaseQual_;
    const uint32_t len = it.rend - it.rstart;
    bool skipFirst = false;
    if (it.next_cls == CigarIterator::kDeletion && quals[it.qstart + len - 1] > q) {
        if (SiteCounts* s = siteOf(it.rend - 1)) ++s->indel_count;
        skipFirst = len == 1;
    }
    if (!skipFirst && it.prev_cls == CigarIterator::kInsertion && quals[it.qstart] > q)
        if (SiteCounts* s = siteOf(it.rstart)) ++s->indel_count;
    // Only the positions that have a site.
    const int64_t lo = std::max<int64_t>(it.rstart, siteBase_);
    const int64_t hi = std::min<int64_t>(it.rend, siteBase_ + nSites_);
    const int32_t mapq = r.mapq, minMedian = ob_.minMedianMapQual_;
    for (int64_t p = lo; p < hi; ++p) {
        const uint32_t o = it.qstart + static_cast<uint32_t>(p - it.rstart);
        if (quals[o] <= q) continue;
        const int b = orientationBaseIndex(bases[o]);
        if (b > 3) continue;
        const size_t i = static_cast<size_t>(p - siteBase_);
        SiteCounts& site = sites_[i];
        ++site.base_counts[b];
        tallies_[i].add(mapq, minMedian);
        if (f1r2) ++site.f1r2_counts[b];
    }
}

void OrientationBias::Engine::countDeletion(const Read& r, const CigarIterator& it) {
    if (ob_.minBaseQual_ > 15) return;
    for (uint32_t p = it.rstart; p < it.rend; ++p)
        if (SiteCounts* s = siteOf(p)) {
            ++s->indel_count;
            tallies_[static_cast<size_t>(s - sites_.data())].add(r.mapq, ob_.minMedianMapQual_);
        }
}

Algo::Result* OrientationBias::Engine::result() {
    cache_->advance(kLocusMax);
    flushDense();
    Result* r = result_.release();
    newResult();
    return r;
}

} // namespace quiravel
