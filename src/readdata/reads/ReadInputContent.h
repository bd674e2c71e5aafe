// ReadInputContent: what tells the data of one input of reads from another's
// without reading it whole, so that two names of the same data (a copy, a
// rewrite by another tool, a local file and its URL) are known before their
// reads are counted twice.
//
// Taken from the input: its read groups as the run reads them (after
// --replace_rg), its first records and its last mapped records (QNAME,
// FLAG, RNAME, POS and CIGAR as decoded, which a rewrite keeps), and the
// per-contig counts of its index when the index holds them. Two files cut
// from one BAM (one contig each) differ in their records; one BAM given
// twice, each time as other samples, differs in its read groups.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class BAMHandle;
class ReadHeaderModifier;

class ReadInputContent {
public:
    // Records read at each end.
    static constexpr size_t kRecords = 1000;

    // Reads `input` (open; its header is read when it is not yet) through a
    // second reader, so that the input's own position is left alone. `at`
    // is the input's place, which `modifiers` name. Throws RuntimeError when
    // the input cannot be read: its reader then says why.
    ReadInputContent(BAMHandle& input, int at, const std::vector<ReadHeaderModifier*>& modifiers);

    // An input without a record adds nothing, read twice or not.
    bool empty() const { return records_ == 0; }
    // The same records, given to the same read groups or to a sample both
    // name; never for an empty input.
    bool sameData(const ReadInputContent& other) const;
    bool sameReadGroups(const ReadInputContent& other) const { return readGroups_ == other.readGroups_; }
    // The samples (SM) both give their reads, in byte order.
    std::vector<std::string> sharedSamples(const ReadInputContent& other) const;

private:
    void readReadGroups(const char* text, int at, const std::vector<ReadHeaderModifier*>& modifiers);
    void readFirst(BAMHandle& reader);
    void readLast(BAMHandle& reader);
    void readCounts(const BAMHandle& input);

    std::set<std::string> readGroups_; // the @RG lines as read, without PG
    std::set<std::string> samples_;
    size_t records_ = 0;
    std::string first_, last_, counts_; // digests; counts_ is empty without counts
};

} // namespace quiravel
