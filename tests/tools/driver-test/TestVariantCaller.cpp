#include "tools/driver-test/TestVariantCaller.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<TestVariantCaller> builder("TestVariantCaller", kHiddenAlgoLabel);

// Makes the open file at `path` a descriptor of /dev/full, so that every
// later write to it fails as on a full device.
void failFile(const std::string& path) {
    char want[PATH_MAX];
    if (!realpath(path.c_str(), want)) return;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    const int full = open("/dev/full", O_WRONLY);
    while (dirent* e = readdir(d)) {
        char link[320], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (strcmp(target, want) == 0 && full >= 0) dup2(full, atoi(e->d_name));
    }
    if (full >= 0) close(full);
    closedir(d);
}

} // namespace

TestVariantCaller::TestVariantCaller(const AlgoContext& ctx, int argc, char** argv)
    : VariantCallAlgo(ctx, argv[0]) {
    OptionParser parser;
    static const NumberRule numbers{readDecimalOption, readDoubleOption, [](const Algo& a, int) {
                                        throw InvalidArgument(err_msg("%s: unknown option", a.name.c_str()));
                                    }};
    static const AlgoOptionTable table(
        {
            {{"annotation", 1, 'A', "Annotation keys: none, KEY or !KEY, comma-separated"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestVariantCaller&>(a).parseAnnotations(v.text);
             }},
            {{"emit_mode", 1, 'e', "variant (default), confident, all or gvcf"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 TestVariantCaller& t = static_cast<TestVariantCaller&>(a);
                 if (strcmp(v.text, "variant") == 0)
                     t.emit_mode = kEmitVariant;
                 else if (strcmp(v.text, "confident") == 0)
                     t.emit_mode = kEmitConfident;
                 else if (strcmp(v.text, "all") == 0)
                     t.emit_mode = kEmitAll;
                 else if (strcmp(v.text, "gvcf") == 0)
                     t.emit_mode = kEmitGVCF;
                 else
                     throw InvalidArgument(err_msg("%s: Invalid emit_mode value %s", t.name.c_str(), v.text));
             }},
            {{"call_conf", 1, 'c', "Call confidence (30)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestVariantCaller&>(a).call_conf = atof(v.text);
             }},
            {{"merge", 0, 'm', "Merge the part files given after the output"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<TestVariantCaller&>(a).mergeParts_ = true; }},
            {{"sample", 1, 'S', "Output samples, comma-separated, in this order"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 for (const char* p = v.text;;) {
                     const char* comma = strchr(p, ',');
                     const std::string n = comma ? std::string(p, comma) : std::string(p);
                     if (!n.empty()) static_cast<TestVariantCaller&>(a).samples_.push_back(n);
                     if (!comma) break;
                     p = comma + 1;
                 }
             }},
            {{"dbsnp", 1, 'd', "dbSNP VCF: the IDs of matching sites"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { static_cast<TestVariantCaller&>(a).dbsnpPath = v.text; }},
            {{"given", 1, 'g', "Call only the one-base sites of this VCF, with their first ALT"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { static_cast<TestVariantCaller&>(a).givenPath = v.text; }},
            {{"gq_bands", 1, 'q', "GQ bands (1-60,60-99/10,99)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestVariantCaller&>(a).gq_bands =
                     static_cast<TestVariantCaller&>(a).parseGQBands(v.text);
             }},
            {{"snp_heterozygosity", 1, 'P', "SNP heterozygosity of the priors (0.001)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestVariantCaller&>(a).snp_heterozygosity = strtod(v.text, nullptr);
             }},
            {{"indel_heterozygosity", 1, 'I', "Indel heterozygosity of the priors (0.000125)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestVariantCaller&>(a).indel_heterozygosity = strtod(v.text, nullptr);
             }},
            {{"split_by_sample", 1, 's', "Split file: sample<TAB>group output path per line"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { static_cast<TestVariantCaller&>(a).splitPath_ = v.text; }},
            {{"fail_write_shard", 1, 'F', "Make the temporary file of this shard fail"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestVariantCaller&>(a).failWriteShard = atoi(v.text);
             }},
        },
        numbers);
    table.addTo(parser);
    if (ctx.mode == RunMode::Help) {
        modeMask |= modeBit(RunMode::Help);
        fprintf(stderr, "Usage for %s: driver -r ref.fa -i in.bam --algo %s out.vcf.gz\n", name.c_str(),
                name.c_str());
        parser.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    // The header's command line shows the words as given, --model included.
    const int givenArgc = argc;
    char** const givenArgv = argv;
    loadModel(argc, argv);
    table.parse(*this, parser, argc, argv);
    if (mergeParts_) {
        if (ctx.mode != RunMode::NonTraversal)
            throw InvalidArgument(
                err_msg("%s: --merge must not have input reference or bam files", name.c_str()));
        if (argc - optind < 2) throw InvalidArgument(err_msg("%s: no partial files for merge", name.c_str()));
        output = argv[optind];
        setMergeInputs(std::vector<std::string>(argv + optind + 1, argv + argc));
        return;
    }
    if (optind != argc - 1) throw InvalidArgument(err_msg("%s: one output file expected", name.c_str()));
    output = argv[optind];
    if (!samples_.empty()) selectSamples(samples_);
    if (!splitPath_.empty()) loadSplitConfig(splitPath_);
    setCommandLine(givenArgc, givenArgv);
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

Algo::Engine* TestVariantCaller::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

TestVariantCaller::Engine::Engine(const AlgoContext& ctx, TestVariantCaller& algo)
    : VariantCallAlgo::Engine(ctx, algo), tc_(algo) {}

void TestVariantCaller::Engine::init() {
    VariantCallAlgo::Engine::init();
    if (ctx->shard.seq == tc_.failWriteShard && result_) failFile(result_->path);
}

void TestVariantCaller::Engine::exec(Locus a, Locus b) {
    const Shard& s = ctx->shard;
    const Locus lo = std::max(a, s.start), hi = std::min(b, s.end);
    if (lo >= hi || !ctx->reads || !ctx->reference) return;
    refStart = lo;
    refEnd = hi;
    refBases.assign(hi - lo + 1, 'N');
    if (ctx->reference->fetch(s.contig, lo, hi, refBases.data()) < 0)
        throw RuntimeError(
            err_msg("%s: Failed to read the reference at %s:%u", tc_.name.c_str(), s.contig, lo));
    fetchDbsnp(lo, hi);
    // With given alleles only their sites are called: position -> ALT base.
    givenAlt_.assign(hi - lo, 0);
    if (given) {
        given->advance(lo, hi);
        givenEvents_.clear();
        given->fetch(lo, hi, givenEvents_);
        for (const VCFCache::Event* e : givenEvents_) {
            const char* ref = e->column(VCFCache::Event::REF);
            const char* alt = e->column(VCFCache::Event::ALT);
            if ((Locus)e->pos < lo || (Locus)e->pos >= hi || strlen(ref) != 1 || !*alt || alt[0] == '.' ||
                (alt[1] && alt[1] != ','))
                continue;
            givenAlt_[(Locus)e->pos - lo] = alt[0];
        }
    }
    columns_.resize(hi - lo);
    for (auto& col : columns_) col.clear();
    reads_.clear();
    ctx->reads->getReads(lo, hi, 0, reads_);
    for (Read* r : reads_) {
        if (r->flag & (0x4 | 0x100 | 0x200 | 0x400 | 0x800)) continue;
        if (!r->rg || r->rg->sampleIndex < 0 || r->rg->sampleIndex >= (int)tc_.sampleToOutput.size())
            continue;
        const int sample = tc_.sampleToOutput[(size_t)r->rg->sampleIndex];
        if (sample < 0) continue;
        const char* bases = r->getBases();
        Locus rpos = r->pos;
        int qpos = 0;
        for (int i = 0; i < r->cigar_ops; ++i) {
            const uint32_t op = bam_cigar_op(r->cigar[i]);
            const int len = (int)bam_cigar_len(r->cigar[i]);
            const int type = bam_cigar_type(op);
            if (type == 3) {
                for (int k = 0; k < len; ++k) {
                    const Locus p = rpos + (Locus)k;
                    if (p >= lo && p < hi && qpos + k < r->len)
                        columns_[p - lo].push_back(Base{r, sample, bases[qpos + k], r->quals[qpos + k]});
                }
            }
            if (type & 1) qpos += len;
            if (type & 2) rpos += (Locus)len;
        }
    }
    const bool gvcf = tc_.emit_mode == kEmitGVCF;
    for (Locus p = lo; p < hi; ++p) {
        const char rb = refBases[p - lo];
        if (given && !givenAlt_[p - lo]) continue;
        const bool called = rb != 'N' && (given || !columns_[p - lo].empty()) &&
                            callPosition(p, rb, columns_[p - lo], givenAlt_[p - lo]);
        if (!called && gvcf) {
            // Likelihoods of 0, 1 and 2 copies of any other base.
            double ll[3] = {0, 0, 0};
            for (const Base& x : columns_[p - lo]) {
                const double e = std::pow(10.0, -x.qual / 10.0);
                const double pRef = x.base == rb ? 1 - e : e / 3;
                const double pAlt = x.base == rb ? e : 1 - e;
                ll[0] += std::log10(pRef);
                ll[1] += std::log10(0.5 * pRef + 0.5 * pAlt);
                ll[2] += std::log10(pAlt);
            }
            const int depth = (int)columns_[p - lo].size();
            addRefBlock(p, p + 1, &refBases[p - lo], &depth, ll, 2);
        }
    }
    start = b;
}

bool TestVariantCaller::Engine::callPosition(Locus p, char refBase, std::vector<Base>& pile, char givenAlt) {
    static const char kBases[] = "ACGT";
    int counts[4] = {0, 0, 0, 0};
    for (const Base& x : pile)
        for (int k = 0; k < 4; ++k)
            if (x.base == kBases[k] && x.base != refBase) ++counts[k];
    int alt = -1;
    for (int k = 0; k < 4; ++k)
        if (counts[k] > 0 && (alt < 0 || counts[k] > counts[alt])) alt = k;
    if (givenAlt)
        for (int k = 0; k < 4; ++k)
            if (kBases[k] == givenAlt) alt = k;
    const size_t nSamples = tc_.sampleNames.size();
    gls_.assign(nSamples, GenotypeLikelihoods());
    std::vector<bool> seen(nSamples, false);
    for (size_t s = 0; s < nSamples; ++s) gls_[s].sampleIndex = (int)s;
    const char altBase = alt >= 0 ? kBases[alt] : 'N';
    const size_t ng = alt >= 0 ? 3 : 1;
    for (const Base& x : pile) {
        GenotypeLikelihoods& g = gls_[(size_t)x.sample];
        if (!seen[(size_t)x.sample]) {
            g.log10Likelihoods.assign(ng, 0.0);
            seen[(size_t)x.sample] = true;
        }
        const double e = std::pow(10.0, -x.qual / 10.0);
        const double pRef = x.base == refBase ? 1 - e : e / 3;
        const double pAlt = x.base == altBase ? 1 - e : e / 3;
        g.log10Likelihoods[0] += std::log10(pRef);
        if (ng == 3) {
            g.log10Likelihoods[1] += std::log10(0.5 * pRef + 0.5 * pAlt);
            g.log10Likelihoods[2] += std::log10(pAlt);
        }
    }
    if (alt < 0 && tc_.emit_mode != kEmitAll) return false;
    alts_.clear();
    if (alt >= 0) {
        altBase_[0] = altBase;
        alts_.push_back(Allele{altBase_, 1, 0});
    }
    const Allele ref{&refBases[p - refStart], 1, 0};
    double qual = NAN;
    const int pass =
        calcAlleleCounts(ref, alts_, gls_, qual, tc_.emit_mode, tc_.call_conf, tc_.emit_conf, 0, true);
    if (pass == 0 && tc_.emit_mode != kEmitAll) return false;
    siteReads_.clear();
    for (const Base& x : pile) siteReads_.push_back(x.read);
    emitVariant((int32_t)p, ref, alts_, gls_, &siteReads_, qual);
    return true;
}

} // namespace quiravel
