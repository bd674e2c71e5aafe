// The choice of a read writer by output format, shared by the writer of one
// file (ReadWriter) and the writer assembled from shard parts
// (ParallelReadWriter): a BAM writer for "bam", the CRAM writer the CRAM
// library registered for "cram" (both without regard to case), an error for
// anything else. The CRAM library sits above this one, so its writers come
// in through a registered factory, one per writer kind.
#pragma once

#include <strings.h>

#include <memory>
#include <string>

#include "base/Exception.h"
#include "readdata/bam/ReadWriter.h"

namespace quiravel {

class FAHandle;

template <class Writer>
class WriterFormat {
public:
    using CramFactory = std::unique_ptr<Writer> (*)(const std::string& name, FAHandle* reference,
                                                    const ReadWriterOptions& options);

    static void registerCram(CramFactory factory) { cram() = factory; }

    // Bam is the BAM writer of this kind, built from (name, options).
    template <class Bam>
    static std::unique_ptr<Writer> create(const std::string& name, FAHandle* reference,
                                          const ReadWriterOptions& options, const std::string& format) {
        if (strcasecmp(format.c_str(), "bam") == 0) return std::unique_ptr<Writer>(new Bam(name, options));
        if (strcasecmp(format.c_str(), "cram") != 0)
            throw InvalidArgument(err_msg("Failed to create writer for %s: unknown output format %s\n",
                                          name.c_str(), format.c_str()));
        if (cram()) return cram()(name, reference, options);
        throw RuntimeError(
            err_msg("Failed to create writer for %s: CRAM output is not supported yet\n", name.c_str()));
    }

private:
    static CramFactory& cram() {
        static CramFactory f = nullptr;
        return f;
    }
};

} // namespace quiravel
