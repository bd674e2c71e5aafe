#include "algo/metrics/SequenceArtifactMetricsAlgo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/metrics/MeanQualityByCycle.h"
#include "base/AcgtCode.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s  artifact_metrics\n\n";

TemplateAlgoBuilder<SequenceArtifactMetricsAlgo> artifactBuilder("SequenceArtifactMetricsAlgo", "");

} // namespace

// ---------------------------------------------------------------------------
// SequenceArtifactMetricsAlgo

namespace {

SequenceArtifactMetricsAlgo& artifactAlgo(Algo& a) {
    return static_cast<SequenceArtifactMetricsAlgo&>(a);
}

// The context size as written, checked with the inputs: a number beyond
// what a long holds stands for one beyond the sizes that check allows, on
// its side.
long readContextSize(const Algo& a, const char* option, const char* text, double, double) {
    long size = 0;
    const int rc = parseWholeLongInRange(text, IntDigits::Decimal, LONG_MIN, LONG_MAX, size);
    if (rc == EINVAL)
        throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", a.name.c_str(), option, text));
    if (rc == ERANGE) return size < 0 ? -1 : 6;
    return size;
}

// Its row reads only integers, so only its reader counts.
const NumberRule kContextSizeNumbers{readContextSize, readDoubleOption,
                                     optionValueMessages("%s: invalid option %c")};

void setBoolean(Algo& a, const OptionValue& v) {
    bool value;
    if (strcmp(v.text, "true") == 0)
        value = true;
    else if (strcmp(v.text, "false") == 0)
        value = false;
    else
        throw InvalidArgument(a.name + ": set true or false for argument " + v.name);
    auto& p = artifactAlgo(a).param;
    (strcmp(v.name, "include_unpaired") == 0       ? p.includeUnpaired
     : strcmp(v.name, "include_duplicates") == 0   ? p.includeDuplicates
     : strcmp(v.name, "include_non_pf_reads") == 0 ? p.includeNonPfReads
                                                   : p.tandemReads) = value;
}

} // namespace

const AlgoOptionTable& SequenceArtifactMetricsAlgo::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"dbsnp", 1, 0, "Exclude regions around known polymorphisms"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 auto& self = artifactAlgo(a);
                 self.param.dbsnp = v.text;
                 if (!checkVcfContigs(self.ctx->reference, v.text, true))
                     throw InvalidArgument(a.name + ": Contigs in vcf " + v.text +
                                           " are not compatible with reference");
                 self.knownSites = std::make_unique<VCFCache>(v.text);
             },
             kVcfIndexSuffixes},
            {{"min_base_qual", 1, 0, "Minimum base quality score for a base to be included\n(default: 20)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) { artifactAlgo(a).param.minBaseQual = (int32_t)v.integer; }},
            {{"min_map_qual", 1, 0, "Minimum mapping quality to include a read\n(default: 30)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) { artifactAlgo(a).param.minMapQual = (int32_t)v.integer; }},
            {{"min_insert_size", 1, 0, "Minimum insert size to include a read (default: 60)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) { artifactAlgo(a).param.minInsertSize = (int32_t)v.integer; }},
            {{"max_insert_size", 1, 0, "Maximum insert size to include a read (default: 600)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             [](Algo& a, const OptionValue& v) { artifactAlgo(a).param.maxInsertSize = (int32_t)v.integer; }},
            {{"include_unpaired", 1, 0, "Include unpaired reads (default: false)"},
             ValueKind::PlainText,
             0,
             0,
             setBoolean},
            {{"include_duplicates", 1, 0, "Include duplicate reads (default: false)"},
             ValueKind::PlainText,
             0,
             0,
             setBoolean},
            {{"include_non_pf_reads", 1, 0, "Include non-PF reads (default: false)"},
             ValueKind::PlainText,
             0,
             0,
             setBoolean},
            {{"tandem_reads", 1, 0,
              "If mate pairs are being sequenced from the same strand\n(default: false)"},
             ValueKind::PlainText,
             0,
             0,
             setBoolean},
            // Read now, checked with the inputs.
            {{"context_size", 1, 0, "Number of context bases to include on each side\n(default: 1)"},
             ValueKind::Int,
             static_cast<double>(LONG_MIN),
             static_cast<double>(LONG_MAX),
             [](Algo& a, const OptionValue& v) { artifactAlgo(a).contextSizeOption = v.integer; },
             nullptr,
             &kContextSizeNumbers},
        },
        ReadMetricsAlgo::kMetricNumbersInvalidLetter);
    return table;
}

SequenceArtifactMetricsAlgo::SequenceArtifactMetricsAlgo(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "SequenceArtifactMetricsAlgo") {
    modeMask = modeBit(RunMode::Traversal);
    // Taken before option parsing, which reorders argv.
    const std::string header = MetricFile::headerLine(ctx.commandLine, argc, argv);
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    const long contextSize = contextSizeOption;
    basePath = requireOutput(*this, argc, argv);
    if (!ctx.reference && !ctx.reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    if (contextSize < 0) throw InvalidArgument(name + ": context_size should be a positive number");
    if (contextSize > 5) throw InvalidArgument(name + ": context_size above 5 is not supported");
    param.contextSize = static_cast<int32_t>(contextSize);

    // Every output is attempted before a failure is reported; those made
    // are abandoned with the algorithm.
    std::string failure;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string path = basePath + SequenceArtifactMetricsTables::kSuffixes[i];
        try {
            outputs[i] = std::make_unique<MetricFile>(path);
            outputs[i]->write(header + "\n");
        } catch (const std::exception& e) {
            if (failure.empty()) failure = e.what();
        }
    }
    if (!failure.empty()) throw InvalidArgument(failure);

    const ReadFileHeader& h = *ctx.reads->getHeader();
    std::unordered_map<std::string, int32_t> libraries;
    std::vector<std::string> samples;
    libraryOfReadGroup.assign(h.readGroups.size(), -1);
    for (const ReadGroup& rg : h.readGroups) {
        const std::string lib = rg.library ? rg.library : "UnknownLibrary";
        auto ins = libraries.emplace(lib, static_cast<int32_t>(libraryNames.size()));
        if (ins.second) libraryNames.push_back(lib);
        if (rg.index >= 0 && static_cast<size_t>(rg.index) < libraryOfReadGroup.size())
            libraryOfReadGroup[static_cast<size_t>(rg.index)] = ins.first->second;
        const std::string sample = rg.sample ? rg.sample : "UnknownSample";
        if (std::find(samples.begin(), samples.end(), sample) == samples.end()) samples.push_back(sample);
    }
    for (const std::string& s : samples) sampleAlias += (sampleAlias.empty() ? "" : ",") + s;
    const uint32_t contexts = 1u << (4 * param.contextSize);
    totals.resize(libraryNames.size());
    for (ArtifactCounts& t : totals) t.assign(contexts);
    // Upper-case bases only: a soft-masked reference base has no context.
    for (size_t c = 0; c < baseCode.size(); ++c)
        baseCode[c] = kAcgtCodesUpper[c] == kNotAcgt ? -1 : static_cast<int8_t>(kAcgtCodesUpper[c]);
}

SequenceArtifactMetricsAlgo::~SequenceArtifactMetricsAlgo() = default;

Algo::Engine* SequenceArtifactMetricsAlgo::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

int64_t SequenceArtifactMetricsAlgo::Result::size() const {
    int64_t n = 1024;
    for (const ArtifactCounts& c : counts) n += c.bytes();
    return n;
}

void SequenceArtifactMetricsAlgo::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw RuntimeError(name + ": unexpected shard result");
    for (size_t l = 0; l < totals.size() && l < r->counts.size(); ++l) totals[l].add(r->counts[l]);
}

void SequenceArtifactMetricsAlgo::finish() {
    for (const auto& o : outputs)
        if (!o) return;
    const std::array<std::string, 6> texts =
        SequenceArtifactMetricsTables::build(totals, libraryNames, sampleAlias, param.contextSize);
    for (size_t i = 0; i < outputs.size(); ++i) outputs[i]->write(texts[i]);
    // All six appear, or none.
    for (auto& o : outputs) o->closeUnpublished(name);
    for (auto& o : outputs) o->publish(name);
    for (auto& o : outputs) o.reset();
}

// ---------------------------------------------------------------------------
// SequenceArtifactMetricsAlgo::Engine

SequenceArtifactMetricsAlgo::Engine::Engine(const AlgoContext& ctx, SequenceArtifactMetricsAlgo& algo)
    : Algo::Engine(ctx, algo), algo_(algo), param_(algo.param) {
    contexts_ = 1u << (4 * param_.contextSize);
    counts_.resize(algo.libraryNames.size());
    for (ArtifactCounts& c : counts_) c.assign(contexts_);
    if (algo.knownSites) knownSites_ = std::make_unique<VCFCache>(*algo.knownSites);
}

void SequenceArtifactMetricsAlgo::Engine::init() {
    Algo::Engine::init();
    for (ArtifactCounts& c : counts_) c.clear();
    if (knownSites_) knownSites_->setContig(ctx->shard.contig);
}

Algo::Result* SequenceArtifactMetricsAlgo::Engine::result() {
    std::unique_ptr<Result> r(new Result);
    r->counts = counts_;
    return r.release();
}

void SequenceArtifactMetricsAlgo::Engine::exec(Locus a, Locus b) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    start = b;
    const int cs = param_.contextSize;
    const Locus from = std::max<Locus>(a, static_cast<Locus>(cs));
    if (from >= b) return;
    int got;
    {
        ScopedTimer t(fetchRefTimer);
        ref_.assign(static_cast<size_t>(b - from) + 2u * static_cast<size_t>(cs), '\0');
        got = ctx->reference->fetch(ctx->shard.contig, from - static_cast<Locus>(cs),
                                    b + static_cast<Locus>(cs), &ref_[0]);
    }
    // A read error would pass for a window past the contig's end.
    if (got < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + ctx->shard.contig);
    const int64_t g = static_cast<int64_t>(got) - 2 * cs;
    if (g < 1) return;
    const size_t len = static_cast<size_t>(g);
    const Locus to = from + static_cast<Locus>(len);

    // Positions inside a known-site event are not counted.
    known_.assign(len, 0);
    if (knownSites_) {
        events_.clear();
        knownSites_->advance(a, b);
        knownSites_->fetch(a, b, events_);
        for (const VCFCache::Event* e : events_) {
            const int64_t lo = std::max<int64_t>(e->pos, from), hi = std::min<int64_t>(e->end, to);
            for (int64_t p = lo; p < hi; ++p) known_[static_cast<size_t>(p - from)] = 1;
        }
    }

    // Each position's reference code and contexts, once for all reads.
    const std::array<int8_t, 256>& bc = algo_.baseCode;
    const uint32_t side = 1u << (2 * cs);
    code_.assign(len, -1);
    context_.resize(len);
    reverse_.resize(len);
    for (size_t j = 0; j < len; ++j) {
        const char* w = ref_.data() + j; // w[cs] is the position itself
        uint32_t left = 0, right = 0, rcLeft = 0, rcRight = 0;
        bool ok = true;
        for (int i = 0; i < cs && ok; ++i) {
            const int8_t l = bc[static_cast<uint8_t>(w[i])], r = bc[static_cast<uint8_t>(w[cs + 1 + i])];
            if (l < 0 || r < 0) ok = false;
            left = left << 2 | static_cast<uint32_t>(l);
            right = right << 2 | static_cast<uint32_t>(r);
        }
        const int8_t center = bc[static_cast<uint8_t>(w[cs])];
        if (!ok || center < 0) continue;
        // The reverse complement's left flank is the right one read
        // backwards and complemented, and the other way round.
        for (int i = cs - 1; i >= 0; --i) {
            rcLeft = rcLeft << 2 | static_cast<uint32_t>(3 - bc[static_cast<uint8_t>(w[cs + 1 + i])]);
            rcRight = rcRight << 2 | static_cast<uint32_t>(3 - bc[static_cast<uint8_t>(w[i])]);
        }
        code_[j] = center;
        context_[j] = left * side + right;
        reverse_[j] = rcLeft * side + rcRight;
    }

    reads_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(from, to, 0x104, reads_);
    }
    const size_t libs = counts_.size();
    seen_.assign(libs * len, 0);
    for (const Read* r : reads_) countRead(*r, from, to);

    // Sites of the oxidation table: positions where a base was counted, by
    // the C-centred context (a C in place, or a G on the other strand).
    for (size_t l = 0; l < libs; ++l) {
        const uint8_t* s = seen_.data() + l * len;
        std::vector<uint64_t>& sites = counts_[l].sites;
        for (size_t j = 0; j < len; ++j) {
            if (!s[j]) continue;
            if (code_[j] == 1) ++sites[context_[j]];
            if (code_[j] == 2) ++sites[reverse_[j]];
        }
    }
}

void SequenceArtifactMetricsAlgo::Engine::countRead(const Read& r, Locus from, Locus to) {
    const uint32_t f = r.getFlag();
    if (!param_.includeNonPfReads && (f & 0x200)) return;
    if (!param_.includeDuplicates && (f & 0x400)) return;
    if (r.mapq < param_.minMapQual) return;
    if (!param_.includeUnpaired) {
        const int64_t insert = std::llabs(static_cast<int64_t>(r.isize));
        if (insert < param_.minInsertSize) return;
        if (param_.maxInsertSize != 0 && insert > param_.maxInsertSize) return;
    }
    // Absent qualities fail every base-quality test; a record without
    // bases has none to count.
    if (r.len <= 0 || qualitiesAbsent(r)) return;
    // The merged header refuses records without a read group.
    if (!r.rg) contractFailed("read.rg != nullptr", __FILE__, __LINE__, __func__);
    const size_t rgIndex = static_cast<size_t>(r.rg->index);
    if (rgIndex >= algo_.libraryOfReadGroup.size()) return;
    const int32_t lib = algo_.libraryOfReadGroup[rgIndex];
    if (lib < 0) return;

    const bool reverse = (f & 0x10) != 0;
    const bool second = (f & 0x1) && (f & 0x80);
    const uint64_t pro = param_.tandemReads ? !reverse : (second ? reverse : !reverse);
    const uint64_t con = 1 - pro;

    ArtifactCounts& c = counts_[static_cast<size_t>(lib)];
    const uint32_t K = contexts_;
    const size_t len = static_cast<size_t>(to - from);
    uint8_t* seen = seen_.data() + static_cast<size_t>(lib) * len;
    const uint8_t* q = r.getQuals();
    const char* bases = r.getBases();
    const std::array<int8_t, 256>& bc = algo_.baseCode;
    const int32_t minQ = param_.minBaseQual;
    CigarIterator it;
    it.init(r, from, to, CigarIterator::kMatch);
    while (it.next(r)) {
        uint32_t k = it.qstart;
        for (uint32_t p = it.rstart; p < it.rend; ++p, ++k) {
            const size_t j = p - from;
            if (q[k] < minQ || bases[k] == 'N' || known_[j]) continue;
            const int8_t R = code_[j];
            if (R < 0) continue;
            const int8_t B = bc[static_cast<uint8_t>(bases[k])];
            if (B < 0) continue;
            const uint32_t x = context_[j], xr = reverse_[j];
            const int Rr = 3 - R;
            if (B == R) {
                ArtifactQuad& fw = c.ref[static_cast<size_t>(R) * K + x];
                fw.pro += pro;
                fw.con += con;
                ++fw.fwd;
                ArtifactQuad& rv = c.ref[static_cast<size_t>(Rr) * K + xr];
                rv.pro += con;
                rv.con += pro;
                ++rv.rev;
            } else {
                const int Br = 3 - B;
                const int s = B < R ? B : B - 1, sr = Br < Rr ? Br : Br - 1;
                ArtifactQuad& fw = c.alt[static_cast<size_t>(3 * R + s) * K + x];
                fw.pro += pro;
                fw.con += con;
                ++fw.fwd;
                ArtifactQuad& rv = c.alt[static_cast<size_t>(3 * Rr + sr) * K + xr];
                rv.pro += con;
                rv.con += pro;
                ++rv.rev;
            }
            seen[j] = 1;
        }
    }
}

} // namespace quiravel
