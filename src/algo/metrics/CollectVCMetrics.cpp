#include "algo/metrics/CollectVCMetrics.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] --vcf/-v input.vcf \\\n"
                      "         --dbsnp/-d dbsnp.vcf outputPrefix\n\n";

TemplateAlgoBuilder<CollectVCMetrics> collectVCMetricsBuilder("CollectVCMetrics", "");

// Doubles as a default-configured stream writes them (six significant
// digits, %g's choice of notation).
std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Counts kept as doubles are whole numbers; written as such they stay exact
// past a million instead of turning into 1e+06.
std::string count(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

bool isTransition(std::string_view ref, std::string_view alt) {
    if (ref.size() != 1 || alt.size() != 1) return false;
    const char r = ref[0], a = alt[0];
    return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') ||
           (r == 'T' && a == 'C');
}

// The comma-separated pieces of `text`.
void splitAlleles(const char* text, std::vector<std::string_view>& out) {
    out.clear();
    const char* p = text;
    for (;;) {
        const char* c = strchr(p, ',');
        if (!c) {
            out.emplace_back(p, strlen(p));
            return;
        }
        out.emplace_back(p, static_cast<size_t>(c - p));
        p = c + 1;
    }
}

int alleleType(std::string_view ref, std::string_view a) {
    if (a.size() == 1) {
        if (a[0] == '.' || (ref.size() == 1 && a[0] == ref[0])) return 0;
    } else {
        if (a == ref) return 0;
        if (a.size() > 2 && ((a.front() == '<' && a.back() == '>') || (a.front() == '.' && a.back() == '.')))
            return 8;
    }
    // A breakend's mate position is bracketed by "[" or by "]", never by both.
    if (a.find('[') != std::string_view::npos || a.find(']') != std::string_view::npos) return 8;
    if (a.size() == ref.size()) return a.size() == 1 ? 1 : 4;
    return 2;
}

int typeOf(std::string_view ref, const std::vector<std::string_view>& alts,
           const std::vector<uint8_t>* present) {
    int type = 0;
    for (size_t i = 0; i < alts.size(); ++i)
        if (!present || (*present)[i]) type |= alleleType(ref, alts[i]);
    return type;
}

// A base-10 integer as strtol reads it from the start of [p, p + n).
int64_t leadingInt(const char* p, int n) {
    char buf[32];
    const int m = n < 31 ? n : 31;
    memcpy(buf, p, static_cast<size_t>(m));
    buf[m] = 0;
    return strtoll(buf, nullptr, 10);
}

bool keyIs(const VCFCache::FieldIterator& it, const char* key) {
    return it.keyLength == 2 && it.key[0] == key[0] && it.key[1] == key[1];
}

} // namespace

// ---------------------------------------------------------------------------
// Counts

const char* const VariantCallingCounts::kSummaryTitle =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
    "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
    "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
    "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS";

void VariantCallingCounts::add(const VariantCallingCounts& o) {
    totalSnps += o.totalSnps;
    numInDbSnp += o.numInDbSnp;
    filteredSnps += o.filteredSnps;
    totalIndels += o.totalIndels;
    filteredIndels += o.filteredIndels;
    numInDbSnpIndels += o.numInDbSnpIndels;
    totalMultiallelicSnps += o.totalMultiallelicSnps;
    numInDbSnpMultiallelic += o.numInDbSnpMultiallelic;
    totalComplexIndels += o.totalComplexIndels;
    numInDbSnpComplexIndels += o.numInDbSnpComplexIndels;
    numSingletons += o.numSingletons;
    refDepth += o.refDepth;
    altDepth += o.altDepth;
    novelDeletions += o.novelDeletions;
    novelInsertions += o.novelInsertions;
    novelTransitions += o.novelTransitions;
    novelTransversions += o.novelTransversions;
    dbSnpDeletions += o.dbSnpDeletions;
    dbSnpInsertions += o.dbSnpInsertions;
    dbSnpTransitions += o.dbSnpTransitions;
    dbSnpTransversions += o.dbSnpTransversions;
    hetCount += o.hetCount;
    homVarCount += o.homVarCount;
}

void VariantCallingCounts::finalize() {
    if (totalSnps > 0) pctDbSnp = static_cast<float>(numInDbSnp) / static_cast<float>(totalSnps);
    novelSnps = totalSnps - numInDbSnp;
    if (refDepth + altDepth > 0)
        snpReferenceBias = static_cast<double>(refDepth) / static_cast<double>(refDepth + altDepth);
    if (dbSnpTransversions > 0)
        dbSnpTiTv = static_cast<double>(dbSnpTransitions) / static_cast<double>(dbSnpTransversions);
    if (novelTransversions > 0)
        novelTiTv = static_cast<double>(novelTransitions) / static_cast<double>(novelTransversions);
    if (totalIndels > 0)
        pctDbSnpIndels =
            static_cast<float>(static_cast<double>(numInDbSnpIndels) / static_cast<double>(totalIndels));
    novelIndels = totalIndels - numInDbSnpIndels;
    if (dbSnpDeletions > 0)
        dbSnpInsDelRatio = static_cast<double>(dbSnpInsertions) / static_cast<double>(dbSnpDeletions);
    if (novelDeletions > 0)
        novelInsDelRatio = static_cast<double>(novelInsertions) / static_cast<double>(novelDeletions);
    if (homVarCount > 0) hetHomVarRatio = static_cast<double>(hetCount) / static_cast<double>(homVarCount);
}

std::string VariantCallingCounts::row() const {
    std::string s;
    auto i = [&s](int64_t v) { s += std::to_string(v) + '\t'; };
    auto d = [&s](double v) { s += num(v) + '\t'; };
    auto c = [&s](double v) { s += count(v) + '\t'; };
    i(totalSnps);
    i(numInDbSnp);
    i(novelSnps);
    i(filteredSnps);
    d(pctDbSnp);
    d(dbSnpTiTv);
    d(novelTiTv);
    i(totalIndels);
    i(novelIndels);
    i(filteredIndels);
    d(pctDbSnpIndels);
    i(numInDbSnpIndels);
    d(dbSnpInsDelRatio);
    d(novelInsDelRatio);
    c(totalMultiallelicSnps);
    c(numInDbSnpMultiallelic);
    c(totalComplexIndels);
    c(numInDbSnpComplexIndels);
    d(snpReferenceBias);
    s += std::to_string(numSingletons);
    return s;
}

int genotypeClass(const char* gt, int length, int* altCopies) {
    if (altCopies) *altCopies = 0;
    if (length == 3 && gt[0] == '.' && (gt[1] == '/' || gt[1] == '|') && gt[2] == '.') return 0;
    char buf[64];
    if (length <= 0 || length >= static_cast<int>(sizeof buf)) return 0;
    memcpy(buf, gt, static_cast<size_t>(length));
    buf[length] = 0;
    // Two numbers around one separator, read as "%d%c%d" would: a third
    // allele makes the call other than diploid.
    char* p = buf;
    char* e = nullptr;
    errno = 0;
    const long a = strtol(p, &e, 10);
    if (e == p || errno) return 0;
    const char sep = *e;
    if (sep != '/' && sep != '|') return 0;
    p = e + 1;
    if (isspace(static_cast<unsigned char>(*p))) return 0; // %c then %d would skip blanks; a GT has none
    const long b = strtol(p, &e, 10);
    if (e == p || errno) return 0;
    if (strchr(e, '/') || strchr(e, '|')) return 0;
    if (altCopies) *altCopies = (a != 0) + (b != 0);
    if (a != b) return 3;
    return a != 0 ? 2 : 1;
}

int variantType(const char* ref, const char* alt, const std::vector<uint8_t>* present) {
    std::vector<std::string_view> alts;
    splitAlleles(alt, alts);
    return typeOf(ref, alts, present);
}

// ---------------------------------------------------------------------------
// CollectVCMetrics

namespace {

// A VCF is checked against the reference as soon as it is named.
void setCheckedVcf(Algo& a, const OptionValue& v) {
    auto& self = static_cast<CollectVCMetrics&>(a);
    if (!checkVcfContigs(self.ctx->reference, v.text, true))
        throw InvalidArgument(a.name + ": Contigs in vcf " + v.text + " are not compatible with reference");
    (strcmp(v.name, "dbsnp") == 0 ? self.dbsnpPath : self.vcfPath) = v.text;
}

} // namespace

const AlgoOptionTable& CollectVCMetrics::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"dbsnp", 1, 'd', "dbSNP file"}, ValueKind::ReadPath, 0, 0, setCheckedVcf, kVcfIndexSuffixes},
            {{"vcf", 1, 'v', "Input VCF file for analysis"},
             ValueKind::ReadPath,
             0,
             0,
             setCheckedVcf,
             kVcfIndexSuffixes},
        },
        NumberRule(optionValueMessages("%s: unknown option")));
    return table;
}

CollectVCMetrics::CollectVCMetrics(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "CollectVCMetrics") {
    modeMask = modeBit(RunMode::Traversal);
    // Taken before the options are parsed, which reorders argv.
    const std::string header = MetricFile::headerLine(ctx.commandLine, argc, argv);
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    prefix = requireOutput(*this, argc, argv);
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    summaryPath = prefix + ".variant_calling_summary_metrics";
    detailPath = prefix + ".variant_calling_detail_metrics";
    // Every input is checked before an output exists, so a failed set-up
    // leaves no file behind.
    if (dbsnpPath.empty()) throw InvalidArgument(name + ": no reference dbSNP file");
    if (vcfPath.empty()) throw InvalidArgument(name + ": no vcf file for analysis");
    vcf = std::make_unique<VCFCache>(vcfPath.c_str());
    dbsnp = std::make_unique<VCFCache>(dbsnpPath.c_str());
    for (const std::string& p : {vcfPath, dbsnpPath})
        for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(p + suffix);
    VCFHeader h;
    vcf->readHeader(h);
    sampleNames = h.samples;
    summaryFile =
        std::make_unique<MetricFile>(summaryPath, name + ": cannot open file " + summaryPath + ", ");
    detailFile = std::make_unique<MetricFile>(detailPath, name + ": cannot open file " + detailPath + ", ");
    summaryFile->write(header + "\n");
    detailFile->write(header + "\n");
}

CollectVCMetrics::~CollectVCMetrics() = default;

void CollectVCMetrics::init() {
    // A sharded run would write a partial summary that looks complete.
    Algo::init();
    samples.assign(sampleNames.size(), VariantCallingCounts());
}

Algo::Engine* CollectVCMetrics::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void CollectVCMetrics::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw RuntimeError(name + ": unexpected shard result");
    summary.add(r->summary);
    for (size_t s = 0; s < samples.size() && s < r->samples.size(); ++s) samples[s].add(r->samples[s]);
}

void CollectVCMetrics::finish() {
    if (!summaryFile || !detailFile) return;
    summary.finalize();
    for (VariantCallingCounts& s : samples) s.finalize();
    std::string text;
    MetricFile::appendTable(text, VariantCallingCounts::kSummaryTitle, {summary.row()});
    summaryFile->write(text);
    std::vector<std::string> rows;
    for (size_t s = 0; s < samples.size(); ++s)
        rows.push_back(sampleNames[s] + '\t' + num(samples[s].hetHomVarRatio) + '\t' + samples[s].row());
    text.clear();
    MetricFile::appendTable(
        text, std::string("SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t") + VariantCallingCounts::kSummaryTitle, rows);
    detailFile->write(text);
    // Both appear, or neither.
    summaryFile->closeUnpublished(name);
    detailFile->closeUnpublished(name);
    summaryFile->publish(name);
    detailFile->publish(name);
    summaryFile.reset();
    detailFile.reset();
    vcf.reset();
    dbsnp.reset();
}

// ---------------------------------------------------------------------------
// CollectVCMetrics::Engine

CollectVCMetrics::Engine::Engine(const AlgoContext& ctx, CollectVCMetrics& algo)
    : MetricEngine(ctx, algo), algo_(algo) {
    if (algo.vcf) vcf_ = std::make_unique<VCFCache>(*algo.vcf);
    if (algo.dbsnp) dbsnp_ = std::make_unique<VCFCache>(*algo.dbsnp);
}

void CollectVCMetrics::Engine::init() {
    Algo::Engine::init();
    if (vcf_) vcf_->setContig(ctx->shard.contig);
    if (dbsnp_) dbsnp_->setContig(ctx->shard.contig);
    summary_ = VariantCallingCounts();
    samples_.assign(algo_.sampleNames.size(), VariantCallingCounts());
}

Algo::Result* CollectVCMetrics::Engine::result() {
    std::unique_ptr<Result> r(new Result);
    r->summary = summary_;
    r->samples = samples_;
    return r.release();
}

void CollectVCMetrics::Engine::exec(Locus a, Locus b) {
    static Timer* handleTimer = Timer::get("handleRead");
    start = b; // no reads are needed
    if (!vcf_ || !dbsnp_) return;
    // A record is counted by the window in which it begins, or by the first
    // window after a gap in the work list.
    const Locus lower = countingStart(a);
    events_.clear();
    vcf_->advance(a, b);
    vcf_->fetch(a, b, events_);
    known_.clear();
    dbsnp_->advance(lower, b);
    dbsnp_->fetch(lower, b, known_);
    dbsnpTypes_.clear();
    std::vector<std::string_view>& alts = scratchAlts_;
    for (const VCFCache::Event* e : known_) {
        splitAlleles(e->column(VCFCache::Event::ALT), alts);
        dbsnpTypes_.push_back(typeOf(e->column(VCFCache::Event::REF), alts, nullptr));
    }
    size_t lo = 0;
    for (const VCFCache::Event* e : events_) {
        if (e->pos < 0 || static_cast<Locus>(e->pos) < lower) continue;
        const int32_t p = e->pos;
        while (lo < known_.size() && known_[lo]->pos < p && known_[lo]->end <= p) ++lo;
        bool snp = false, indel = false;
        for (size_t k = lo; k < known_.size(); ++k) {
            const VCFCache::Event* d = known_[k];
            if (d->pos > p) break;
            if (d->pos < p) {
                if (d->end > p && dbsnpTypes_[k] == 2) indel = true;
            } else {
                if (dbsnpTypes_[k] == 1) snp = true;
                if (dbsnpTypes_[k] == 2) indel = true;
            }
        }
        ScopedTimer t(handleTimer);
        process(*e, snp, indel);
    }
}

void CollectVCMetrics::Engine::process(const VCFCache::Event& e, bool knownSnp, bool knownIndel) {
    const std::string_view ref = e.column(VCFCache::Event::REF);
    std::vector<std::string_view>& alts = scratchAlts_;
    splitAlleles(e.column(VCFCache::Event::ALT), alts);
    const size_t n = alts.size();
    const size_t nSamples = samples_.size();

    // Without GT in the first sample's keys every alternate allele is there.
    bool haveGt = false;
    {
        const char* f = e.column(VCFCache::Event::FORMAT);
        for (const char* k = f; *k;) {
            const char* c = strchr(k, ':');
            const size_t len = c ? static_cast<size_t>(c - k) : strlen(k);
            if (len == 2 && k[0] == 'G' && k[1] == 'T') haveGt = true;
            if (!c) break;
            k = c + 1;
        }
    }
    present_.assign(n, haveGt ? 0 : 1);
    classes_.assign(nSamples, -1); // -1: no GT for this sample
    copies_.assign(nSamples, 0);
    ad0_.assign(nSamples, 0);
    ad1_.assign(nSamples, 0);
    adCount_.assign(nSamples, 1); // a sample without AD has the single value 0
    bool anyClass = false;
    for (size_t s = 0; s < nSamples; ++s) {
        for (VCFCache::FieldIterator it(e, static_cast<int>(s)); !it.done(); it.next()) {
            if (keyIs(it, "AD")) {
                int values = 0;
                const char* v = it.value;
                const char* stop = it.value + it.valueLength;
                while (v <= stop) {
                    const char* c = static_cast<const char*>(memchr(v, ',', static_cast<size_t>(stop - v)));
                    const char* pieceEnd = c ? c : stop;
                    const int64_t x = leadingInt(v, static_cast<int>(pieceEnd - v));
                    if (values == 0) ad0_[s] = x;
                    if (values == 1) ad1_[s] = x;
                    if (values < 255) ++values;
                    if (!c) break;
                    v = c + 1;
                }
                adCount_[s] = static_cast<uint8_t>(values);
            } else if (keyIs(it, "GT")) {
                const char* v = it.value;
                const char* stop = it.value + it.valueLength;
                while (v <= stop) {
                    const char* c = v;
                    while (c < stop && *c != '/' && *c != '|') ++c;
                    const int64_t idx = leadingInt(v, static_cast<int>(c - v));
                    if (idx >= 1 && static_cast<size_t>(idx) <= n) present_[static_cast<size_t>(idx - 1)] = 1;
                    if (c >= stop) break;
                    v = c + 1;
                }
                classes_[s] = genotypeClass(it.value, it.valueLength, &copies_[s]);
                anyClass = true;
            }
        }
    }
    const int type = typeOf(ref, alts, &present_);
    if (type == 0 || !anyClass) return;
    bool allHomRef = true;
    for (int c : classes_)
        if (c >= 0 && c != 1) allHomRef = false;
    if (allHomRef) return;

    const size_t alleles = 1 + n;
    const std::string_view alt = n > 0 ? alts[0] : std::string_view();
    const std::string_view filter = e.column(VCFCache::Event::FILTER);
    // The record's increments, made in the summary and in every carrier's
    // record alike.
    VariantCallingCounts d;
    if (filter == "PASS" || filter == ".") {
        // A singleton is carried by one alternate allele copy in all: a 1/2
        // call carries two.
        int copies = 0;
        size_t hetSample = 0;
        for (size_t s = 0; s < nSamples; ++s) {
            if (classes_[s] == 3) {
                ++samples_[s].hetCount;
                copies += copies_[s];
                hetSample = s;
            } else if (classes_[s] == 2) {
                ++samples_[s].homVarCount;
                copies += 2;
            }
        }
        if (copies == 1) {
            ++summary_.numSingletons;
            ++samples_[hetSample].numSingletons;
        }
        if (alleles == 2 && type == 1) {
            d.totalSnps = 1;
            const bool ti = isTransition(ref, alt);
            if (knownSnp) {
                d.numInDbSnp = 1;
                (ti ? d.dbSnpTransitions : d.dbSnpTransversions) = 1;
            } else {
                (ti ? d.novelTransitions : d.novelTransversions) = 1;
            }
            for (size_t s = 0; s < nSamples; ++s) {
                if (classes_[s] != 3 || adCount_[s] < 2) continue;
                samples_[s].refDepth += ad0_[s];
                samples_[s].altDepth += ad1_[s];
                summary_.refDepth += ad0_[s];
                summary_.altDepth += ad1_[s];
            }
        }
        if (type == 2) {
            const bool simple = alleles == 2 && !ref.empty() && !alt.empty() && ref[0] == alt[0] &&
                                (ref.size() == 1 || alt.size() == 1);
            if (simple) {
                const bool insertion = ref.size() == 1;
                d.totalIndels = 1;
                if (knownIndel) {
                    d.numInDbSnpIndels = 1;
                    (insertion ? d.dbSnpInsertions : d.dbSnpDeletions) = 1;
                } else {
                    (insertion ? d.novelInsertions : d.novelDeletions) = 1;
                }
            } else {
                d.totalComplexIndels = 1;
                if (knownIndel) d.numInDbSnpComplexIndels = 1;
            }
        }
        if (alleles > 2 && type == 1) {
            d.totalMultiallelicSnps = 1;
            if (knownSnp) d.numInDbSnpMultiallelic = 1;
        }
    } else if (type == 1) {
        d.filteredSnps = 1;
    } else if (type == 2) {
        d.filteredIndels = 1;
    }
    summary_.add(d);
    for (size_t s = 0; s < nSamples; ++s)
        if (classes_[s] == 2 || classes_[s] == 3) samples_[s].add(d);
}

} // namespace quiravel
