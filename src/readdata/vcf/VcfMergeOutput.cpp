#include "readdata/vcf/VcfMergeOutput.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

VcfMergeOutput::VcfMergeOutput(const std::string& name, const std::vector<Contig>* contigs,
                               const char* output, thread_coop* coop)
    : name_(name), contigs_(contigs), output_(output), writer_(name) {
    writer_.open(output);
    if (coop) writer_.setCoop(coop);
    writer_.genomeIndex()->setContigs(*contigs);
}

void VcfMergeOutput::writeHeader(const VCFHeader& h) {
    writer_.writeHeader(h);
}

void VcfMergeOutput::finishContig() {
    VCFWriter::Result r;
    writer_.finishContig(&r);
    if (r.ci) writer_.genomeIndex()->addContigIndex(r.ci.release());
}

void VcfMergeOutput::add(const VcfLineRecord& rec, bool skipWrite) {
    if (rec.contig < lastContig_ || (rec.contig == lastContig_ && rec.pos < lastPos_))
        throw RuntimeError(err_msg("%s: Failed to write to file %s: record %s:%d is out of order\n",
                                   name_.c_str(), output_.c_str(), (*contigs_)[(size_t)rec.contig].name,
                                   rec.pos));
    if (rec.contig != lastContig_) {
        if (lastContig_ >= 0) finishContig();
        writer_.beginContig((*contigs_)[(size_t)rec.contig].name);
        lastContig_ = rec.contig;
    }
    lastPos_ = rec.pos;
    if (!skipWrite) {
        IOHandle* out = writer_.output();
        if (out->write(rec.text, (size_t)rec.len) != rec.len)
            throw RuntimeError(err_msg("%s: Failed to write to file %s: %s\n", name_.c_str(), output_.c_str(),
                                       out->error() ? out->strerror() : strerror(errno)));
        const uint32_t start = (uint32_t)(rec.pos - 1);
        writer_.cache.add(start, start + (uint32_t)rec.span);
    }
    ++count_;
}

void VcfMergeOutput::close() {
    if (lastContig_ >= 0) finishContig();
    writer_.close();
}

} // namespace quiravel
