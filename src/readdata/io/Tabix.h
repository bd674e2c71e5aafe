// The ".tbi" index of BGZF-compressed data files, in the published tabix
// format (itself BGZF-compressed): per reference, hierarchical bins of the
// UCSC binning scheme (six levels, 16384-base leaf bins) holding chunks of
// virtual offsets, and a linear index giving for every 16384-base window the
// smallest offset of a record overlapping it. Positions must lie below 2^29.
//
// A Tabix loaded in lazy mode keeps each reference's bins on disk until a
// reader asks for the reference, and frees them when its last user releases
// it; the loading and the user counts are guarded by the index's mutex, so
// clones of one reader may share it from any thread. query itself takes no
// lock: a reference's bins stay in memory while it has a user.
//
// load and save print one line to standard error and return false on file
// problems; only a failed lazy reload throws (RuntimeError).
#pragma once

#include "readdata/io/GenomeIndex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quiravel {

class Tabix : public GenomeIndex {
public:
    static constexpr int32_t kMagic = 0x01494254; // "TBI\1"
    // The bin that htslib keeps per reference for its counts.
    static constexpr uint32_t kPseudoBin = 37450;
    // Positions a .tbi can hold: below 2^29.
    static constexpr uint32_t kMaxPosition = 1u << 29;

    struct Header {
        int32_t magic = 0;
        int32_t n_ref = 0;
        int32_t format = 0;
        int32_t col_seq = 0;
        int32_t col_beg = 0;
        int32_t col_end = 0;
        int32_t meta = 0;
        int32_t skip = 0;
        int32_t l_nm = 0;
    };

    class Index : public ContigIndex {
    public:
        explicit Index(std::string contigName) : ContigIndex(std::move(contigName)) {}
        ~Index() override;

        bool query(uint32_t start, uint32_t end, std::vector<Chunk>& out) const override;
        // The linear index's offset for pos's window.
        int64_t firstOffsetAt(uint32_t pos) const override;
        // A record with e <= s counts as one base.
        void add(uint32_t s, uint32_t e, int64_t off) override;
        void add(const ContigIndex& other, const BlockMap& map) override;
        void trim(int64_t n, int64_t offset) override;
        void clipEnd(int64_t offset) override;

        // Reads the bins and windows of one reference; false on a short read
        // or a bin number no .tbi holds.
        bool readBins(IOHandle* h);
        // Merges bins whose chunks span less than `minimum` bytes (compressed
        // bytes when bgzf) into their parents, level by level.
        void compress(int64_t minimum, bool bgzf);
        // Appends, from every bin numbered low..high, each chunk ending after
        // minOffset.
        void collectBins(uint32_t low, uint32_t high, std::vector<Chunk>& out, int64_t minOffset) const;

        int refcnt = 0;          // users in lazy mode
        int firstWindow = 0;     // window of linear[0]; -1: bins not in memory
        int64_t dataOffset = -1; // this reference's section in the .tbi
        // Largest end added or merged: a .tbi cannot hold positions from 2^29.
        uint32_t maxEnd = 0;
        std::vector<int64_t> linear;
        std::map<uint32_t, std::vector<Chunk>> bins;
        std::map<uint32_t, std::vector<Chunk>>::iterator lastBin = bins.end();

    private:
        void freeBins();
        friend class Tabix;
    };

    explicit Tabix(const Param& param);
    ~Tabix() override;

    GenomeIndex* clone() const override;
    ContigIndex* createContigIndex(const char* name) override;
    bool load(const char* dataPath) override;
    bool saveAs(const char* dataPath, const char* dataFile, const std::string& indexFile) override;
    std::string indexFileName(const char* dataPath) const override { return std::string(dataPath) + ".tbi"; }
    ContigIndex* getContigIndex(const char* name) override;
    void releaseContigIndex(ContigIndex* ci) override;

    // The bin of [beg, end) in the binning scheme of the SAM specification.
    static uint32_t reg2bin(uint32_t beg, uint32_t end);
    // The column layout written for a preset name (case-insensitive).
    static void presetColumns(const std::string& preset, Header& h);
    // The preset name and BGZF flag save derives from a data file name.
    static std::string presetFor(const char* dataPath, const std::string& preset, bool* bgzf);

    Header header;
    uint64_t noCoorCount = 0;
    // Bins spanning fewer bytes are merged into their parents at save.
    int64_t minBinSize;

private:
    bool lazy_;
    std::mutex mutex_;
    std::string path_;              // the .tbi, kept in lazy mode
    std::unique_ptr<IOHandle> tbi_; // second reader of it, kept in lazy mode
};

} // namespace quiravel
