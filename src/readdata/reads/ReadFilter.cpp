/*
 * Supplies the do-nothing defaults a filter inherits when it overrides only filter and clone, and
 * the helpers that run or size a chain in vector order.
 */
#include "readdata/reads/ReadFilter.h"

#include "readdata/reads/Read.h"

namespace quiravel {

ReadFilter::~ReadFilter() = default;
bool ReadFilter::setParams(const char*) {
    return true;
}
bool ReadFilter::prepare(const ReadFileHeader&, FAHandle*, thread_coop*) {
    return true;
}
int ReadFilter::extraBytes(const ReadGroup*, bam1_t*) {
    return 0;
}
void ReadFilter::setCountRange(int64_t, int64_t) {}
void ReadFilter::finish() {}

RawReadFilter::~RawReadFilter() = default;
bool RawReadFilter::setParams(const char*) {
    return true;
}
bool RawReadFilter::prepare(const ReadFileHeader&, FAHandle*, thread_coop*) {
    return true;
}

void transferInputIndex(const Read* from, Read* to) {
    to->input = from->input;
}

bam1_t* runRawReadFilters(const std::vector<RawReadFilter*>& filters, bam1_t* record, int inputIndex) {
    for (RawReadFilter* f : filters) {
        // Tested before each call, so no filter after a dropping one is handed null; with an empty
        // chain the record comes back as it was given, null included.
        if (!record) return nullptr;
        record = f->filter(record, inputIndex);
    }
    return record;
}

int sumExtraBytes(const std::vector<ReadFilter*>& filters, const ReadGroup* rg, bam1_t* record) {
    int n = 0;
    for (ReadFilter* f : filters) n += f->extraBytes(rg, record);
    return n;
}

Read* runReadFilters(const std::vector<ReadFilter*>& filters, Read* read) {
    // Passing a third argument selects the template overload, so this does not call itself.
    return runReadFilters(filters, read, [](Read* r) { delete r; });
}

} // namespace quiravel
