// Fuzz target of the UMI error-model lines of a score file's header: the
// bytes as header lines between a file-format line and a column line, the
// model lines checked as Dedup checks them, then every "consensus_mod_N"
// value decoded and loaded as a model, duplex callers included. A damaged
// line must end in InvalidArgument.
#include "FuzzTarget.h"
#include "algo/dedup/UmiContext.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"

#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(umi_model_line) {
    const std::string text = "##fileformat=VCFv4.2\n" +
                             std::string(reinterpret_cast<const char*>(data), size) +
                             "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    MemoryIOHandle in(text.data(), static_cast<int64_t>(text.size()), 0);
    VCFHeader h;
    h.read(&in);
    try {
        UmiContext::checkModelLines(h, "score.vcf.gz", "Dedup");
        UmiContext umi(nullptr);
        umi.algoName = "Dedup";
        UmiOptions options;
        options.umiTag = "RX";
        umi.configure(options);
        umi.loadModels(h, "score.vcf.gz");
    } catch (const Exception&) {}
}
