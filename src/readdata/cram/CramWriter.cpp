/*
 * Turns a stream of BAM records into CRAM output. Option parsing and header building come first:
 * open() lays down the file definition and a header whose @SQ lines carry M5 digests. write() then
 * gathers records into a current container, and submitContainer() closes it, fetches its reference
 * bases and encodes it, either at once or as a task on a shared pool. Queued containers wait in
 * pending_ and are collected oldest first, so the file keeps record order whatever order the tasks
 * finish in. Calls go open, write for each record, doneBam; the first error sticks in failed_
 * until the next open. Without a header, container bodies alone are written and the containers are
 * kept in a CramData for whoever takes indexData.
 */
#include "readdata/cram/CramWriter.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <set>

#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/cram/sam_header.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

namespace {

constexpr const char* kOpt = "cram_write_options";

// Containers being encoded by all writers of the process: a writer whose
// submission finds twice as many in flight as it has slots first finishes
// its own oldest, which bounds the memory of many writers on one queue.
std::atomic<int> gInFlight{0};

// Keys the writer takes, in the order they are applied; the BAM writers'
// keys travel in the same map and are passed over.
const char* const kWriteKeys[] = {
    "verbose", "prefix",     "reads_per_slice", "slices_per_container", "bases_per_container", "embed_ref",
    "no_ref",  "compressor", "version",         "multi_ref_per_slice",  "compression_level"};
// Two of these still have an effect here: bam_compression supplies the level when
// compression_level is absent, and the constructor reads output_index_file.
const char* const kPassedKeys[] = {"bam_compression", "async_pool_mem", "output_index_file"};

// Empty text counts as 1, so a key given without a value turns a switch on. Returns false, rather
// than throwing, when the text is not one whole decimal number that fits a long.
bool parseLong(const std::string& text, long& out) {
    const std::string t = text.empty() ? "1" : text;
    return parseWholeLongInRange(t.c_str(), IntDigits::Decimal, LONG_MIN, LONG_MAX, out) == 0;
}

// Does not return, so callers need no else branch or return after it.
[[noreturn]] void badValue(const std::string& key, const std::string& value) {
    throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", kOpt, key.c_str(), value.c_str()));
}

} // namespace

// The defaults printed here are plain text. The one for bases_per_container repeats the literal in
// cramWriteOptions, so the two have to change together.
void printCramWriteOptionsHelp() {
    fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", "write");
    fprintf(stderr, "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n");
    fprintf(stderr, "  version:     2.1, 3.0 (default: 3.0)\n");
    fprintf(stderr, "  compression_level: 0-9 (default: bam_compression, else 5)\n");
    fprintf(stderr, "  reads_per_slice: records per slice (default: 10000)\n");
    fprintf(stderr, "  slices_per_container: slices per container (default: 1)\n");
    fprintf(stderr, "  bases_per_container: bases per container (default: 10485760)\n");
    fprintf(stderr, "  embed_ref: 1/0, store the reference bases in each slice (default: 0)\n");
    fprintf(stderr, "  no_ref: 1/0, encode without a reference (default: 0)\n");
    fprintf(stderr, "  multi_ref_per_slice: 1/0, slices may hold several contigs (default: 0)\n");
    fprintf(stderr, "  verbose: 1/0 (default: 0)\n");
    fprintf(stderr, "  prefix: read name prefix (default: the output's file name)\n");
}

// Gathers the unknown keys before throwing, so that one message names them all. Values are not
// looked at here.
void checkCramWriteOptionKeys(const ReadWriterOptions& options) {
    std::string unknown;
    for (const auto& kv : options) {
        bool known = false;
        for (const char* k : kWriteKeys) known = known || kv.first == k;
        for (const char* k : kPassedKeys) known = known || kv.first == k;
        if (!known) unknown += (unknown.empty() ? "" : ", ") + kv.first;
    }
    if (!unknown.empty()) {
        printCramWriteOptionsHelp();
        throw InvalidArgument(err_msg("%s: Unknown option keys: %s\n", kOpt, unknown.c_str()));
    }
}

// Walks kWriteKeys rather than the caller's map, so options take effect in that table's order
// however they were given. The base limit comes back through its own parameter because it is not
// part of CramWriteOptions. Throws InvalidArgument on the first bad value.
CramWriteOptions cramWriteOptions(const ReadWriterOptions& options, int64_t& baseLimit) {
    checkCramWriteOptionKeys(options);
    CramWriteOptions o;
    baseLimit = 10485760;
    bool levelSet = false;
    for (const char* key : kWriteKeys) {
        auto it = options.find(key);
        if (it == options.end()) continue;
        const std::string& v = it->second;
        const std::string k = key;
        long n = 0;
        if (k == "compressor") {
            size_t p = 0;
            // Splits on '+'. For "bzip2+lzma" the pieces are [0,5) and [6,10), after which p is 11
            // and the loop ends. The <= lets an empty value or a trailing '+' produce one last
            // empty piece, which ends the loop quietly; an empty piece in the middle is refused.
            while (p <= v.size()) {
                size_t e = v.find('+', p);
                if (e == std::string::npos) e = v.size();
                const std::string piece = v.substr(p, e - p);
                p = e + 1;
                if (piece.empty() && p > v.size()) break;
                if (piece == "gzip") continue;
                if (piece == "bzip2")
                    o.use_bzip2 = true;
                else if (piece == "lzma")
                    o.use_lzma = true;
                else if (piece == "rans")
                    o.use_rans = true;
                else
                    badValue("compressor", piece);
            }
        } else if (k == "version") {
            int major = 0, minor = 0;
            char extra = 0;
            // The third conversion is there to fail: "3.0" fills two fields, while "3.0x" fills
            // three and "3" only one, and both are rejected.
            if (sscanf(v.c_str(), "%d.%d%c", &major, &minor, &extra) != 2) {
                fprintf(stderr, "Malformed version string %s\n", v.c_str());
                badValue(k, v);
            }
            // 1.0 files are read but not written. The codec layer lays them
            // out in full (tests read such files back), but htslib, and so
            // samtools, decodes the byte-wide CRAM flags of a 1.x record as
            // a 32-bit number whose upper bytes overwrite the flag word that
            // chooses the unmapped record layout: every unmapped record of a
            // 1.0 file is read as a mapped one and the slice fails.
            if (major == 1 && minor == 0) {
                fprintf(stderr,
                        "CRAM version 1.0 is read but not written: samtools (htslib) reads the unmapped "
                        "records of a 1.0 file as mapped ones and fails; use 2.0, 2.1 or 3.0\n");
                badValue(k, v);
            }
            if (!((major == 3 && minor == 0) || (major == 2 && (minor == 0 || minor == 1)))) {
                fprintf(stderr, "Unknown version string; use 2.0, 2.1 or 3.0\n");
                badValue(k, v);
            }
            o.version = cramVersion(major, minor);
            // Comes after compressor in kWriteKeys and so overrides its rans choice:
            // compressor=rans with version=2.1 ends with rans off, and compressor=gzip with
            // version=3.0 ends with it on.
            o.use_rans = o.version >= cramVersion(3, 0);
        } else if (k == "prefix") {
            // Read names are always stored, so the prefix never shows.
        } else {
            // All remaining keys are numeric. The message shows "1" for an empty value because
            // that is what parseLong read it as.
            if (!parseLong(v, n)) badValue(k, v.empty() ? "1" : v);
            if (k == "verbose") {
                o.verbose = static_cast<int>(n);
            } else if (k == "reads_per_slice") {
                if (n < 1 || n > 1000000) badValue(k, v);
                o.reads_per_slice = static_cast<int>(n);
            } else if (k == "slices_per_container") {
                if (n < 1 || n > 1000) badValue(k, v);
                o.slices_per_container = static_cast<int>(n);
            } else if (k == "bases_per_container") {
                if (n < 1) badValue(k, v);
                baseLimit = n;
            } else if (k == "embed_ref") {
                // A switch: 1 or 0, not any number.
                if (n != 0 && n != 1) badValue(k, v);
                o.embed_ref = n != 0;
            } else if (k == "no_ref") {
                if (n != 0 && n != 1) badValue(k, v);
                o.no_ref = n != 0;
            } else if (k == "multi_ref_per_slice") {
                // Values other than 1 and 0 become -1. The writer's constructor compares with 1,
                // so -1 still starts a new container at each change of contig.
                o.multi_ref_per_slice = n == 1 ? 1 : n == 0 ? 0 : -1;
            } else if (k == "compression_level") {
                if (n < 0 || n > 9) badValue(k, v);
                o.level = static_cast<int>(n);
                levelSet = true;
            }
        }
    }
    // bam_compression is looked at, and so checked, only when compression_level was not given.
    // Unlike the CRAM keys, an empty value is an error here and does not mean 1.
    if (!levelSet) {
        auto it = options.find("bam_compression");
        long n = 0;
        if (it != options.end()) {
            if (it->second.empty() || !parseLong(it->second, n) || n < 0 || n > 9)
                badValue("bam_compression", it->second);
            o.level = static_cast<int>(n);
        }
    }
    // Tested after the loop, when both switches have their final values.
    if (o.embed_ref && o.no_ref)
        throw InvalidArgument(err_msg("%s: embed_ref and no_ref cannot be used together\n", kOpt));
    return o;
}

// Contig names and lengths come from the binary contig list, so their index equals a record's tid;
// read groups come from the header text. f.opt must be filled in beforehand, since the version
// decides how records without a group are numbered. A null header leaves the three tables empty.
void cramFileFromHeader(const bam_header_t* header, cram_enc_file& f) {
    f.refNames.clear();
    f.refLengths.clear();
    f.readGroups.clear();
    if (!header) return;
    for (int i = 0; i < header->contig_count; ++i) {
        f.refNames.emplace_back(header->contig_names[i]);
        f.refLengths.push_back(header->contig_lengths[i]);
    }
    std::vector<std::string> names, rgs;
    std::vector<int64_t> lengths;
    bool unknownLast = false;
    cram_parse_header_text(header->text ? header->text : "", names, lengths, rgs, unknownLast);
    // The number of a group is its position in the list parsed from the text.
    for (size_t i = 0; i < rgs.size(); ++i) f.readGroups.emplace(rgs[i], static_cast<int>(i));
    // 1.x gives records without a group the group "UNKNOWN", declared last
    // (cramHeaderText adds it where the header lacks one). The writers take
    // no 1.0 output; files for reading tests are laid out with these.
    f.noReadGroup = -1;
    if (f.opt.version < cramVersion(2, 0)) {
        if (!f.readGroups.count("UNKNOWN")) {
            // With two declared groups the added one gets number 2, which is also where
            // cramHeaderText puts its line by appending it after the others.
            f.noReadGroup = static_cast<int>(rgs.size());
            f.readGroups.emplace("UNKNOWN", f.noReadGroup);
        } else if (unknownLast) {
            // Declared last among three groups, "UNKNOWN" has number 2. Declared anywhere else, it
            // leaves noReadGroup at -1.
            f.noReadGroup = static_cast<int>(rgs.size()) - 1;
        }
    }
}

namespace {

// The MD5 of one contig's bases as 32 hexadecimal digits, read in 4 MiB pieces.
bool contigMd5(FAHandle& ref, const std::string& name, std::vector<char>& buf, std::string& digest) {
    // Returns false for a contig the index does not have, leaving digest untouched. The buffer
    // belongs to the caller so that a run of contigs shares one allocation.
    const FAHandle::IndexEntry* e = ref.getEntry(name.c_str());
    if (!e) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    const int64_t piece = 4194304;
    buf.resize(static_cast<size_t>(piece));
    bool ok = true;
    // A contig of 10,000,000 bases is read as two pieces of 4,194,304 and one of 1,611,392. One of
    // length 0 skips the loop and gets the digest of empty input.
    for (int64_t s = 0; s < e->length && ok; s += piece) {
        const int64_t end = std::min<int64_t>(e->length, s + piece);
        const int got = ref.fetch(name.c_str(), s, end, buf.data());
        // A short read ends the loop but not the function: the context still has to be finalized
        // and freed below. The digest set then is partial, so callers must go by the return value.
        if (got != end - s) ok = false;
        if (ok) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(got));
    }
    unsigned char d[16];
    unsigned int dl = 0;
    EVP_DigestFinal_ex(ctx, d, &dl);
    EVP_MD_CTX_free(ctx);
    char hex[33];
    // Each call writes two digits and a terminating NUL that the next call overwrites; the last
    // NUL lands in hex[32], hence 33 bytes.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    digest = hex;
    return ok;
}

} // namespace

namespace {

// The header text as the text model rebuilds it: @HD, then the other line
// types in the model's type order. A text the model cannot parse is written
// as it is.
std::string rebuiltHeaderText(const std::string& text) {
    std::unique_ptr<sam_header> h = sam_header_parse(text.data(), text.size());
    // A model that parsed but cannot be rebuilt is handled like a parse failure: the caller's text
    // is returned unchanged.
    if (!h || sam_header_rebuild_text(*h) < 0) return text;
    return h->text;
}

} // namespace

// Builds the text in stages: the extra read group for 1.x, then M5 tags on the @SQ lines that lack
// them, then the rebuild. With no_ref the M5 stage is skipped and ref may be null. f must already
// hold the contigs from cramFileFromHeader. Throws when a digest cannot be supplied.
std::string cramHeaderText(const bam_header_t* header, FAHandle* ref, const cram_enc_file& f) {
    std::string text = header && header->text ? header->text : "";
    if (f.opt.version < cramVersion(2, 0)) {
        std::vector<std::string> names, rgs;
        std::vector<int64_t> lengths;
        bool unknownLast = false;
        cram_parse_header_text(text, names, lengths, rgs, unknownLast);
        if (std::find(rgs.begin(), rgs.end(), "UNKNOWN") == rgs.end()) {
            // Without the newline the added @RG line would run into an unterminated last line.
            if (!text.empty() && text.back() != '\n') text += '\n';
            text += "@RG\tID:UNKNOWN\tSM:UNKNOWN\n";
        }
    }
    if (f.opt.no_ref) return rebuiltHeaderText(text);
    if (!ref) throw InvalidArgument(err_fmt("CramWriter: cram output requires reference"));

    // Contigs whose @SQ line has no M5 yet.
    const size_t n = f.refNames.size();
    std::vector<char> need(n, 0);
    {
        std::map<std::string, size_t> byName;
        // emplace keeps the first entry, so a name listed twice maps to its lowest index.
        for (size_t i = 0; i < n; ++i) byName.emplace(f.refNames[i], i);
        size_t p = 0;
        while (p < text.size()) {
            size_t e = text.find('\n', p);
            if (e == std::string::npos) e = text.size();
            const std::string line = text.substr(p, e - p);
            p = e + 1;
            if (line.compare(0, 4, "@SQ\t") != 0 || line.find("\tM5:") != std::string::npos) continue;
            // In "@SQ\tSN:chr1\tLN:1000" sn is 3, so the name starts at 7; the next tab is at 11,
            // giving a length of 11 - 3 - 4 = 4. A missing next tab means the name runs to the end
            // of the line.
            const size_t sn = line.find("\tSN:");
            if (sn == std::string::npos) continue;
            const size_t se = line.find('\t', sn + 4);
            auto it =
                byName.find(line.substr(sn + 4, se == std::string::npos ? std::string::npos : se - sn - 4));
            if (it != byName.end()) need[it->second] = 1;
        }
    }
    // Digests on up to 16 threads of a private queue, each over a group of
    // contigs of about equal total length with a reader of its own.
    std::vector<std::string> digests(n);
    // char and not bool: tasks write different elements at the same time, and std::vector<bool>
    // packs neighbours into shared bytes, which would make those writes a data race.
    std::vector<char> ok(n, 0);
    {
        int64_t total = 0;
        for (size_t i = 0; i < n; ++i)
            if (need[i]) total += f.refLengths[i];
        std::vector<std::vector<size_t>> groups(1);
        // A group is closed once it has reached the target, before the next contig is added. With
        // a total of 3200 the target is 200, so contigs of 150, 100 and 50 give a group of 250 and
        // a new one starting with 50. The minimum of 1 keeps contigs of zero length from each
        // opening a group. The 16th group takes whatever is left.
        const int64_t target = std::max<int64_t>(1, total / 16);
        int64_t run = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!need[i]) continue;
            if (run >= target && groups.size() < 16) {
                groups.emplace_back();
                run = 0;
            }
            groups.back().push_back(i);
            run += f.refLengths[i];
        }
        // Also the path when no contig needs a digest: the single group is then empty and nothing
        // is read.
        if (groups.size() == 1) {
            std::vector<char> buf;
            for (size_t i : groups[0]) ok[i] = contigMd5(*ref, f.refNames[i], buf, digests[i]);
        } else {
            thread_coop pool;
            for (size_t g = 0; g < groups.size(); ++g) pool.start(nullptr);
            std::vector<std::future<void>> done;
            // The tasks hold references to the elements of groups, so that vector must not change
            // from here until they have finished.
            for (const auto& g : groups)
                done.push_back(pool.submit([&g, &f, &digests, &ok, ref] {
                    FAHandle mine(*ref);
                    std::vector<char> buf;
                    for (size_t i : g) ok[i] = contigMd5(mine, f.refNames[i], buf, digests[i]);
                }));
            for (auto& d : done) pool.wait(d);
            pool.shutdown();
            // get() rethrows what a task threw, so it comes after every task has been waited for
            // and the pool is shut down; no task is still using these locals by then.
            for (auto& d : done) d.get();
        }
    }
    std::string out, err;
    // Only looks up results computed above. It reports failure for a contig whose read failed and
    // also for one that was never marked in need.
    auto md5 = [&](int tid, std::string& digest) {
        digest = digests[static_cast<size_t>(tid)];
        return ok[static_cast<size_t>(tid)] != 0;
    };
    if (!cram_header_with_m5(text, f.refNames, md5, out, err))
        throw RuntimeError(err_msg("CramWriter: %s\n", err.c_str()));
    return rebuiltHeaderText(out);
}

// ---------------------------------------------------------------------------
// CramData

CramData::~CramData() {
    reset();
}

// The two vectors run in parallel, containers[i] starting at offsets[i], so they are cleared
// together.
void CramData::reset() {
    containers.clear();
    offsets.clear();
}

// ---------------------------------------------------------------------------
// CramWriter

CramWriter::CramWriter(const std::string& n, FAHandle* reference, const ReadWriterOptions& opts)
    : ReadWriter(n, opts) {
    // Throws on bad options before any output exists. The parsed options stay in file_ for every
    // later open.
    file_.opt = cramWriteOptions(options, baseLimit_);
    multiRef_ = file_.opt.multi_ref_per_slice == 1;
    auto it = options.find("output_index_file");
    if (it != options.end()) {
        indexName_ = it->second;
        haveIndexName_ = !indexName_.empty();
    }
    // The writer reads through its own copy of the handle. A null reference leaves ref_ empty,
    // which open() accepts only with no_ref.
    if (reference) ref_.reset(new FAHandle(*reference));
}

// Finishing a file is doneBam's job: containers still pending here are waited for and then
// dropped, and the output is abandoned.
CramWriter::~CramWriter() {
    // Tasks still running refer to containers owned here.
    for (Pending& p : pending_) {
        // A Pending is appended and counted before its task is submitted, so an entry whose
        // submission threw has no valid future but still has to be taken off the count.
        if (p.done.valid()) {
            if (coop_)
                coop_->wait(p.done);
            else
                p.done.wait();
        }
        --gInFlight;
    }
    pending_.clear();
    abandon();
}

// Closes the handle and the indexer before telling the OutputFile to give up its files. output_ is
// null for standard output and for headerless output. The error code and message are kept for the
// caller.
void CramWriter::abandon() {
    out_.reset();
    indexer_.reset();
    cur_.reset();
    if (output_) output_->abandon();
    output_.reset();
}

// Returns -1 in every case so that callers can write "return setError(...)".
int CramWriter::setError(int code, const std::string& text) {
    errorCode = code;
    errorMessage = text;
    failed_ = true;
    return -1;
}

// A nonzero wh asks for a complete file and needs a header; zero gives a headerless run of
// container bodies. Problems are reported by exception, not through errorCode alone. All per-file
// state is reset here, while options, reference and thread pool carry over from earlier files.
void CramWriter::open(const char* p, bam_header_t* header, int wh, int idx) {
    if (out_)
        throw RuntimeError(
            err_msg("Failed to open %s: %s is still open\n", p ? p : name.c_str(), path.c_str()));
    if (wh && !header)
        throw InvalidArgument(err_msg("Failed to open %s: no header given\n", p ? p : name.c_str()));
    ReadWriter::open(p, header, wh, idx);
    writeHeader = wh;
    path = p ? p : name;
    errorCode = 0;
    errorMessage.clear();
    failed_ = false;
    indexData.reset();
    data_.reset(new CramData);
    data_->index = idx;
    cur_.reset();
    recordCounter_ = 0;
    learnedCount_ = 0;
    // -2 differs from every contig number and from the -1 of unplaced records, so the first record
    // always counts as a change of contig. Nothing is submitted then because cur_ is empty.
    lastTid_ = -2;
    lastPos_ = -1;
    sawUnplaced_ = false;
    bases_ = 0;
    pos_ = 0;
    rows_.clear();
    // Compression choices learned from an earlier file must not influence this one.
    for (cram_metrics& m : learned_) m = cram_metrics();
    cramFileFromHeader(header, file_);
    if (!ref_ && !file_.opt.no_ref)
        throw InvalidArgument(err_fmt("CramWriter: cram output requires reference"));

    std::string target = path;
    output_.reset();
    craiFinal_.clear();
    baiFinal_.clear();
    std::string craiWorking, baiWorking;
    if (wh) {
        if (idx) {
            std::string given = path == "-" ? std::string() : indexName_;
            CramIndexHelper::indexNames(path, path == "-" || haveIndexName_ ? &given : nullptr, craiFinal_,
                                        baiFinal_);
        }
        if (path != "-") {
            // The CRAM and its index files are written under working names from the OutputFile.
            // doneBam publishes them once complete, and abandon gives them up.
            output_ = std::make_unique<OutputFile>(path);
            target = output_->workingPath();
            if (!craiFinal_.empty()) craiWorking = output_->addCompanion(craiFinal_);
            if (!baiFinal_.empty()) baiWorking = output_->addCompanion(baiFinal_);
        }
    }
    if (path == "-") {
        // A duplicate descriptor, so that closing out_ leaves the process's own standard output
        // open. If dup fails, out_ stays null and the check below reports it.
        int fd = dup(STDOUT_FILENO);
        if (fd >= 0) out_ = POSIXIOHandle::fromFd(fd, IOHandle::rw_mode);
    } else {
        out_ = IOHandle::open(target.c_str(), "w");
    }
    if (!out_) {
        // Saved first, since resetting output_ may itself change errno.
        const int e = errno;
        output_.reset();
        throw RuntimeError(err_msg("Failed to open %s: %s\n", path.c_str(), strerror(e)));
    }
    // Headerless output ends here: no file definition or header is written, and pos_ stays 0, so
    // offsets count from the first container body.
    if (!wh) return;
    if (idx) {
        indexer_.reset(new CramIndexHelper(craiWorking, baiWorking, header->contig_count));
        indexer_->setBaiName(baiFinal_);
    }
    baiWorking_ = baiWorking;
    std::vector<uint8_t> bytes;
    const size_t slash = path.rfind('/');
    // Only the last path component is passed on: "out/x.cram" has its slash at 3 and yields
    // "x.cram".
    cram_file_def_bytes(file_.opt.version, slash == std::string::npos ? path : path.substr(slash + 1), bytes);
    std::string text;
    try {
        // The output is already open when this throws, for example over a missing digest, so it
        // has to be given up before the exception goes on.
        text = cramHeaderText(header, ref_.get(), file_);
    } catch (...) {
        abandon();
        throw;
    }
    cram_sam_header_bytes(text, file_.opt.version, file_.opt.level, bytes);
    if (writeBytes(bytes) < 0) {
        const std::string why = errorMessage;
        abandon();
        throw RuntimeError(err_msg("Failed to write to %s: %s\n", path.c_str(), why.c_str()));
    }
}

// Pending tasks are waited for through the old pool, so they are drained before it is replaced;
// that can throw. A null pool, or one without threads, means encoding on the calling thread. The
// writer queues at most 32 containers of its own, however many threads the pool has.
void CramWriter::setThreadPool(thread_coop* coop) {
    drain();
    coop_ = coop && coop->numThreads() > 0 ? coop : nullptr;
    slots_ = coop_ ? static_cast<size_t>(std::min(coop_->numThreads(), 32)) : 0;
}

// A short write counts as failure, and pos_ moves only after a full one. Index rows and container
// offsets are taken from pos_, so all output has to go through here. The error code comes from the
// handle, else errno, else EIO.
int CramWriter::writeBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return 0;
    const ssize_t n = out_->write(bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size())) {
        const int e = out_->error() ? out_->error() : (errno ? errno : EIO);
        return setError(e, strerror(e));
    }
    pos_ += static_cast<int64_t>(bytes.size());
    return 0;
}

// Returns 0, or -1 with the error stored. A rejected record also sets failed_, which stops the
// writer instead of skipping the record. Order violations under an index, and a failed drain
// elsewhere, throw instead.
int CramWriter::write(bam1_t* b) {
    if (!out_ || failed_) {
        if (!failed_) return setError(EBADF, "output is not open");
        return -1;
    }
    const bam1_core_t& c = b->core;
    const char* rn = bam_rec_name(b);
    // name_len counts the terminating NUL, so a length of 1 is an empty name.
    if (c.name_len <= 1) return setError(64, "output empty query name");
    // Compared only when both are present; a record may lack its CIGAR or its sequence.
    if (c.cigar_ops > 0 && c.seq_len > 0 && bam_cigar2qlen(&c, bam_rec_cigar(b)) != c.seq_len)
        return setError(EINVAL,
                        std::string("Read ") + rn +
                            ": CIGAR and query sequence are of different length, refusing to write it");
    if (c.tid >= static_cast<int32_t>(file_.refNames.size()))
        return setError(EINVAL, std::string("Read ") + rn + " names a contig the header does not have");
    if (index) {
        // An index over containers out of order would answer regions wrongly.
        if (c.tid >= 0) {
            // sawUnplaced_ is needed besides the comparison: after an unplaced record lastTid_ is
            // -1, and no contig number is below that.
            if (sawUnplaced_ || c.tid < lastTid_)
                throw RuntimeError(
                    err_msg("Read %s is not sorted: refID %d > refID %d\n", rn, lastTid_, c.tid));
            // lastTid_ still belongs to the previous record here, as it is updated further down.
            // Positions are therefore compared within one contig only and may start over on the
            // next.
            if (c.tid == lastTid_ && c.pos < lastPos_)
                throw RuntimeError(err_msg("Read %s is not sorted: %u > %u on refID %d\n", rn,
                                           static_cast<unsigned>(lastPos_), static_cast<unsigned>(c.pos),
                                           c.tid));
            lastPos_ = c.pos;
        } else {
            sawUnplaced_ = true;
        }
    }
    if (c.tid != lastTid_) {
        // Unless containers may mix contigs, a change of contig closes the current one however few
        // records it holds.
        if (!multiRef_ && submitContainer() < 0) return -1;
        lastTid_ = c.tid;
    }
    if (!cur_) {
        cur_.reset(new cram_enc_container);
        cur_->max_rec = file_.opt.reads_per_slice;
        cur_->max_slice = file_.opt.slices_per_container;
        // Reserves the largest arena seen so far plus an eighth, for example 900 after 800, to
        // avoid regrowing it record by record.
        cur_->arena.reserve(lastArena_ + lastArena_ / 8);
        cur_->recs.reserve(static_cast<size_t>(cur_->max_rec) * static_cast<size_t>(cur_->max_slice));
    }
    cram_put(file_, *cur_, b);
    bases_ += c.seq_len;
    // Tested after the record is in, so a container can exceed the base limit by part of its last
    // read.
    if (bases_ >= baseLimit_ || cur_->full()) return submitContainer();
    return 0;
}

// Copies the reference bases a container needs into the container itself. This runs on the
// writer's thread before encoding, so pool tasks do not touch ref_.
int CramWriter::fetchRefs(cram_enc_container& c) {
    if (file_.opt.no_ref) return 0;
    std::map<int, std::pair<int64_t, int64_t>> ranges;
    cram_container_ref_ranges(file_, c, ranges);
    for (const auto& kv : ranges) {
        const std::string& contig = file_.refNames[static_cast<size_t>(kv.first)];
        CramRefWindow& w = c.refs[kv.first];
        w.start = kv.second.first;
        w.bases.resize(static_cast<size_t>(kv.second.second - kv.second.first));
        const int got = ref_->fetch(contig.c_str(), kv.second.first, kv.second.second, &w.bases[0]);
        if (got < 0 || !ref_->getEntry(contig.c_str()))
            return setError(EINVAL, "Contig " + contig + " is missing from the reference");
        // Trims the window to what was read: if 200 bases were asked for and the contig ended
        // after 100, the window keeps 100 and no padding.
        w.bases.resize(static_cast<size_t>(got));
    }
    return 0;
}

// Closes the current container and sends it on its way; returns 0 when there is none. Success may
// only mean that it was queued, so an encoding error can surface in a later call. Taking cur_ away
// makes the next write start a new container.
int CramWriter::submitContainer() {
    bases_ = 0;
    if (!cur_ || cur_->size() == 0) return 0;
    std::unique_ptr<cram_enc_container> c = std::move(cur_);
    if (file_.opt.verbose) {
        // Reference id and start of the container, and the end of its last
        // record.
        bam1_t first{}, last{};
        c->record(0, first);
        c->record(c->size() - 1, last);
        // Without a CIGAR the end is the record's own 1-based position: pos 99 prints 100.
        const int32_t end =
            last.core.cigar_ops > 0 ? bam_ref_end(&last.core, bam_rec_cigar(&last)) : last.core.pos + 1;
        fprintf(stderr, "Flush container %d/%d..%d\n", first.core.tid, first.core.pos + 1, end);
    }
    lastArena_ = std::max(lastArena_, c->arena.size());
    // The number of records in the containers before this one. After a first container of 10000
    // records the second gets 10000.
    c->record_counter = recordCounter_;
    recordCounter_ += static_cast<int64_t>(c->size());
    if (fetchRefs(*c) < 0) return -1;
    // Each container gets its own copy, so tasks running in parallel share no metrics.
    std::copy(std::begin(learned_), std::end(learned_), std::begin(c->metrics));
    // Until metrics have been learned, containers are encoded here even with a pool. Flushing
    // directly keeps file order, because no container of this file is queued before learning, and
    // setThreadPool drains before it drops a pool.
    if (!coop_ || learnedCount_ == 0) {
        static Timer* timer = Timer::get("cram::encode_container");
        std::string err;
        int r;
        // A container closed early says little about the data, so nothing is learned from it. With
        // 10000 reads per slice, a single slice of 4999 records is small and one of 5000 is not,
        // nor is one that reached the base limit.
        const bool small = c->sliceStarts.size() <= 1 && c->size() < static_cast<size_t>(c->max_rec) / 2 &&
                           c->bases < baseLimit_;
        {
            ScopedTimer t(timer);
            r = cram_encode_container(file_, *c, err);
        }
        if (r < 0) return setError(512, "Failed to encode container: " + err);
        // Learned once, from the first full container, so that every later
        // container starts from the same choice whatever the thread count.
        if (learnedCount_ == 0 && !small && c->metrics[12].trial <= 0) {
            std::copy(std::begin(c->metrics), std::end(c->metrics), std::begin(learned_));
            ++learnedCount_;
        }
        return flushContainer(std::move(c));
    }
    // Finishes the oldest container while this writer's slots are full, the process has twice that
    // many in flight, or the oldest is already done. With 4 slots that means at most 4 of its own,
    // and collecting once 8 are running overall. The last condition writes finished results early
    // and frees their memory.
    while (!pending_.empty() &&
           (pending_.size() >= slots_ || gInFlight.load() >= static_cast<int>(2 * slots_) ||
            pending_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        if (collect() < 0) return -1;
    ++gInFlight;
    pending_.emplace_back();
    // The task keeps pointers into this element, so pending_ must be a container whose elements
    // stay in place when others are added at the back or removed from the front.
    Pending& p = pending_.back();
    p.c = std::move(c);
    cram_enc_container* cp = p.c.get();
    int* result = &p.result;
    std::string* perr = &p.err;
    // Running tasks all read file_, so it must not be changed while any of them is pending.
    const cram_enc_file* f = &file_;
    p.done = coop_->submit([cp, result, perr, f] {
        static Timer* timer = Timer::get("cram::encode_container");
        ScopedTimer t(timer);
        *result = cram_encode_container(*f, *cp, *perr);
    });
    return 0;
}

// Finishes the oldest pending container: waits, then writes it. Needs a non-empty pending_ and a
// pool. The entry is removed and the count lowered before the result is judged, so a failed encode
// leaves neither behind.
int CramWriter::collect() {
    Pending& p = pending_.front();
    coop_->wait(p.done);
    try {
        // Turns an exception from the task into an ordinary encode error, so that write() reports
        // it by return value.
        p.done.get();
    } catch (const std::exception& e) {
        p.result = -1;
        p.err = e.what();
    }
    --gInFlight;
    std::unique_ptr<cram_enc_container> c = std::move(p.c);
    const int r = p.result;
    const std::string err = p.err;
    pending_.pop_front();
    if (r < 0) return setError(512, "Failed to encode container: " + err);
    return flushContainer(std::move(c));
}

// Writes out everything pending, in order. Throws at the first failure, leaving later entries in
// pending_.
void CramWriter::drain() {
    while (!pending_.empty())
        if (collect() < 0)
            throw RuntimeError(err_msg("Failed to write to %s: %s\n", path.c_str(), errorMessage.c_str()));
}

int CramWriter::flushContainer(std::unique_ptr<cram_enc_container> c) {
    // Once one container has failed, later ones are dropped; writing them would leave a gap in the
    // records.
    if (failed_) return -1;
    std::vector<uint8_t> bytes;
    if (writeHeader) {
        if (indexer_) {
            rows_.clear();
            // Taken before the write, while pos_ is still the container's start. The rows reach
            // the indexer only after the bytes have been written.
            cram_container_index_rows(*c, pos_, rows_);
        }
        cram_container_bytes(*c, file_.opt.version, bytes);
        if (writeBytes(bytes) < 0) return -1;
        // Without an indexer rows_ is empty, so the null pointer is never used.
        for (const CramIndexRecord& r : rows_) indexer_->add(r);
        rows_.clear();
        return 0;
    }
    cram_container_body_bytes(*c, file_.opt.version, bytes);
    const int64_t at = pos_;
    if (writeBytes(bytes) < 0) return -1;
    // Swapping with an empty vector releases the blocks' memory, which clear() would keep. The
    // bytes are already written, and the container itself is kept for indexData.
    for (cram_enc_slice& s : c->slices) std::vector<cram_block>().swap(s.blocks);
    data_->containers.push_back(std::move(c));
    data_->offsets.push_back(at);
    return 0;
}

// Finishes the file: last container, pending containers, end-of-file marker, close, index,
// publish. Returns 0 when nothing is open and no error is stored, and -1 after an error. It can
// also throw, from draining or from finishing the index; the output is abandoned in either case.
int CramWriter::doneBam() {
    if (!out_) return failed_ ? -1 : 0;
    if (failed_) {
        abandon();
        return -1;
    }
    try {
        if (submitContainer() < 0) {
            abandon();
            return -1;
        }
        // Must follow submitContainer, which may just have queued the last container, and precede
        // the end-of-file marker.
        drain();
    } catch (const Exception&) {
        abandon();
        throw;
    }
    if (writeHeader) {
        std::vector<uint8_t> eof;
        cram_eof_bytes(file_.opt.version, eof);
        if (writeBytes(eof) < 0) {
            abandon();
            return -1;
        }
    }
    // Data held back until close can fail only now, so the result is checked before anything is
    // published.
    if (out_->close() != 0) {
        const int e = errno ? errno : EIO;
        setError(e, strerror(e));
        abandon();
        return -1;
    }
    out_.reset();
    if (!writeHeader) {
        // Headerless output hands its containers and offsets over to the caller and publishes
        // nothing.
        indexData = std::move(data_);
        data_.reset(new CramData);
        return 0;
    }
    try {
        bool baiAbandoned = false;
        if (indexer_) {
            indexer_->finish();
            // Asked before the indexer is destroyed, which in turn happens before the files are
            // published.
            baiAbandoned = !baiFinal_.empty() && !indexer_->wroteBai();
            indexer_.reset();
        }
        if (output_) output_->publish();
        // A .bai given up for out-of-range records is not left behind, nor is
        // a stale one (publishing removed that).
        if (baiAbandoned) unlink(baiFinal_.c_str());
    } catch (...) {
        abandon();
        throw;
    }
    output_.reset();
    return 0;
}

} // namespace quiravel
