// Fuzz target of the VCF text readers: the header, every line as a record
// with its INFO items and the FORMAT values of its first samples, and the
// run-length integer lists.
#include "FuzzTarget.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/RunLengthInts.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(vcf_line) {
    std::string text(reinterpret_cast<const char*>(data), size);
    {
        MemoryIOHandle in(text.data(), static_cast<int64_t>(text.size()), 0);
        VCFHeader h;
        h.read(&in);
        h.getContigs();
        MallocIOHandle out;
        h.write(&out);
    }
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        VCFCache::Event e;
        if (e.parse(&line[0]) == 0) {
            volatile size_t sum = 0;
            for (int sample = -1; sample < 3; ++sample)
                for (VCFCache::FieldIterator it(e, sample); !it.done(); it.next())
                    sum = sum + static_cast<size_t>(it.keyLength + it.valueLength) +
                          (it.key ? it.key[0] : 0) +
                          (it.value && it.valueLength ? it.value[it.valueLength - 1] : 0);
        }
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    MemoryIOHandle in(text.data(), static_cast<int64_t>(text.size()), 0);
    std::vector<int> values(size % 64);
    readRunLengthInts(&in, values);
}
