#include "readdata/bam/ParallelReadWriter.h"

#include <strings.h>

#include "base/Exception.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelBamWriter.h"

namespace quiravel {

ParallelReadWriter::ParallelReadWriter(const std::string& n, const ReadWriterOptions& opts)
    : name(n), level(BamWriter::levelFromOptions(opts)), options(opts) {}

ParallelReadWriter::~ParallelReadWriter() = default;

namespace {
CramParallelWriterFactory& cramFactory() {
    static CramParallelWriterFactory f = nullptr;
    return f;
}
} // namespace

void registerCramParallelWriterFactory(CramParallelWriterFactory factory) {
    cramFactory() = factory;
}

std::unique_ptr<ParallelReadWriter> createParallelReadWriter(const std::string& name, FAHandle* reference,
                                                             const ReadWriterOptions& options,
                                                             const std::string& format) {
    if (strcasecmp(format.c_str(), "bam") == 0)
        return std::unique_ptr<ParallelReadWriter>(new ParallelBamWriter(name, options));
    if (strcasecmp(format.c_str(), "cram") != 0)
        throw InvalidArgument(err_msg("Failed to create writer for %s: unknown output format %s\n",
                                      name.c_str(), format.c_str()));
    if (cramFactory()) return cramFactory()(name, reference, options);
    throw RuntimeError(
        err_msg("Failed to create writer for %s: CRAM output is not supported yet\n", name.c_str()));
}

} // namespace quiravel
