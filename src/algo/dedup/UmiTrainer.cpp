/*
 * Gathers the allele counts that the UMI error models are fitted from, and writes the fitted
 * models to the score file's header. collectWindow() takes the reads of one step, picks the pairs
 * and single reads that belong to it, groups them into clusters and passes these to
 * collectTrainingData(). That splits them into UMI families and has accumulateTrainingData() count
 * them, in parallel tasks when there are many reads. The step's counts are added to the shared
 * alleleCounts at the end of the step. trainModels() comes after the last step, since it fits
 * whatever has been counted by then.
 */
#include "algo/dedup/UmiTrainer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <type_traits>

#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/UmiContext.h"
#include "algo/dedup/UmiModels.h"
#include "algo/dedup/detail/TaskGroup.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/DatumWithReads.h"
#include "algo/umi/FamilyObservations.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/UMIErrorModelByBigData.h"
#include "algo/umi/UmiRecords.h"
#include "base/Env.h"
#include "base/Timer.h"
#include "readdata/io/TempFiles.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadPairs.h"

namespace quiravel {

namespace {

bool modelCombineOverlap() {
    // Read from the environment once, at the first call; a later change of the variable has no
    // effect.
    static const bool on = Env::getInt("model_combine_overlap", 0) != 0;
    return on;
}

// The UMI families of a cluster: the barcode model's split of it, or the
// cluster whole without a model.
template <class Cluster>
void familiesOf(const BarcodeECCModelBase* model, const Cluster& c, std::vector<Cluster>& families) {
    families.clear();
    if (!model)
        families.push_back(c);
    else if constexpr (std::is_same_v<Cluster, PairedReadCluster>)
        model->splitPairedCluster(c, families, nullptr);
    else
        model->splitSingleCluster(c, families, nullptr);
}

} // namespace

// The same answer goes to the stretch rule, the choice of loci and the quality threshold, so that
// the three agree on which kind of data they are judging.
bool UmiTrainer::tagged() const {
    return umi_.barcodeModel != nullptr;
}

void UmiTrainer::collectTrainingData(const std::vector<PairedReadCluster>& pcs,
                                     const std::vector<SingleReadCluster>& scs,
                                     UMI_MODEL::LocusAlleleCount& into, thread_coop* coop) {
    std::vector<std::vector<const Read*>> datums;
    // A datum is a set of reads that are compared with each other, so it takes at least two, and
    // its first read must be mapped (flag 0x4 clear).
    auto addDatum = [&](std::vector<const Read*> reads) {
        if (reads.size() >= 2 && !(reads.front()->flag & 0x4)) datums.push_back(std::move(reads));
    };
    std::vector<PairedReadCluster> pf;
    for (const PairedReadCluster& c : pcs) {
        if (c.reads.size() < 2) continue;
        familiesOf(umi_.barcodeModel.get(), c, pf);
        for (const PairedReadCluster& f : pf) {
            bool overlap = false;
            for (const auto& e : f.reads)
                if (e.first && e.second && reads_overlap(*e.first, *e.second)) overlap = true;
            // One overlapping pair is enough to put both mates of the whole family into a single
            // datum. Otherwise three pairs make two datums of three reads, one for each mate.
            if (overlap && modelCombineOverlap()) {
                // Counts pairs, not reads: a lone pair would pass addDatum() as two reads although
                // it holds a single observation of the molecule.
                if (f.reads.size() < 2) continue;
                std::vector<const Read*> all;
                for (const auto& e : f.reads) {
                    if (e.first) all.push_back(e.first);
                    if (e.second) all.push_back(e.second);
                }
                datums.push_back(std::move(all));
                continue;
            }
            std::vector<const Read*> a, b;
            for (const auto& e : f.reads) {
                if (e.first) a.push_back(e.first);
                if (e.second) b.push_back(e.second);
            }
            addDatum(std::move(a));
            addDatum(std::move(b));
        }
    }
    std::vector<SingleReadCluster> sf;
    for (const SingleReadCluster& c : scs) {
        if (c.reads.size() < 2) continue;
        familiesOf(umi_.barcodeModel.get(), c, sf);
        for (const SingleReadCluster& f : sf)
            addDatum(std::vector<const Read*>(f.reads.begin(), f.reads.end()));
    }
    if (datums.empty()) return;
    const UMIModelParam& mp = umi_.params.model;
    UMI_MODEL::UMIBaseErrorModelByBigData baseCollect(mp);
    UMI_MODEL::UMIIndelErrorModelByBigData indelCollect(mp);
    size_t total = 0;
    for (const auto& d : datums) total += d.size();
    // Without helpers, or with too few reads to be worth splitting, the counts go straight into
    // `into`, with no copies and no lock.
    if (!coop || total <= kUmiTaskReads) {
        accumulateTrainingData(datums, 0, datums.size(), baseCollect, indelCollect, into);
        return;
    }
    // Each task collects into its own copy of a zeroed template (the same
    // positions and sites as `into`), made before any task runs, and adds it
    // in at its end under the lock; the counts are integers, so they add up
    // to the same in any order. Copying `into` itself would read it while
    // another task adds into it.
    UMI_MODEL::LocusAlleleCount zero(into);
    zero.reset();
    std::mutex lock;
    TaskGroup tasks(coop);
    size_t start = 0, count = 0;
    for (size_t i = 0; i < datums.size(); ++i) {
        count += datums[i].size();
        // A batch closes at the datum that brings it to kUmiTaskReads, so a datum is never split.
        // If the limit were 1000, datums of 400, 400 and 400 reads would make one batch of 1200.
        // The last datum closes its batch at any size, or the remainder would be lost.
        if (count < kUmiTaskReads && i + 1 < datums.size()) continue;
        // `start` and `i` are copied because the loop moves on before the task runs. The rest is
        // held by reference, so the tasks must have ended before this function returns.
        tasks.submit([&, start, i] {
            UMI_MODEL::LocusAlleleCount mine(zero);
            accumulateTrainingData(datums, start, i + 1, baseCollect, indelCollect, mine);
            std::lock_guard<std::mutex> g(lock);
            into += mine;
        });
        start = i + 1;
        count = 0;
    }
    tasks.finish();
}

// Counts the datums in [begin, end) into `into`. The two collecting models are only read here and
// may be shared between tasks, but `into` must belong to one caller at a time.
void UmiTrainer::accumulateTrainingData(const std::vector<std::vector<const Read*>>& datums, size_t begin,
                                        size_t end, const UMI_MODEL::UMIErrorModel& baseCollect,
                                        const UMI_MODEL::UMIErrorModel& indelCollect,
                                        UMI_MODEL::LocusAlleleCount& into) const {
    const UMIModelParam& mp = umi_.params.model;
    const bool duplex = umi_.duplexUmis();
    for (size_t k = begin; k < end; ++k) {
        const std::vector<const Read*>& reads = datums[k];
        UMI_MODEL::UMIErrorModel::DatumWithReads d;
        d.init(mp, reads);
        d.prepare();
        // Duplex UMIs: the reads of each strand, on the family's one
        // alignment, so that the strands' consensus can be compared
        // position by position; reads of another digit are left out.
        std::vector<const Read*> sr[2];
        std::vector<std::pair<int, int>> sc[2];
        if (duplex) {
            for (size_t i = 0; i < d.reads.size(); ++i) {
                const BAMRead* br = dynamic_cast<const BAMRead*>(d.reads[i]);
                // A read that is not a BAMRead has no tag to look at and gets -1, which the next
                // test drops from both strands.
                const int t = br ? tag_trailing_digit(*br, umi_.params.umi_tag.c_str()) : -1;
                if (t != 0 && t != 1) continue;
                sr[t].push_back(d.reads[i]);
                // Reads and clips are matched by index, so a read without a clip entry gets (0, 0)
                // to keep the two lists equally long.
                sc[t].push_back(i < d.clips.size() ? d.clips[i] : std::make_pair(0, 0));
            }
            // In duplex data a family with no read of digit 0 or 1 adds nothing to the counts, the
            // simplex ones included.
            if (sr[0].empty() && sr[1].empty()) continue;
        }
        const bool both = duplex && !sr[0].empty() && !sr[1].empty();
        // Each strand on its own (counted as duplex) when both have reads,
        // else the family's reads as one.
        auto collect = [&](const auto& run) {
            if (both) {
                // The flag is state inside `into`, switched on just for the two strand runs.
                // Another thread collecting into the same object would have its reads counted as
                // duplex too, which is one reason why each task has its own copy.
                into.duplexCount.collecting = 1;
                run(sr[0], sc[0]);
                run(sr[1], sc[1]);
                into.duplexCount.collecting = 0;
            } else {
                run(d.reads, d.clips);
            }
        };
        std::unique_ptr<UMI_MODEL::RepAwareErrorModel> m;
        if (mp.err_model_mode & 1) {
            m.reset(baseCollect.createRepAwareModel(nullptr, d));
            auto run = [&](const std::vector<const Read*>& rs, const std::vector<std::pair<int, int>>& cl) {
                UMI_MODEL::collect_family_base_data(*m, mp.err_model_train_min_base_qual, rs, nullptr, cl,
                                                    d.start, d.end, d.consensus_length, d.rawCigar,
                                                    d.consensus_cigar, nullptr, nullptr, &into, true);
            };
            collect(run);
        }
        if (mp.err_model_mode & 2) {
            // Replaces the base model, which is no longer needed: the lambda that refers to `m`
            // has already run.
            m.reset(indelCollect.createRepAwareModel(nullptr, d));
            auto run = [&](const std::vector<const Read*>& rs, const std::vector<std::pair<int, int>>& cl) {
                UMI_MODEL::collect_family_indel_data(*m, rs, nullptr, cl, d.start, d.end, d.consensus_length,
                                                     d.rawCigar, d.consensus_cigar, nullptr, nullptr, &into,
                                                     true);
            };
            collect(run);
        }
    }
}

// Reads of one call must lie on one contig, as the contig is taken from the first read. Two calls
// on one trainer must not run at once: the cached quality block and the threshold in the shared
// parameters are changed here without a lock.
void UmiTrainer::collectWindow(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                               const LibraryTable& libraries, thread_coop* coop) {
    if (!umi_.alleleCounts || reads.empty()) return;
    // No position of the step can be deep with fewer reads than the depth.
    if ((int64_t)reads.size() < trainingStretch(tagged()).minDepth) return;
    std::list<Read*> candidates, pairList;
    for (const Read* r : reads) candidates.push_back(const_cast<Read*>(r));
    {
        static Timer* t = Timer::get("find_pairEnds");
        ScopedTimer st(t);
        // 0x900 joins the SAM bits for secondary (0x100) and supplementary (0x800) alignments.
        // Mates come back side by side in pairList, which is why the loop below takes two entries
        // at a time.
        extractReadPairs(candidates, pairList, 0x900);
    }
    // The pairs and reads keyed in [start, end) whose reads lie within the
    // reach of their key, and the stretch their reads cover. A key before
    // the contig's start (a clipped read at its first bases) belongs to
    // the first step.
    auto keyed = [&](int64_t key) { return start <= std::max<int64_t>(key, 0) && key < end; };
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    // Also widens [lo, hi] to cover the record, but only when it is accepted, so call it last, on
    // records that have passed the other tests.
    auto withinReach = [&](int64_t key, const Read* a, const Read* b) {
        const int64_t first = std::min<int64_t>(a->pos, b ? b->pos : a->pos);
        const int64_t last = std::max<int64_t>(a->end, b ? b->end : a->end);
        if (first < key - kTrainingReach || last > key + kTrainingReach) return false;
        lo = std::min(lo, first);
        hi = std::max(hi, last);
        return true;
    };
    std::vector<PairInfo> pairs;
    for (auto it = pairList.begin(); it != pairList.end();) {
        const Read* a = *it++;
        const Read* b = *it++;
        const int32_t pa = fivePrimePos(*a, true), pb = fivePrimePos(*b, true);
        // Puts the mate with the smaller 5' position first, and b first if a is unmapped; a tie
        // keeps a. With pa = 500 and pb = 320 the first read is b, pos1 is 320 and pos2 is 500.
        const Read* first = pb < pa || (a->flag & 0x4) ? b : a;
        const Read* second = first == a ? b : a;
        PairInfo p;
        p.library = libraries.of(*a);
        p.pos1 = first == a ? pa : pb;
        p.pos2 = first == a ? pb : pa;
        p.read1 = first;
        p.read2 = second;
        // Adds 1 when the first read is on the reverse strand and 2 when the second is. A forward
        // read followed by a reverse one gives 0 + 2 = 2, the one arrangement kept for training.
        p.orientation = (uint8_t)(((first->flag & 0x10) ? 1 : 0) + ((second->flag & 0x10) ? 2 : 0));
        p.umiMapped = (uint8_t)(((first->flag & 0x4) ? 0 : 1) + ((second->flag & 0x4) ? 0 : 2));
        p.umiClass = (uint8_t)(first->flag & 0x40);
        // The order of the tests matters: withinReach() stretches the range that loci are chosen
        // from, which a pair of another step must not do.
        if (p.orientation == 2 && keyed(p.pos1) && withinReach(p.pos1, first, second)) pairs.push_back(p);
    }
    std::vector<SingleInfo> singles;
    for (const Read* r : candidates) {
        // A read flagged as paired whose mate was not found is dropped here; it must not pass for
        // a single-end read.
        if (r->flag & 0x1) continue;
        SingleInfo si;
        si.library = libraries.of(*r);
        si.pos = fivePrimePos(*r, true);
        si.score = baseQualityScore(*r);
        si.reverse = (r->flag & 0x10) ? 1 : 0;
        si.umiMapped = (r->flag & 0x4) ? 0 : 1;
        si.umiClass = (uint8_t)(r->flag & 0x40);
        si.read = r;
        if (keyed(si.pos) && withinReach(si.pos, r, nullptr)) singles.push_back(si);
    }
    // With nothing accepted, lo and hi still hold their starting extremes and describe no range.
    if (pairs.empty() && singles.empty()) return;
    std::unique_ptr<UMI_MODEL::LocusAlleleCount> step =
        selectTrainingLoci(lo, hi, reads, tagged(), umi_.params.model.err_model_mode, coop);
    if (!step) return;
    if (umi_.barcodeModel)
        if (const BAMRead* first = dynamic_cast<const BAMRead*>(reads.front()))
            umi_.barcodeModel->detectTagForm(*first, "LocusCollector");
    // Has to precede the split into blocks, which copies the pairs: a strand set afterwards on
    // `pairs` would not reach the copies.
    if (umi_.duplexUmis())
        for (PairInfo& p : pairs) setDuplexStrand(umi_, p);
    // Families by quality block of their key: a family never spans two,
    // since its records share the key.
    auto blockOf = [](int64_t pos) { return std::max<int64_t>(pos, 0) / kTrainingBlock; };
    // Keys below zero count as block 0. If a block were 1000 positions, a pair with pos1 = 2500
    // would go to block 2, positions 2000 to 2999. The map hands the blocks over in ascending
    // order.
    std::map<int64_t, std::pair<std::vector<PairInfo>, std::vector<SingleInfo>>> blocks;
    for (const PairInfo& p : pairs) blocks[blockOf(p.pos1)].first.push_back(p);
    for (const SingleInfo& si : singles) blocks[blockOf(si.pos)].second.push_back(si);
    static Timer* t = Timer::get("umi_model_collect_data");
    ScopedTimer st(t);
    for (auto& [block, records] : blocks) {
        std::vector<PairInfo>& bp = records.first;
        std::vector<SingleInfo>& bs = records.second;
        std::sort(bp.begin(), bp.end(),
                  [](const PairInfo& a, const PairInfo& b) { return pairInfoLess(a, b, true, true); });
        std::sort(bs.begin(), bs.end(),
                  [](const SingleInfo& a, const SingleInfo& b) { return singleInfoLess(a, b, true, true); });
        std::vector<PairedReadCluster> pcs;
        std::vector<SingleReadCluster> scs;
        buildReadClusters(bp, bs, pcs, scs);
        // Only the families whose reads reach a training stretch: their
        // duplex counters take every position the family covers, so a
        // family away from the stretches would count or not by which
        // families share its step.
        auto reaches = [&step](const Read* r) {
            // A null read, the missing mate of a pair, reaches nothing.
            if (r)
                for (const auto& iv : step->statsByInterval)
                    if (readOverlaps(r, iv.first.start, iv.first.end)) return true;
            return false;
        };
        pcs.erase(std::remove_if(pcs.begin(), pcs.end(),
                                 [&](const PairedReadCluster& c) {
                                     for (const auto& e : c.reads)
                                         if (reaches(e.first) || reaches(e.second)) return false;
                                     return true;
                                 }),
                  pcs.end());
        scs.erase(std::remove_if(scs.begin(), scs.end(),
                                 [&](const SingleReadCluster& c) {
                                     return std::none_of(c.reads.begin(), c.reads.end(), reaches);
                                 }),
                  scs.end());
        if (pcs.empty() && scs.empty()) continue;
        const int32_t tid = reads.front()->tid;
        // Only the last block is remembered. When the next step goes on in the same block of the
        // same contig, it keeps the threshold already taken, so one block is not judged by two
        // different limits; a new contig or block computes it afresh.
        if (lastQualityBlock_.tid != tid || lastQualityBlock_.block != block) {
            const int64_t from = block * kTrainingBlock;
            lastQualityBlock_.threshold =
                trainingQualityThreshold(from, from + kTrainingBlock, reads, tagged());
            lastQualityBlock_.tid = tid;
            lastQualityBlock_.block = block;
        }
        // accumulateTrainingData() reads this through the shared parameters, so it is set before
        // the call and must not change while tasks run.
        umi_.params.model.err_model_train_min_base_qual = lastQualityBlock_.threshold;
        collectTrainingData(pcs, scs, *step, coop);
    }
    // Done once, after the last block, so the shared counts take in a step as a whole.
    umi_.alleleCounts->addByPosition(*step);
}

// Makes its own fit, apart from the one trainModels() writes; the counts are only read, so the two
// do not disturb each other. The raw counts are printed as well from debug level 2 up.
void UmiTrainer::dumpModels(const std::string& prefix) {
    if (umi_.debug > 1) umi_.alleleCounts->dump(stderr, umi_.header);
    UmiModels::fit(*umi_.alleleCounts, umi_.params.model, umi_.duplexUmis(), umi_.params.debug)
        .save(prefix, umi_.algoName);
}

bool UmiTrainer::trainModels(VCFHeader& header) {
    // No counts object means that training was not asked for, so the header is left as it is and
    // no shortfall is reported.
    if (!umi_.alleleCounts) return false;
    if (umi_.debug != 0) {
        // The dump's files are named after a new scratch file, removed again, so no other file is touched.
        const std::string stem = TempFiles::tempfile(umi_.dumpDir, "umi_models", 0);
        std::remove(stem.c_str());
        dumpModels(stem);
    }
    // In a debugging run this is the second fit on the same counts, so the duplex lines that
    // fitDuplex() prints can appear twice on standard error.
    const UmiModels models =
        UmiModels::fit(*umi_.alleleCounts, umi_.params.model, umi_.duplexUmis(), umi_.params.debug);
    const bool ok = models.write(header, umi_.algoName);
    if (!ok) {
        fputs(trainingShortfall().c_str(), stderr);
        fprintf(stderr, "Not enought data. consensus mode is off!\n");
    }
    return ok;
}

std::string UmiTrainer::trainingShortfall() const {
    const TrainingStretch rule = trainingStretch(tagged());
    long long sites = 0, families = 0;
    for (const auto& iv : umi_.alleleCounts->statsByInterval)
        for (const UMI_MODEL::AlleleCount& a : iv.second) {
            // A negative major marks a position without a major base, which is not counted as
            // found.
            if (a.base.major < 0) continue;
            ++sites;
            // Bucket 0 is left out to match the "two or more reads" of the message: with counts of
            // 90, 6 and 2 in the first three buckets a position adds 8, not 98.
            for (int k = 1; k < 8; ++k) families += a.base.famCount[k];
        }
    char line[512];
    // snprintf() cuts a message that is too long and still ends it with a null, and the return
    // copies the buffer into a string, so nothing points at the local array. The closing words
    // depend on the totals: a zero in either blames the data, otherwise the fit.
    snprintf(
        line, sizeof line,
        "%s: UMI error-model training found %lld positions in stretches of %lld or more positions covered by "
        "%lld or more reads, with %lld families of two or more reads there; %s\n",
        umi_.algoName.c_str(), sites, (long long)rule.minRun, (long long)rule.minDepth, families,
        sites == 0 || families == 0 ? "the models need such families (model_locus_min_depth sets the depth)"
                                    : "the base error model could not be fitted from them");
    return line;
}

} // namespace quiravel
