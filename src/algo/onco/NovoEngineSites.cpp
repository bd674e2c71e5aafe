// The novo engine's genotyping of a scored region: per site the reads'
// allele likelihoods, overlapping mates combined or removed, contamination
// downsampling and the read classes, for the caller's site call; after the
// caller's region stages the area-info row and the records of the shard.
// Also the site helpers both calls use: the germline risk, the dbSNP ID,
// the panel test, the site's record and its annotation pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "algo/assembler/Haplotype.h"
#include "algo/onco/AnnotationContextTNnovo.h"
#include "algo/onco/NovoEngine.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/StringUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// prepareSite writes it over the reference value of a row that is out of play at a site. A NaN
// compares false with any number, so such a row has to be recognised by its status bits and not by
// comparing values.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bases come as a pointer with a separate length, so the text is cut by that length. A
// negative length gives an empty text; cast straight to size_t it would become a huge count.
std::string alleleText(const Allele& a) {
    return std::string(a.bases, (size_t)std::max(a.length, 0));
}

// "R<i> <name>\t<start+1>\t<bases>\t<cigar>\t<T|N>".
void traceClip(size_t i, const ReadClip& c, bool tumor) {
    fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)i, c.read->name, c.sloc + 1, c.eoff - c.soff,
            c.read->getCigarString().c_str(), tumor ? 'T' : 'N');
}

} // namespace

// Turns one class bit of the status into two flags per row. A row merged into its mate still
// counts as a read but is not usable, since the mate's row already holds the sum of both: a merged
// pair gives counts 1, 1 and usable 1, 0.
void classRows(SiteRows& rows, const std::vector<int32_t>& status, int32_t bit) {
    rows.counts.assign(status.size(), 0);
    rows.usable.assign(status.size(), 0);
    for (size_t j = 0; j < status.size(); ++j) {
        rows.counts[j] = (status[j] & bit) ? 1 : 0;
        rows.usable[j] = rows.counts[j] && !(status[j] & CLIP_MATE_MERGED);
    }
}

// Leaves at most one vote at pos for a pair whose clips both hold it. The reads are walked in
// order and a pair is decided at its later read, with mates as the memo: -1 for not met yet, the
// read's own index for met alone. Only reads that passed downsampling take part. The pair links
// are restored on return, because the same vector serves the region's next site.
void removeOverlap(Locus pos, const std::vector<ReadClip>& clips, const std::vector<double>& L, size_t m,
                   const std::vector<char>& tumor, bool trace, std::vector<int>& mates,
                   std::vector<int32_t>& status) {
    const size_t n = clips.size();
    // A later allele wins only when it is more than 2e-6 higher, so near ties go to the lower
    // index and first of all to the reference: -3.0 against -2.999999 gives allele 0.
    auto bestOf = [&](size_t r) {
        size_t b = 0;
        for (size_t a = 1; a < m; ++a)
            if (L[r * m + a] > L[r * m + b] + 2e-6) b = a;
        return b;
    };
    // Drops forward and self links and keeps the backward ones. For the pair 2 and 5, mates[2]
    // becomes -1 and mates[5] stays 2, so at read 5 the loop below can tell whether read 2 took
    // part.
    for (size_t i = 0; i < n; ++i)
        if (mates[i] >= (int)i) mates[i] = -1;
    for (size_t i = 0; i < n; ++i) {
        if (!(status[i] & CLIP_PASS_DOWNSAMPLE)) continue;
        status[i] |= CLIP_ALLELE_PASS_OVERLAP;
        if (mates[i] < 0) {
            mates[i] = (int)i;
            continue;
        }
        const size_t mt = (size_t)mates[i];
        // Still -1 means that the earlier mate did not pass downsampling: there is nothing to
        // choose between, and read i keeps its vote.
        if (mates[mt] < 0) {
            mates[mt] = (int)i;
            continue;
        }
        const ReadClip &ci = clips[i], &cm = clips[mt];
        // Both clips must hold pos itself. Covering the site by status allows a small distance,
        // and a mate that only comes near gives no second reading of this base, so both stay.
        if (!(ci.sloc <= pos && pos < ci.eloc && cm.sloc <= pos && pos < cm.eloc)) continue;
        const size_t a = bestOf(i), b = bestOf(mt);
        if (a == b) {
            // With the same allele the read of lower likelihood goes; on equal values the earlier
            // read, mt, goes.
            status[L[mt * m + b] > L[i * m + a] ? i : mt] &= ~CLIP_ALLELE_PASS_OVERLAP;
        } else if (tumor[i]) {
            // Tumor mates that disagree on the allele give no vote at all.
            status[i] &= ~CLIP_ALLELE_PASS_OVERLAP;
            status[mt] &= ~CLIP_ALLELE_PASS_OVERLAP;
        } else {
            // In the normal the alternate reading is kept: b = 0 and a = 1 removes mt, b = 1 and a
            // = 0 removes i. With two different alternates the earlier read stays.
            status[b != 0 ? i : mt] &= ~CLIP_ALLELE_PASS_OVERLAP;
        }
    }
    // Makes the links two-way again: at read 5, mates[5] = 2 sets mates[2] back to 5.
    for (size_t i = 0; i < n; ++i)
        if (mates[i] >= 0) mates[(size_t)mates[i]] = (int)i;
    if (!trace) return;
    for (int pass = 0; pass < 2; ++pass) {
        fputs(pass == 0 ? "tumor read filtered by overlapping reads\n"
                        : "normal read filtered by overlapping reads\n",
              stderr);
        for (size_t i = 0; i < n; ++i) {
            if ((tumor[i] != 0) != (pass == 0) || !(status[i] & CLIP_PASS_DOWNSAMPLE) ||
                (status[i] & CLIP_ALLELE_PASS_OVERLAP))
                continue;
            const ReadClip& c = clips[i];
            fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)i, c.read->name, c.sloc + 1, c.eoff - c.soff,
                    c.read->getCigarString().c_str(), pass == 0 ? 'T' : 'N');
        }
    }
}

// Applies each change to the reference over a window that spans both and compares the results.
// With CAAAT at 10, CA to C at 10 and AA to A at 12 share the window 10 to 14 and both give CAA,
// so they are the same deletion.
bool NovoEngine::sameChange(Locus p, const VarRecord& a, Locus q, const VarRecord& b) const {
    const Locus lo = std::min(p, q), hi = std::max(p + (Locus)a.ref.length, q + (Locus)b.ref.length);
    // A window that leaves the loaded reference cannot be built, and the changes then count as
    // different.
    if (lo < refStart || hi > refEnd) return false;
    auto applied = [&](Locus at, const VarRecord& v) {
        std::string t(&refBases[lo - refStart], at - lo);
        t.append(v.alt.bases, (size_t)v.alt.length);
        const Locus after = at + (Locus)v.ref.length;
        t.append(&refBases[after - refStart], hi - after);
        return t;
    };
    return applied(p, a) == applied(q, b);
}

// The risk holds when a dbSNP event starts at p and no COSMIC event does. Only positions are
// compared, not alleles. The lookups overwrite found_, so its former content is lost to the
// caller.
bool NovoEngine::isGermlineAtRisk(Locus p, bool trace) {
    auto startsAt = [&](VCFCache& cache) {
        found_.clear();
        cache.advance(p, p + 1);
        cache.fetch(p, p + 1, found_);
        for (const VCFCache::Event* e : found_)
            if ((Locus)e->pos == p) return true;
        return false;
    };
    const bool db = dbsnp && startsAt(*dbsnp);
    bool cos = false;
    // The lookup stands before the || so that each COSMIC cache is advanced to p, even when an
    // earlier one has already hit.
    for (auto& c : cosmic_) cos = startsAt(*c) || cos;
    const bool risk = db && !cos;
    if (trace)
        fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", db ? 't' : 'f', cos ? 't' : 'f',
                risk ? 't' : 'f');
    return risk;
}

// Looks for a dbSNP entry that starts at p with the same reference and alternate, and copies its
// ID and sets DB on the first match. Without a match, or without a dbSNP file, the record stays as
// it was.
void NovoEngine::annotateDbsnp(Locus p, VariantContext& vc, const std::string& ref, const std::string& alt) {
    found_.clear();
    if (!dbsnp) return;
    dbsnp->advance(p, p + 1);
    dbsnp->fetch(p, p + 1, found_);
    // Symbolic alleles such as <DEL> are compared by a one-character code, so ref and alt have to
    // arrive in that coding too.
    auto mapped = [](std::string t) {
        if (t.size() > 2 && t.front() == '<' && t.back() == '>')
            t = std::string(symbolicAlleleCode(t.c_str(), (int)t.size()), 1);
        return t;
    };
    for (const VCFCache::Event* e : found_) {
        // Leaving the loop here relies on the events being in order of position.
        if ((Locus)e->pos > p) break;
        if ((Locus)e->pos < p) continue;
        if (mapped(e->column(VCFCache::Event::REF)) != ref) continue;
        // One fitting allele of an entry is enough: for ALT A,T and alt T the record takes the
        // entry's whole ID column.
        for (const std::string& a : splitByChar(e->column(VCFCache::Event::ALT), ','))
            if (mapped(a) == alt) {
                vc.id = e->column(VCFCache::Event::ID);
                vc.setInfoFlag("DB", true);
                return;
            }
    }
}

// Takes one region through set-up, site calls, finishing and output, in that order; the records
// gathered in r are written only at the end. With no clips or no haplotypes nothing is written,
// the area-info row included.
void NovoEngine::genotypeRegion(const Interval& region, const Interval& trimmed,
                                const std::vector<ReadClip>& clips, const std::vector<int32_t>& status,
                                const std::vector<double>& Lh, const std::vector<const Haplotype*>& haps,
                                VarMap& haplotypeEvents, const VarMap& given) {
    if (clips.empty() || haps.empty()) return;
    NovoRegion r;
    startRegion(r, region, trimmed, clips, status, Lh, haps);
    std::unique_lock<std::mutex> debugLock;
    // Held until this function returns, so the traces of regions worked on by other threads do not
    // mix with this one.
    if (r.trace) debugLock = std::unique_lock<std::mutex>(HaplotyperDebug::printMutex());
    // Given sites are called over the whole region, as a trimmed span could leave some of them
    // out; otherwise only the trimmed span is called.
    const Locus from = r.givenMode ? region.start : trimmed.start,
                to = r.givenMode ? region.end : trimmed.end;
    VarMap givenSites;
    if (r.givenMode) collectGivenSites(given, haplotypeEvents, from, to, givenSites);
    callSites(r, r.givenMode ? givenSites : haplotypeEvents, from, to);
    finishRegion(r);
    writeRegion(r);
}

// Fills the state that the region's sites share. r keeps pointers to the region, clips,
// likelihoods and haplotypes, so the arguments must outlive it.
void NovoEngine::startRegion(NovoRegion& r, const Interval& region, const Interval& trimmed,
                             const std::vector<ReadClip>& clips, const std::vector<int32_t>& status,
                             const std::vector<double>& Lh, const std::vector<const Haplotype*>& haps) {
    const size_t R = clips.size(), H = haps.size();
    const Shard& sh = ctx->shard;
    r.region = &region;
    r.clips = &clips;
    r.readHap = &Lh;
    r.haps = &haps;
    r.R = R;
    r.H = H;
    r.trace = (HaplotyperDebug::levelFor(trimmed.name, trimmed.start, trimmed.end, true) & 0x100) != 0;
    r.hasNormal = !pal_.tumorOnly();
    r.givenMode = static_cast<bool>(this->given);
    // A copy, because each site writes its own bits into it.
    r.status = status;
    r.rows.R = R;
    clipSpans(clips, r.spanStart, r.spanEnd, r.rows.tumor);
    r.rows.mq0.assign(R, 0);
    for (size_t j = 0; j < R; ++j) {
        r.rows.mq0[j] = clips[j].read->mapq == 0 ? 1 : 0;
        r.reads.push_back(clips[j].read);
    }
    linkRegionMates(r);
    // The area-info row of a region whose span starts in this shard; it is
    // written after the calls, which give it the phaser's span.
    r.areaRow = areaFile_ && region.start >= sh.start && region.start < sh.end &&
                calcAreaInfo(R, H, Lh, r.status, std::vector<char>(R, 1), r.area);
    // Per-sample entropies of the region for HENTROPY.
    if (novo_.ann_entropy) {
        // One mask serves both samples: it selects the tumor rows first and is then flipped to
        // select the others.
        std::vector<char> take(r.rows.tumor.begin(), r.rows.tumor.end());
        calcAreaInfo(R, H, Lh, r.status, take, r.tumorArea);
        for (char& t : take) t = !t;
        calcAreaInfo(R, H, Lh, r.status, take, r.normalArea);
    }
}

void NovoEngine::linkRegionMates(NovoRegion& r) const {
    // Each read's mate in the list: the other primary read of its name
    // whose clip overlaps its own.
    const std::vector<ReadClip>& clips = *r.clips;
    r.mates.assign(r.R, -1);
    std::unordered_map<std::string, int> first;
    for (size_t j = 0; j < r.R; ++j) {
        const Read* read = clips[j].read;
        // 0x900 joins the SAM flags for secondary and supplementary alignments, which would
        // otherwise be taken for a mate of the same name.
        if (read->flag & 0x900) continue;
        auto [it, fresh] = first.emplace(read->name, (int)j);
        if (fresh) continue;
        const ReadClip& a = clips[(size_t)it->second];
        const ReadClip& b = clips[j];
        // Ends are exclusive, so clips 100 to 250 and 250 to 400 do not overlap. Once the first
        // read of a name has its mate, a further read of that name stays at -1. Links are set on
        // both sides.
        if (r.mates[(size_t)it->second] < 0 && a.sloc < b.eloc && b.sloc < a.eloc) {
            r.mates[(size_t)it->second] = (int)j;
            r.mates[j] = it->second;
        }
    }
}

void NovoEngine::collectGivenSites(const VarMap& given, const VarMap& haplotypeEvents, Locus from, Locus to,
                                   VarMap& sites) const {
    // Every given site of the region, with the given alleles only; a
    // haplotype carries a given allele when one of its events makes the same
    // sequence (another spelling of an indel in a repeat included).
    for (auto it = given.lower_bound(from); it != given.end() && it->first < to; ++it) {
        // The entry is made even if no allele below is usable; callSites then skips a site without
        // alternates.
        std::vector<VarRecord>& site = sites[it->first];
        for (const VarRecord& g : it->second) {
            if (g.alt.length <= 0) continue;
            site.push_back(g);
            const Locus P = it->first;
            // Another spelling of an indel may start elsewhere, so events from 100 bases before P
            // up to 99 after it are tried. The test on P stops the start from falling below 0.
            for (auto h = haplotypeEvents.lower_bound(P < 100 ? 0 : P - 100);
                 h != haplotypeEvents.end() && h->first < P + 100; ++h)
                for (const VarRecord& e : h->second)
                    if (e.index >= 0 && e.alt.length > 0 && sameChange(P, g, h->first, e))
                        site.push_back(VarRecord{e.index, g.ref, g.alt});
        }
    }
}

// Calls the region's sites in order of position. The allele text belongs to the region, not to the
// loop, because the records point into it until writeRegion; it is sized for all events up front
// and `used` is handed on from site to site.
void NovoEngine::callSites(NovoRegion& r, VarMap& events, Locus from, Locus to) {
    std::vector<char>& text = r.alleleText;
    text.assign(SiteGenotyper::regionTextSize(events, from, to, false) + 1, '\0');
    size_t used = 0;
    std::vector<Allele> alts;
    std::vector<std::vector<double>> annotatorRows;
    beginRegion(r);
    for (auto it = events.lower_bound(from); it != events.end() && it->first < to; ++it) {
        const Locus P = it->first;
        // The reference pointer below is only valid inside the loaded reference; the test after
        // buildSite does the same for the site's last base.
        if (P < refStart || P >= refEnd) continue;
        const char* refAtP = &refBases[P - refStart];
        bool allSnp = true;
        const int M = sites_.buildSite(it->second, refAtP, (int)r.H, false, text, used, alts, allSnp, true);
        if (M <= 0 || P + (Locus)M > refEnd || alts.empty()) continue;
        // The site only points to alts and annotatorRows, which the next turn of the loop reuses,
        // so it must not be kept beyond its turn.
        NovoSite site;
        site.P = P;
        site.M = M;
        site.refAtP = refAtP;
        site.alts = &alts;
        site.m = alts.size() + 1;
        site.rows = &r.rows;
        site.status = &r.status;
        site.mates = &r.mates;
        site.clips = r.clips;
        site.regionReads = &r.reads;
        site.annotatorRows = &annotatorRows;
        site.hasNormal = r.hasNormal;
        site.trace = r.trace;
        if (!prepareSite(r, site)) continue;
        // annotateRecord copies the likelihoods only when the row count differs from R; without
        // this clear it would go on with those of the site before.
        annotatorRows.clear();
        callSite(site, r);
    }
}

// Builds the site's likelihood matrix and settles which reads count. The steps depend on each
// other: coverage, then merging of mates, then downsampling on the merged values, then the read
// classes. Returns false when no read covers the site and it was not given.
bool NovoEngine::prepareSite(NovoRegion& r, NovoSite& site) {
    const Locus P = site.P;
    const int M = site.M;
    const size_t R = r.R, m = site.m;
    // One matrix serves all sites and is refilled here, so site.L is good only until the next
    // site.
    sites_.readAlleleMatrix(*r.readHap, R, r.H, P, M, r.spanStart, r.spanEnd);
    std::vector<double>& L = sites_.matrix;
    site.L = &L;
    // Reads reaching within 2 bases of the site cover it; only reads that
    // passed the filters and are modelled well keep their row.
    bool covered = false;
    for (size_t j = 0; j < R; ++j) {
        // Keeps the two low bits, which came in with the region, and clears what the previous site
        // added.
        r.status[j] &= 3;
        // For P = 100 and M = 1 a read covers when it starts at 102 or before and its exclusive
        // end is 99 or more. The 64-bit casts keep the sums from wrapping.
        if (r.spanStart[j] < (int64_t)P + M + 2 && (int64_t)P < r.spanEnd[j] + 2) {
            r.status[j] |= CLIP_COVER_SITE;
            covered = true;
        }
        // Only the reference value is overwritten; the rest of the row keeps its numbers.
        if ((r.status[j] & 7) != 7) L[j * m] = kNaN;
    }
    // A given site is carried on even with no read on it.
    if (!covered && !r.givenMode) return false;
    if (r.trace) {
        fprintf(stderr, "Events at loc %d\n[%.*s*", (int)P + 1, M, site.refAtP);
        for (const Allele& a : *site.alts) fprintf(stderr, ", %s", alleleText(a).c_str());
        fputs("]\n", stderr);
        for (const std::vector<int>& list : sites_.hapLists) {
            for (size_t i = 0; i < list.size(); ++i) fprintf(stderr, i ? " %d" : "%d", list[i]);
            fputc('\n', stderr);
        }
    }
    if (novo_.keep_overlap) combineMates(r, L, m);
    if (r.trace) {
        fputs("org read likelihoods per allele\n", stderr);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t j = 0; j < R; ++j) {
                if ((r.status[j] & 7) != 7 || (r.rows.tumor[j] != 0) != (pass == 0)) continue;
                traceClip(j, (*r.clips)[j], pass == 0);
                for (size_t k = 0; k < m; ++k) fprintf(stderr, "\t%f", L[j * m + k]);
                fputc('\n', stderr);
            }
    }
    downsampleSite(r, site, L);
    markReadClasses(r, site, L);
    return true;
}

void NovoEngine::combineMates(NovoRegion& r, std::vector<double>& L, size_t m) const {
    // Overlapping mates count as one observation: both rows hold the sum,
    // the mate of lower mapping quality (the later on a tie) leaves the
    // likelihood sums.
    if (r.trace) fputs("combine read pair likelihoods per allele\n", stderr);
    const std::vector<ReadClip>& clips = *r.clips;
    for (size_t i = 0; i < r.R; ++i) {
        const int mi = r.mates[i];
        // Passes over reads without a mate and the second read of a pair, so that a pair is summed
        // once; both reads must cover the site and have passed the filters.
        if (mi <= (int)i || (r.status[i] & 7) != 7 || (r.status[(size_t)mi] & 7) != 7) continue;
        double* a = &L[i * m];
        double* b = &L[(size_t)mi * m];
        const Read* ra = clips[i].read;
        const Read* rb = clips[(size_t)mi].read;
        if (r.trace) {
            fprintf(stderr, "R%d,%d %s\t%c\t%u,%u\n", (int)i, mi, ra->name, r.rows.tumor[i] ? 'T' : 'N',
                    (unsigned)ra->mapq, (unsigned)rb->mapq);
            for (size_t c = 0; c < m; ++c) fprintf(stderr, "\t%f,%f", a[c], b[c]);
            fputc('\n', stderr);
        }
        // The values are log10, so the sum is the product of the likelihoods: rows -0.1, -3.0 and
        // -0.2, -2.5 both become -0.3, -5.5.
        for (size_t c = 0; c < m; ++c) a[c] = b[c] = a[c] + b[c];
        r.status[ra->mapq < rb->mapq ? i : (size_t)mi] |= CLIP_MATE_MERGED;
    }
}

void NovoEngine::downsampleSite(NovoRegion& r, const NovoSite& site, std::vector<double>& L) {
    // Contamination: each sample's fraction of informative reads leaves the
    // counts.
    const size_t R = r.R, n = site.alts->size();
    std::vector<std::pair<std::string, int>> names;
    names.emplace_back(std::string(site.refAtP, (size_t)site.M), 0);
    for (size_t k = 0; k < n; ++k) names.emplace_back(alleleText((*site.alts)[k]), (int)k + 1);
    // Sorts the alternates by text and leaves the reference in front. The number keeps the matrix
    // column: alternates T, A give the reference 0, then A 2, then T 1.
    std::sort(names.begin() + 1, names.end());
    std::vector<char> inSample(R);
    for (int pass = 0; pass < 2; ++pass) {
        const bool t = pass == 0;
        const double frac = t ? tumor_contamination_frac : normal_contamination_frac;
        for (size_t j = 0; j < R; ++j) inSample[j] = (r.rows.tumor[j] != 0) == t;
        if (frac > 0) {
            contaminationDownsample(L, site.m, r.status, 7, inSample, frac, contamination_downsample_mode,
                                    names, r.trace ? r.clips : nullptr,
                                    (t ? pal_.tumor_sample : pal_.normal_sample).c_str());
        } else {
            // Without contamination each read in play gets the bit, as markReadClasses admits no
            // read that lacks it.
            for (size_t j = 0; j < R; ++j)
                if (inSample[j] && (r.status[j] & 7) == 7) r.status[j] |= CLIP_PASS_DOWNSAMPLE;
        }
    }
}

// Gives the downsampled reads their class bits in one of three ways, syn_mode taking precedence
// over keep_overlap, and then derives the row flags from them.
void NovoEngine::markReadClasses(NovoRegion& r, const NovoSite& site, const std::vector<double>& L) {
    const size_t R = r.R;
    r.rows.m = site.m;
    // Set anew for each site, since refilling the matrix may move its storage.
    r.rows.L = L.data();
    if (novo_.syn_mode >= 1) {
        // Two classes: every downsampled read (LOWMQ), and those of them
        // mapped at least min_map_qual (the main class).
        for (size_t j = 0; j < R; ++j)
            if (r.status[j] & CLIP_PASS_DOWNSAMPLE) {
                r.status[j] |= CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
                if ((int)(*r.clips)[j].read->mapq >= min_map_qual_filter)
                    r.status[j] |= CLIP_ALLELE_PASS_OVERLAP;
            }
    } else if (novo_.keep_overlap) {
        // Overlapping mates are kept: every downsampled read counts.
        for (size_t j = 0; j < R; ++j)
            if (r.status[j] & CLIP_PASS_DOWNSAMPLE) r.status[j] |= CLIP_ALLELE_PASS_OVERLAP;
    } else {
        removeOverlap(site.P, *r.clips, L, site.m, r.rows.tumor, r.trace, r.mates, r.status);
    }
    classRows(r.rows, r.status, CLIP_ALLELE_PASS_OVERLAP);
}

// Writes the area-info row and then the records. calls[i] belongs to records[i], so the two lists
// must stay in step.
void NovoEngine::writeRegion(NovoRegion& r) {
    if (r.areaRow) {
        const Interval& region = *r.region;
        const AreaInfo& area = r.area;
        const double T = area.tot_read_cnt;
        // The 0-based start gets + 1 and the exclusive end stays, which gives 1-based inclusive
        // coordinates. T is a double so that the two fractions are not cut to whole numbers.
        fprintf(areaFile_, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", region.name, (int)region.start + 1,
                (int)region.end, area.tot_read_cnt, area.diploid_read_cnt, area.poor_read_cnt,
                area.diploid_read_cnt / T, area.poor_read_cnt / T, area.entropy, area.hap_cnt,
                area.phase_span);
    }
    for (size_t i = 0; i < r.records.size(); ++i) {
        if (!r.calls[i].inShard) continue;
        std::set<std::string>& filters = r.calls[i].filters;
        // PASS is added only when no filter was set, so it never stands beside another one of the
        // call.
        if (filters.empty()) filters.insert("PASS");
        r.records[i].filters.insert(filters.begin(), filters.end());
        writeVariant(r.records[i]);
    }
}

// Makes the record of alternate k alone. The site's reference is long enough for all its
// alternates, so the suffix shared with this one is cut: CAG to TAG with a trim of 2 becomes C to
// T, and end is P + 1. The alleles still point to the site's text, only with shorter lengths.
VariantContext NovoEngine::siteRecord(const NovoSite& site, size_t k, int& trimmed) const {
    const Allele& alt = (*site.alts)[k];
    std::vector<Allele> one{alt};
    trimmed = sharedSuffixTrim(site.M, one);
    VariantContext v;
    v.clear();
    v.chrom = ctx->shard.contig;
    v.pos = (int32_t)site.P;
    v.end = site.P + (uint32_t)(site.M - trimmed);
    v.ref = Allele{site.refAtP, site.M - trimmed, 0};
    Allele written = alt;
    written.length -= trimmed;
    written.tag = 0;
    v.alts.push_back(written);
    return v;
}

// Fills the context from the site and the engine, then runs the annotators in list order on v. The
// context points to the site's data, so it is of use only while that site is being called.
void NovoEngine::annotateRecord(VariantContext& v, const NovoSite& site, size_t k, bool triallelic,
                                AnnotationContextTNnovo& actx) {
    const size_t R = site.clips->size(), m = site.m, n = site.alts->size();
    const std::vector<double>& L = *site.L;
    std::vector<std::vector<double>>& rows = *site.annotatorRows;
    // Copied at the site's first record and shared by its other alternates.
    if (rows.size() != R) {
        rows.resize(R);
        for (size_t j = 0; j < R; ++j) rows[j].assign(&L[j * m], &L[j * m] + m);
    }
    actx.rules = &annotationRules();
    actx.contig = ctx->shard.contig;
    actx.pos = (int32_t)site.P;
    actx.ref = v.ref;
    actx.alts = *site.alts;
    // The other alternates are emptied, not erased, so that k still fits both the list and the
    // likelihood columns.
    for (size_t o = 0; o < n; ++o)
        if (o != k) actx.alts[o].length = 0;
    actx.varType = getVariantType(Allele{site.refAtP, site.M, 0}, actx.alts);
    actx.reads = site.regionReads;
    actx.clips = site.clips;
    actx.readAllele = &rows;
    actx.refStart = refStart;
    actx.refEnd = refEnd;
    actx.refBases = refBases.data();
    actx.sampleNames = &vca.sampleNames;
    actx.outputToSample = &vca.outputToSample;
    actx.sampleToOutput = &vca.sampleToOutput;
    // -1 stands for no normal sample.
    actx.normalIndex = site.hasNormal ? pal_.normalIndex : -1;
    actx.tumorIndex = pal_.tumorIndex;
    actx.siteRef.assign(site.refAtP, (size_t)site.M);
    actx.paddedAlt = alleleText((*site.alts)[k]);
    actx.status = site.status;
    actx.annotatedAllele = (int32_t)k;
    actx.triallelic = triallelic;
    for (auto& a : annotators) a->annotate(v, actx);
}

// True when an event of some panel starts at p, whatever its alleles. The loop does not stop at a
// hit, so each panel's cache is advanced.
bool NovoEngine::inPanel(Locus p) {
    bool in = false;
    for (auto& pon : ponsCall_) {
        found_.clear();
        pon->advance(p, p + 1);
        pon->fetch(p, p + 1, found_);
        for (const VCFCache::Event* e : found_) in = in || (Locus)e->pos == p;
    }
    return in;
}

} // namespace quiravel
