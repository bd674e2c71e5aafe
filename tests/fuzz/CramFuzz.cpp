// Fuzz target of CRAM reading: whole files (file definition, header,
// containers, blocks, compression and slice headers, slice decoding against a
// small fixed reference).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "base/Exception.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/genome/FAHandle.h"

using namespace quiravel;

namespace {

// The reference the corpus files were written against: contig "c" of 200
// bases, a repeat of ACGTTGCA.
FAHandle* fuzzReference() {
    static std::unique_ptr<FAHandle> ref = [] {
        const std::string fa = fuzz::scratchDir() + "/cramref.fa";
        std::string seq;
        while (seq.size() < 200) seq += "ACGTTGCA";
        seq.resize(200);
        FILE* f = fopen(fa.c_str(), "w");
        if (!f) return std::unique_ptr<FAHandle>();
        fprintf(f, ">c\n%s\n", seq.c_str());
        fclose(f);
        f = fopen((fa + ".fai").c_str(), "w");
        if (!f) return std::unique_ptr<FAHandle>();
        fprintf(f, "c\t200\t3\t200\t201\n");
        fclose(f);
        return std::make_unique<FAHandle>(fa.c_str());
    }();
    return ref.get();
}

} // namespace

// A CRAM file read whole.
QUIRAVEL_FUZZ_TARGET(cram) {
    const std::string path = fuzz::scratchDir() + "/f" + std::to_string(getpid()) + ".cram";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(data, 1, size, f);
    fclose(f);
    try {
        CRAMImpl h(path.c_str());
        h.open("r");
        h.setReference(fuzzReference());
        // Checksums would stop almost every mutation at the first block:
        // they are skipped so that the decoders behind them are reached.
        h.setOptions({{"ignore_crc32", "1"}, {"ignore_md5", "1"}});
        fuzz::readRecords(h);
    } catch (const Exception&) {}
    unlink(path.c_str());
}
