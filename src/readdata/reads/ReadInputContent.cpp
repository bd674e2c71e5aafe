#include "readdata/reads/ReadInputContent.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/RunTag.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// QNAME, FLAG, RNAME, POS and CIGAR of a record, as bytes; `key` keeps its
// room from one record to the next.
void recordKey(const bam1_t* b, const bam_header_t& h, std::string& key) {
    const bam1_core_t& c = b->core;
    key.assign(bam_rec_name(b), strnlen(bam_rec_name(b), c.name_len));
    key += '\0';
    key.append(reinterpret_cast<const char*>(&c.flag), sizeof c.flag);
    key.append(c.tid >= 0 && c.tid < h.contig_count ? h.contig_names[c.tid] : "*");
    key += '\0';
    key.append(reinterpret_cast<const char*>(&c.pos), sizeof c.pos);
    key.append(reinterpret_cast<const char*>(bam_rec_cigar(b)), 4 * static_cast<size_t>(c.cigar_ops));
}

// The digest of records' keys as a multiset: the same whatever their order.
std::string multisetDigest(std::vector<std::string>& keys) {
    std::sort(keys.begin(), keys.end());
    ContentDigest digest;
    digest.addNumber(keys.size());
    for (const std::string& key : keys) digest.addText(key);
    return digest.hex();
}

// The last stretch of contig `tid` that the index says holds records
// ([from, end), 0-based): the last window of a .bai's linear index, which
// has an entry for every window a record reaches, or a .crai's last slice
// of the contig. The whole contig when the index cannot say.
std::pair<uint32_t, uint32_t> lastStretch(const BamIndexBase& index, int tid, uint32_t length) {
    const BamIndex* bai = dynamic_cast<const BamIndex*>(&index);
    const auto* crai = dynamic_cast<const CramIndex*>(&index);
    if (crai && crai->bai) bai = crai->bai.get();
    uint64_t from = 0, end = 0;
    if (bai && tid < static_cast<int>(bai->lidx.size())) {
        end = static_cast<uint64_t>(bai->lidx[static_cast<size_t>(tid)].size()) << 14;
        from = end > (1u << 14) ? end - (1u << 14) : 0;
    } else if (crai && !crai->bai) {
        for (const CramIndex::Entry& e : crai->entries) {
            if (e.tid != tid || e.start < 1 || e.span < 0) continue;
            const uint64_t e0 = static_cast<uint64_t>(e.start - 1 + e.span);
            if (e0 < end) continue;
            end = e0;
            from = static_cast<uint64_t>(e.start - 1);
        }
    }
    if (end == 0) return {0, length};
    end = std::min<uint64_t>(end, length);
    return {static_cast<uint32_t>(std::min(from, end)), static_cast<uint32_t>(end)};
}

[[noreturn]] void failRead(const BAMHandle& reader) {
    throw RuntimeError(
        err_msg("Failed to read %s: %s\n", reader.shownPath().c_str(), reader.getErrorMessage()));
}

} // namespace

ReadInputContent::ReadInputContent(BAMHandle& input, int at,
                                   const std::vector<ReadHeaderModifier*>& modifiers)
    : input_(&input) {
    const bam_header_t* h = input.getHeader();
    if (!h) failRead(input);
    readReadGroups(h->text, at, modifiers);
    std::unique_ptr<BAMHandle> reader(input.dup());
    if (!reader) failRead(input);
    readFirst(*reader);
    if (records_ > 0) readLast(*reader);
    readCounts(input);
}

void ReadInputContent::readReadGroups(const char* text, int at,
                                      const std::vector<ReadHeaderModifier*>& modifiers) {
    std::string lines = text ? text : "";
    // A modifier may add a read group to an input that has none, as the
    // merged header does.
    HeaderAttributes probe{{"ID", ""}};
    bool added = false;
    for (ReadHeaderModifier* m : modifiers) added |= m->modifyHeaderLine("RG", probe, at);
    if (added) lines += "\n" + formatHeaderRecord("RG", probe);
    for (size_t from = 0; from < lines.size();) {
        const size_t end = std::min(lines.find('\n', from), lines.size());
        if (lines.compare(from, 4, "@RG\t") == 0 && end > from + 4) {
            HeaderAttributes fields;
            parseKeyValueMap(lines.substr(from + 4, end - from - 4), "\t", ":", fields);
            for (ReadHeaderModifier* m : modifiers) m->modifyHeaderLine("RG", fields, at);
            // The merged header leaves PG out of read groups too.
            fields.erase("PG");
            if (!fields.empty()) readGroups_.insert(formatHeaderRecord("RG", fields));
            const auto sm = fields.find("SM");
            if (sm != fields.end()) samples_.insert(sm->second);
        }
        from = end + 1;
    }
}

void ReadInputContent::readFirst(BAMHandle& reader) {
    const bam_header_t& h = *reader.getHeader();
    if (reader.rewind() < 0) failRead(reader);
    BamRecordPtr record(bam_record_alloc());
    std::vector<std::string> keys;
    for (;;) {
        bam1_t* b = record.release();
        const int r = reader.bam_read1(b);
        record.reset(b);
        if (r == 0) break;
        if (r < 0 || !b) failRead(reader);
        const Place at{b->core.tid, b->core.pos};
        // Past the count, only the rest of the last position: unplaced
        // records share none, and reading them all would read the file.
        if (keys.size() >= kRecords && (at.tid < 0 || at.tid != firstEnd_.tid || at.pos != firstEnd_.pos))
            break;
        keys.emplace_back();
        recordKey(b, h, keys.back());
        firstEnd_ = at;
    }
    records_ = keys.size();
    first_ = multisetDigest(keys);
}

void ReadInputContent::readLast(BAMHandle& reader) {
    BamIndexBase* index = reader.getIndex();
    const bam_header_t& h = *reader.getHeader();
    if (!index) return;
    // The last contig the index gives records on.
    int tid = -1;
    std::vector<BamChunk> chunks;
    for (int t = h.contig_count - 1; t >= 0 && tid < 0; --t) {
        chunks.clear();
        if (index->query(t, 0, h.contig_lengths[t], &chunks) == 0 && !chunks.empty()) tid = t;
    }
    if (tid < 0) return;
    // Windows that end where the records end and grow until they hold
    // enough mapped records that start inside them: only the last stretch
    // of the records is read, wherever on the contig it lies. The first is
    // the stretch the index gives; each next one is sized by the density
    // met so far, with room to spare, so that a deep file is not read over
    // and over. Each window is read to the contig's end, so that a record
    // the index places short of its start is still met.
    const uint32_t length = h.contig_lengths[tid];
    const std::pair<uint32_t, uint32_t> stretch = lastStretch(*index, tid, length);
    uint64_t end = stretch.second, width = std::max<uint64_t>(stretch.second - stretch.first, 1u << 10);
    std::unique_ptr<BAMHandle::FetchState> cursor(reader.createFetchState());
    // The last kRecords records, and the earlier ones at the first one's
    // position.
    std::deque<std::pair<int64_t, std::string>> tail;
    for (;;) {
        const uint32_t from = width < end ? static_cast<uint32_t>(end - width) : 0;
        tail.clear();
        cursor->query(tid, from, length, 0);
        for (; bam1_t* b = cursor->current; cursor->next()) {
            if ((b->core.flag & BAM_FLAG_UNMAPPED) || b->core.pos < static_cast<int64_t>(from)) continue;
            tail.emplace_back(b->core.pos, std::string());
            recordKey(b, h, tail.back().second);
            while (tail.size() > kRecords && tail.front().first < tail[tail.size() - kRecords].first)
                tail.pop_front();
        }
        if (tail.size() >= kRecords || from == 0) break;
        if (tail.empty()) {
            width *= 16;
            continue;
        }
        // No record starts after the last one met: the records end there.
        end = static_cast<uint64_t>(tail.back().first) + 1;
        const uint64_t span = end - from;
        width = std::max(span * 2, span * kRecords * 5 / (4 * tail.size()));
    }
    std::vector<std::string> keys;
    keys.reserve(tail.size());
    for (auto& t : tail) keys.push_back(std::move(t.second));
    if (!tail.empty()) lastEnd_ = Place{tid, tail.front().first};
    last_ = multisetDigest(keys);
}

void ReadInputContent::readCounts(const BAMHandle& input) {
    const auto* bai = dynamic_cast<const BamIndex*>(input.getIndex());
    if (!bai) return;
    ContentDigest digest;
    for (int t = 0; t < bai->nRef; ++t) {
        uint64_t mapped = 0, unmapped = 0;
        bai->contigCounts(t, mapped, unmapped);
        digest.addNumber(mapped);
        digest.addNumber(unmapped);
    }
    digest.addNumber(bai->nNoCoor);
    counts_ = digest.hex();
}

// The records at the first position with mapped records at or after the
// middle of the stretch between the two ends (counted along the contigs in
// header order). Nothing when the ends meet.
const std::string& ReadInputContent::middle() {
    if (middleRead_) return middle_;
    middleRead_ = true;
    const bam_header_t& h = *input_->getHeader();
    const auto along = [&](const Place& p) {
        uint64_t x = static_cast<uint64_t>(p.pos);
        for (int t = 0; t < p.tid; ++t) x += h.contig_lengths[t];
        return x;
    };
    std::vector<std::string> keys;
    if (firstEnd_.tid >= 0 && lastEnd_.tid >= 0 && along(firstEnd_) < along(lastEnd_)) {
        uint64_t mid = along(firstEnd_) + (along(lastEnd_) - along(firstEnd_)) / 2;
        int tid = 0;
        while (tid < lastEnd_.tid && mid >= h.contig_lengths[tid]) mid -= h.contig_lengths[tid++];
        std::unique_ptr<BAMHandle> reader(input_->dup());
        if (!reader) failRead(*input_);
        std::unique_ptr<BAMHandle::FetchState> cursor(reader->createFetchState());
        // A contig without records after the middle passes the search on
        // to the next one.
        for (int64_t from = static_cast<int64_t>(mid); tid <= lastEnd_.tid && keys.empty(); ++tid, from = 0) {
            cursor->query(tid, static_cast<uint32_t>(from), h.contig_lengths[tid], 0);
            int64_t at = -1;
            for (; bam1_t* b = cursor->current; cursor->next()) {
                if ((b->core.flag & BAM_FLAG_UNMAPPED) || b->core.pos < from) continue;
                if (at >= 0 && b->core.pos != at) break;
                at = b->core.pos;
                keys.emplace_back();
                recordKey(b, h, keys.back());
            }
        }
    }
    middle_ = multisetDigest(keys);
    return middle_;
}

bool ReadInputContent::sameData(ReadInputContent& other) {
    if (empty() || records_ != other.records_ || first_ != other.first_ || last_ != other.last_) return false;
    if (!sameReadGroups(other) && sharedSamples(other).empty()) return false;
    if (!counts_.empty() && !other.counts_.empty()) return counts_ == other.counts_;
    // Without counts on both sides, a file that keeps both ends of another
    // and fewer records between them is told apart in the middle.
    return middle() == other.middle();
}

std::vector<std::string> ReadInputContent::sharedSamples(const ReadInputContent& other) const {
    std::vector<std::string> both;
    std::set_intersection(samples_.begin(), samples_.end(), other.samples_.begin(), other.samples_.end(),
                          std::back_inserter(both));
    return both;
}

} // namespace quiravel
