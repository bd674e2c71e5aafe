#include "readdata/filter/ReadTagFilter.h"

#include <cstdio>
#include <cstring>

#include "readdata/bam/BamRecord.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {
TemplateReadFilterBuilder<ReadTagFilter> builder("ReadTagFilter", kInternalReadFilterLabel);

// Longest pattern compared through the stack buffer; longer ones use a heap
// buffer per call.
constexpr size_t kStackPattern = 256;
} // namespace

bool ReadTagFilter::setParams(const char* params) {
    if (!params) {
        fprintf(stderr, "%s: tag missing\n", name.c_str());
        return false;
    }
    const char* p = params;
    if (*p == '-') {
        exclude_ = true;
        ++p;
    } else if (*p == '+') {
        exclude_ = false;
        ++p;
    }
    const size_t n = strlen(p);
    if (n <= 4 || p[2] != ':' || p[4] != ':') {
        fprintf(stderr, "%s: invalid tag %s\n", name.c_str(), p);
        return false;
    }
    pattern_ = p;
    return true;
}

bool ReadTagFilter::matches(const Read* read) const {
    const BAMRead* br = dynamic_cast<const BAMRead*>(read);
    if (!br) return false;
    const uint8_t* type = bam_tag_find(&br->bam, pattern_.c_str());
    if (!type) return false;
    const size_t plen = pattern_.size();
    char stackBuf[kStackPattern + 1];
    std::string heapBuf;
    char* buf = stackBuf;
    if (plen > kStackPattern) {
        heapBuf.resize(plen + 1);
        buf = &heapBuf[0];
    }
    const int full = bam_tag_text(buf, plen + 1, type - 2);
    if (full < 0) return false;
    const size_t len = static_cast<size_t>(full);
    if (len < plen) return false;
    if (len != plen && plen != 5) return false;
    return memcmp(buf, pattern_.data(), plen) == 0;
}

Read* ReadTagFilter::filter(Read* read) {
    return matches(read) != exclude_ ? read : nullptr;
}

ReadFilter* ReadTagFilter::clone(FAHandle*) const {
    return new ReadTagFilter(*this);
}

void ReadTagFilter::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,[-]TAG:TYPE:VALUE\n", name);
    fprintf(stderr, "\n");
}

} // namespace quiravel
