/*
 * Cuts each shard's heterozygous VCF variants into regions, phases them from the reads, and joins
 * the results of neighbouring shards into one output stream. An Engine scans its shard in exec,
 * hands finished regions to phaseRegion and packs the blocks in result. The merge step then writes
 * the blocks in genome order, holding back the last one because the next shard's first block may
 * still join it. What no block covers is tracked in unphasedRegions and written without phase, so
 * records keep their order. The calls must run init, merge for the shards in order, then finish,
 * which writes what is still held.
 */
#include "algo/phaser/VariantPhaser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "algo/AlgoBuilder.h"
#include "algo/phaser/PhaseBlockMerge.h"
#include "algo/phaser/PhasedVcfRecord.h"
#include "algo/phaser/RegionPhaser.h"
#include "algo/phaser/VariantSelection.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/LogMath.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<VariantPhaser> variantPhaserBuilder("VariantPhaser", "");

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output.vcf[.gz]\n\n";

// The command-line header line; its value is quoted, since a ',' or '>' in
// the command would end the structured line early.
void addCommandLine(VCFHeader& h, const std::string& name, const std::string& commandLine) {
    char date[64] = "";
    const time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    // The quotes are part of the format string, so the date arrives already quoted like the other
    // two values. The time comes from gmtime_r, which is why a literal Z can follow it.
    strftime(date, sizeof date, "\"%FT%TZ\"", &tmv);
    std::string quoted = "\"";
    for (char c : commandLine) {
        // Quotes and backslashes inside the command are escaped so that the closing quote stays
        // unambiguous: a "b" is stored as "a \"b\"".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    const std::string kind = "QuiravelCommandLine." + name;
    const std::string version = std::string("\"") + kProgramVersion + "\"";
    h.addItem(kind.c_str(), name.c_str(), "Version", version.c_str(), "Date", date, "CommandLine",
              quoted.c_str(), nullptr);
}

} // namespace

// What one engine hands to merge. The blocks at the shard's edges are kept apart from the inner
// ones, since they alone may have to be joined with, or trimmed against, a block of a neighbouring
// shard.
class VariantPhaser::Result : public Algo::Result {
public:
    // Either may be null. A lone block becomes the head when the shard starts past position 0, and
    // the tail when it starts at 0, where no earlier block of the contig exists to join.
    std::unique_ptr<PhaseBlock> headBlock, tailBlock;
    std::deque<PhaseBlock> blocks;
    // Regions of head, inner and tail blocks in one list, in block order, already trimmed against
    // each other within the shard.
    std::deque<PhaseRegion> regions;
};

// Works on one shard at a time. The tracker collects events, depths and read spans, loci queues
// the selected variants not yet given to a region, and blocks and blockRegions collect the phased
// output.
class VariantPhaser::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, VariantPhaser& a)
        : Algo::Engine(ctx, a), param(&a.param), debugLevel(a.debugLevel) {
        // The engine gets a cache object of its own because setContig and advance move its
        // position. The source is null when the constructor returned early from option parsing.
        if (a.vcfcache) vcfcache = std::make_unique<VCFCache>(*a.vcfcache);
    }

    void init() override {
        Algo::Engine::init();
        // The true shard bounds are saved before start and end are widened below. Variant
        // selection and the final clipping of blocks both need the unwidened range.
        shardStart = start;
        shardEnd = end;
        if (vcfcache) vcfcache->setContig(ctx->shard.contig);
        blocks.clear();
        blockRegions.clear();
        loci.clear();
        const uint32_t b = static_cast<uint32_t>(param->shard_buffer);
        // Positions are unsigned, so a plain subtraction would wrap near the contig start: with
        // start 300 and a buffer of 1000 the result must be 0.
        start = start < b ? 0 : start - b;
        const uint32_t len = ctx->contig ? static_cast<uint32_t>(ctx->contig->end) : end + b;
        end = std::min(end + b, len);
        tracker.reset(start);
    }

    // Scans ranges shifted left by the buffer, then phases the regions that are complete. For a
    // shard 10000-20000 with buffer 1000, exec(10000, 15000) scans 9000-14000; exec(15000, 20000)
    // scans 14000-19000 and then, as it reaches the shard end, the remaining 19000-21000.
    // Consecutive calls therefore join without gap or overlap.
    void exec(Locus a, Locus b) override {
        static Timer* const tLoci = Timer::get("execLoci");
        const uint32_t B = static_cast<uint32_t>(param->shard_buffer);
        const uint32_t a2 = a < B ? 0 : a - B, b2 = b < B ? 0 : b - B;
        {
            ScopedTimer timer(tLoci);
            if (a == shardStart && start < a2) execLoci(start, a2);
            execLoci(a2, b2);
            if (b == shardEnd && end > b2) execLoci(b2, end);
        }
        flushRegions(false);
        if (!loci.empty()) {
            // Variants still queued will need events, depths and spans from the start of their own
            // span on, so the tracker may not drop anything behind the first of them.
            tracker.moveStart(loci.front().rs);
        } else {
            // With nothing queued, tracking goes back only to the first read that crosses b2,
            // since a variant found later may lie on it. With b2 at 14000 and a read at
            // 13900-14200 the window starts at 13900; without such a read it starts at b2.
            uint32_t p = b2;
            for (const ReadSpan& s : tracker.readSpans) {
                if (s.end <= b2) continue;
                p = std::min(s.start, b2);
                break;
            }
            tracker.moveStart(p);
        }
        // Reads before the tracked window are no longer needed: the read
        // cache may release them.
        start = std::max(start, tracker.getStart());
    }

    // Flushes the last regions, cuts the blocks to the shard and sorts them into head, inner and
    // tail. The caller receives a raw pointer that it owns; merge wraps it again.
    Algo::Result* result() override {
        flushRegions(true);
        for (const PhaseBlock& b : blocks) b.check();
        // Blocks can lie wholly in the buffer, outside the shard proper. They are dropped here
        // together with their regions, as blocks and blockRegions must stay parallel for the index
        // k used below.
        while (!blocks.empty() && blocks.front().e <= shardStart) {
            blocks.pop_front();
            blockRegions.pop_front();
        }
        while (!blocks.empty() && blocks.back().s >= shardEnd) {
            blocks.pop_back();
            blockRegions.pop_back();
        }
        auto r = std::make_unique<VariantPhaser::Result>();
        if (!blocks.empty()) {
            blocks.front().s = std::max(blocks.front().s, shardStart);
            blocks.back().e = std::min(blocks.back().e, shardEnd);
            // The bound is written k + 1 < size because size() - 1 would wrap for an unsigned
            // zero. Regions are trimmed for all neighbours before the extents are adjusted.
            for (size_t k = 0; k + 1 < blocks.size(); ++k)
                VariantPhaser::clipBlockRegions(blocks[k], blocks[k + 1], blockRegions[k],
                                                blockRegions[k + 1]);
            for (size_t k = 0; k + 1 < blocks.size(); ++k) fixPhaseBlockExt(blocks[k], blocks[k + 1]);
        }
        for (const std::deque<PhaseRegion>& q : blockRegions)
            r->regions.insert(r->regions.end(), q.begin(), q.end());
        blockRegions.clear();
        // The head is taken before the tail, so a single block is never handed out twice.
        if (shardStart != 0 && !blocks.empty()) {
            r->headBlock = std::make_unique<PhaseBlock>(std::move(blocks.front()));
            blocks.pop_front();
        }
        if (!blocks.empty()) {
            r->tailBlock = std::make_unique<PhaseBlock>(std::move(blocks.back()));
            blocks.pop_back();
        }
        // Inner blocks go straight to output, so their read lists are released early. Head and
        // tail keep theirs because they can still reach mergePhaseBlocks.
        for (PhaseBlock& b : blocks) b.reads.clear();
        r->blocks = std::move(blocks);
        blocks.clear();
        tracker.reset(start);
        return r.release();
    }

private:
    // Scans the half-open range [from, to): builds the pileup from the reads, picks usable VCF
    // variants, and appends both to the tracker as one list sorted by position. Ranges must come
    // in ascending order, since events are only appended and flushRegions stops at the first one
    // past its region.
    void execLoci(uint32_t from, uint32_t to) {
        if (from >= to) return;
        std::vector<Read*> reads;
        if (ctx->reads) ctx->reads->getReads(from, to, param->read_flag_mask, reads);
        const size_t n = to - from;
        std::vector<char> ref(n, 'N');
        if (ctx->reference) {
            const int got = ctx->reference->fetch(ctx->shard.contig, from, to, ref.data());
            // A failed fetch may have left part of the buffer written, so the whole range goes
            // back to N.
            if (got < 0) std::fill(ref.begin(), ref.end(), 'N');
        }
        std::vector<int> depth(n, 0);
        std::vector<PileupCounts> counts(n);
        for (const Read* r : reads) {
            const uint32_t rs = std::max<uint32_t>(r->pos, from), re = std::min<uint32_t>(r->end, to);
            // Depth counts the read's whole reference span, deletions and low-quality bases
            // included, whereas the pileup counts below skip bases with quality under 10. The two
            // numbers can therefore differ at one position.
            for (uint32_t p = rs; p < re; ++p) ++depth[p - from];
            const char* bases = r->getBases();
            const uint8_t* quals = r->getQuals();
            CigarIterator it;
            it.init(*r, from, to,
                    CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion |
                        CigarIterator::kSoftClip);
            while (it.next(*r)) {
                if (it.cls == CigarIterator::kMatch) {
                    // A match segment must be equally long on read and reference, as the next loop
                    // maps by offset: with qstart 5 and rstart 100, position 103 reads base 8.
                    QV_CHECK(int(it.qend - it.qstart) == int(it.rend - it.rstart));
                    for (uint32_t p = it.rstart; p < it.rend; ++p) {
                        const uint32_t q = it.qstart + (p - it.rstart);
                        if (quals[q] < 10) continue;
                        PileupCounts& c = counts[p - from];
                        ++c.baseDepth;
                        ++c.counts[baseToIndex[static_cast<uint8_t>(bases[q])]];
                        if (bases[q] != ref[p - from]) ++c.mismatches;
                    }
                } else if (it.cls == CigarIterator::kDeletion) {
                    for (uint32_t p = it.rstart; p < it.rend; ++p) ++counts[p - from].deletions;
                }
            }
        }
        if (tracker.start < to) {
            // Slot 0 of the depth vector belongs to tracker.start, not to from. With start 9000
            // and to 14000 it holds 5000 entries and position 9100 sits in slot 100. Entries from
            // earlier ranges survive the resize; the loop start is clamped so the index cannot go
            // negative.
            tracker.depth.resize(to - tracker.start, 0);
            for (uint32_t p = std::max(from, tracker.start); p < to; ++p)
                tracker.depth[p - tracker.start] = depth[p - from];
        }
        std::vector<SNPEvent> pileup;
        for (uint32_t p = from; p < to; ++p) {
            SNPEvent site;
            if (!pileupSite(counts[p - from], ref[p - from], site)) continue;
            site.chr = ctx->shard.contig;
            site.pos = p;
            pileup.push_back(std::move(site));
        }

        std::vector<SNPEvent> vcfSites;
        if (vcfcache) {
            vcfcache->advance(tracker.start, to);
            std::vector<const VCFCache::Event*> evs;
            vcfcache->fetch(from, to, evs);
            std::vector<ReadSpan> spans;
            for (const Read* r : reads)
                spans.push_back({static_cast<uint32_t>(r->pos), static_cast<uint32_t>(r->end)});
            for (const VCFCache::Event* ev : evs) {
                const uint32_t pos = static_cast<uint32_t>(ev->pos);
                // Pileup events may come from the buffer, but selected variants must lie in the
                // shard itself, so that a shard does not phase variants its neighbour also
                // selects. The check against from drops records that merely reach into the range.
                if (pos < from || pos >= to || pos < shardStart || pos >= shardEnd) continue;
                if (debugLevel & 2) fprintf(stderr, "Check variant %d ", static_cast<int>(pos));
                // A VCF line has eight fixed columns, then FORMAT and one column per sample, so
                // ten is the least that carries a genotype.
                if (ev->columnCount() < 10) throw InvalidArgument("Missing samples in the vcf file.");
                SNPEvent e;
                if (!assignFromVcf(*ev, e)) {
                    if (debugLevel & 2) fprintf(stderr, "Skip due to ev assign\n");
                    continue;
                }
                const char* filter = ev->column(VCFCache::Event::FILTER);
                if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) {
                    if (debugLevel & 2) fprintf(stderr, "Skip due to filter\n");
                    continue;
                }
                if (!isHetGt(*ev, e)) {
                    if (debugLevel & 2) fprintf(stderr, "Skip due to GT\n");
                    continue;
                }
                vcfSites.push_back(e);
                const bool hasPrev = !loci.empty();
                // The previous locus position is read from loci before this one is appended; for
                // the first queued variant hasPrev is false and the 0 is only a filler.
                loci.push_back(makeLocus(e, spans, hasPrev, hasPrev ? loci.back().event.pos : 0));
                if (debugLevel & 2)
                    fprintf(stderr, "Add variant %d/%d-%d/%d\n", static_cast<int>(pos),
                            static_cast<int>(loci.back().rs), static_cast<int>(loci.back().re),
                            loci.back().link);
            }
        }
        size_t i = 0, j = 0;
        // Merges two position-sorted lists. At equal positions the VCF event is kept with both
        // flags and the pileup event is skipped, so the site is not listed twice. VCF sites 100
        // and 250 with pileup sites 100 and 180 give 100 with both flags, 180 as pileup and 250 as
        // selected.
        while (i < vcfSites.size() || j < pileup.size()) {
            if (j == pileup.size() || (i < vcfSites.size() && vcfSites[i].pos < pileup[j].pos)) {
                vcfSites[i].flags = SNPEvent::kSelected;
                tracker.events.push_back(vcfSites[i++]);
            } else if (i == vcfSites.size() || pileup[j].pos < vcfSites[i].pos) {
                pileup[j].flags = SNPEvent::kPileup;
                tracker.events.push_back(pileup[j++]);
            } else {
                vcfSites[i].flags = SNPEvent::kPileup | SNPEvent::kSelected;
                tracker.events.push_back(vcfSites[i++]);
                ++j;
            }
        }
        // A read crossing a range border is returned for both ranges but recorded only where it
        // starts. A read at 13900-14200 is thus added by the scan of 9000-14000 and not again by
        // that of 14000-19000.
        for (const Read* r : reads)
            if (static_cast<uint32_t>(r->pos) >= from && static_cast<uint32_t>(r->pos) < to)
                tracker.readSpans.push_back({static_cast<uint32_t>(r->pos), static_cast<uint32_t>(r->end)});
    }

    // Phases regions as long as nextRegion can deliver one. On false the queued loci wait for a
    // later exec; result passes final as true because no further variants will come. The loop
    // relies on nextRegion removing the loci it returns and on events being non-empty on success.
    void flushRegions(bool final) {
        static Timer* const tRegion = Timer::get("execRegionByClustering");
        while (!loci.empty()) {
            std::vector<SNPEvent> events;
            uint32_t rs = 0, re = 0;
            if (!nextRegion(loci, param->max_region_size, param->max_region_vars, param->min_region_link,
                            final, tracker.getEnd(), events, rs, re))
                return;
            ScopedTimer timer(tRegion);
            RegionInput in;
            in.param = param;
            in.contig = ctx->shard.contig;
            in.firstLocus = events.front().pos;
            in.lastLocus = events.back().pos;
            // The region gets all tracker events within [rs, re), pileup sites included, while its
            // reads are fetched just for the span from the first to the last selected variant. The
            // + 1 makes the last position part of the half-open query.
            for (const SNPEvent& e : tracker.events) {
                if (e.pos < rs) continue;
                if (e.pos >= re) break;
                in.events.push_back(e);
            }
            std::vector<Read*> reads;
            if (ctx->reads)
                ctx->reads->getReads(in.firstLocus, in.lastLocus + 1, param->read_flag_mask, reads);
            in.reads.assign(reads.begin(), reads.end());
            in.tracker = &tracker;
            in.debugLevel = debugLevel;
            if (debugLevel)
                fprintf(stderr, "Region %s:%d-%d (%d-%d), buffer(%d-%d), VcfEvts %d\n", ctx->shard.contig,
                        static_cast<int>(in.firstLocus), static_cast<int>(in.lastLocus + 1),
                        static_cast<int>(rs), static_cast<int>(re), static_cast<int>(tracker.getStart()),
                        static_cast<int>(tracker.getEnd()), static_cast<int>(events.size()));
            phaseRegion(in, blocks, blockRegions);
        }
    }

    // Points into the VariantPhaser that created the engine, which must therefore outlive it.
    const VariantPhaserParam* param;
    int debugLevel;
    std::unique_ptr<VCFCache> vcfcache;
    uint32_t shardStart = 0, shardEnd = 0;
    std::deque<PhaseLocus> loci;
    std::deque<PhaseBlock> blocks;
    std::deque<std::deque<PhaseRegion>> blockRegions;
    ReadVariantTracker tracker;
};

VariantPhaser::VariantPhaser(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "VariantPhaser") {
    modeMask = modeBit(RunMode::Traversal);
    // Taken before option parsing, which reorders argv.
    commandLine = phaserCommandLine(ctx.commandLine, argc, argv);
    // On a false return the object stays without input cache, header and settings, so the code
    // after this point must not be assumed to have run.
    if (!variantPhaserOptionTable().read(*this, argc, argv, kUsage)) return;
    VariantPhaserSettings& settings = settings_;
    takeVariantPhaserOutput(*this, argc, argv, settings);
    param = settings.param;
    vcfPath = settings.vcf;
    outputPath = settings.output;
    outExtPath = settings.outExt;
    if (!ctx.reference)
        throw InvalidArgument(ctx.reads ? err_msg("%s: Missing reference", name.c_str())
                                        : err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    // An output over the input VCF or its index would destroy what is read.
    for (const std::string& out : {outputPath, outExtPath, param.out_bed}) {
        // An empty path means that output was not requested. For input a.vcf.gz the loop refuses
        // a.vcf.gz itself as well as a.vcf.gz.tbi and the other index names.
        if (out.empty()) continue;
        for (const char* suffix : {"", ".tbi", ".idx", ".csi"})
            if (out == vcfPath + suffix)
                throw InvalidArgument(name + ": output " + out + " would overwrite the input vcf " + vcfPath);
    }
    vcfcache = std::make_unique<VCFCache>(vcfPath.c_str());
    std::map<std::string, int> contigIndex;
    ctx.reference->getContigs(contigs, contigIndex);
    if (!vcfcache->checkContigs(contigs, contigIndex, false))
        throw InvalidArgument(name + ": contigs in vcf " + vcfPath +
                              " are not compatible with the reference");
    vcfcache->readHeader(header);
    // The records are rewritten with one genotype and one phase set, so a file with several
    // samples, or none, is refused before any output is opened.
    if (header.samples.size() != 1) throw InvalidArgument(name + ": only support single sample in vcf ");
    addCommandLine(header, name, commandLine);
    header.addFormat("PS", "1", "Integer", "\"Phase set identifier\"");
    debugLevel = phaserDebugLevel(Env::get("dbgloc"));
}

VariantPhaser::~VariantPhaser() {
    if (bed) fclose(bed);
}

void VariantPhaser::init() {
    if (ctx->mode == RunMode::Help) return;
    Algo::init();
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(vcfPath + suffix);
    if (!param.out_bed.empty()) {
        // The error number is saved right after the failing call, since building the message could
        // change errno. It stays 0 when open throws, and the message then carries no system
        // reason.
        int e = 0;
        try {
            bedFile = OutputFile::open(param.out_bed);
            if (!bedFile) e = errno;
        } catch (const Exception&) {
            bedFile.reset();
        }
        if (bedFile && !(bed = fopen(bedFile->workingPath().c_str(), "w"))) e = errno;
        if (!bed) {
            // The system's reason, when there is one, on a line of its own
            // before the message.
            const std::string reason = e ? param.out_bed + ": " + strerror(e) + "\n" : std::string();
            throw RuntimeError(reason + name + ": fail to open out_bed file " + param.out_bed);
        }
    }
    // A separate cache object for the writing side: it moves forward with the output, while
    // vcfcache stays as the source from which new engines are built.
    reader = std::make_unique<VCFCache>(*vcfcache);
    writer = std::make_unique<VCFWriter>(name);
    writer->open(outputPath.c_str());
    writer->genomeIndex()->setContigs(contigs);
    writer->writeHeader(header);
    if (!outExtPath.empty()) {
        VCFHeader ext;
        ext.samples = header.samples;
        ext.addFormat("GT", "1", "String", "\"Genotype\"");
        ext.addFormat("PS", "1", "Integer", "\"Phase set identifier\"");
        // The input's contig lines, with their assembly when it names one.
        const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
        if (!groups.empty())
            ext.setContigs(groups.begin()->second,
                           groups.begin()->first.empty() ? nullptr : groups.begin()->first.c_str());
        else
            ext.setContigs(contigs, nullptr);
        extWriter = std::make_unique<VCFWriter>(name);
        extWriter->open(outExtPath.c_str());
        extWriter->genomeIndex()->setContigs(contigs);
        extWriter->writeHeader(ext);
    }
    ensureLog10Tables(3);
    unphasedRegions.clear();
}

Algo::Engine* VariantPhaser::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void VariantPhaser::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    char buf[32];
    snprintf(buf, sizeof buf, "%ld", static_cast<long>(IOHandle::fileSize(outputPath.c_str())));
    metadata["output file size"].push_back(buf);
}

// Trims the BED regions of two neighbouring blocks where the blocks overlap. With pb0.re 5000 and
// pb1.rs 4800, a left region 4000-5000 becomes 4000-4800 and a right region 4800-6000 becomes
// 5000-6000, so the shared stretch goes to neither. Regions lying wholly past the cut are dropped.
// Both lists must be sorted, as the walk stops at the first region that survives.
void VariantPhaser::clipBlockRegions(const PhaseBlock& pb0, const PhaseBlock& pb1,
                                     std::deque<PhaseRegion>& regions0, std::deque<PhaseRegion>& regions1) {
    if (strcmp(pb0.chr, pb1.chr) != 0) return;
    while (!regions0.empty()) {
        PhaseRegion& r = regions0.back();
        if (r.s < pb1.rs) {
            r.e = std::min(r.e, pb1.rs);
            break;
        }
        regions0.pop_back();
    }
    while (!regions1.empty()) {
        PhaseRegion& r = regions1.front();
        if (r.e > pb0.re) {
            r.s = std::max(r.s, pb0.re);
            break;
        }
        regions1.pop_front();
    }
}

// With tag set, the flags become a fourth column: a phased region 100-200 on chr1 with low
// coverage ends in PHASED,LOWCOV. Otherwise the line holds the three position columns only.
std::string VariantPhaser::bedLine(const PhaseRegion& r, bool tag) {
    std::string line = std::string(r.contig) + "\t" + std::to_string(r.s) + "\t" + std::to_string(r.e);
    if (tag) {
        line += (r.flags & PhaseRegion::kPhased) ? "\tPHASED" : "\tUNPHASED";
        if (r.flags & PhaseRegion::kLowCoverage) line += ",LOWCOV";
        if (r.flags & PhaseRegion::kBias) line += ",PHASEBIAS";
        if (r.flags & PhaseRegion::kPoor) line += ",POOR";
        if (r.flags & PhaseRegion::kLowExtension) line += ",EXT_LOWCOV";
    }
    return line + "\n";
}

void VariantPhaser::writeBed(const PhaseRegion& r) {
    if (!bed) return;
    // Without the tag column a reader could not tell doubtful regions apart, so only those whose
    // flags are exactly kPhased are written; a phased region that also has kLowCoverage is left
    // out.
    if (!param.output_bed_tag && r.flags != PhaseRegion::kPhased) return;
    const std::string line = bedLine(r, param.output_bed_tag);
    if (fwrite(line.data(), 1, line.size(), bed) != line.size())
        throw RuntimeError(name + ": failed to write " + param.out_bed);
}

void VariantPhaser::finishContigIndex(VCFWriter& w) {
    VCFWriter::Result r;
    w.finishContig(&r);
    // release hands the index over to the genome index; a contig for which the writer made none is
    // skipped.
    if (r.ci) w.genomeIndex()->addContigIndex(r.ci.release());
}

// Must run before records of a contig are written. It closes the index of the previous contig in
// both writers and opens the new one; repeated calls for the same contig do nothing, so callers
// need not track changes themselves.
void VariantPhaser::setIndexedContig(const char* contig) {
    if (!indexedContig.empty() && indexedContig == contig) return;
    if (!indexedContig.empty()) {
        finishContigIndex(*writer);
        if (extWriter) finishContigIndex(*extWriter);
    }
    writer->beginContig(contig);
    if (extWriter) extWriter->beginContig(contig);
    indexedContig = contig;
}

void VariantPhaser::writeUnphasedRange(const char* contig, uint32_t s, uint32_t e) {
    if (s >= e || !contig) return;
    setIndexedContig(contig);
    reader->setContig(contig);
    reader->advance(s, e);
    std::vector<const VCFCache::Event*> evs;
    reader->fetch(s, e, evs);
    for (const VCFCache::Event* ev : evs) {
        // A record that starts before s but reaches into the range belongs to the stretch written
        // earlier and would otherwise appear twice.
        if (static_cast<uint32_t>(ev->pos) < s) continue;
        const std::string line = phasedRecordLine(*ev, std::string(), {});
        VCFWriter::RecordGuard g(*writer, static_cast<uint32_t>(ev->pos), static_cast<uint32_t>(ev->end));
        g.write(line.data(), line.size());
    }
}

// Writes the unphased records before the block, then the block's own, and moves unphasedRegions
// past it. With an open region 10000-20000 and a block extent 12000-15000, records of 10000-12000
// go out unphased, the block follows, and the region then starts at 15000. Blocks must come in
// ascending order on the contig of the first open region.
void VariantPhaser::writeOutPhaseBlock(const PhaseBlock& pb) {
    while (!unphasedRegions.empty()) {
        UnphasedRegion& r = unphasedRegions.front();
        QV_CHECK(r.contig && strcmp(r.contig, pb.chr) == 0);
        if (r.e <= pb.ext_s) {
            // Copied because r refers to the front element, which pop_front destroys before the
            // values are used.
            const UnphasedRegion done = r;
            unphasedRegions.pop_front();
            writeUnphasedRange(done.contig, done.s, done.e);
            continue;
        }
        if (r.s < pb.ext_s) {
            writeUnphasedRange(r.contig, r.s, pb.ext_s);
            r.s = pb.ext_s;
        }
        break;
    }
    setIndexedContig(pb.chr);
    reader->setContig(pb.chr);
    reader->advance(pb.ext_s, pb.ext_e);
    std::vector<const VCFCache::Event*> evs;
    reader->fetch(pb.ext_s, pb.ext_e, evs);
    const std::string ps = phaseSetOf(pb);
    auto writeRecord = [&](const VCFCache::Event& ev, const std::string& set, const std::vector<int>& gt) {
        const std::string line = phasedRecordLine(ev, set, gt);
        VCFWriter::RecordGuard g(*writer, static_cast<uint32_t>(ev.pos), static_cast<uint32_t>(ev.end));
        g.write(line.data(), line.size());
    };
    // Writes one variant with its genotype, one allele per haplotype, to the extra VCF. Variants
    // outside the extent are skipped, and so is a whole block without a phase set.
    auto writeExt = [&](size_t j) {
        const SNPEvent& v = pb.variants[j];
        if (!extWriter || v.pos < pb.ext_s || v.pos >= pb.ext_e || (pb.variant_tags[j] & 0x08) || ps.empty())
            return;
        std::vector<int> gt;
        for (const std::vector<int>& h : pb.haps) gt.push_back(h[j]);
        const std::string line = extRecordLine(v, ps, gt);
        VCFWriter::RecordGuard g(*extWriter, v.pos, v.pos + 1);
        g.write(line.data(), line.size());
    };
    size_t i = 0, j = 0;
    // Walks records and block variants side by side by position. A record with no variant at its
    // position is written unphased, a variant with no record goes only to the extra VCF, and a
    // pair is phased if recordTakesPhase accepts it. A pair advances both indices, so a second
    // record at that position is compared with the next variant.
    while (i < evs.size() || j < pb.variants.size()) {
        const bool haveRec = i < evs.size(), haveVar = j < pb.variants.size();
        const uint32_t rp = haveRec ? static_cast<uint32_t>(evs[i]->pos) : 0;
        if (haveRec && (!haveVar || rp < pb.variants[j].pos)) {
            if (rp >= pb.ext_s) writeRecord(*evs[i], std::string(), {});
            ++i;
        } else if (haveVar && (!haveRec || pb.variants[j].pos < rp)) {
            writeExt(j);
            ++j;
        } else {
            writeExt(j);
            if (rp >= pb.ext_s) {
                std::vector<int> gt;
                if (recordTakesPhase(*evs[i], pb, j, gt))
                    writeRecord(*evs[i], ps, gt);
                else
                    writeRecord(*evs[i], std::string(), {});
            }
            ++i;
            ++j;
        }
    }
    // What the block covered has been written, so regions ending inside its extent are dropped and
    // the first one reaching beyond it is shortened. Otherwise these records would be written
    // again as unphased.
    while (!unphasedRegions.empty()) {
        UnphasedRegion& r = unphasedRegions.front();
        if (r.e <= pb.ext_e) {
            unphasedRegions.pop_front();
            continue;
        }
        r.s = std::max(r.s, pb.ext_e);
        break;
    }
}

void VariantPhaser::writePending() {
    if (!currTailBlock) return;
    setIndexedContig(currTailBlock->chr);
    QV_CHECK(!unphasedRegions.empty());
    QV_CHECK(strcmp(unphasedRegions.front().contig, currTailBlock->chr) == 0);
    writeOutPhaseBlock(*currTailBlock);
    currTailBlock.reset();
}

// Takes ownership of the result and must receive shards in genome order, because it compares only
// with the last open region and the one held block. The shard's range is added to unphasedRegions
// first, since writeOutPhaseBlock needs an open region to consume.
void VariantPhaser::merge(const Shard& shard, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (unphasedRegions.empty()) {
        unphasedRegions.push_back({shard.contig, shard.start, shard.end});
    } else if (strcmp(unphasedRegions.back().contig, shard.contig) == 0) {
        UnphasedRegion& last = unphasedRegions.back();
        if (shard.start <= last.e)
            last.e = std::max(last.e, static_cast<uint32_t>(shard.end));
        else
            unphasedRegions.push_back({shard.contig, shard.start, shard.end});
    } else {
        // A new contig ends every chance of joining the held block. It is written before the
        // leftover unphased ranges because writing it removes its own extent from them.
        if (currTailBlock) {
            setIndexedContig(currTailBlock->chr);
            writeOutPhaseBlock(*currTailBlock);
            currTailBlock.reset();
        }
        for (const UnphasedRegion& u : unphasedRegions)
            if (u.contig && u.s < u.e) writeUnphasedRange(u.contig, u.s, u.e);
        unphasedRegions.clear();
        unphasedRegions.push_back({shard.contig, shard.start, shard.end});
    }
    if (!r) return;
    if (debugLevel > 1) {
        auto show = [](const PhaseBlock* b) {
            return b ? std::string(b->chr) + ":" + std::to_string(b->s) + "-" + std::to_string(b->e)
                     : std::string("NULL");
        };
        fprintf(stderr,
                "Merge shard %s:%d-%d, currTailBlock %s r->headBlock %s r->tailBlock %s unphased %d : ",
                shard.contig, static_cast<int>(shard.start), static_cast<int>(shard.end),
                show(currTailBlock.get()).c_str(), show(r->headBlock.get()).c_str(),
                show(r->tailBlock.get()).c_str(), static_cast<int>(unphasedRegions.size()));
        for (const UnphasedRegion& u : unphasedRegions)
            fprintf(stderr, "%s:%d-%d ", u.contig, static_cast<int>(u.s), static_cast<int>(u.e));
        fprintf(stderr, "\n");
        fflush(stderr);
    }
    // The head block becomes the held block if none is waiting, or is absorbed into it when the
    // merge succeeds. When it fails, both sides' regions are trimmed against each other, the held
    // block is written and the head takes its place.
    if (r->headBlock) {
        if (!currTailBlock) {
            currTailBlock = std::move(r->headBlock);
        } else if (mergePhaseBlocks(*currTailBlock, *r->headBlock, param.call_conf, debugLevel)) {
            r->headBlock.reset();
        } else {
            clipBlockRegions(*currTailBlock, *r->headBlock, pendingBedRegions, r->regions);
            writePending();
            currTailBlock = std::move(r->headBlock);
        }
    }
    // A tail block means that a later block follows the held one, which can then no longer grow.
    // It has to go out before the inner blocks to keep the output sorted.
    if (r->tailBlock && currTailBlock) writePending();
    if (!r->blocks.empty()) {
        setIndexedContig(r->blocks.front().chr);
        for (const PhaseBlock& b : r->blocks) writeOutPhaseBlock(b);
    }
    if (r->tailBlock) {
        writePending();
        currTailBlock = std::move(r->tailBlock);
    }
    pendingBedRegions.insert(pendingBedRegions.end(), r->regions.begin(), r->regions.end());
    // Regions near the shard end are held back because the next shard's head block may still trim
    // them. With end 20000 and buffer 1000, a region ending at 18500 is written and one ending at
    // 19200 waits. The loop stops at the first held region, so the BED order is kept.
    const uint32_t holdFrom = static_cast<uint32_t>(shard.end) - static_cast<uint32_t>(param.shard_buffer);
    while (!pendingBedRegions.empty()) {
        const PhaseRegion& q = pendingBedRegions.front();
        if (strcmp(q.contig, shard.contig) == 0 && q.e > holdFrom) break;
        writeBed(q);
        pendingBedRegions.pop_front();
    }
}

// The held block goes first, as it shortens the unphased ranges written after it. The reader is
// released only once both have been written.
void VariantPhaser::finish() {
    if (ctx->mode == RunMode::Help) return;
    if (currTailBlock) {
        setIndexedContig(currTailBlock->chr);
        writeOutPhaseBlock(*currTailBlock);
        currTailBlock.reset();
    }
    for (const UnphasedRegion& u : unphasedRegions)
        if (u.contig && u.s < u.e) writeUnphasedRange(u.contig, u.s, u.e);
    unphasedRegions.clear();
    reader.reset();
    for (const PhaseRegion& q : pendingBedRegions) writeBed(q);
    pendingBedRegions.clear();
    if (bed) {
        // fclose flushes buffered data, so a write error may first show here. The pointer is
        // cleared before the throw to keep the destructor from closing the file twice, and the
        // throw keeps an incomplete BED file from being published.
        const int rc = fclose(bed);
        bed = nullptr;
        if (rc != 0) throw RuntimeError(name + ": failed to write " + param.out_bed);
    }
    writer->close();
    if (extWriter) extWriter->close();
    if (bedFile) bedFile->publish();
}

} // namespace quiravel
