// The writing half of the CRAM codec layer: records gathered into slices and
// containers, converted into CRAM records with their read features, encoded
// into compressed blocks with a compression header, and serialised with the
// file definition, the SAM header container and the end-of-file container.
//
// A container owns everything its encoding touches (copies of its records,
// the reference bases it needs, statistics, metrics), so containers of one
// file can be encoded on different threads at once; the file-level settings
// (cram_enc_file) are only read while encoding.
//
// Functions here do not throw: they return -1 (or false) with a message in
// the caller's error text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"

namespace quiravel {

constexpr int CRAM_NUM_IDS = 47; // content ids 0..46 of the data series blocks

// Writing options of one file.
struct CramWriteOptions {
    int version = cramVersion(3, 0);
    int level = 5;
    bool use_bzip2 = false;
    bool use_lzma = false;
    bool use_rans = true;
    bool embed_ref = false;
    bool no_ref = false;
    int reads_per_slice = 10000;
    int slices_per_container = 1;
    int multi_ref_per_slice = -1;
    int verbose = 0;
};

// What encoding needs of the file: options, contigs and read groups.
struct cram_enc_file {
    CramWriteOptions opt;
    std::vector<std::string> refNames;
    std::vector<int64_t> refLengths;
    std::map<std::string, int> readGroups; // @RG ID -> index in header order
    // 1.x: the group "UNKNOWN" that records without a declared group are
    // given (the reader drops it again); -1 in later versions.
    int noReadGroup = -1;
};

// The flag word a file of `version` stores for BAM flags `flags` (0..4095).
int32_t cram_stored_flags(int version, int32_t flags);

// Reference bases of one contig that a container needs: [start, start + size) 0-based.
struct CramRefWindow {
    int64_t start = 0;
    std::string bases;
};

// One .crai row before it is written (start 0-based).
struct CramIndexRecord {
    int32_t refid = 0;
    int32_t start = 0;
    int32_t span = 0;
    int64_t containerOffset = 0;
    int32_t sliceOffset = 0;
    int32_t sliceSize = 0;
};

struct cram_enc_slice {
    int first = 0; // first record of the container
    int nrec = 0;
    cram_slice_header hdr;
    cram_block header;              // the encoded slice header block
    std::vector<cram_block> blocks; // core first, then external blocks by id
    int64_t dataBytes = 0;          // bytes of `blocks` as written
    // Runs of one contig for the index: {tid, start (1-based), end}.
    struct Run {
        int32_t tid, start, end;
    };
    std::vector<Run> runs;
};

struct cram_enc_container {
    // Filled by cram_put: copies of the records in an arena.
    int max_rec = 10000;
    int max_slice = 1;
    std::vector<uint8_t> arena;
    std::vector<size_t> recs;
    std::vector<int> sliceStarts; // record index at which each slice starts
    int curr_ref = -2;
    bool multi_seq = false;
    int64_t record_counter = 0;
    int64_t bases = 0;
    // Set before encoding: the reference windows by contig.
    std::map<int, CramRefWindow> refs;
    cram_metrics metrics[CRAM_NUM_IDS];

    // Results of encoding.
    int32_t ref_seq_id = 0, ref_seq_start = 0, ref_seq_span = 0;
    int32_t num_records = 0;
    int64_t num_bases = 0;
    cram_block comp_hdr;
    std::vector<cram_enc_slice> slices;
    std::vector<int32_t> landmarks;
    int32_t length = 0;
    int32_t num_blocks = 0;

    size_t size() const { return recs.size(); }
    bool full() const { return recs.size() >= static_cast<size_t>(max_rec) * static_cast<size_t>(max_slice); }
    // A view of record i (data pointing into the arena).
    void record(size_t i, bam1_t& out) const;
};

// Adds a record to the container, starting a new slice at the slice's record
// limit or (outside multi-reference mode) at a change of contig. False when
// the record's contig does not fit the container (the caller flushes first).
void cram_put(const cram_enc_file& f, cram_enc_container& c, const bam1_t* b);

// Records put straight into the codec layer, one container after another:
// the open container, the multi-reference mode (-1 decide per container,
// 0 never, 1 on; the automatic switch happens at most once and stays), and
// the counts the decision needs.
struct cram_put_state {
    std::unique_ptr<cram_enc_container> ctr;
    int multi_ref_per_slice = -1;
    int last_slice = 0;      // records of the slice (run) before the last boundary
    int slice_run_start = 0; // where the open slice's current run began
    int curr_ref = -2;       // -2: nothing put yet in the container
    int64_t record_counter = 0;
};

// Adds one record, closing slices at their record limit and containers at
// their slice limit or at a change of contig, except in multi-reference
// mode: with the automatic mode (-1) a container turns multi-reference
// when the open slice and the slice before it each held at most
// max_rec / 4 + 9 records (small contigs one after another) and no
// reference is embedded; its slices then run on across contigs. Each
// closed container goes to `flush` (which encodes and writes it: 0, or -1
// to stop). 0, or -1 when a flush failed.
int cram_put_bam(const cram_enc_file& f, cram_put_state& st, const bam1_t* b,
                 const std::function<int(std::unique_ptr<cram_enc_container>)>& flush);
// Hands the open container, if it holds records, to `flush`.
int cram_put_flush(cram_put_state& st, const std::function<int(std::unique_ptr<cram_enc_container>)>& flush);

// The contigs and 0-based ranges [start, end) a container's records need.
void cram_container_ref_ranges(const cram_enc_file& f, const cram_enc_container& c,
                               std::map<int, std::pair<int64_t, int64_t>>& ranges);

// Encodes a filled container (reference windows in place unless no_ref). On
// success the record copies are gone and the container holds its blocks,
// landmarks and header fields.
int cram_encode_container(const cram_enc_file& f, cram_enc_container& c, std::string& err);

// Rebuilds the slice headers with record counters from `counter` on and
// recomputes the landmarks and length (a container moved into another file).
void cram_renumber_container(const cram_enc_file& f, cram_enc_container& c, int64_t counter);

// Encodes a slice header block.
void cram_encode_slice_header(const cram_enc_file& f, cram_enc_slice& s);

// Serialisations.
void cram_container_header_bytes(const cram_enc_container& c, int version, std::vector<uint8_t>& out);
// The whole container: header, compression header, slices.
void cram_container_bytes(const cram_enc_container& c, int version, std::vector<uint8_t>& out);
// Without container and slice headers: what a part file holds.
void cram_container_body_bytes(const cram_enc_container& c, int version, std::vector<uint8_t>& out);
void cram_file_def_bytes(int version, const std::string& fileId, std::vector<uint8_t>& out);
// The SAM header container (text already carrying its M5 tags).
void cram_sam_header_bytes(const std::string& text, int version, int level, std::vector<uint8_t>& out);
void cram_eof_bytes(int version, std::vector<uint8_t>& out);

// Index rows of an encoded container written at `offset`.
void cram_container_index_rows(const cram_enc_container& c, int64_t offset,
                               std::vector<CramIndexRecord>& out);

// The SAM header text with an M5 tag on every @SQ line that lacks one,
// computed by `md5` (tid -> 32 hex digits; false on failure).
bool cram_header_with_m5(const std::string& text, const std::vector<std::string>& names,
                         const std::function<bool(int, std::string&)>& md5, std::string& out,
                         std::string& err);

} // namespace quiravel
