/*
 * Counts ref, alt and other bases of a tumor and an optional normal sample at common population
 * variants, then estimates how much of the tumor's reads is foreign. The constructor checks
 * samples, allele frequency limits and the population VCF before it opens outputs. Engines turn
 * each range into per-site records, merge() appends them to two shared lists, and finish() filters
 * these by depth, fits the model and writes the tables. The lists must stay in genome order, since
 * segmentation and site matching walk them forward.
 */
#include "algo/onco/ContaminationModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/SampleChoice.h"
#include "algo/onco/OncoArguments.h"
#include "algo/onco/OncoNumbers.h"
#include "algo/onco/SitePileup.h"
#include "algo/onco/TableOutput.h"
#include "base/Exception.h"
#include "base/RunTag.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<ContaminationModel> contaminationModelBuilder("ContaminationModel", "");

constexpr int32_t kFixedFlagBits = 0x7F0204;

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output_contamination.tsv\n\n";

ContaminationModel& self(Algo& a) {
    // The option table hands its setters the base class; the cast holds because this table is used
    // to read options into a ContaminationModel.
    return static_cast<ContaminationModel&>(a);
}

// Writes a table through `write` into the output's working file and
// publishes it; a failed write or close is a RuntimeError naming the file.
template <class Write>
void writeTable(OutputFile& out, Write write) {
    FILE* f = fopen(out.workingPath().c_str(), "w");
    if (!f) throw RuntimeError(err_msg("Failed to open file %s: %s\n", out.path().c_str(), strerror(errno)));
    write(f);
    // ferror() is evaluated before closeTable() runs, while the stream is still open. publish()
    // comes last, so an exception here leaves the working file unpublished.
    closeTable(f, out.path(), ferror(f) == 0);
    out.publish();
}

} // namespace

bool ContaminationModel::populationAlleleFrequency(const char* info, double& af) {
    // The key AF exactly: population files carry several *_AF keys.
    for (const char* p = info; p && *p;) {
        const char* end = strchr(p, ';');
        if (strncmp(p, "AF=", 3) == 0) {
            char* stop = nullptr;
            // strtod stops at the first character that is not part of a number, so "AF=0.1,0.2"
            // yields 0.1, while "AF=." consumes nothing and counts as no frequency.
            af = strtod(p + 3, &stop);
            return stop != p + 3;
        }
        p = end ? end + 1 : nullptr;
    }
    return false;
}

// Sets depth on each record and keeps those with lower < depth < upper, in their old order. For
// depths 20, 30, 30, 40 and 400 with minDepth 10 the median is 30 and the mean 104, so the limits
// are 15 and 312 and the 400 is dropped. Kept depths are above zero, which the later divisions by
// depth rely on.
void ContaminationModel::filterDepth(std::vector<PileupRecord>& records, int32_t minDepth) {
    std::vector<int32_t> depths;
    for (PileupRecord& r : records) {
        r.depth = r.ref_count + r.alt_count + r.other_alt_count;
        // Sites at or below the minimum stay out of the mean and median; otherwise many barely
        // covered sites would pull both limits down.
        if (r.depth > minDepth) depths.push_back(r.depth);
    }
    if (depths.empty()) {
        records.clear();
        return;
    }
    double sum = 0;
    for (const int32_t d : depths) sum += d;
    const double mean = sum / static_cast<double>(depths.size());
    std::sort(depths.begin(), depths.end());
    const size_t n = depths.size();
    const double median =
        n % 2 ? depths[n / 2] : (static_cast<double>(depths[n / 2 - 1]) + depths[n / 2]) / 2;
    const double lower = std::max(median * 0.5, static_cast<double>(minDepth)), upper = mean * 3.0;
    std::vector<PileupRecord> kept;
    for (const PileupRecord& r : records)
        if (lower < r.depth && r.depth < upper) kept.push_back(r);
    records.swap(kept);
}

// ---- options ---------------------------------------------------------------------

const AlgoOptionTable& ContaminationModel::optionTable() {
    // A function-local static: the table is built on the first call and shared by later ones.
    static const AlgoOptionTable table(
        {
            {{"min_base_qual", 1, 0, nullptr},
             ValueKind::Int,
             0,
             255,
             storeValue<&ContaminationModel::minBaseQual_>},
            {{"min_map_qual", 1, 0, "Minimum mapping quality (default: 50)"},
             ValueKind::Int,
             0,
             255,
             storeValue<&ContaminationModel::minMapQual_>},
            {{"vcf", 1, 'v', "Common population variant VCF file"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&ContaminationModel::popVcf_>,
             kVcfIndexSuffixes},
            {{"min_af", 1, 0, "Minimum population allele frequency (default: 0.01)"},
             ValueKind::Real,
             0,
             1,
             storeValue<&ContaminationModel::minAf_>},
            {{"max_af", 1, 0, "Maximum population allele frequency (default: 0.2)"},
             ValueKind::Real,
             0,
             1,
             storeValue<&ContaminationModel::maxAf_>},
            {{"tumor_sample", 1, 0, "Tumor sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ContaminationModel::tumorSample_>},
            {{"normal_sample", 1, 0, "Normal sample name. If not set, tumor-only mode is used"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ContaminationModel::normalSample_>},
            {{"min_depth", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kAnyIntMax,
             storeValue<&ContaminationModel::minDepth_>},
            {{"tumor_pileup", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ContaminationModel::tumorPileup_>},
            {{"normal_pileup", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ContaminationModel::normalPileup_>},
            {{"tumor_segments", 1, 0, "Output minor allele frequency segmentation file"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ContaminationModel::tumorSegments_>},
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

// ---- shard results -------------------------------------------------------------------

class ContaminationModel::Result : public Algo::Result {
public:
    // With a normal sample both lists get one record per site, in the same order; in tumor-only
    // mode normal stays empty.
    std::vector<PileupRecord> tumor, normal;
};

// ---- the algorithm -------------------------------------------------------------------

ContaminationModel::ContaminationModel(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "ContaminationModel") {
    // Returning here leaves out_ null, which finish() takes as the sign that there is nothing to
    // do.
    if (!readOncoCommandLine(*this, optionTable(), kUsage, argc, argv, output_)) return;
    const ReadFileHeader* inputs = ctx.reads ? ctx.reads->getHeader() : nullptr;
    if (tumorSample_.empty())
        throw InvalidArgument(inputSampleChoiceLine(name, inputs, "tumor_sample") + name +
                              ": Missing tumor sample name");
    if (popVcf_.empty()) throw InvalidArgument(name + ": Germline population vcf (--vcf or -v) is required.");
    // Equal limits are refused too, because exec() tests both strictly and no frequency could
    // pass. The negated form also catches NaN.
    if (!(minAf_ < maxAf_))
        throw InvalidArgument(
            err_msg("%s: max_af %g has to be larger than min_af %g\n", name.c_str(), maxAf_, minAf_));
    // A sample may be spread over several read groups; one group with the exact name is enough.
    // Groups without a sample name are passed over.
    bool tumorFound = false, normalFound = false;
    for (const ReadGroup& rg : ctx.reads->getHeader()->readGroups) {
        if (rg.sample && tumorSample_ == rg.sample) tumorFound = true;
        if (rg.sample && !normalSample_.empty() && normalSample_ == rg.sample) normalFound = true;
    }
    if (!tumorFound)
        throw InvalidArgument(inputSampleChoiceLine(name, inputs) + name +
                              ": Tumor sample name not found: " + tumorSample_ + ".");
    if (!normalSample_.empty() && !normalFound)
        throw InvalidArgument(inputSampleChoiceLine(name, inputs) + name +
                              ": Normal sample name not found: " + normalSample_ + ".");
    // The population VCF before any output is made: a bad one leaves
    // nothing behind.
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(popVcf_ + suffix);
    pop_ = std::make_unique<VCFCache>(popVcf_.c_str());
    // Records only on contigs the reference lacks would leave nothing to
    // count: refused like contigs of other lengths.
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    ctx.reference->getContigs(refContigs, refIndex);
    // A VCF that lists no contigs passes this first test; otherwise one name in common with the
    // reference is enough. checkVcfContigs() still has its say afterwards.
    bool shared = pop_->getContigs().empty();
    for (const Contig& c : pop_->getContigs()) shared |= refIndex.count(c.name) > 0;
    if (!shared || !checkVcfContigs(ctx.reference, popVcf_.c_str(), false))
        throw InvalidArgument(name + ": contigs in vcf " + popVcf_ +
                              " are not compatible with the reference");
    VCFHeader header;
    pop_->readHeader(header);
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    // exec() drops each variant without a readable AF value, so a file that does not even declare
    // the field is refused up front.
    if (!header.getInfoDef("AF", number, type, description))
        throw InvalidArgument(name + ": Population VCF file  " + popVcf_ +
                              " does not contain AF INFO field.");
    if (!tumorPileup_.empty()) tumorPileupOut_ = openTableOutput(name, tumorPileup_);
    // A normal pileup path given without a normal sample opens no output.
    if (!normalSample_.empty() && !normalPileup_.empty())
        normalPileupOut_ = openTableOutput(name, normalPileup_);
    if (!tumorSegments_.empty()) segmentsOut_ = openTableOutput(name, tumorSegments_);
    out_ = openTableOutput(name, output_);
}

ContaminationModel::~ContaminationModel() = default;

// Takes ownership of result and accepts null. Records are appended in call order, so shards have
// to arrive in genome order for the segments and matchSites() to work.
void ContaminationModel::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    tumorRecords_.insert(tumorRecords_.end(), r->tumor.begin(), r->tumor.end());
    normalRecords_.insert(normalRecords_.end(), r->normal.begin(), r->normal.end());
}

void ContaminationModel::writePileupTable(OutputFile& out, const std::string& sample,
                                          const std::vector<PileupRecord>& recs) {
    writeTable(out, [&](FILE* f) {
        fprintf(f, "#<METADATA>SAMPLE=%s\n", sample.c_str());
        fputs("contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n", f);
        for (const PileupRecord& r : recs) {
            // Sites that no read reached are left out. A site with filtered reads alone is still
            // listed, with its counts at zero.
            if (r.ref_count + r.alt_count + r.other_alt_count + r.filtered_count == 0) continue;
            // Positions are held 0-based and written 1-based.
            fprintf(f, "%s\t%u\t%d\t%d\t%d\t%.3g\n", r.contig, r.position + 1, r.ref_count, r.alt_count,
                    r.other_alt_count, r.allele_frequency);
        }
    });
}

std::string ContaminationModel::segmentRows(const Contamination& tumor) const {
    std::string text = "contig\tstart\tend\tminor_allele_fraction\n";
    const auto& segs = tumor.segments();
    // Each row spans the first to the last site of a segment, both ends included and 1-based. This
    // needs segments with at least one record and a fraction for each segment.
    for (size_t s = 0; s < segs.size(); ++s)
        appendf(text, "%s\t%u\t%u\t%.10g\n", segs[s].front().contig, segs[s].front().position + 1,
                segs[s].back().position + 1, tumor.minorAlleleFractions[s]);
    return text;
}

void ContaminationModel::writeSegments(OutputFile& out, const std::string& rows, const std::string& runTag) {
    writeTable(out, [&](FILE* f) {
        fprintf(f, "#<METADATA>SAMPLE=%s\n", tumorSample_.c_str());
        fputs(runtag::line("#", runTag).c_str(), f);
        fputs(rows.c_str(), f);
    });
}

void ContaminationModel::finish() {
    if (!out_) return;
    // The pileup tables come before filterDepth(), which removes records from these same lists;
    // written later they would lack the sites outside the depth limits.
    if (tumorPileupOut_) writePileupTable(*tumorPileupOut_, tumorSample_, tumorRecords_);
    if (normalPileupOut_) writePileupTable(*normalPileupOut_, normalSample_, normalRecords_);
    filterDepth(tumorRecords_, minDepth_);
    filterDepth(normalRecords_, minDepth_);
    static Timer* fitTimer = Timer::get("fit");
    ScopedTimer ft(fitTimer);
    // Built after the filter, because the constructor already sums depth for the error rate. The
    // tumor is fitted in both modes, since its segments may be written below.
    Contamination tumor(tumorRecords_);
    tumor.fit();
    double contamination, error;
    if (!normalSample_.empty()) {
        Contamination normal(normalRecords_);
        normal.fit();
        // The normal sample supplies the genotypes and the tumor the read counts: a tumor ref base
        // at a site hom alt in the normal points to foreign reads. The result is stored in the
        // object that the call is made on, so it is read from normal.
        normal.estimate(tumor);
        contamination = normal.contamination;
        error = normal.error;
    } else {
        // Without a normal sample the tumor serves as both the source of the genotypes and the
        // reads being measured.
        tumor.estimate(tumor);
        contamination = tumor.contamination;
        error = tumor.error;
    }
    std::string table = "sample\tcontamination\terror\n";
    appendf(table, "%s\t%.10g\t%.10g\n", tumorSample_.c_str(), contamination, error);
    // The segments first: the contamination table never stands for a run
    // whose segments are missing. TNfilter reads the two as one run's: both
    // carry the run's tag, a digest of both.
    std::string tag;
    if (segmentsOut_) {
        // The digest covers the segment rows and the result table before any tag line is added, as
        // a tag cannot be part of its own digest. If no segment output was asked for, tag stays
        // empty and the result table gets no tag line.
        const std::string rows = segmentRows(tumor);
        ContentDigest digest;
        digest.addText(rows);
        digest.addText(table);
        tag = digest.hex(runtag::kDigits);
        writeSegments(*segmentsOut_, rows, tag);
    }
    writeTable(*out_, [&](FILE* f) {
        if (!tag.empty()) fputs(runtag::line("#", tag).c_str(), f);
        fputs(table.c_str(), f);
    });
}

// ---- engine ----------------------------------------------------------------------------

class ContaminationModel::Engine : public Algo::Engine {
public:
    // Each engine works on its own copy of the VCF cache, since setContig() and advance() move it
    // along and engines may stand at different places.
    Engine(const AlgoContext& ctx, ContaminationModel& algo)
        : Algo::Engine(ctx, algo), cm_(algo), pop_(std::make_unique<VCFCache>(*algo.pop_)) {
        // Read-group index -> 0 tumor, 1 normal, -1 neither.
        for (const ReadGroup& rg : ctx.reads->getHeader()->readGroups) {
            if (rg.index < 0) continue;
            // Grows the table to the largest index seen and fills gaps with -1: groups 0 and 3
            // give four entries, with 1 and 2 meaning neither sample.
            if (groupSample_.size() <= static_cast<size_t>(rg.index))
                groupSample_.resize(static_cast<size_t>(rg.index) + 1, -1);
            int s = -1;
            if (rg.sample && algo.tumorSample_ == rg.sample)
                s = 0;
            else if (rg.sample && !algo.normalSample_.empty() && algo.normalSample_ == rg.sample)
                s = 1;
            groupSample_[static_cast<size_t>(rg.index)] = s;
        }
        result_ = std::make_unique<Result>();
    }
    void init() override {
        Algo::Engine::init();
        // Has to come before exec(), which advances and fetches by position alone.
        pop_->setContig(ctx->shard.contig);
    }
    void exec(Locus start, Locus end) override;
    // Hands the records over to the caller, which merge() later frees, and puts an empty Result in
    // place so that a further exec() has somewhere to add to.
    Algo::Result* result() override {
        Result* r = result_.release();
        result_ = std::make_unique<Result>();
        return r;
    }

private:
    struct Site {
        uint32_t position;
        char ref, alt;
        // Indexed by the values in groupSample_: 0 is the tumor, 1 the normal.
        PileupRecord records[2];
    };
    void pileup(const std::vector<Read*>& reads, Locus start, Locus end);

    ContaminationModel& cm_;
    std::unique_ptr<VCFCache> pop_;
    std::unique_ptr<Result> result_;
    std::vector<int> groupSample_;
    // These buffers are kept between calls to reuse their memory; exec() clears or resizes each
    // one before filling it.
    std::vector<char> window_;
    std::vector<const VCFCache::Event*> events_;
    std::vector<Read*> reads_;
    std::vector<Site> sites_;
};

Algo::Engine* ContaminationModel::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void ContaminationModel::Engine::exec(Locus start, Locus end) {
    // Set before end can be cut to the reference below and before the early returns, so it takes
    // the full range's end on each path.
    Algo::Engine::start = end;
    const char* contig = ctx->shard.contig;
    {
        static Timer* t = Timer::get("fetch_ref");
        ScopedTimer st(t);
        // Fetches one base more on each side, with no base before position 0. For 100 to 200 that
        // is 99 up to 201, or 102 bases.
        const Locus f = start == 0 ? 0 : start - 1;
        window_.resize(static_cast<size_t>(end) + 1 - f);
        const int g = ctx->reference->fetch(contig, f, end + 1, window_.data());
        if (g <= 0) return;
        // A short fetch means the contig ends early, so the range is cut to it: with 51 bases from
        // 99 on, end becomes 150.
        end = std::min<Locus>(end, f + static_cast<Locus>(g));
    }
    events_.clear();
    {
        static Timer* t = Timer::get("fetch_vcf");
        ScopedTimer st(t);
        pop_->advance(start, end);
        pop_->fetch(start, end, events_);
    }
    // Checked before the reads are fetched, so a range without variants costs no read access.
    if (events_.empty()) return;
    reads_.clear();
    {
        static Timer* t = Timer::get("fetch");
        ScopedTimer st(t);
        ctx->reads->getReads(start, end, static_cast<uint32_t>(cm_.readFlagMask_), reads_);
    }
    if (reads_.empty()) return;
    static Timer* build = Timer::get("build_pileup");
    ScopedTimer bt(build);
    sites_.clear();
    for (size_t i = 0; i < events_.size(); ++i) {
        const VCFCache::Event* e = events_[i];
        // A position with several records is dropped altogether, not reduced to one: 10, 20, 20,
        // 30 leaves 10 and 30. Looking at the neighbours alone is enough as long as events come
        // sorted by position.
        if ((i > 0 && events_[i - 1]->pos == e->pos) ||
            (i + 1 < events_.size() && events_[i + 1]->pos == e->pos))
            continue;
        // Counts a variant in the range where it starts, so an event that reaches in from outside
        // is not counted twice.
        if (e->pos < static_cast<int32_t>(start) || e->pos >= static_cast<int32_t>(end)) continue;
        const char* ref = e->column(VCFCache::Event::REF);
        const char* alt = e->column(VCFCache::Event::ALT);
        // Keeps single-base substitutions; an indel or a list such as "A,C" is longer than one
        // character.
        if (strlen(ref) != 1 || strlen(alt) != 1) continue;
        double af = 0;
        if (!populationAlleleFrequency(e->column(VCFCache::Event::INFO), af)) continue;
        // As both limits lie within 0 and 1, the strict test keeps af off 0 and 1, where the
        // logarithms of the genotype priors would be infinite.
        if (!(cm_.minAf_ < af && af < cm_.maxAf_)) continue;
        Site s;
        s.position = static_cast<uint32_t>(e->pos);
        s.ref = ref[0];
        s.alt = alt[0];
        for (PileupRecord& r : s.records) {
            // Copies the pointer, not the text. finish() still reads it when all shards are
            // merged, so the contig name must outlive this call.
            r.contig = contig;
            r.position = s.position;
            r.allele_frequency = af;
        }
        sites_.push_back(s);
    }
    if (sites_.empty()) return;
    pileup(reads_, start, end);
    for (const Site& s : sites_) {
        // Sites without reads are added as well, which keeps tumor and normal records in step; the
        // pileup table and filterDepth() leave them out later.
        result_->tumor.push_back(s.records[0]);
        if (!cm_.normalSample_.empty()) result_->normal.push_back(s.records[1]);
    }
}

void ContaminationModel::Engine::pileup(const std::vector<Read*>& reads, Locus start, Locus end) {
    for (const Read* r : reads) {
        // Reads without a usable read group belong to no sample and are skipped; the bounds test
        // guards the lookup on the next line.
        if (!r->rg || r->rg->index < 0 || static_cast<size_t>(r->rg->index) >= groupSample_.size()) continue;
        const int sample = groupSample_[static_cast<size_t>(r->rg->index)];
        if (sample < 0) continue;
        const char* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        pileUpSites(
            *r, start, end, CigarIterator::kMatch | CigarIterator::kDeletion, sites_,
            [](const Site& s) { return s.position; },
            [&](Site& site, uint32_t q, uint32_t cls) {
                PileupRecord& rec = site.records[sample];
                // These reads go to filtered_count, which keeps the site in the pileup table but
                // does not add to its depth. Deletions have to leave here, since no base of the
                // read stands at the site.
                if (r->mapq < cm_.minMapQual_ || cls == CigarIterator::kDeletion) {
                    ++rec.filtered_count;
                    return;
                }
                // A base of low quality is not counted at all, not even as filtered.
                if (quals[q] < cm_.minBaseQual_) return;
                const char b = bases[q];
                // Bases that are neither ref nor alt feed the error rate of the fit, so N, which
                // says nothing about the base, must stay out of them.
                if (b == site.ref)
                    ++rec.ref_count;
                else if (b == site.alt)
                    ++rec.alt_count;
                else if (b != 'N')
                    ++rec.other_alt_count;
            });
    }
}

} // namespace quiravel
