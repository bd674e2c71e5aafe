#include "readdata/bam/ParallelReadWriter.h"

#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelBamWriter.h"
#include "readdata/bam/WriterFormat.h"

namespace quiravel {

ParallelReadWriter::ParallelReadWriter(const std::string& n, const ReadWriterOptions& opts)
    : name(n), level(BamWriter::levelFromOptions(opts)), options(opts) {
    BamWriter::poolMemFromOptions(opts);
}

ParallelReadWriter::~ParallelReadWriter() = default;

void registerCramParallelWriterFactory(CramParallelWriterFactory factory) {
    WriterFormat<ParallelReadWriter>::registerCram(factory);
}

std::unique_ptr<ParallelReadWriter> createParallelReadWriter(const std::string& name, FAHandle* reference,
                                                             const ReadWriterOptions& options,
                                                             const std::string& format) {
    return WriterFormat<ParallelReadWriter>::create<ParallelBamWriter>(name, reference, options, format);
}

} // namespace quiravel
