#include "algo/demo/EditCounterByAllele.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/demo/EditCounterNumbers.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

std::string editReadCode(const char* name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint64_t h = 0;
    for (const char* c = name; c && *c; ++c)
        h = h * 131u + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*c)));
    std::string code(5, 'A');
    for (int i = 0; i < 5; ++i) code[static_cast<size_t>(i)] = kLetters[(h >> (6 * i)) & 63u];
    return code;
}

namespace {

// The FORMAT fields of this algorithm: counts of distinct read codes per
// allele and the codes themselves; GT is always missing.
const AnnotationDesc kEditFields[] = {
    {kFormatAnnotation, "GT", "1", "String", "\"Genotype\""},
    {kFormatAnnotation, "AD", "R", "Integer",
     "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {kFormatAnnotation, "DP", "1", "Integer", "\"Read depth\""},
    {kFormatAnnotation, "ReadHash", "A", "String", "\"Unique IDs of reads supporting the alleles\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

class GTAnnotator : public Annotator {
public:
    GTAnnotator(const AnnotationDesc* table, int arg) : Annotator(table, arg) {}

    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        if (!ctx.reads || !ctx.sampleNames || !ctx.sampleToOutput) return;
        const size_t samples = ctx.sampleNames->size();
        const size_t alleles = 1 + ctx.alts.size();
        std::vector<std::vector<std::set<std::string>>> codes(samples,
                                                              std::vector<std::set<std::string>>(alleles));
        const std::vector<Read*>& reads = *ctx.reads;
        const int64_t p = ctx.pos;
        for (size_t i = 0; i < reads.size(); ++i) {
            const Read& r = *reads[i];
            const int32_t si = r.rg ? r.rg->sampleIndex : -1;
            if (si < 0 || static_cast<size_t>(si) >= ctx.sampleToOutput->size()) continue;
            const int out = (*ctx.sampleToOutput)[static_cast<size_t>(si)];
            if (out < 0 || static_cast<size_t>(out) >= samples) continue;
            if (!(static_cast<int64_t>(r.pos) <= p + 1 && static_cast<int64_t>(r.end) >= p)) continue;
            const std::string code = editReadCode(r.name);
            bool alt = false;
            if (ctx.readAllele && i < ctx.readAllele->size()) {
                const std::vector<double>& row = (*ctx.readAllele)[i];
                for (size_t k = 1; k < alleles && k < row.size(); ++k)
                    if (row[k] > 0) {
                        codes[static_cast<size_t>(out)][k].insert(code);
                        alt = true;
                    }
            }
            if (!alt) codes[static_cast<size_t>(out)][0].insert(code);
        }
        for (size_t s = 0; s < samples; ++s) {
            const std::string& name = (*ctx.sampleNames)[s];
            int dp = 0;
            for (size_t k = 0; k < alleles; ++k) {
                setFormat(vc, name, "AD", "%d", static_cast<int>(codes[s][k].size()));
                dp += static_cast<int>(codes[s][k].size());
            }
            for (size_t k = 1; k < alleles; ++k) {
                std::string joined;
                for (const std::string& c : codes[s][k]) {
                    if (!joined.empty()) joined += '|';
                    joined += c;
                }
                // A missing value rather than an empty one keeps the record
                // valid VCF.
                setFormat(vc, name, "ReadHash", "%s", joined.empty() ? "." : joined.c_str());
            }
            setFormat(vc, name, "DP", "%d", dp);
            setFormat(vc, name, "GT", "%s", "./.");
        }
    }

    void initHeader(VCFHeader& h) override {
        Annotator::initHeader(h);
        h.addItem("ALT", "NON_REF", "Description", "\"Represents any other possible alt allele\"", nullptr);
        h.removeFormat("GQ");
        h.removeFormat("PL");
    }
};

AlgoSpecificAnnotatorBuilder<GTAnnotator, EditCounterByAllele> gtAnnotatorBuilder(kEditFields);
TemplateAlgoBuilder<EditCounterByAllele> editByAlleleBuilder(kEditCounterByAlleleName, "");

const AlgoOptionTable& counterTable() {
    static const AlgoOptionTable table(
        [] {
            std::vector<AlgoOptionRow> rows = editCounterReadRows<EditCounterByAllele>();
            rows.push_back(
                VariantCallAlgo::callerOption("sample", "List of samples (default: empty to include all)"));
            return rows;
        }(),
        editCounterNumbers());
    return table;
}

constexpr const char* kUsage =
    "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] output.vcf[.gz]\n\n";

bool pairedOpposite(const Read& r) {
    return r.isize != 0 && (r.flag & 0xD) == 1 && ((r.flag & 0x10) != 0) != ((r.flag & 0x20) != 0);
}

} // namespace

EditCounterByAllele::EditCounterByAllele(const AlgoContext& ctx, int argc, char** argv)
    : VariantCallAlgo(ctx, argc > 0 ? argv[0] : kEditCounterByAlleleName) {
    setCommandLine(argc, argv);
    if (!readEditCounterOptions(*this, counterTable(), argc, argv, kUsage)) return;
    if (!sampleOption.empty() && ctx.reads) selectSamples(sampleOption);
    if (!ctx.reference) {
        if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
        throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    }
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    // An output that cannot be made is refused before anything is read.
    const size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw InvalidArgument(
            err_msg("%s: Failed to open output file %s: %s", name.c_str(), output.c_str(), strerror(errno)));
    infoAnnotations.clear();
    formatAnnotations.clear();
    for (const char* key : {"GT", "AD", "DP", "ReadHash"}) addFormatAnnotation(key);
}

Algo::Engine* EditCounterByAllele::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// ---------------------------------------------------------------------------
// Engine

EditCounterByAllele::Engine::Engine(const AlgoContext& ctx, EditCounterByAllele& algo)
    : VariantCallAlgo::Engine(ctx, algo), ec_(algo) {}

void EditCounterByAllele::Engine::init() {
    VariantCallAlgo::Engine::init();
    warnedReach_ = false;
}

void EditCounterByAllele::Engine::record(size_t read, int32_t p, const std::string& refPart,
                                         const std::string& altPart, int32_t anchor) {
    Alleles& at = events_[p];
    auto found = at.find(AlleleKey(refPart, altPart));
    if (found == at.end())
        found = at.emplace(AlleleKey(refPart, altPart), AlleleInfo{nextId_++, anchor}).first;
    assigned_[std::make_pair(p, read)] = found->second.id;
}

void EditCounterByAllele::Engine::firstPass(Locus start, int32_t E) {
    const std::string nonRef(1, static_cast<char>(kSymbolicNonRef));
    for (size_t ri = 0; ri < reads_.size(); ++ri) {
        const Read& r = *reads_[ri];
        if (static_cast<int64_t>(r.pos) >= E) break;
        CigarIterator it;
        it.init(r, start, r.end,
                CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
        // Adaptor bases: a forward read stops at the fragment's end, a
        // reverse read starts at its mate's start.
        if (pairedOpposite(r)) {
            if (!(r.flag & 0x10)) {
                if (static_cast<int64_t>(r.mpos) + r.isize >= static_cast<int64_t>(r.pos)) {
                    const int64_t e = static_cast<int64_t>(r.pos) + std::abs(r.isize);
                    if (e < it.wend) it.wend = static_cast<uint32_t>(e);
                }
            } else if (static_cast<int64_t>(r.mpos) + 1 < static_cast<int64_t>(r.end) && r.mpos >= 0 &&
                       static_cast<uint32_t>(r.mpos) > it.wstart) {
                it.wstart = static_cast<uint32_t>(r.mpos);
            }
        }
        const char* bases = r.getBases();
        const uint8_t* quals = r.quals;
        if (!bases || r.len == 0) continue;
        while (it.next(r)) {
            if (it.cls == CigarIterator::kMatch) {
                if (static_cast<int64_t>(it.rstart) >= E) break;
                for (uint32_t p = it.rstart; p < it.rend && static_cast<int64_t>(p) < E; ++p) {
                    const uint32_t q = it.qstart + (p - it.rstart);
                    const char rb = refAt(p);
                    if (bases[q] != rb && quals[q] >= ec_.minBaseQual)
                        record(ri, static_cast<int32_t>(p), std::string(1, rb), std::string(1, bases[q]),
                               static_cast<int32_t>(p));
                }
            } else {
                const int64_t p = static_cast<int64_t>(it.rstart) - 1;
                if (p < static_cast<int64_t>(start)) continue;
                if (p >= E) break;
                if (it.cls == CigarIterator::kInsertion) {
                    record(ri, static_cast<int32_t>(p), std::string(),
                           std::string(bases + it.qstart, it.qend - it.qstart), static_cast<int32_t>(p + 1));
                } else {
                    // The whole deletion, also where the walk cuts it.
                    int64_t opEnd = it.rend;
                    {
                        // Look up the operation's full length.
                        int64_t ref = r.pos;
                        for (int i = 0; i < r.cigar_ops; ++i) {
                            const uint32_t op = bam_cigar_op(r.cigar[i]);
                            const int64_t l = bam_cigar_len(r.cigar[i]);
                            if (op == BAM_CIGAR_D && ref <= static_cast<int64_t>(it.rstart) &&
                                static_cast<int64_t>(it.rstart) < ref + l) {
                                opEnd = ref + l;
                                break;
                            }
                            if (bam_cigar_consumes_ref(op)) ref += l;
                        }
                    }
                    const int64_t L = opEnd - it.rstart;
                    if (L > kMaxEditLen) {
                        if (inWindow(p + 1, p + 2))
                            record(ri, static_cast<int32_t>(p), std::string(1, refAt(p + 1)), nonRef,
                                   static_cast<int32_t>(p + 1));
                    } else if (inWindow(p + 1, p + 1 + L)) {
                        record(ri, static_cast<int32_t>(p),
                               ref_.substr(static_cast<size_t>(p + 1 - winStart_), L), std::string(),
                               static_cast<int32_t>(p + 1));
                    }
                }
            }
        }
    }
}

void EditCounterByAllele::Engine::clipPass(Locus start, int32_t E) {
    const std::string nonRef(1, static_cast<char>(kSymbolicNonRef));
    for (size_t ri = 0; ri < reads_.size(); ++ri) {
        const Read& r = *reads_[ri];
        const char* bases = r.getBases();
        if (!bases || r.len == 0) continue;
        int segments = 0;
        for (int i = 0; i < r.cigar_ops; ++i)
            if (bam_cigar_op(r.cigar[i]) != BAM_CIGAR_H) ++segments;
        if (segments <= 1) continue;
        const bool adaptor = pairedOpposite(r);
        CigarIterator it;
        it.init(r, r.pos, r.end, CigarIterator::kSoftClip);
        bool nextRead = false;
        bool seenOther = false;
        // Which clip leads: the first non-H operation is an S.
        int firstOp = 0;
        while (firstOp < r.cigar_ops && bam_cigar_op(r.cigar[firstOp]) == BAM_CIGAR_H) ++firstOp;
        while (!nextRead && it.next(r)) {
            const int32_t len = static_cast<int32_t>(it.qend - it.qstart);
            const bool leading = !seenOther && it.qstart == 0 && firstOp < r.cigar_ops &&
                                 bam_cigar_op(r.cigar[firstOp]) == BAM_CIGAR_S;
            seenOther = true;
            if (len < kMinSoftClipLen) continue;
            const int64_t p = static_cast<int64_t>(it.rstart) - 1;
            if (p < static_cast<int64_t>(start)) continue;
            if (p >= E) break;
            const std::string clip(bases + it.qstart, static_cast<size_t>(len));
            if (!leading) {
                if (adaptor && !(r.flag & 0x10) &&
                    static_cast<int64_t>(r.pos) + std::abs(r.isize) <= static_cast<int64_t>(r.end))
                    continue;
            } else {
                if (adaptor && (r.flag & 0x10) &&
                    static_cast<int64_t>(r.mpos) + 1 < static_cast<int64_t>(r.end) &&
                    static_cast<int64_t>(r.pos) <= r.mpos)
                    continue;
                if (r.pos == 0) continue;
            }
            bool explained = false;
            const auto at = events_.find(static_cast<int32_t>(p));
            if (at != events_.end()) {
                for (const auto& a : at->second) {
                    const std::string& refPart = a.first.first;
                    const std::string& alt = a.first.second;
                    const int64_t rl = static_cast<int64_t>(refPart.size());
                    bool fits = false;
                    if (!leading) {
                        fits = static_cast<int64_t>(alt.size()) >= len && alt.compare(0, len, clip) == 0;
                        if (!fits && rl > 0 && p + 1 + rl + len <= winEnd_) {
                            const int64_t from = a.second.anchor + rl;
                            fits = inWindow(from, from + len) &&
                                   ref_.compare(static_cast<size_t>(from - winStart_), len, clip) == 0;
                        }
                    } else {
                        fits = static_cast<int64_t>(alt.size()) >= len &&
                               alt.compare(alt.size() - static_cast<size_t>(len), len, clip) == 0;
                    }
                    if (fits) {
                        assigned_[std::make_pair(static_cast<int32_t>(p), ri)] = a.second.id;
                        explained = true;
                        break;
                    }
                }
            }
            if (!explained && leading) {
                // An edit before the read that ends where the read's aligned
                // part begins, whose reference just before it the clip
                // repeats.
                for (int64_t q = std::max<int64_t>(0, p - kMaxEditLen); q < p && !explained; ++q) {
                    const auto qa = events_.find(static_cast<int32_t>(q));
                    if (qa == events_.end()) continue;
                    for (const auto& a : qa->second) {
                        const int64_t rl = static_cast<int64_t>(a.first.first.size());
                        if (q + 1 + rl != p + 1) continue;
                        const int64_t s = a.second.anchor;
                        if (!inWindow(s - len, s) ||
                            ref_.compare(static_cast<size_t>(s - len - winStart_), len, clip) != 0)
                            continue;
                        assigned_[std::make_pair(static_cast<int32_t>(q), ri)] = a.second.id;
                        explained = true;
                        break;
                    }
                }
            }
            if (!explained)
                record(ri, static_cast<int32_t>(p), std::string(1, refAt(p)), nonRef,
                       static_cast<int32_t>(p));
        }
    }
}

void EditCounterByAllele::Engine::writePositions() {
    AnnotationContext actx;
    for (const auto& ev : events_) {
        const int32_t p = ev.first;
        const Alleles& alleles = ev.second;
        int64_t d = 1;
        bool symbolic = false;
        for (const auto& a : alleles) {
            if (a.first.second.empty())
                d = std::max<int64_t>(d, static_cast<int64_t>(a.first.first.size()) + 1);
            if (a.first.second.size() == 1 && a.first.second[0] == static_cast<char>(kSymbolicNonRef))
                symbolic = true;
        }
        if (!inWindow(p, p + d)) {
            // Only reads aligned past their contig's end reach here.
            if (!warnedReach_)
                fprintf(stderr, "%s: skipping edits at %s:%d whose reference reaches past the contig\n",
                        ec_.name.c_str(), ctx->shard.contig, p + 1);
            warnedReach_ = true;
            continue;
        }
        const size_t base = static_cast<size_t>(p - winStart_);
        altText_.clear();
        std::map<int, int> column; // allele id -> ALT index
        std::vector<int> symbolicIds;
        for (const auto& a : alleles) {
            const std::string& refPart = a.first.first;
            const std::string& alt = a.first.second;
            if (alt.size() == 1 && alt[0] == static_cast<char>(kSymbolicNonRef)) {
                symbolicIds.push_back(a.second.id);
                continue;
            }
            std::string text;
            if (alt.empty()) {
                text = std::string(1, ref_[base]) +
                       ref_.substr(base + 1 + refPart.size(),
                                   static_cast<size_t>(d - 1 - static_cast<int64_t>(refPart.size())));
            } else if (refPart.empty()) {
                text = std::string(1, ref_[base]) + alt + ref_.substr(base + 1, static_cast<size_t>(d - 1));
            } else {
                text = alt + ref_.substr(base + refPart.size(),
                                         static_cast<size_t>(d - static_cast<int64_t>(refPart.size())));
            }
            altText_.push_back(text);
            column[a.second.id] = static_cast<int>(altText_.size());
        }
        std::vector<Allele> alts;
        for (const std::string& t : altText_)
            alts.push_back(Allele{t.c_str(), static_cast<int32_t>(t.size()), 0});
        if (symbolic) {
            alts.push_back(kNonRefAllele);
            for (int id : symbolicIds) column[id] = static_cast<int>(alts.size());
        }
        support_.assign(reads_.size(), std::vector<double>(alts.size() + 1, 0.0));
        for (auto it = assigned_.lower_bound(std::make_pair(p, size_t(0)));
             it != assigned_.end() && it->first.first == p; ++it) {
            const auto c = column.find(it->second);
            if (c != column.end() && c->second > 0)
                support_[it->first.second][static_cast<size_t>(c->second)] = 1.0;
        }
        actx.contig = ctx->shard.contig;
        actx.pos = p;
        actx.ref = Allele{ref_.data() + base, static_cast<int32_t>(d), 0};
        actx.alts = alts;
        actx.qual = NAN;
        actx.varType = getVariantType(actx.ref, actx.alts);
        actx.reads = &reads_;
        actx.readAllele = &support_;
        actx.refStart = static_cast<Locus>(winStart_);
        actx.refEnd = static_cast<Locus>(winEnd_);
        actx.refBases = ref_.data();
        actx.sampleNames = &vca.sampleNames;
        actx.outputToSample = &vca.outputToSample;
        actx.sampleToOutput = &vca.sampleToOutput;
        actx.fillVariantContext(vc);
        for (const auto& a : annotators) a->annotate(vc, actx);
        writeVariant(vc);
        vc.clear();
    }
}

void EditCounterByAllele::Engine::exec(Locus start, Locus end) {
    static Timer* fetchRefTimer = Timer::get("fetch_ref");
    static Timer* fetchTimer = Timer::get("fetch");
    {
        ScopedTimer t(fetchRefTimer);
        const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(start) - kMinSoftClipLen);
        const int64_t to = static_cast<int64_t>(end) + kMaxEditLen;
        ref_.resize(static_cast<size_t>(to - from));
        const int n = ctx->reference->fetch(ctx->shard.contig, static_cast<Locus>(from),
                                            static_cast<Locus>(std::min<int64_t>(to, kLocusMax)), &ref_[0]);
        // A contig of the reads that the reference cannot give would drop
        // every edit of the window without a word.
        if (n < 0)
            throw RuntimeError(err_msg("%s: cannot fetch the reference of %s:%lld-%lld", ec_.name.c_str(),
                                       ctx->shard.contig, static_cast<long long>(from),
                                       static_cast<long long>(to)));
        if (n == 0) return;
        ref_.resize(static_cast<size_t>(n));
        winStart_ = from;
        winEnd_ = from + n;
    }
    const int32_t E = static_cast<int32_t>(std::min<int64_t>(end, winEnd_));
    reads_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(start, static_cast<Locus>(winEnd_), ec_.readFlagMask, reads_);
    }
    reads_.erase(std::remove_if(reads_.begin(), reads_.end(),
                                [&](const Read* r) {
                                    const int32_t si = r->rg ? r->rg->sampleIndex : -1;
                                    if (si < 0 || static_cast<size_t>(si) >= vca.sampleToOutput.size() ||
                                        vca.sampleToOutput[static_cast<size_t>(si)] < 0)
                                        return true;
                                    return r->mapq < ec_.minMapQual;
                                }),
                 reads_.end());
    events_.clear();
    assigned_.clear();
    nextId_ = 0;
    firstPass(start, E);
    clipPass(start, E);
    writePositions();
    events_.clear();
    assigned_.clear();
}

} // namespace quiravel
