/*
 * Turns one UMI family into the records that stand for it and appends them to the output queue,
 * tagged with how many reads or pairs went in. Without a consensus caller a family yields copies
 * of its first entry; with one, its reads are merged by consensus calls. The duplex methods first
 * sort a family by strand, hand a one-strand family to the plain methods, and otherwise call each
 * strand separately and then call a consensus over the strand results. Records are told apart by
 * queue position: each method notes the queue's length on entry and tags what was added after it.
 */
#include "algo/dedup/UmiFamilyConsensus.h"

#include <cstdio>
#include <memory>

#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/ErrorModel.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIErrorModel.h"
#include "algo/umi/UmiRecords.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// The counts of a family's consensus calls, into its statistics.
void addCounts(const ConsensusStats& cs, UmiConsensusStats& stats) {
    stats.nobs += cs.weighted_observations;
    stats.nsub += cs.mismatches;
    stats.nins += cs.insertion_observations;
    stats.ndel += cs.deletion_observations;
}
// Kept apart from the first-round counts because the duplex caller's input is strand consensus
// records, not sequenced reads; one sum would count the same evidence twice.
void addDuplexCounts(const ConsensusStats& ds, UmiConsensusStats& stats) {
    stats.duplexNobs += ds.weighted_observations;
    stats.duplexNsub += ds.mismatches;
    stats.duplexNins += ds.insertion_observations;
    stats.duplexNdel += ds.deletion_observations;
}

} // namespace

// The family must not be empty when there is no caller, since its first entry is then read
// unchecked. In that mode `copied`, if given, gains one read for each record appended, in the same
// order; in consensus mode it is left alone.
void UmiFamilyConsensus::pairFamily(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                                    std::vector<const Read*>* copied, UmiConsensusStats& stats,
                                    bool skipOverlap) const {
    const size_t k = out.size();
    if (caller_) {
        bool overlap = false;
        // One overlapping pair is enough to switch the whole family to a joint call.
        for (const auto& e : family.reads)
            if (e.first && e.second && reads_overlap(*e.first, *e.second)) {
                overlap = true;
                break;
            }
        ReadArray a, b;
        // Apart, the mates go into `a` and `b` and get a call each; otherwise both mates go into
        // `a` and a single call covers them. `skipOverlap` forces separate calls even when mates
        // overlap.
        const bool apart = skipOverlap || !overlap;
        for (const auto& e : family.reads) {
            if (apart) {
                if (e.first) a.push_back(e.first);
                if (e.second) b.push_back(e.second);
            } else {
                if (e.first) a.push_back(e.first);
                if (e.second) a.push_back(e.second);
            }
        }
        ConsensusStats cs;
        caller_->callConsensus(name, family.start, family.end, a, nullptr, out, cs, nullptr);
        if (apart) caller_->callConsensus(name, family.start, family.end, b, nullptr, out, cs, nullptr);
        addCounts(cs, stats);
    } else {
        const auto& first = family.reads.front();
        for (const Read* r : {first.first, first.second}) {
            if (!r) continue;
            if (copied) copied->push_back(r);
            // release() passes the record to the queue, which holds raw pointers.
            out.push_back(copyOf(*r).release());
        }
    }
    // The size counts pairs, not reads: three pairs give "3" on each record of the family.
    const std::string size = std::to_string(family.reads.size());
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params_.group_size_tag.c_str(), size);
}

void UmiFamilyConsensus::singleFamily(const SingleReadCluster& family, const std::string& name, BamQueue& out,
                                      std::vector<const Read*>* copied, UmiConsensusStats& stats) const {
    const size_t k = out.size();
    if (caller_) {
        ConsensusStats cs;
        const ReadArray reads(family.reads.begin(), family.reads.end());
        caller_->callConsensus(name, UMIConsensusCaller::kNoLow, UMIConsensusCaller::kNoHigh, reads, nullptr,
                               out, cs, nullptr);
        addCounts(cs, stats);
    } else {
        const Read* r = family.reads.front();
        if (copied) copied->push_back(r);
        out.push_back(copyOf(*r).release());
    }
    // In duplex mode the size tag is left to duplexSingle, which writes the two strand counts
    // there instead of one total.
    if (params_.duplex > 0) return;
    const std::string size = std::to_string(family.reads.size());
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params_.group_size_tag.c_str(), size);
}

// Returns the digit that ends the read's UMI tag, 0, 1 or 2. The callers use it directly as an
// index into three bins, so anything else, including a read that is not a BAMRead, must throw
// here.
int UmiFamilyConsensus::strandOf(const Read* r) const {
    const BAMRead* br = dynamic_cast<const BAMRead*>(r);
    const int d = br ? tag_trailing_digit(*br, params_.umi_tag.c_str()) : -1;
    if (d < 0 || d > 2) {
        // Looked up again only to show the tag's value in the error; a missing tag prints as
        // empty.
        const uint8_t* t = br ? bam_tag_find(&br->bam, params_.umi_tag.c_str()) : nullptr;
        const char* v = t ? bam_tag_string(t) : nullptr;
        fprintf(stderr, "Read %s: no usable %s tag\n", r->name, params_.umi_tag.c_str());
        throw RuntimeError(err_msg("%s: Invalid %s tag value %s in read %s\n", algoName_.c_str(),
                                   params_.umi_tag.c_str(), v ? v : "", r->name));
    }
    return d;
}

// Adjusts the likelihoods of one strand call in place before the duplex caller reads them. An
// absent model or an empty array leaves its part unchanged.
void UmiFamilyConsensus::applyDuplexModels(ConsensusProbs& p) const {
    if (models_.duplexBase)
        if (const UMI_MODEL::ErrorModel* m = models_.duplexBase->getErrorModel(2, 0))
            if (!p.base_probs.empty()) m->applyModel(p.base_probs.data(), (int)p.base_probs.size());
    if (models_.duplexIndel)
        if (const UMI_MODEL::ErrorModel* m = models_.duplexIndel->getErrorModel(2, 0))
            if (!p.indel_probs.empty()) m->applyModel(p.indel_probs.data(), (int)p.indel_probs.size());
}

namespace {

// Strand consensus records and their likelihoods, freed unless handed on.
struct StrandRecords {
    std::vector<bam1_t*> records;
    std::vector<ConsensusProbs> probs;
    ~StrandRecords() {
        for (bam1_t* b : records) bam_record_free(b);
    }
};

// Moves the records `out` gained since `from` into `into`, with the
// likelihoods the call filled.
void takeRecords(BamQueue& out, size_t from, StrandRecords& into, ConsensusProbs& probs) {
    // `from` stays fixed because each erase moves the next new record into that position, which
    // keeps their order. Afterwards `out` has its former length, so strand records never reach the
    // output. Several records from one call each get a copy of the same likelihoods.
    while (out.size() > from) {
        into.records.push_back(out[from]);
        out.erase(out.begin() + (std::ptrdiff_t)from);
        into.probs.push_back(probs);
    }
}

} // namespace

// Needs the caller, and for families with both strands the duplex caller too. Returns the category
// that it also counts in the histogram: 1 for one strand, 2 for both, plus 30 when some pair
// carried strand digit 2.
int UmiFamilyConsensus::duplexPair(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                                   UmiConsensusStats& stats, bool skipOverlap) const {
    std::vector<std::pair<const Read*, const Read*>> bins[3];
    // The strand is read from the first mate alone, so each pair must have one.
    for (const auto& e : family.reads) bins[strandOf(e.first)].push_back(e);
    std::string fname = name;
    const bool decided = !bins[2].empty();
    if (decided) {
        fname += "-D2";
        stats.duplexHistogram[3] += 1;
        // Pairs with digit 2 are given a strand by their first mate: flag 0x40 (first in template)
        // means strand 0, otherwise strand 1. This must come before the counts and the empty
        // checks below, which look at bins 0 and 1 only.
        for (const auto& e : bins[2]) bins[(e.first->flag & 0x40) ? 0 : 1].push_back(e);
    }
    // Strand 0 first: three pairs on strand 0 and two on strand 1 give "3,2".
    const std::string counts = std::to_string(bins[0].size()) + "," + std::to_string(bins[1].size());
    const size_t k = out.size();
    int category;
    // Exactly one strand has reads, so there is nothing to combine. The copy keeps the family's
    // bounds but only that strand's pairs; for name X with digit 2 pairs all on strand 1, the
    // records are named from "X-D2-D1".
    if (bins[0].empty() != bins[1].empty()) {
        const int s = bins[0].empty() ? 1 : 0;
        PairedReadCluster one = family;
        one.reads = bins[s];
        pairFamily(one, fname + "-D" + std::to_string(s), out, nullptr, stats, skipOverlap);
        category = 1;
    } else {
        // Decided over both strands together, so that each is split into the same number of calls
        // and their records can be matched by position below.
        bool overlap = false;
        if (!skipOverlap)
            for (const auto& e : family.reads)
                if (e.first && e.second && reads_overlap(*e.first, *e.second)) overlap = true;
        StrandRecords strands[2];
        ConsensusStats cs;
        for (int s = 0; s < 2; ++s) {
            const std::string sname = fname + "-D" + std::to_string(s);
            ReadArray mates[2];
            for (const auto& e : bins[s]) {
                if (e.first) mates[0].push_back(e.first);
                if (e.second) mates[overlap ? 0 : 1].push_back(e.second);
            }
            for (int m = 0; m < (overlap ? 1 : 2); ++m) {
                ConsensusProbs probs;
                const size_t before = out.size();
                caller_->callConsensus(sname, family.start, family.end, mates[m], nullptr, out, cs, &probs);
                // Must precede takeRecords, which copies the likelihoods.
                applyDuplexModels(probs);
                takeRecords(out, before, strands[s], probs);
            }
        }
        addCounts(cs, stats);
        const size_t k0 = strands[0].records.size(), k1 = strands[1].records.size();
        ConsensusStats ds;
        for (size_t j = 0; j < k0; ++j) {
            // Mate j of strand 0 with the records of strand 1 that number j
            // modulo k0 (strand 0's first).
            std::vector<std::unique_ptr<BAMRead>> reads;
            std::vector<const ConsensusProbs*> probs;
            reads.push_back(std::make_unique<BAMRead>(strands[0].records[j], nullptr, 0));
            probs.push_back(&strands[0].probs[j]);
            for (size_t i = 0; i < k1; ++i)
                if ((k0 + i) % k0 == j) {
                    reads.push_back(std::make_unique<BAMRead>(strands[1].records[i], nullptr, 0));
                    probs.push_back(&strands[1].probs[i]);
                }
            ReadArray group;
            for (const auto& r : reads) group.push_back(r.get());
            // A group led by an unmapped record (0x4) is called without the strand likelihoods.
            const bool unmapped = group.front()->flag & 0x4;
            duplexCaller_->callConsensus(fname, family.start, family.end, group, unmapped ? nullptr : &probs,
                                         out, ds, nullptr);
        }
        addDuplexCounts(ds, stats);
        category = 2;
    }
    // Only final records lie past `k`, since the strand records were taken out again.
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params_.group_size_tag.c_str(), counts);
    const int counted = decided ? 30 + category : category;
    stats.duplexHistogram[counted] += 1;
    return counted;
}

// The single-read counterpart of duplexPair, with the same return values. Its clusters carry no
// fragment bounds into the calls, and there is one call per strand because mates are not split.
int UmiFamilyConsensus::duplexSingle(const SingleReadCluster& family, const std::string& name, BamQueue& out,
                                     UmiConsensusStats& stats) const {
    std::vector<const Read*> bins[3];
    for (const Read* r : family.reads) bins[strandOf(r)].push_back(r);
    std::string fname = name;
    const bool decided = !bins[2].empty();
    if (decided) {
        fname += "-D2";
        for (const Read* r : bins[2]) {
            // The mate counts as left when it lies on an earlier contig, or on the same contig at
            // a smaller position.
            const bool mateLeft =
                (r->flag & 0x1) &&
                (r->mtid < r->tid || (r->mtid == r->tid && (int64_t)r->mpos < (int64_t)r->pos));
            bool zero;
            if (!(r->flag & 0x1))
                zero = (r->flag & 0x40) != 0;
            else
                zero = ((r->flag & 0x40) && !mateLeft) || ((r->flag & 0x80) && mateLeft);
            bins[zero ? 0 : 1].push_back(r);
        }
    }
    const std::string counts = std::to_string(bins[0].size()) + "," + std::to_string(bins[1].size());
    const size_t k = out.size();
    int category;
    if (bins[0].empty() != bins[1].empty()) {
        const int s = bins[0].empty() ? 1 : 0;
        SingleReadCluster one = family;
        one.reads = bins[s];
        singleFamily(one, fname + "-D" + std::to_string(s), out, nullptr, stats);
        category = 1;
    } else {
        StrandRecords strands[2];
        ConsensusStats cs;
        for (int s = 0; s < 2; ++s) {
            ConsensusProbs probs;
            const size_t before = out.size();
            caller_->callConsensus(fname + "-D" + std::to_string(s), UMIConsensusCaller::kNoLow,
                                   UMIConsensusCaller::kNoHigh, ReadArray(bins[s].begin(), bins[s].end()),
                                   nullptr, out, cs, &probs);
            applyDuplexModels(probs);
            takeRecords(out, before, strands[s], probs);
        }
        addCounts(cs, stats);
        std::vector<std::unique_ptr<BAMRead>> reads;
        std::vector<const ConsensusProbs*> probs;
        // All strand records form one group, strand 0's first, so the unmapped test below looks at
        // a strand 0 record when there is one.
        for (int s = 0; s < 2; ++s)
            for (size_t i = 0; i < strands[s].records.size(); ++i) {
                reads.push_back(std::make_unique<BAMRead>(strands[s].records[i], nullptr, 0));
                probs.push_back(&strands[s].probs[i]);
            }
        if (!reads.empty()) {
            ReadArray group;
            for (const auto& r : reads) group.push_back(r.get());
            ConsensusStats ds;
            const bool unmapped = group.front()->flag & 0x4;
            duplexCaller_->callConsensus(fname, UMIConsensusCaller::kNoLow, UMIConsensusCaller::kNoHigh,
                                         group, unmapped ? nullptr : &probs, out, ds, nullptr);
            addDuplexCounts(ds, stats);
        }
        category = 2;
    }
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params_.group_size_tag.c_str(), counts);
    const int counted = decided ? 30 + category : category;
    // A family led by a second-in-pair read (0x80) is left out of the histogram, so a fragment
    // whose mates form separate families is not counted twice. The category is still returned.
    if (!(family.reads.front()->flag & 0x80)) stats.duplexHistogram[counted] += 1;
    return counted;
}

} // namespace quiravel
