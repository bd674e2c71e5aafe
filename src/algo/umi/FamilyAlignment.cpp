#include "algo/umi/FamilyAlignment.h"

#include <algorithm>
#include <cstring>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

bool pairedFamily(const std::vector<const Read*>& reads) {
    return reads.size() >= 2 && reads[0]->name && reads[1]->name &&
           strcmp(reads[0]->name, reads[1]->name) == 0;
}

} // namespace

void count_family_columns(const std::vector<const Read*>& reads,
                          const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                          std::vector<ColumnCount>& counts,
                          std::map<InsertionKey, InsertionSupport>& insertions) {
    counts.assign(end > start ? end - start : 0, ColumnCount());
    insertions.clear();
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        if (r.end > r.pos && end > r.pos) {
            CigarIterator it;
            it.init(r, r.pos, end,
                    CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
            while (it.next(r)) {
                if (it.cls == CigarIterator::kInsertion) {
                    InsertionSupport& s = insertions[InsertionKey(it.rstart, (int32_t)(it.qend - it.qstart))];
                    if (r.flag & BAM_FLAG_READ1)
                        ++s.read1;
                    else
                        ++s.other;
                    continue;
                }
                for (int64_t p = it.rstart; p < (int64_t)it.rend; ++p) {
                    if (p < start || p >= end) continue;
                    if (it.cls == CigarIterator::kMatch)
                        ++counts[p - start].aligned;
                    else
                        ++counts[p - start].deleted;
                }
            }
        }
        const int lead = clips[i].first, trail = clips[i].second;
        for (int64_t p = (int64_t)r.pos - lead; p < (int64_t)r.pos; ++p)
            if (p >= start && p < end) ++counts[p - start].clipped;
        for (int64_t p = r.end; p < (int64_t)r.end + trail; ++p)
            if (p >= start && p < end) ++counts[p - start].clipped;
    }
}

void trim_column_ops(int64_t& start, int64_t& end, std::vector<uint8_t>& ops, uint8_t value) {
    size_t i = 0, j = 0;
    while (i < ops.size() && ops[i] == value) ++i;
    if (i == ops.size()) {
        if (i == 0) return;
        ops.clear();
        end = start;
        return;
    }
    while (j < ops.size() && ops[ops.size() - 1 - j] == value) ++j;
    if (i == 0 && j == 0) return;
    ops.erase(ops.end() - j, ops.end());
    ops.erase(ops.begin(), ops.begin() + i);
    start += i;
    end -= j;
}

void call_family_columns(const std::vector<const Read*>& reads, const std::vector<ColumnCount>& counts,
                         const std::map<InsertionKey, InsertionSupport>& insertions, int64_t& start,
                         int64_t& end, std::vector<uint8_t>& ops, std::set<InsertionKey>& selected) {
    const int n = (int)reads.size();
    const double half = 0.5 * n;
    const bool paired = pairedFamily(reads);
    const double threshold = paired ? 0.25 * n : 0.5 * n;
    const int64_t start0 = start, len0 = end - start;
    ops.assign(len0 > 0 ? len0 : 0, kColUndecided);
    for (size_t c = 0; c < ops.size(); ++c) {
        const ColumnCount& k = counts[c];
        if (k.depth() < threshold) continue;
        if (k.clipped > k.aligned && k.clipped > k.deleted)
            ops[c] = kColS;
        else if (k.deleted > k.aligned)
            ops[c] = kColD;
        else
            ops[c] = kColM;
    }
    trim_column_ops(start, end, ops, kColUndecided);
    trim_column_ops(start, end, ops, kColD);
    for (uint8_t& o : ops)
        if (o == kColUndecided) o = kColM;
    // Only the leading and trailing runs of S stay clips.
    size_t lead = 0, trail = 0;
    while (lead < ops.size() && ops[lead] == kColS) ++lead;
    while (trail < ops.size() - lead && ops[ops.size() - 1 - trail] == kColS) ++trail;
    for (size_t c = lead; c + trail < ops.size(); ++c) {
        if (ops[c] != kColS) continue;
        const ColumnCount& k = counts[c + (start - start0)];
        ops[c] = k.deleted > k.aligned ? kColD : kColM;
    }
    selected.clear();
    for (const auto& e : insertions) {
        const int64_t p = e.first.first;
        if (!(0 < p - start0 && p - start0 < len0 - 1)) continue;
        if (p >= start && p < end && ops[p - start] != kColM) continue;
        const int e1 = e.second.read1 + e.second.other;
        const int g = counts[p - start0].depth();
        bool take;
        if (!paired || g <= half)
            take = e1 > g / 2.0 || (e1 == g / 2 && e1 > 1);
        else
            take = e1 > half || (e1 == g / 2 && e1 > 1) ||
                   ((e.second.read1 == 0 || e.second.other == 0) && e1 > 1 && e1 >= n / 3.0);
        if (take) selected.insert(e.first);
    }
}

void build_family_cigar(const std::vector<uint8_t>& ops, const std::set<InsertionKey>& selected,
                        int64_t start, int64_t end, std::vector<uint32_t>& cigar, int) {
    cigar.clear();
    uint32_t runOp = 0, runLen = 0;
    auto close = [&]() {
        if (runLen) cigar.push_back(bam_cigar_gen(runLen, runOp));
        runLen = 0;
    };
    for (int64_t a = start; a < end; ++a) {
        const uint32_t op = ops[a - start];
        auto it = selected.lower_bound(InsertionKey(a, INT32_MIN));
        if (it != selected.end() && it->first == a) {
            close();
            cigar.push_back(bam_cigar_gen(it->second, BAM_CIGAR_I));
            runOp = op;
            runLen = 1;
        } else if (runLen && op == runOp) {
            ++runLen;
        } else {
            close();
            runOp = op;
            runLen = 1;
        }
    }
    close();
}

int cigar_query_length(const std::vector<uint32_t>& cigar) {
    int q = 0;
    for (uint32_t w : cigar)
        if (bam_cigar_consumes_query(bam_cigar_op(w))) q += bam_cigar_len(w);
    return q;
}

void vote_family_alignment(const std::vector<const Read*>& reads, int64_t lo, int64_t hi,
                           std::vector<std::pair<int, int>>& clips, FamilyColumns& cols, int64_t& start,
                           int64_t& end, std::vector<uint32_t>& cigar) {
    clips.resize(reads.size());
    start = INT64_MAX;
    end = INT64_MIN;
    for (size_t i = 0; i < reads.size(); ++i) {
        reads[i]->getSoftClips(clips[i].first, clips[i].second);
        start = std::min<int64_t>(start, (int64_t)reads[i]->pos - clips[i].first);
        end = std::max<int64_t>(end, (int64_t)reads[i]->end + clips[i].second);
    }
    start = std::max(start, lo);
    end = std::min(end, hi);
    if (end < start) end = start;
    count_family_columns(reads, clips, start, end, cols.counts, cols.insertions);
    call_family_columns(reads, cols.counts, cols.insertions, start, end, cols.rawCigar, cols.selected);
    build_family_cigar(cols.rawCigar, cols.selected, start, end, cigar);
}

} // namespace quiravel
