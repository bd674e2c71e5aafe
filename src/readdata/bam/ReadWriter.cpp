#include "readdata/bam/ReadWriter.h"

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/WriterFormat.h"

namespace quiravel {

ReadWriter::ReadWriter(const std::string& n, const ReadWriterOptions& opts)
    : name(n), level(BamWriter::levelFromOptions(opts)), options(opts) {
    BamWriter::poolMemFromOptions(opts);
}

ReadWriter::~ReadWriter() = default;

void ReadWriter::open(const char* /*path*/, bam_header_t* /*header*/, int /*writeHeader*/, int idx) {
    index = idx;
}

void registerCramReadWriterFactory(CramReadWriterFactory factory) {
    WriterFormat<ReadWriter>::registerCram(factory);
}

std::unique_ptr<ReadWriter> createReadWriter(const std::string& name, FAHandle* reference,
                                             const ReadWriterOptions& options, const std::string& format) {
    return WriterFormat<ReadWriter>::create<BamWriter>(name, reference, options, format);
}

void checkReadOutputName(const std::string& owner, const std::string& path) {
    if (!endsWith(path, ".sam", true)) return;
    throw InvalidArgument(err_msg("%s: output %s: SAM text is never written (the file would hold BAM); name "
                                  "it *.bam (BAM with a .bai index) or *.cram (CRAM with a .crai index)",
                                  owner.c_str(), path.c_str()));
}

} // namespace quiravel
