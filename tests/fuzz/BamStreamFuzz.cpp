// Fuzz target of the BAM stream reader: the header, then every record read
// and put through the record helpers.
#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordText.h"
#include "readdata/bam/detail/BAMImpl.h"

using namespace quiravel;

// An uncompressed BAM stream: the header, then every record, each put
// through the text and tag helpers.
QUIRAVEL_FUZZ_TARGET(bam_stream) {
    const std::string bgzf = fuzz::toBgzf(data, size);
    try {
        BAMImpl h(new MemoryIOHandle(bgzf.data(), static_cast<int64_t>(bgzf.size()), 0), "fuzz.bam");
        h.open("r");
        bam_header_t* hdr = h.getHeader();
        if (!hdr) return;
        BamRecordPtr rec(bam_record_alloc());
        bam1_t* b = rec.get();
        std::vector<char> text;
        std::vector<uint8_t*> tags;
        for (int n = 0; n < 100000 && h.bam_read1(b) > 0; ++n) {
            text.resize(static_cast<size_t>(b->data_len) * 4 + 4096);
            bam_record_text(b, text.data(), static_cast<int>(text.size()), 2, hdr->contig_names,
                            hdr->contig_count);
            bam_flag_ext_bits(b);
            bam_tag_list(b, tags);
            bam_tag_find(b, "RG");
            bam_record_end(b);
        }
    } catch (const Exception&) {}
}
