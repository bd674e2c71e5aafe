#include "readdata/reads/ReadInputContent.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/RunTag.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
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

[[noreturn]] void failRead(const BAMHandle& reader) {
    throw RuntimeError(
        err_msg("Failed to read %s: %s\n", reader.shownPath().c_str(), reader.getErrorMessage()));
}

} // namespace

ReadInputContent::ReadInputContent(BAMHandle& input, int at,
                                   const std::vector<ReadHeaderModifier*>& modifiers) {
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
    ContentDigest digest;
    std::string key;
    while (records_ < kRecords) {
        bam1_t* b = record.release();
        const int r = reader.bam_read1(b);
        record.reset(b);
        if (r == 0) break;
        if (r < 0 || !b) failRead(reader);
        recordKey(b, h, key);
        digest.addText(key);
        ++records_;
    }
    first_ = digest.hex();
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
    // Windows that end at the contig's end and grow until they hold enough
    // mapped records: only the last stretch of a large file is read.
    const uint32_t length = h.contig_lengths[tid];
    std::unique_ptr<BAMHandle::FetchState> cursor(reader.createFetchState());
    std::vector<std::string> ring(kRecords);
    size_t seen = 0;
    for (uint64_t width = 1u << 10;; width *= 4) {
        const uint32_t from = width < length ? length - static_cast<uint32_t>(width) : 0;
        seen = 0;
        cursor->query(tid, from, length, 0);
        for (; bam1_t* b = cursor->current; cursor->next())
            if (!(b->core.flag & BAM_FLAG_UNMAPPED)) recordKey(b, h, ring[seen++ % kRecords]);
        if (seen >= kRecords || from == 0) break;
    }
    ContentDigest digest;
    for (size_t k = seen > kRecords ? seen - kRecords : 0; k < seen; ++k) digest.addText(ring[k % kRecords]);
    last_ = digest.hex();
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

bool ReadInputContent::sameData(const ReadInputContent& other) const {
    if (empty() || records_ != other.records_ || first_ != other.first_ || last_ != other.last_) return false;
    if (!counts_.empty() && !other.counts_.empty() && counts_ != other.counts_) return false;
    return sameReadGroups(other) || !sharedSamples(other).empty();
}

std::vector<std::string> ReadInputContent::sharedSamples(const ReadInputContent& other) const {
    std::vector<std::string> both;
    std::set_intersection(samples_.begin(), samples_.end(), other.samples_.begin(), other.samples_.end(),
                          std::back_inserter(both));
    return both;
}

} // namespace quiravel
