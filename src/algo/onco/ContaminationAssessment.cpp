#include "algo/onco/ContaminationAssessment.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <list>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/onco/OncoArguments.h"
#include "algo/onco/SitePileup.h"
#include "base/AcgtCode.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<ContaminationAssessment> contaminationBuilder("ContaminationAssessment", "");

const NumberRule kContaminationNumbers(optionValueMessages("%s: unknown option "));

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output.txt\n\n";

const char kReportHeader[] =
    "lane\tchrom\tposition\trs_id\tref\tfreq_major_allele\tfreq_minor_allele\tgeli_gt\tmaf\t"
    "major_allele_counts\tminor_allele_counts\ta_counts\tc_counts\tg_counts\tt_counts\n";
const char kTableHeader[] = "name\tpopulation\tpopulation_fit\tcontamination\tconfidence_interval_95_width\t"
                            "confidence_interval_95_low\tconfidence_interval_95_high\tsites\n";

int baseCode(char c) {
    return kAcgtCodesUpper[static_cast<uint8_t>(c)];
}

void appendTemp(const std::string& from, FILE* to, const std::string& algo) {
    FILE* in = fopen(from.c_str(), "r");
    if (!in) {
        perror(from.c_str());
        throw RuntimeError(algo + ": failed to open temp file");
    }
    char buf[16384];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (fwrite(buf, 1, n, to) != n) {
            const int e = errno;
            fclose(in);
            throw RuntimeError(
                err_msg("%s: Failed to write to file %s: %s\n", algo.c_str(), from.c_str(), strerror(e)));
        }
    }
    fclose(in);
}

} // namespace

bool parsePopulationFrequency(const char* info, const std::string& population, char& major, char& minor,
                              double& maf) {
    const std::string key = population + "={";
    const char* p = info;
    const char* item = nullptr;
    while ((p = strstr(p, key.c_str())) != nullptr) {
        if (p == info || p[-1] == ';') {
            item = p;
            break;
        }
        ++p;
    }
    if (!item) return false;
    const char* list = item + key.size();
    const char* close = strchr(list, '}');
    if (!close) return false;
    const char* comma = static_cast<const char*>(memchr(list, ',', static_cast<size_t>(close - list)));
    if (!comma || comma + 1 >= close) return false;
    const char* eq = static_cast<const char*>(memchr(list, '=', static_cast<size_t>(comma - list)));
    if (!eq) return false;
    const char a1 = list[0], a2 = comma[1];
    char* end = nullptr;
    const double f = strtod(eq + 1, &end);
    if (end == eq + 1) return false;
    if (f > 0.5) {
        major = a1;
        minor = a2;
        maf = 1 - f;
    } else {
        major = a2;
        minor = a1;
        maf = f;
    }
    return true;
}

bool isHomVarGenotype(const VCFCache::Event& e, int sample) {
    if (e.columnCount() < 10) return false;
    const std::string format = e.column(VCFCache::Event::FORMAT);
    int gt = -1, idx = 0;
    for (size_t s = 0;; ++idx) {
        const size_t c = format.find(':', s);
        if (format.compare(s, c == std::string::npos ? std::string::npos : c - s, "GT") == 0) {
            gt = idx;
            break;
        }
        if (c == std::string::npos) break;
        s = c + 1;
    }
    if (gt < 0) return false;
    std::string samples = e.column(VCFCache::Event::SAMPLES);
    size_t s = 0;
    for (int i = 0; i < sample; ++i) {
        s = samples.find('\t', s);
        if (s == std::string::npos) return false;
        ++s;
    }
    std::string col = samples.substr(
        s, samples.find('\t', s) == std::string::npos ? std::string::npos : samples.find('\t', s) - s);
    if (!col.empty() && col.back() == '\n') col.pop_back();
    size_t f = 0;
    for (int i = 0; i < gt; ++i) {
        f = col.find(':', f);
        if (f == std::string::npos) return false;
        ++f;
    }
    const size_t c = col.find(':', f);
    return col.compare(f, c == std::string::npos ? std::string::npos : c - f, "1/1") == 0;
}

// Each option: its help line, how its value is checked and the field it
// sets. trim_interval, min_genotype_depth, min_genotype_ratio and
// min_ug_likelihood are accepted and checked but set nothing.
const AlgoOptionTable& ContaminationAssessment::optionTable() {
    static ContaminationAssessment& (*const self)(Algo&) = [](Algo& a) -> ContaminationAssessment& {
        return static_cast<ContaminationAssessment&>(a);
    };
    static const AlgoOptionTable table(
        {
            {{"type", 1, 0, "Estimate type SAMPLE,READGROUP or META (default: META)"},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) {
                 ContaminationAssessment& c = self(a);
                 if (strcmp(v.text, "SAMPLE") == 0)
                     c.type_ = kSample;
                 else if (strcmp(v.text, "READGROUP") == 0)
                     c.type_ = kReadGroup;
                 else if (strcmp(v.text, "META") == 0)
                     c.type_ = kMeta;
                 else
                     throw InvalidArgument(c.name + ": invalid type (must be SAMPLE, READGROUP or META) " +
                                           v.text);
             }},
            {{"min_base_qual", 1, 0, "Min base qual (default: 20)"},
             ValueKind::Int,
             0,
             255,
             storeValue<&ContaminationAssessment::minBaseQual_>},
            {{"min_map_qual", 1, 0, "Min mapping qual (default: 20)"},
             ValueKind::Int,
             0,
             255,
             storeValue<&ContaminationAssessment::minMapQual_>},
            {{"trim_frac", 1, 0, "Most fraction of sites should be trimmed (default: 0.01)"},
             ValueKind::Real,
             0,
             1,
             storeValue<&ContaminationAssessment::trimFrac_>},
            {{"beta_thresh", 1, 0, nullptr},
             ValueKind::Real,
             0,
             1,
             storeValue<&ContaminationAssessment::trimThresh_>},
            {{"trim_thresh", 1, 0, "Threshold for p(f>=0.5) to trim (default: 0.95)"},
             ValueKind::Real,
             0,
             1,
             storeValue<&ContaminationAssessment::trimThresh_>},
            {{"precision", 1, 0, "Estimation precision on percent (default: 0.1)"},
             ValueKind::Real,
             0,
             100,
             +[](Algo& a, const OptionValue& v) {
                 self(a).precision_ = v.real;
                 if (!(v.real > 0))
                     throw InvalidArgument(a.name + ": precision value " + v.text + " is not in (0, 100].");
             }},
            {{"min_basecount", 1, 0, "Minimal base count in a lane/sample (default: 500)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             storeValue<&ContaminationAssessment::minBasecount_>},
            {{"population", 1, 0, "Select the population name (default: CEU)"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ContaminationAssessment::population_>},
            {{"trim_interval", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             +[](Algo&, const OptionValue&) {}},
            {{"min_depth", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             storeValue<&ContaminationAssessment::minDepth_>},
            {{"min_genotype_depth", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             +[](Algo&, const OptionValue&) {}},
            {{"min_genotype_ratio", 1, 0, nullptr}, ValueKind::Real, 0, 1, +[](Algo&, const OptionValue&) {}},
            {{"min_ug_likelihood", 1, 0, nullptr},
             ValueKind::Real,
             -1e9,
             1e9,
             +[](Algo&, const OptionValue&) {}},
            {{"pop_vcf", 1, 0, "Population vcf"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&ContaminationAssessment::popPath_>,
             kVcfIndexSuffixes},
            {{"genotype_vcf", 1, 0, "Genotype vcf for input samples"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&ContaminationAssessment::genotypePath_>,
             kVcfIndexSuffixes},
            {{"base_report", 1, 0, "Base report file name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ContaminationAssessment::baseReport_>},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) {
                 self(a).readFlagMask_ = parseReadFlagMask(self(a).readFlagMask_, v.text, 0x320204);
             }},
        },
        kContaminationNumbers);
    return table;
}

// ---- shard results ------------------------------------------------------------

class ContaminationAssessment::Result : public Algo::Result {
public:
    explicit Result(size_t categories) : sites(categories), sums(categories) {}
    std::string reportPath;
    int64_t popSites = 0, homVarSites = 0, deepSites = 0;
    std::vector<std::vector<ContaminationSite>> sites; // per category, genomic order
    std::vector<std::vector<double>> sums;             // per category: summed log-likelihoods
};

ContaminationAssessment::ContaminationAssessment(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "ContaminationAssessment") {
    if (!readOncoCommandLine(*this, optionTable(), kUsage, argc, argv, output_)) return;
    if (output_.empty()) throw InvalidArgument(name + ": must provide valid output file name");
    if (popPath_.empty()) throw InvalidArgument(name + ": must provide population vcf name");
    if (genotypePath_.empty()) throw InvalidArgument(name + ": must provide genotype vcf name");
    for (const std::string& path : {popPath_, genotypePath_}) {
        for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(path + suffix);
        if (!checkVcfContigs(ctx.reference, path.c_str(), false))
            throw InvalidArgument(name + ": Contigs in vcf " + path + " are not compatible with reference");
    }
    const ReadFileHeader* h = ctx.reads->getHeader();
    if (type_ == kSample)
        for (const char* s : h->samples) labels_.emplace_back(s);
    else if (type_ == kReadGroup)
        for (const ReadGroup& rg : h->readGroups) labels_.push_back(rg.id);
    else
        labels_.emplace_back("META");
}

ContaminationAssessment::~ContaminationAssessment() {
    if (report_) fclose(report_);
}

void ContaminationAssessment::init() {
    Algo::init();
    // The table is written only when the run ends: an input's name, a
    // folder it cannot be made in or the base report's name is refused now,
    // with the run's other refused names.
    RunInputs::checkOutputAhead(output_, {baseReport_});
    debugLevel_ = Env::getInt("dbglevel", 0);
    pop_ = std::make_unique<VCFCache>(popPath_.c_str());
    genotype_ = std::make_unique<VCFCache>(genotypePath_.c_str());
    grid_ = std::make_unique<ContaminationGrid>(precision_);
    errorProb_[0] = 1;
    for (int q = 1; q < 257; ++q) errorProb_[q] = std::pow(10.0, -q / 10.0);
    merged_ = std::make_unique<Result>(labels_.size());
    for (auto& s : merged_->sums) s.assign(static_cast<size_t>(grid_->size()), 0.0);
    if (!baseReport_.empty()) {
        reportFile_ = OutputFile::open(baseReport_);
        if (reportFile_) report_ = fopen(reportFile_->workingPath().c_str(), "w");
        if (!report_)
            throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", name.c_str(), baseReport_.c_str(),
                                       strerror(errno)));
        fputs(kReportHeader, report_);
    }
}

void ContaminationAssessment::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    if (!r->reportPath.empty()) {
        if (report_) appendTemp(r->reportPath, report_, name);
        unlink(r->reportPath.c_str());
    }
    merged_->popSites += r->popSites;
    merged_->homVarSites += r->homVarSites;
    merged_->deepSites += r->deepSites;
    for (size_t c = 0; c < labels_.size(); ++c) {
        for (auto& s : r->sites[c]) merged_->sites[c].push_back(std::move(s));
        if (!r->sums[c].empty())
            for (size_t k = 0; k < merged_->sums[c].size(); ++k) merged_->sums[c][k] += r->sums[c][k];
    }
}

void ContaminationAssessment::finish() {
    if (!merged_) return;
    Logger log("ContaminationAssessment");
    OutputFile out(output_);
    FILE* f = fopen(out.workingPath().c_str(), "w");
    if (!f)
        throw RuntimeError(
            err_msg("%s: Failed to open file %s: %s\n", name.c_str(), output_.c_str(), strerror(errno)));
    fputs(kTableHeader, f);
    int rows = 0;
    if (merged_->popSites == 0) {
        log.warn("no valid site having variant for population %s", population_.c_str());
        exitStatus_ = 1;
    } else if (merged_->homVarSites == 0) {
        log.warn("no valid hom variant site from genotype vcf");
        exitStatus_ = 2;
    } else if (merged_->deepSites == 0) {
        log.warn("no valid site with enough read coverage");
        exitStatus_ = 3;
    } else {
        for (size_t c = 0; c < labels_.size(); ++c) {
            const auto& sites = merged_->sites[c];
            if (sites.empty()) {
                log.warn("no valid sites for category %s", labels_[c].c_str());
                continue;
            }
            int32_t total = 0;
            for (const auto& s : sites) total += static_cast<int32_t>(s.basesMismatching + s.basesMatching);
            if (total < minBasecount_) {
                log.warn("cnt of total valid bases (%d) is smaller than %d for category %s", total,
                         minBasecount_, labels_[c].c_str());
                continue;
            }
            const ContaminationEstimate est = estimateContamination(
                sites, merged_->sums[c], *grid_, errorProb_, trimFrac_, trimThresh_, debugLevel_);
            const std::string row = contaminationRow(labels_[c], population_, est);
            fputs(row.c_str(), f);
            if (debugLevel_ & 2) fputs(row.c_str(), stderr);
            ++rows;
        }
        if (rows == 0) exitStatus_ = 4;
    }
    const bool bad = ferror(f) != 0;
    if (fclose(f) != 0 || bad)
        throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", name.c_str(), output_.c_str(),
                                   strerror(errno ? errno : EIO)));
    out.publish();
    if (report_) {
        const bool rbad = ferror(report_) != 0;
        const int rc = fclose(report_);
        report_ = nullptr;
        if (rc != 0 || rbad)
            throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", name.c_str(), baseReport_.c_str(),
                                       strerror(errno ? errno : EIO)));
        reportFile_->publish();
    }
    merged_.reset();
}

// ---- engine ----------------------------------------------------------------

class ContaminationAssessment::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ContaminationAssessment& algo)
        : Algo::Engine(ctx, algo), ca_(algo), pop_(std::make_unique<VCFCache>(*algo.pop_)),
          genotype_(std::make_unique<VCFCache>(*algo.genotype_)) {}
    ~Engine() override {
        if (report_) fclose(report_);
    }
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    struct Entry {
        const Read* read;
        uint8_t base;
        uint8_t qual;
        bool pass;
    };
    struct SiteAlleles {
        char ref = 'N', alt = 'N', major = 'N', minor = 'N';
        double maf = 0;
    };
    int categoryOf(const Read& r) const;
    void evaluate(uint32_t locus, const SiteAlleles& site, const std::vector<Entry>& entries);

    ContaminationAssessment& ca_;
    std::unique_ptr<VCFCache> pop_, genotype_;
    std::unique_ptr<Result> result_;
    FILE* report_ = nullptr;
    std::string contig_;
    std::vector<double> siteLik_;
    // Appends the sorted listing of the entries `keep` accepts to `out`.
    template <class Keep>
    static void dumpEntries(std::string& out, const std::vector<Entry>& entries, Keep keep);
};

Algo::Engine* ContaminationAssessment::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void ContaminationAssessment::Engine::init() {
    Algo::Engine::init();
    contig_ = ctx->shard.contig;
    pop_->setContig(contig_.c_str());
    genotype_->setContig(contig_.c_str());
    result_ = std::make_unique<Result>(ca_.labels_.size());
    if (!ca_.baseReport_.empty()) {
        result_->reportPath = tempfile(ca_.baseReport_, 0);
        report_ = fopen(result_->reportPath.c_str(), "w");
        if (!report_)
            throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", ca_.name.c_str(),
                                       result_->reportPath.c_str(), strerror(errno)));
    }
}

Algo::Result* ContaminationAssessment::Engine::result() {
    if (report_) {
        const bool bad = ferror(report_) != 0;
        const int rc = fclose(report_);
        report_ = nullptr;
        if (rc != 0 || bad)
            throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", ca_.name.c_str(),
                                       ca_.baseReport_.c_str(), strerror(errno ? errno : EIO)));
    }
    return result_.release();
}

int ContaminationAssessment::Engine::categoryOf(const Read& r) const {
    if (ca_.type_ == kMeta) return 0;
    if (!r.rg) return -1; // without a read group a read counts only in META
    return ca_.type_ == kSample ? r.rg->sampleIndex : r.rg->index;
}

void ContaminationAssessment::Engine::exec(Locus first, Locus end) {
    static Timer* execTimer = Timer::get("Engine_exec");
    ScopedTimer st(execTimer);
    // Reads ending before this window's end are no longer needed.
    Algo::Engine::start = end;
    if (first >= end) return;
    const size_t n = end - first;
    std::vector<char> ref(n, 'N');
    if (ctx->reference->fetch(contig_.c_str(), first, end, ref.data()) < 0)
        throw RuntimeError(err_msg("%s: cannot read the reference of %s:%u-%u", ca_.name.c_str(),
                                   contig_.c_str(), static_cast<unsigned>(first) + 1,
                                   static_cast<unsigned>(end)));
    std::list<Read*> reads;
    ctx->reads->getReads(first, end, static_cast<uint32_t>(ca_.readFlagMask_), reads);
    if (reads.empty()) return;

    std::vector<uint8_t> flags(n, 0);
    std::vector<SiteAlleles> sites(n);
    for (size_t i = 0; i < n; ++i) sites[i].ref = ref[i];
    std::vector<const VCFCache::Event*> events;
    pop_->advance(first, end);
    pop_->fetch(first, end, events);
    for (const auto* e : events) {
        if (e->pos < static_cast<int32_t>(first) || e->pos >= static_cast<int32_t>(end)) continue;
        if (strlen(e->column(VCFCache::Event::REF)) != 1 || strlen(e->column(VCFCache::Event::ALT)) != 1)
            continue;
        SiteAlleles& s = sites[static_cast<size_t>(e->pos) - first];
        if (!parsePopulationFrequency(e->column(VCFCache::Event::INFO), ca_.population_, s.major, s.minor,
                                      s.maf))
            continue;
        flags[static_cast<size_t>(e->pos) - first] |= 1;
        ++result_->popSites;
    }
    events.clear();
    genotype_->advance(first, end);
    genotype_->fetch(first, end, events);
    std::vector<uint32_t> loci;
    for (const auto* e : events) {
        if (e->pos < static_cast<int32_t>(first) || e->pos >= static_cast<int32_t>(end)) continue;
        const size_t i = static_cast<size_t>(e->pos) - first;
        if (strlen(e->column(VCFCache::Event::REF)) != 1 || strlen(e->column(VCFCache::Event::ALT)) != 1)
            continue;
        if (!(flags[i] & 1) || (flags[i] & 2) || !isHomVarGenotype(*e, 0)) continue;
        flags[i] |= 2;
        ++result_->homVarSites;
        sites[i].alt = e->column(VCFCache::Event::ALT)[0];
        loci.push_back(static_cast<uint32_t>(e->pos));
    }
    std::sort(loci.begin(), loci.end());
    if (loci.empty()) return;
    std::vector<int32_t> rank(n, -1);
    for (size_t k = 0; k < loci.size(); ++k) rank[loci[k] - first] = static_cast<int32_t>(k);
    std::vector<std::vector<Entry>> piles(loci.size());
    {
        static Timer* t = Timer::get("fetch");
        ScopedTimer ft(t);
        for (const Read* r : reads) {
            const char* bases = r->getBases();
            const uint8_t* quals = r->getQuals();
            pileUpSites(
                *r, first, end, CigarIterator::kMatch, loci, [](uint32_t l) { return l; },
                [&](uint32_t l, uint32_t q, uint32_t) {
                    const bool pass = quals[q] >= ca_.minBaseQual_ && r->mapq >= ca_.minMapQual_;
                    piles[static_cast<size_t>(rank[l - first])].push_back(
                        Entry{r, static_cast<uint8_t>(baseCode(bases[q])), quals[q], pass});
                });
        }
    }
    static Timer* calc = Timer::get("calcReadEst");
    ScopedTimer ct(calc);
    for (size_t k = 0; k < loci.size(); ++k)
        if (!piles[k].empty()) evaluate(loci[k], sites[loci[k] - first], piles[k]);
}

template <class Keep>
void ContaminationAssessment::Engine::dumpEntries(std::string& out, const std::vector<Entry>& entries,
                                                  Keep keep) {
    std::vector<std::string> lines;
    for (const Entry& e : entries) {
        if (!keep(e)) continue;
        char buf[1024];
        // A base other than A, C, G and T lists as N.
        snprintf(buf, sizeof buf, "%s %d %d %d", e.read->name ? e.read->name : "", e.read->mapq,
                 static_cast<int>(e.base < 4 ? "ACGT"[e.base] : 'N'), e.qual);
        lines.emplace_back(buf);
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) out += l + "\n";
    char buf[64];
    snprintf(buf, sizeof buf, "Total cnt = %lu\n", static_cast<unsigned long>(lines.size()));
    out += buf;
}

void ContaminationAssessment::Engine::evaluate(uint32_t locus, const SiteAlleles& site,
                                               const std::vector<Entry>& entries) {
    // A site's dumps are gathered and written at once so engines running
    // side by side do not interleave them.
    const bool dump = (ca_.debugLevel_ & 1) != 0;
    std::string trace;
    if (dump) {
        trace = "Locus: " + std::to_string(locus + 1) + "\norg pileup:\n";
        dumpEntries(trace, entries, [](const Entry&) { return true; });
    }
    struct Flush {
        std::string& t;
        ~Flush() {
            if (!t.empty()) fputs(t.c_str(), stderr);
        }
    } flush{trace};
    for (size_t c = 0; c < ca_.labels_.size(); ++c) {
        int32_t depth = 0, counts[4] = {0, 0, 0, 0};
        for (const Entry& e : entries) {
            if (e.base > 3 || !e.pass) continue;
            if (ca_.type_ != kMeta && categoryOf(*e.read) != static_cast<int>(c)) continue;
            ++depth;
            ++counts[e.base];
        }
        if (dump) {
            trace += "Category: " + ca_.labels_[c] + "\nfiltered pileup:\n";
            dumpEntries(trace, entries, [&](const Entry& e) {
                return e.base <= 3 && e.pass &&
                       (ca_.type_ == kMeta || categoryOf(*e.read) == static_cast<int>(c));
            });
        }
        if (depth < ca_.minDepth_) continue;
        ++result_->deepSites;
        if (site.minor != site.alt) continue;
        const int mi = baseCode(site.minor), ma = baseCode(site.major);
        const int matching = mi < 4 ? counts[mi] : 0, mismatching = ma < 4 ? counts[ma] : 0;
        if (report_ || (ca_.debugLevel_ & 1)) {
            char buf[1024];
            snprintf(buf, sizeof buf, "%s\t%s\t%d\t\t%c\t%c\t%c\t%c%c\t%1.4f\t%d\t%d\t%d\t%d\t%d\t%d\n",
                     ca_.labels_[c].c_str(), contig_.c_str(), static_cast<int>(locus) + 1, site.ref,
                     site.major, site.minor, site.minor, site.minor, site.maf, mismatching, matching,
                     counts[0], counts[1], counts[2], counts[3]);
            if (report_) fputs(buf, report_);
            if (dump) trace += buf;
        }
        ContaminationSite s;
        s.contig = contig_;
        s.pos = locus;
        s.maf = site.maf;
        for (const Entry& e : entries) {
            if (e.base > 3 || !e.pass) continue;
            if (ca_.type_ != kMeta && categoryOf(*e.read) != static_cast<int>(c)) continue;
            if (e.base == mi)
                s.addBase(e.qual, false);
            else if (e.base == ma)
                s.addBase(e.qual, true);
        }
        s.basesMatching = matching;
        s.basesMismatching = mismatching;
        s.otherBases = depth - matching - mismatching;
        s.finishCounts();
        s.logLik(*ca_.grid_, ca_.errorProb_, siteLik_);
        if (dump) {
            // The population fit: a term per counted minor or major base and
            // grid point.
            double popFit = 0;
            const int32_t n = ca_.grid_->size();
            for (const Entry& e : entries) {
                if (e.base > 3 || !e.pass) continue;
                if (ca_.type_ != kMeta && categoryOf(*e.read) != static_cast<int>(c)) continue;
                if (e.base != mi && e.base != ma) continue;
                const double err = ca_.errorProb_[e.qual];
                const double term = e.base == mi ? std::log(err) : std::log(err + site.maf);
                for (int32_t k = 0; k < n; ++k) popFit += term;
            }
            char buf[64];
            snprintf(buf, sizeof buf, "pop fit: %1.4f\n", popFit);
            trace += buf;
            for (double v : siteLik_) {
                snprintf(buf, sizeof buf, "%1.4f,", v);
                trace += buf;
            }
            trace += "\n";
        }
        auto& sum = result_->sums[c];
        if (sum.empty()) sum.assign(siteLik_.size(), 0.0);
        for (size_t k = 0; k < sum.size(); ++k) sum[k] += siteLik_[k];
        result_->sites[c].push_back(std::move(s));
    }
}

} // namespace quiravel
