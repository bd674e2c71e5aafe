#include "readdata/bam/ReadWriter.h"

#include <strings.h>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamWriter.h"

namespace quiravel {

ReadWriter::ReadWriter(const std::string& n, const ReadWriterOptions& opts)
    : name(n), level(BamWriter::levelFromOptions(opts)), options(opts) {}

ReadWriter::~ReadWriter() = default;

void ReadWriter::open(const char* /*path*/, bam_header_t* /*header*/, int /*writeHeader*/, int idx) {
    index = idx;
}

namespace {
CramReadWriterFactory& cramFactory() {
    static CramReadWriterFactory f = nullptr;
    return f;
}
} // namespace

void registerCramReadWriterFactory(CramReadWriterFactory factory) {
    cramFactory() = factory;
}

std::unique_ptr<ReadWriter> createReadWriter(const std::string& name, FAHandle* reference,
                                             const ReadWriterOptions& options, const std::string& format) {
    if (strcasecmp(format.c_str(), "bam") == 0)
        return std::unique_ptr<ReadWriter>(new BamWriter(name, options));
    if (strcasecmp(format.c_str(), "cram") != 0)
        throw InvalidArgument(err_msg("Failed to create writer for %s: unknown output format %s\n",
                                      name.c_str(), format.c_str()));
    if (cramFactory()) return cramFactory()(name, reference, options);
    throw RuntimeError(
        err_msg("Failed to create writer for %s: CRAM output is not supported yet\n", name.c_str()));
}

void checkReadOutputName(const std::string& owner, const std::string& path) {
    if (!endsWith(path, ".sam", true)) return;
    throw InvalidArgument(err_msg("%s: output %s: SAM text is never written (the file would hold BAM); name "
                                  "it *.bam (BAM with a .bai index) or *.cram (CRAM with a .crai index)",
                                  owner.c_str(), path.c_str()));
}

} // namespace quiravel
