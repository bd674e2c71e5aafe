#include "readdata/filter/ClipPalindromeReadTransform.h"

#include <cassert>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/filter/FilterParamTable.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

TemplateReadFilterBuilder<ClipPalindromeReadTransform> builder("ClipPalindromeReadTransform",
                                                               kInternalReadFilterLabel);

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// Shortens the OQ string of `b` by `lead` characters at its start and
// `trail` at its end, so that it stays as long as the bases.
void clipOriginalQuals(bam1_t* b, int lead, int trail) {
    uint8_t* oq = bam_tag_find(b, "OQ");
    if (!oq || *oq != 'Z') return;
    const std::string text(reinterpret_cast<const char*>(oq + 1));
    const int n = static_cast<int>(text.size());
    if (n == 0) return;
    const int keep = n - lead - trail;
    const std::string cut = keep > 0 ? text.substr(static_cast<size_t>(lead), static_cast<size_t>(keep)) : "";
    bam_tag_update(b, "OQ", 'Z', static_cast<int>(cut.size()) + 1,
                   reinterpret_cast<const uint8_t*>(cut.c_str()));
}

} // namespace

ClipPalindromeReadTransform::ClipPalindromeReadTransform(const ClipPalindromeReadTransform& other,
                                                         FAHandle* ref)
    : ReadFilter(other), minPalindromeSize(other.minPalindromeSize), minMatchFraction(other.minMatchFraction),
      reference_(ref) {}

bool ClipPalindromeReadTransform::setParams(const char* params) {
    if (!params) return true;
    const FilterParamRow sizeRow = {"min_palindrome_size",
                                    [this](const std::string& n, const std::string& k, const std::string& v) {
                                        uint32_t size = 0;
                                        if (!readUIntParam(n, k, v, 2, INT_MAX, size))
                                            return ParamResult::Bad;
                                        minPalindromeSize = static_cast<int>(size);
                                        return ParamResult::Ok;
                                    }};
    const bool ok = FilterParams(name, params)
                        .read({sizeRow, realParamRow("min_match_fraction", 0.0, 1.0, formatUIntRange(0, 1),
                                                     minMatchFraction)});
    return ok;
}

bool ClipPalindromeReadTransform::prepare(const ReadFileHeader&, FAHandle* ref, thread_coop*) {
    if (!ref) {
        fprintf(stderr, "%s: requires reference\n", name.c_str());
        return false;
    }
    reference_ = ref;
    return true;
}

ReadFilter* ClipPalindromeReadTransform::clone(FAHandle* ref) const {
    if (!ref) {
        fprintf(stderr, "%s:%d: %s: assertion \"fah != nullptr\" failed\n", __FILE__, __LINE__, name.c_str());
        abort();
    }
    return new ClipPalindromeReadTransform(*this, ref);
}

void ClipPalindromeReadTransform::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_palindrome_size=INT,min_match_fraction=FLOAT\n", name);
    fprintf(stderr, "\n");
}

const char* ClipPalindromeReadTransform::referenceWindow(const char* contig, int start, int n) {
    if (n <= 0 || !contig || !reference_) return nullptr;
    if (contig != cacheContig_) {
        const FAHandle::IndexEntry* e = reference_->getEntry(contig);
        cacheContig_ = contig;
        cacheContigLength_ = e ? static_cast<int>(e->length) : 0;
        cacheStart_ = cacheEnd_ = 0;
        cacheBases_.clear();
    }
    const int end = start + n;
    if (end > cacheContigLength_) return nullptr;
    if (start >= cacheStart_ && end <= cacheEnd_ && cacheEnd_ > cacheStart_)
        return cacheBases_.data() + (start - cacheStart_);
    cacheBases_.resize(static_cast<size_t>(n));
    const int got =
        reference_->fetch(contig, static_cast<Locus>(start), static_cast<Locus>(end), cacheBases_.data());
    if (got != n) {
        cacheStart_ = cacheEnd_ = 0;
        return nullptr;
    }
    cacheStart_ = start;
    cacheEnd_ = end;
    return cacheBases_.data();
}

Read* ClipPalindromeReadTransform::filter(Read* read) {
    if (!read) return nullptr;
    BAMRead* br = dynamic_cast<BAMRead*>(read);
    if (!br) return read;

    // 1. A read of a proper FR-style pair whose fragment end lies within it.
    const uint32_t flag = read->flag;
    const int64_t isize = read->isize;
    if (!(flag & BAM_FLAG_PROPER_PAIR) || isize == 0 || !(flag & BAM_FLAG_PAIRED)) return read;
    if (flag & (BAM_FLAG_UNMAPPED | BAM_FLAG_MATE_UNMAPPED)) return read;
    const bool reverse = (flag & BAM_FLAG_REVERSE) != 0;
    if (reverse == ((flag & BAM_FLAG_MATE_REVERSE) != 0)) return read;
    if (reverse) {
        if (!(read->end > static_cast<uint32_t>(read->mpos + 1))) return read;
    } else if (!(static_cast<int64_t>(read->pos) <= read->mpos + isize)) {
        return read;
    }
    const int nops = read->cigar_ops;
    if (nops < 1) return read;

    // 2. The clipped end on the fragment's far side.
    const int opIndex = isize > 0 ? 0 : nops - 1;
    const uint32_t op = bam_cigar_op(read->cigar[opIndex]);
    if (op != BAM_CIGAR_S && op != BAM_CIGAR_I) return read;
    const int e = static_cast<int>(bam_cigar_len(read->cigar[opIndex]));

    // 3-4. The reference window at the other end of the fragment.
    const int len = read->len;
    const int g = std::min<int64_t>(len, static_cast<int64_t>(e) + minPalindromeSize);
    const int64_t b = reverse ? static_cast<int64_t>(read->mpos) - 1
                              : static_cast<int64_t>(read->pos) + (isize < 0 ? -isize : isize);
    const int64_t ws = isize > 0 ? b - g : b + 1;
    if (ws < 0) return read;
    if (isize > 0 && ws < static_cast<int64_t>(read->pos)) return read;
    if (isize < 0 && ws + g > static_cast<int64_t>(read->end)) return read;

    // 5. Its bases.
    const char* ref = referenceWindow(read->getContigName(), static_cast<int>(ws), g);
    if (!ref) return read;

    // 6-7. The read's end, read backwards, against the complement.
    const char* bases = read->getBases();
    const int i0 = isize > 0 ? g - 1 : len - 1;
    int agree = 0;
    for (int k = 0; k < g; ++k) {
        const char rb = static_cast<char>(toupper(static_cast<unsigned char>(bases[i0 - k])));
        const char comp = BAM_BASE_COMPLEMENT[BAM_BASE_CODE[static_cast<unsigned char>(ref[k])]];
        if (rb == comp) ++agree;
    }
    if (static_cast<double>(agree) / g < minMatchFraction) return read;

    // 8. The new record with the end hard-clipped.
    const bam1_t& old = br->bam;
    std::vector<uint32_t> cigar(static_cast<size_t>(nops));
    for (int i = 0; i < nops; ++i) cigar[static_cast<size_t>(i)] = read->cigar[i];
    cigar[static_cast<size_t>(opIndex)] = bam_cigar_gen(static_cast<uint32_t>(e), BAM_CIGAR_H);
    const int lead = isize > 0 ? e : 0;
    const int trail = isize > 0 ? 0 : e;
    const int keep = len - e;
    int auxLen = old.aux_len;
    uint8_t* aux = bam_rec_aux(&old);
    uint8_t* clipped = bam_clip_bi_bd(aux, auxLen, &auxLen, lead, trail);
    std::unique_ptr<uint8_t, FreeDeleter> clippedOwner(clipped != aux ? clipped : nullptr);

    BamRecordPtr rec(bam_record_alloc());
    if (!rec) throw RuntimeError(err_msg("%s: Out of memory\n", name.c_str()));
    const int rc = bam_build_record(
        rec.get(), read->name, static_cast<int>(strlen(read->name)), read->flag, old.core.tid,
        static_cast<int32_t>(read->pos), static_cast<int32_t>(read->end), read->mapq, nops, cigar.data(),
        old.core.mtid, read->mpos, read->isize, keep, bases + lead, read->quals + lead, auxLen, clipped);
    if (rc != 0) throw RuntimeError(err_msg("%s: Out of memory\n", name.c_str()));
    // OQ must stay as long as the bases, like BI and BD.
    clipOriginalQuals(rec.get(), lead, trail);

    int spare = old.m_data - old.data_len - old.core.seq_len;
    if (spare < 0) spare = 0;
    auto* out = new BAMRead(rec.get(), read->rg, spare);
    // The read's contig fields are in the run's merged numbering, the
    // record's in its input's.
    out->tid = read->tid;
    out->mtid = read->mtid;
    out->flag_ext = read->flag_ext;
    out->checkContigEnd();
    return out;
}

} // namespace quiravel
