// Fuzz target of the SV evidence VCF that the somatic SV calling reads back:
// the bytes as an indexed evidence file, its breakpoint records on the
// contigs of a reference of chr1 and chr_2 loaded as
// DetectSomaticSV loads them (the input's length picks the mapping
// quality rule), their INFO items walked as the mate records are. Damaged
// records must end in RuntimeError.
#include "FuzzTarget.h"
#include "IndexedVcf.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "base/Exception.h"

#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(sv_evidence) {
    const std::string path = fuzz::indexedVcf(data, size, "evidence.vcf");
    if (path.empty()) return;
    const bool synMode = size % 2 == 1;
    try {
        VCFCache cache(path.c_str());
        VCFHeader header;
        cache.readHeader(header);
        // The run walks the reference's contigs (those of the seeds).
        static const std::vector<Contig> contigs = {{"chr1", 0, 60000}, {"chr_2", 0, 25000}};
        RecordMap records;
        WordPool pool;
        VCFCache breakpoints(cache);
        loadBreakpoints(breakpoints, path, contigs, 20.0f, synMode, records, pool);
        volatile size_t sum = 0;
        fuzz::forEachRecord(cache, header, [&](const Contig&, const VCFCache::Event& e) {
            for (VCFCache::FieldIterator it(e, -1); !it.done(); it.next())
                sum = sum + static_cast<size_t>(it.keyLength + it.valueLength);
        });
    } catch (const Exception&) {}
}
