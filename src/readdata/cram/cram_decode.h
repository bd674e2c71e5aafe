// Decoding a CRAM container: its compression header (preservation map, data
// series codecs, tag codecs), each slice header, and a slice's records into
// BAM records, rebuilt against the reference window the slice was coded
// against.
//
// A slice either decodes whole or fails: records of a failed slice are never
// handed on. The decoder reuses its record buffers from slice to slice.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_io.h"

namespace quiravel {

// The data series of a record, in the order of the format.
enum CramSeries : int {
    DS_BF,
    DS_CF,
    DS_RI,
    DS_RL,
    DS_AP,
    DS_RG,
    DS_RN,
    DS_MF,
    DS_NS,
    DS_NP,
    DS_TS,
    DS_NF,
    DS_TL,
    DS_FN,
    DS_FC,
    DS_FP,
    DS_DL,
    DS_BB,
    DS_QQ,
    DS_BS,
    DS_IN,
    DS_RS,
    DS_PD,
    DS_HC,
    DS_SC,
    DS_MQ,
    DS_BA,
    DS_QS,
    DS_TC,
    DS_TN,
    DS_COUNT
};

struct cram_compression_header {
    bool read_names_included = true;
    bool AP_delta = true;
    bool reference_required = true;
    // substitution[ref base code 0..4][2-bit code] = read base letter.
    char substitution[5][4];
    // The tag dictionary: each line a list of 3-byte keys (tag, type).
    std::vector<std::vector<uint8_t>> tag_lines;
    std::unique_ptr<cram_codec> codecs[DS_COUNT];
    std::map<int32_t, std::unique_ptr<cram_codec>> tag_codecs; // key: t1 << 16 | t2 << 8 | type
    // Per tag line, the codec of each of its tags (null: none), so that a
    // record's tags are read without a lookup.
    std::vector<std::vector<cram_codec*>> tag_line_codecs;
};

bool cram_decode_compression_header(const cram_block& b, int version, cram_compression_header& h,
                                    std::string& err);

struct cram_slice_header {
    int content_type = CRAM_MAPPED_SLICE;
    int32_t ref_seq_id = 0;
    int32_t ref_seq_start = 0;
    int32_t ref_seq_span = 0;
    int32_t num_records = 0;
    int64_t record_counter = 0;
    int32_t num_blocks = 0;
    std::vector<int32_t> content_ids;
    int32_t ref_base_id = -1;
    uint8_t md5[16] = {0};
};

bool cram_decode_slice_header(const cram_block& b, int version, cram_slice_header& h, std::string& err);

// What the slice decoder needs of the file: contigs, read groups and the
// reference.
struct CramDecodeContext {
    int version = cramVersion(3, 0);
    std::vector<std::string> contigNames;
    std::vector<int64_t> contigLengths;
    std::vector<std::string> readGroups; // @RG IDs in header order
    int unknownReadGroup = -1;           // the 1.x writer's "UNKNOWN" group, dropped from reads
    std::string namePrefix;              // for files without stored names
    bool decodeMd = true;
    bool noRef = false;
    bool ignoreMd5 = false;
    // Read the series that allow it 256 records at a time; off, every series
    // is read record by record (the same records either way).
    bool batchSeries = true;
    // Bases [start, end) (0-based) of contig tid, upper case; the bases
    // returned may be fewer at the contig's end. False when the reference
    // cannot give them (message in err).
    std::function<bool(int tid, int64_t start, int64_t end, std::string& out, std::string& err)> fetchRef;
};

// Decodes the records of one slice. Owns its record buffers; records() stays
// valid until the next decode.
class CramSliceDecoder {
public:
    // blocks: the slice's data blocks, uncompressed. Returns false with a
    // message; no record is then valid.
    bool decode(const CramDecodeContext& ctx, const cram_compression_header& ch, const cram_slice_header& sh,
                std::vector<cram_block>& blocks, std::string& err);
    size_t size() const { return count_; }
    bam1_t* record(size_t i) const { return records_[i].get(); }

private:
    struct Side {
        int cramFlags = 0;
        int mateLine = -1;
        int mateFlags = 0;
        bool tlenKnown = false;
        int32_t aend = 0; // 0-based exclusive
    };
    // Picks the series of this slice that are read 256 records at a time.
    void chooseBatches(const CramDecodeContext& ctx, const cram_compression_header& ch,
                       const cram_slice_header& sh);
    // What the phases of a record's decoding hand on to the next.
    struct RecordFields {
        uint32_t flag = 0;
        int32_t cf = 0; // the CRAM flags
        int32_t tid = -1;
        int32_t len = 0;  // read length
        int32_t pos0 = 0; // 0-based alignment start
        int32_t rg = -1;
        int32_t mtid = -1, mpos = 0, tlen = 0;
        int32_t mapq = 0;
        int32_t seqLen = 0; // bases stored in the record
        bool hasMd = false, hasNm = false;
        const uint8_t* quals = nullptr;
    };
    // Reads the next 256 values (or what is left of the slice) of the
    // batched series, from record r on.
    bool readBatches(const cram_compression_header& ch, const cram_slice_header& sh, size_t r);
    bool readInt(const cram_compression_header& ch, int ds, int32_t& v);
    bool readByte(const cram_compression_header& ch, int ds, uint8_t& v);
    bool readName(const cram_compression_header& ch);
    // Record r of the slice, phase by phase in the order its series are
    // stored; false with err set, or empty for damage found by a series.
    bool decodeRecord(const CramDecodeContext& ctx, const cram_compression_header& ch,
                      const cram_slice_header& sh, size_t r, std::string& err);
    bool decodeFlagsAndPosition(const CramDecodeContext& ctx, const cram_compression_header& ch,
                                const cram_slice_header& sh, size_t r, RecordFields& f, std::string& err);
    bool decodeNameAndMate(const CramDecodeContext& ctx, const cram_compression_header& ch, size_t r,
                           RecordFields& f, std::string& err);
    bool decodeTags(const CramDecodeContext& ctx, const cram_compression_header& ch, RecordFields& f,
                    std::string& err);
    bool decodeBasesAndQualities(const CramDecodeContext& ctx, const cram_compression_header& ch, size_t r,
                                 RecordFields& f, std::string& err);
    // Appends the MD and NM tags the record lacks, computed against the
    // reference window, when the context asks for them.
    void appendMdNm(const CramDecodeContext& ctx, const RecordFields& f);
    // Adds the read-group tag and a generated name where needed and builds
    // the BAM record.
    bool buildRecord(const CramDecodeContext& ctx, const cram_compression_header& ch,
                     const cram_slice_header& sh, size_t r, const RecordFields& f, std::string& err);
    // The walk over one record's read features: where it stands on the read
    // and on the reference, and the CIGAR operation still being extended.
    struct FeatureWalk {
        bool haveRef = false;
        int32_t len = 0;
        int64_t refPos = 0;
        int32_t seqPos = 1; // 1-based next read position
        uint32_t pendOp = 0, pendLen = 0;
    };
    // The bases, CIGAR and feature qualities of a mapped record of length
    // len starting at pos (0-based) on tid; curAend_ is its end after it.
    bool decodeFeatures(const CramDecodeContext& ctx, const cram_compression_header& ch, int32_t tid,
                        int32_t pos, int32_t len, std::string& err);
    // One feature of code `code` at read position fpos (1-based), whose
    // reference-matching bases before it are already copied.
    bool decodeFeature(const CramDecodeContext& ctx, const cram_compression_header& ch, uint8_t code,
                       int32_t fpos, FeatureWalk& w, std::string& err);
    bool readArray(const cram_compression_header& ch, int ds); // into tmp_
    void addOp(FeatureWalk& w, uint32_t op, uint32_t l);
    // Copies the reference bases matched from the walk's position up to
    // read position upto (1-based, exclusive) and extends the CIGAR.
    void copyRef(FeatureWalk& w, int32_t upto);
    void putBases(const FeatureWalk& w, int32_t at, const CramBytes& b);
    bool refWindow(const CramDecodeContext& ctx, int32_t tid, int64_t start, int64_t end, std::string& err);
    char refBase(int64_t pos) const;
    void linkMates(size_t n);

    CramSliceBlocks blocks_;
    // Series read in batches: per series its row of batchValues_, -1 for
    // series read record by record.
    static constexpr size_t kBatch = 256;
    static constexpr int kBatchSeries = 6;
    static constexpr int kBatched[kBatchSeries] = {DS_BF, DS_CF, DS_RI, DS_RL, DS_AP, DS_RG};
    int batch_[DS_COUNT];
    int32_t batchValues_[kBatchSeries][kBatch];
    std::vector<BamRecordPtr> records_;
    std::vector<Side> side_;
    std::vector<int> firstMate_; // per record: the earlier record whose mate it is, -1 none
    size_t count_ = 0;
    int32_t lastApos_ = 0;
    int32_t curAend_ = 0;
    int failedSeries_ = -1; // the series whose read failed last
    size_t inBatch_ = 0;    // the record's place in the batched values

    // The reference window: bases of [refStart_, refStart_ + ref_.size()) on
    // refTid_ (refTid_ -1: none).
    int refTid_ = -1;
    int64_t refStart_ = 0;
    std::string ref_;
    bool sliceWindow_ = false;

    // Scratch of the record being decoded.
    CramBytes name_;
    std::string seq_;
    std::vector<uint8_t> qual_;
    std::vector<uint32_t> cigar_;
    CramBytes aux_;
    CramBytes tmp_;
};

// Packs n base letters into 4-bit codes, two to a byte, the first in the high
// half (the layout of a BAM record).
void cram_pack_bases(const char* letters, int n, uint8_t* out);

// Whether the aux data [p, end) hold an MD and an NM entry, walking them as
// bam_tag_find does (an entry running past the end ends the walk).
void findMdNm(const uint8_t* p, const uint8_t* end, bool& hasMd, bool& hasNm);

// The SAM header text's @SQ names and lengths and @RG IDs, in order.
void cram_parse_header_text(const std::string& text, std::vector<std::string>& names,
                            std::vector<int64_t>& lengths, std::vector<std::string>& readGroups,
                            bool& lastRgIsUnknown);

} // namespace quiravel
