// The read-filter interfaces and the chain runner.
//
// A ReadFilter looks at one decoded read and keeps it, rewrites it in place,
// replaces it with a new read or drops it; a RawReadFilter does the same to an
// undecoded record before it becomes a read (read-group replacement is one).
// Whoever runs a chain owns the reads and records that pass through it: a
// filter never deletes its input and never keeps a pointer to it.
//
// The filter classes themselves and their registry live elsewhere; this
// header holds only what the read sources need to run them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

struct bam1_t;
class FAHandle;
class Read;
class ReadFileHeader;
struct ReadGroup;
class thread_coop;

class ReadFilter {
public:
    ReadFilter() = default;
    explicit ReadFilter(std::string filterName) : name(std::move(filterName)) {}
    virtual ~ReadFilter();

    // The same read (kept, possibly changed in place), a new read that
    // replaces it (the runner then owns it and deletes the old one), or null
    // to drop it.
    virtual Read* filter(Read* read) = 0;
    // Parameter text after the filter name; null means none.
    virtual bool setParams(const char* params);
    // Called once after creation, before the first read; the reference is
    // null when the run has none.
    virtual bool prepare(const ReadFileHeader& header, FAHandle* ref, thread_coop* coop);
    // Bytes this filter will append to the record's data (aux tags it adds),
    // so that the decoded read is allocated once with room to spare.
    virtual int extraBytes(const ReadGroup* rg, bam1_t* record);
    // An independent copy with the same name and parameters for one thread,
    // bound to that thread's reference copy.
    virtual ReadFilter* clone(FAHandle* ref) const = 0;
    // The reads this copy counts in its statistics are those starting in
    // [start, end): the shard its thread works on. A read that crosses a
    // shard border is fetched and filtered for both shards, perhaps by two
    // threads' copies; counting it only where it starts keeps the counts the
    // same at any thread count. Until called, every read counts.
    virtual void setCountRange(int64_t start, int64_t end);
    // Called once when this copy has read its last read. A thread's copy
    // hands what it gathered to the filter it was cloned from; the filter
    // made from the options, called after every copy, then reports (a
    // metrics file, a summary), before any output of the run is published.
    // A report that fails throws RuntimeError, which ends the run.
    virtual void finish();

    // The instance name; every message of a filter starts with it.
    std::string name;

protected:
    ReadFilter(const ReadFilter&) = default;
    ReadFilter& operator=(const ReadFilter&) = default;
};

class RawReadFilter {
public:
    explicit RawReadFilter(std::string filterName) : name(std::move(filterName)) {}
    virtual ~RawReadFilter();

    // The record to go on with (possibly changed in place, or another record
    // the filter keeps), or null to drop it. inputIndex is the input the
    // record was read from.
    virtual bam1_t* filter(bam1_t* record, int inputIndex) = 0;
    virtual bool setParams(const char* params);
    virtual bool prepare(const ReadFileHeader& header, FAHandle* ref, thread_coop* coop);
    // A new copy owned by the caller; the read cache passes no reference.
    virtual RawReadFilter* clone(FAHandle* ref) const = 0;

    std::string name;

protected:
    RawReadFilter(const RawReadFilter&) = default;
    RawReadFilter& operator=(const RawReadFilter&) = default;
};

// Runs the raw filters in order on one record; null as soon as one drops it.
bam1_t* runRawReadFilters(const std::vector<RawReadFilter*>& filters, bam1_t* record, int inputIndex);

// Sum of extraBytes over the chain.
int sumExtraBytes(const std::vector<ReadFilter*>& filters, const ReadGroup* rg, bam1_t* record);

// Runs the read filters in order on one read the caller owns. When a filter
// returns another read, the new read takes over the old read's input index
// and the old read is handed to `release` (which deletes it, or recycles it);
// the result is the surviving read, or null when a filter dropped it (the
// dropped read has then been released too). When a filter throws, the read
// it was given is released before the exception goes on.
template <class Release>
Read* runReadFilters(const std::vector<ReadFilter*>& filters, Read* read, Release&& release);
// The same with plain deletion of replaced and dropped reads.
Read* runReadFilters(const std::vector<ReadFilter*>& filters, Read* read);

// ---------------------------------------------------------------------------

// Copies the input index of `from` into `to` (out of line so that this header
// needs no read definition).
void transferInputIndex(const Read* from, Read* to);

template <class Release>
Read* runReadFilters(const std::vector<ReadFilter*>& filters, Read* read, Release&& release) {
    for (ReadFilter* f : filters) {
        Read* next;
        try {
            next = f->filter(read);
        } catch (...) {
            release(read);
            throw;
        }
        if (next != read) {
            if (next) transferInputIndex(read, next);
            release(read);
        }
        if (!next) return nullptr;
        read = next;
    }
    return read;
}

} // namespace quiravel
