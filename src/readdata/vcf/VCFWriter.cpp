/*
 * Writes VCF text and builds its position index as records are added, either to a final output or,
 * through clones, to shard files that are merged back. Each record passes its start and end to the
 * cache, which checks the order and hands the entry to the open contig's index, at once or when
 * the output reports a block done. merge copies a shard's bytes and shifts its index entries to
 * their new place; contigs finished on the way collect in the main index. open comes first, then
 * the header and the contigs, and close saves the index and publishes the output.
 */
#include "readdata/vcf/VCFWriter.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <typeinfo>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/io/AbandonableIOHandle.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/LinearIndex.h"
#include "readdata/io/OutputFile.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfPartReader.h"

namespace quiravel {

namespace {

// Header lines that record how a part was made and may differ between parts.
constexpr const char kCommandLinePrefix[] = "##QuiravelCommandLine.";
// Each part of a sharded run carries its own run tag.
constexpr const char kRunTagPrefix[] = "##runTag=";
// The reference's path as the run spelt it: parts of one reference read
// through a relative and an absolute path are alike.
constexpr const char kReferencePrefix[] = "##reference=";
// The line that defines only the format's own PASS filter, which some
// tools add when they rewrite a part and others leave implied.
constexpr const char kPassFilterLine[] = "##FILTER=<ID=PASS,Description=\"All filters passed\">";

// Whether a part's header line is compared with the first part's. Lines
// that record how a part was made differ between parts of one run: the
// driver's own command lines, the reference's spelling, and the lines
// another tool writes about its own run when it rewrites a part ("##KEY="
// whose key ends in "Version" or "Command", as "##bcftools_viewCommand=").
bool comparedHeaderLine(const std::string& line) {
    if (line.compare(0, sizeof kCommandLinePrefix - 1, kCommandLinePrefix) == 0 ||
        line.compare(0, sizeof kReferencePrefix - 1, kReferencePrefix) == 0)
        return false;
    // Line ends are left out of the comparison, so a PASS line ending in CR LF is recognised too.
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    if (line.compare(0, end, kPassFilterLine) == 0 && end == sizeof kPassFilterLine - 1) return false;
    // The #CHROM line is compared whole, so parts with different sample names or another sample
    // order do not match.
    if (line.compare(0, 2, "##") != 0) return true;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return true;
    const std::string key = line.substr(2, eq - 2);
    // The key must be longer than the tail: ##fooVersion=1 is skipped, while a bare ##Version=1 is
    // still compared.
    auto endsWith = [&](const char* tail) {
        const size_t n = strlen(tail);
        return key.size() > n && key.compare(key.size() - n, n, tail) == 0;
    };
    return !endsWith("Version") && !endsWith("Command");
}

const char* errorText(IOHandle* h) {
    return h && h->error() ? h->strerror() : "unknown error";
}

// A failed open: the system's reason `e`, "<path>: <reason>" on a line of
// its own (none for 0), then the message.
[[noreturn]] void failOpen(const char* path, int e, const char* message) {
    throw RuntimeError(e ? std::string(path) + ": " + strerror(e) + "\n" + message : std::string(message));
}

} // namespace

// ---------------------------------------------------------------------------
// Results, entries and record guards

VCFWriter::Result::~Result() = default;

// Without an open contig index the record is not indexed and its order is not checked. Equal
// starts are allowed: after 99, another 99 passes and 98 is refused.
void VCFWriter::AsyncIndexCache::add(uint32_t start, uint32_t end) {
    if (!ci_) return;
    if (start < lastStart_) outOfOrder(start);
    lastStart_ = start;
    if (!haveFirst_) {
        firstStart_ = start;
        haveFirst_ = true;
    }
    // With a coop the final offset is not known yet, so the entry waits in q_ with the output's
    // provisional position until blockDone corrects it. Otherwise the real offset is taken at
    // once. Both are read after the record was written, so they mark its end.
    if (coop_) {
        q_.push_back(Entry{start, end, out_->vtell()});
    } else {
        ci_->add(start, end, out_->seek(0, SEEK_CUR));
    }
}

void VCFWriter::AsyncIndexCache::outOfOrder(uint32_t start) const {
    // An index built over records out of order would send readers past
    // records they ask for: the output is refused instead.
    const char* contig = ci_ ? ci_->name.c_str() : "";
    if (!owner_)
        throw RuntimeError(
            err_msg("Index of contig %s: record at %u added after one at %u\n", contig, start, lastStart_));
    const VCFWriter& w = *owner_;
    const char* file = w.shownPath_.empty() ? w.path.c_str() : w.shownPath_.c_str();
    // A resumed contig gets its own message, naming the contig that came between. The starts are
    // 0-based, so 1 is added to show them as POS.
    if (w.resumed_)
        throw RuntimeError(err_msg("%s: Failed to write to file %s: record %s:%u comes after %s:%u, but the "
                                   "records of %s ended before those of %s\n",
                                   w.name.c_str(), file, contig, start + 1, w.prevContig_.c_str(),
                                   w.prevStart_ + 1, contig, w.prevContig_.c_str()));
    throw RuntimeError(err_msg("%s: Failed to write to file %s: record %s:%u comes after %s:%u\n",
                               w.name.c_str(), file, contig, start + 1, contig, lastStart_ + 1));
}

// Called by the output when data up to provisional position `a` has landed at real position `b`.
// Queued entries up to `a` move by b - a: with a = 500 and b = 800, an entry at 480 is indexed at
// 780. Later entries stay queued for the next call, which works because q_ is in write order.
void VCFWriter::AsyncIndexCache::blockDone(void* data, int64_t a, int64_t b) {
    auto* self = static_cast<AsyncIndexCache*>(data);
    // Runs inside the output's write or flush: nothing may escape.
    try {
        while (!self->q_.empty() && self->q_.front().seq <= a) {
            const Entry e = self->q_.front();
            self->q_.pop_front();
            if (self->ci_) self->ci_->add(e.start, e.end, e.seq + b - a);
        }
    } catch (...) {
        // The first failure is kept for flush to rethrow; later ones would only hide the cause.
        if (!self->failure_) self->failure_ = std::current_exception();
    }
}

// Must run before the contig index is finished or handed on, since queued entries still belong to
// it.
void VCFWriter::AsyncIndexCache::flush() {
    if (!q_.empty() && out_) {
        // Asking for the position is expected to drain the queue through blockDone. If entries
        // remain, they have no known offset, so the index would be incomplete; the queue is
        // emptied first so that a second flush does not report them again.
        if (out_->seek(0, SEEK_CUR) < 0 || !q_.empty()) {
            q_.clear();
            throw RuntimeError(err_msg("index entries lost: %s", errorText(out_.get())));
        }
    }
    if (failure_) {
        std::exception_ptr f = failure_;
        // Cleared before the rethrow, so one failure is reported once.
        failure_ = nullptr;
        std::rethrow_exception(f);
    }
}

bool VCFWriter::AsyncIndexCache::setCoop(thread_coop* coop) {
    if (!out_) return false;
    if (!coop) {
        if (coop_) {
            // Queued entries can get their offsets only through the callback, so they are drained
            // before it is removed.
            flush();
            out_->setAsync(nullptr, nullptr, nullptr, nullptr);
            coop_ = nullptr;
        }
        return true;
    }
    // The cache goes over to queueing only once the output has accepted the callback; until then
    // entries keep being added directly.
    if (out_->setAsync(coop, &AsyncIndexCache::blockDone, this, nullptr) > 0) {
        coop_ = coop;
        return true;
    }
    return false;
}

// Remembers how many exceptions are in flight, so that the destructor can tell one thrown inside
// the record's scope from one that was already under way.
VCFWriter::RecordGuard::RecordGuard(VCFWriter& w, uint32_t start, uint32_t end)
    : w_(w), start_(start), end_(end), uncaught_(std::uncaught_exceptions()) {}

// Indexes the record when its scope ends, after its text was written. May throw, as add refuses a
// record out of order.
VCFWriter::RecordGuard::~RecordGuard() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
        // During unwinding a second exception leaving the destructor would end the program, so the
        // failure of add is dropped and the first exception goes on.
        try {
            w_.cache.add(start_, end_);
        } catch (...) {}
        return;
    }
    w_.cache.add(start_, end_);
}

ssize_t VCFWriter::RecordGuard::printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const ssize_t r = w_.out->vprintf(fmt, ap);
    va_end(ap);
    return r;
}

ssize_t VCFWriter::RecordGuard::write(const char* data, size_t n) {
    return w_.out->write(data, n);
}

// ---------------------------------------------------------------------------
// The writer

GenomeIndex::Param VCFWriter::defaultParam() {
    GenomeIndex::Param p;
    p.preset = "vcf";
    return p;
}

// Longest suffix first: a.vcf.gz gives 7, not the 3 of .gz alone; a.txt gives 0, and so does a
// path that is nothing but the suffix.
int VCFWriter::partSuffixLength(const std::string& path) {
    for (const char* suffix : {".vcf.gz", ".gz", ".vcf"}) {
        const size_t n = strlen(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0) return static_cast<int>(n);
    }
    return 0;
}

void VCFWriter::checkOutputName(const std::string& owner, const std::string& path) {
    for (const char* suffix : {".bcf", ".bgz"}) {
        if (!endsWith(path, suffix, true)) continue;
        throw InvalidArgument(err_msg("%s: output %s: a name ending in %s would hold plain VCF text; name it "
                                      "*.vcf.gz (BGZF-compressed VCF with a .tbi index) or *.vcf (plain "
                                      "VCF with an .idx index)",
                                      owner.c_str(), path.c_str(), suffix));
    }
}

// The cache is tied to out and contigIndex themselves, not to their present values, both of which
// are still empty here; later resets are seen by it.
VCFWriter::VCFWriter(const std::string& name, const GenomeIndex::Param& param)
    : name(name), indexParam(param), cache(out, contigIndex, this) {
    if (indexParam.preset.empty()) indexParam.preset = "vcf";
}

VCFWriter::~VCFWriter() {
    // Not closed: nothing may look finished.
    if (guard_) guard_->abandon();
    contigIndex.reset();
    out.reset();
    output_.reset();
}

int64_t VCFWriter::tell() {
    return out->seek(0, SEEK_CUR);
}

void VCFWriter::checkOutput() {
    if (out->error())
        throw RuntimeError(err_msg("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                   errorText(out.get())));
}

// The clone borrows the main writer's output handle and index without owning them, so it must be
// opened and used while the main output is open. shownPath_ lets its order errors name the final
// output instead of the shard file.
std::unique_ptr<VCFWriter> VCFWriter::adoptAsClone(std::unique_ptr<VCFWriter> w) {
    w->is_clone = true;
    w->opener = out.get();
    w->index = index;
    w->shownPath_ = path;
    return w;
}

std::unique_ptr<VCFWriter> VCFWriter::clone() {
    return adoptAsClone(std::unique_ptr<VCFWriter>(new VCFWriter(name, indexParam)));
}

// Three kinds of output: standard output, a clone's shard file opened through the main writer's
// handle, and a final file under a working name. A writer that still has an output refuses to open
// another.
void VCFWriter::open(const char* p) {
    if (out) throw RuntimeError(err_msg("%s: output %s is already open\n", name.c_str(), path.c_str()));
    cache.resetOrder();
    contigName_.clear();
    prevContig_.clear();
    resumed_ = false;
    if (strcmp(p, "-") == 0) {
        if (is_clone) throw RuntimeError(err_msg("%s: Failed to open output file %s\n", name.c_str(), p));
        // Cleared first, so that a failure without a system error gives no misleading reason:
        // failOpen leaves the reason out for 0. The value is saved before err_msg runs, which
        // might change it.
        errno = 0;
        // A duplicate descriptor, so closing this output leaves the process's own standard output
        // open.
        const int fd = dup(STDOUT_FILENO);
        if (fd >= 0) out = POSIXIOHandle::fromFd(fd, IOHandle::rw_mode);
        if (!out) {
            const int e = errno;
            failOpen(p, e, err_msg("%s: Failed to open output file %s\n", name.c_str(), p));
        }
        ownedIndex = std::make_unique<LinearIndex>(indexParam);
        index = ownedIndex.get();
        path = p;
        return;
    }
    // A clone needs no index of its own, having the main writer's from adoptAsClone, and its shard
    // file gets no working name.
    if (opener) {
        errno = 0;
        out.reset(opener->openSibling(p, "w"));
        if (!out) {
            const int e = errno;
            failOpen(p, e, err_msg("%s: Failed to open output file %s\n", name.c_str(), p));
        }
        path = p;
        return;
    }
    // A final output: written under a working name, published by close().
    checkOutputName(name, p);
    errno = 0;
    std::unique_ptr<OutputFile> output = OutputFile::open(p);
    std::unique_ptr<IOHandle> raw;
    if (output) raw = IOHandle::open(output->workingPath().c_str(), "w");
    if (!raw) {
        const int e = errno;
        failOpen(p, e, err_msg("%s: Failed to open output file %s\n", name.c_str(), p));
    }
    if (GenomeIndex::hasGzExtension(p)) {
        auto guard = std::make_unique<AbandonableIOHandle>(std::move(raw));
        // Kept as a plain pointer because ownership passes to the BGZF handle on the next line.
        guard_ = guard.get();
        out = std::make_unique<BGZFHandle>(guard.release(), -1);
    } else {
        out = std::move(raw);
    }
    output_ = std::move(output);
    path = p;
    // The kind of index follows the final name, not the working one.
    ownedIndex = GenomeIndex::create(p, indexParam, GenomeIndex::Use::Write);
    index = ownedIndex.get();
}

std::string VCFWriter::workingPath() const {
    return output_ ? output_->workingPath() : path;
}

void VCFWriter::setCoop(thread_coop* coop) {
    if (out) cache.setCoop(coop);
}

void VCFWriter::writeHeader(const VCFHeader& h) {
    VCFHeader copy(h); // write() sorts its items
    copy.write(out.get());
    if (out->error())
        throw RuntimeError(err_msg("%s: Failed to write vcf header to file %s, %s\n", name.c_str(),
                                   path.c_str(), errorText(out.get())));
}

void VCFWriter::beginContig(const char* contig) {
    // The contig index starts at the output's present offset, so the header and any earlier
    // contigs must already be written.
    contigIndex.reset(index->createContigIndex(contig));
    contigIndex->setStart(tell());
    enterContig(contig);
}

void VCFWriter::enterContig(const std::string& contig) {
    // A clone sees one shard at a time; the main writer checks the shards'
    // contigs as it merges them.
    if (is_clone) {
        cache.resetOrder();
        return;
    }
    // Only a contig that had records becomes the previous one, so empty contigs in between do not
    // show up in order errors.
    if (cache.haveFirst()) {
        prevContig_ = contigName_;
        prevStart_ = cache.lastStart();
    }
    cache.resetOrder();
    resumed_ = false;
    contigName_ = contig;
    const GenomeIndex::ContigIndex* ended = index->getContigIndex(contig.c_str());
    // For chr1, chr2, chr1 the second visit to chr1 is marked as resumed, because chr1 already has
    // an indexed run of records. Nothing is thrown here; the order check refuses the next record
    // instead, so a visit without records does no harm.
    if (ended && ended->recordCount > 0 && !prevContig_.empty() && prevContig_ != contig) {
        resumed_ = true;
        cache.refuseAll();
    }
}

// Ends a contig and hands its index and record range to `r`, for a later merge into the main
// output. With a null `r` the index is dropped. firstStart and lastStart mean something only when
// hasStarts is set.
void VCFWriter::finishContig(Result* r) {
    try {
        cache.flush();
    } catch (const RuntimeError& e) {
        throw RuntimeError(
            err_msg("%s: Failed to write to file %s, %s", name.c_str(), path.c_str(), e.what()));
    }
    if (!contigIndex) return;
    contigIndex->finish();
    if (r) {
        r->hasStarts = cache.haveFirst();
        r->firstStart = cache.firstStart();
        r->lastStart = cache.lastStart();
        r->ci = std::move(contigIndex);
    } else {
        contigIndex.reset();
    }
}

void VCFWriter::close() {
    closeUnpublished();
    publish();
}

void VCFWriter::closeUnpublished() {
    if (out) {
        // A merge of nothing finishes the contig still open; the casts pick that overload.
        if (!is_clone) merge(static_cast<Result*>(nullptr), static_cast<IOHandle*>(nullptr));
        try {
            cache.flush();
        } catch (const RuntimeError& e) {
            throw RuntimeError(
                err_msg("%s: Failed to close output file %s, %s\n", name.c_str(), path.c_str(), e.what()));
        }
        // Closing can be the first moment a write error shows, so its result is checked before the
        // index is saved.
        if (out->close() < 0)
            throw RuntimeError(err_msg("%s: Failed to close output file %s, %s\n", name.c_str(), path.c_str(),
                                       errorText(out.get())));
        out.reset();
        // The guarded handle went with out, so the destructor must not reach for it.
        guard_ = nullptr;
    }
    contigIndex.reset();
    if (is_clone) return;
    // Standard output has no file to put an index beside. Elsewhere the index is written under a
    // working name as the output's companion, before publish gives out either.
    if (index && path != "-" && output_) {
        const std::string indexName = index->indexFileName(path.c_str());
        const std::string working = output_->addCompanion(indexName);
        if (!index->saveAs(path.c_str(), output_->workingPath().c_str(), working))
            throw RuntimeError(err_msg("%s: failed to save index for file %s\n", name.c_str(), path.c_str()));
    }
}

// Clones share the index pointer that is dropped here, so their work has to be over. A clone
// itself owns neither an output name nor an index and returns at once.
void VCFWriter::publish() {
    if (is_clone) return;
    if (output_) {
        output_->publish();
        output_.reset();
    }
    ownedIndex.reset();
    index = nullptr;
}

// Moves the open contig index into the main index. A contig without records is dropped unless
// `keep` is set, which merge does for partial indexes.
void VCFWriter::finishCurrentContig(bool keep) {
    if (!contigIndex) return;
    try {
        cache.flush();
    } catch (const RuntimeError& e) {
        throw RuntimeError(
            err_msg("%s: Failed to write to file %s, %s", name.c_str(), path.c_str(), e.what()));
    }
    if (contigIndex->recordCount > 0 || keep) {
        contigIndex->finish();
        index->addContigIndex(contigIndex.release());
    } else {
        contigIndex.reset();
    }
}

void VCFWriter::startContig(const std::string& contig) {
    contigIndex.reset(index->createContigIndex(contig.c_str()));
    contigIndex->setStart(tell());
    enterContig(contig);
}

// Compares the piece's first start with the last one written before any bytes are copied, so a
// piece out of order is refused while the output is still untouched by it. Afterwards the order
// check carries on from the piece's last start, since a plain byte copy never calls add.
void VCFWriter::copyPiece(Result* r, IOHandle* in, GenomeIndex::ContigIndex* ci, bool checkFirst) {
    const bool known = r && r->hasStarts;
    if (known && checkFirst) cache.checkNext(r->firstStart);
    copy(in, ci);
    if (known) cache.continueAt(r->firstStart, r->lastStart);
}

// Shards come in output order. For chr1, chr1, chr2 the second continues the open index of chr1,
// and the third finishes it and starts chr2. A shard without records still starts its contig but
// copies nothing. A null `r` only finishes the open contig.
void VCFWriter::merge(Result* r, IOHandle* in) {
    GenomeIndex::ContigIndex* ci = r ? r->ci.get() : nullptr;
    if (ci && contigIndex && contigIndex->name == ci->name) {
        if (ci->recordCount > 0) copyPiece(r, in, ci);
        return;
    }
    finishCurrentContig(indexParam.partial);
    if (!ci) return;
    startContig(ci->name);
    if (ci->recordCount > 0) copyPiece(r, in, ci);
}

void VCFWriter::merge(Result* r, const char* shardPath) {
    std::unique_ptr<IOHandle> in(out->openSibling(shardPath, "r"));
    if (!in) {
        const int e = errno;
        throw RuntimeError(
            err_msg("%s: Failed to open temp file %s, %s\n", name.c_str(), shardPath, strerror(e)));
    }
    // Named for copy, whose error about the index would otherwise not say which shard it came
    // from.
    source = shardPath;
    merge(r, in.get());
    source = nullptr;
}

// Copies the shard's byte range without parsing it. The block map filled on the way tells the
// index where the copied data went, so the shard's entries can be shifted instead of rebuilt.
void VCFWriter::copy(IOHandle* in, GenomeIndex::ContigIndex* ci) {
    BlockMap map;
    // The negative results tell the sides apart: -1 is a format that does not fit, -2 a failed
    // read of the shard, anything else below 0 a failed write.
    const int r = out->copy(in, ci->startOffset, ci->endOffset, &map);
    if (r == -1) throw RuntimeError(err_msg("%s: Incompatible temp file format\n", name.c_str()));
    if (r == -2) failRead(errorText(in));
    if (r < 0)
        throw RuntimeError(err_msg("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                   errorText(out.get())));
    try {
        contigIndex->add(*ci, map);
    } catch (const RuntimeError& e) {
        // The index layer knows the contig, not the file.
        throw RuntimeError(err_msg("%s: Failed to merge the index of file %s: %s", name.c_str(),
                                   source ? source : "(shard)", e.what()));
    }
}

void VCFWriter::checkCopiedBlocks(IOHandle& in) const {
    if (auto* b = dynamic_cast<BGZFHandle*>(&in)) b->checkCopiedBlocks(checkPartBlocks_);
}

std::unique_ptr<GenomeIndex> VCFWriter::loadPartIndex(const char* file) {
    // The part's own kind of index; merging one of another kind fails with
    // the part's name.
    std::unique_ptr<GenomeIndex> loaded = GenomeIndex::create(file, indexParam, GenomeIndex::Use::Read);
    if (!loaded->load(file))
        throw RuntimeError(err_msg("%s: Failed to load index for file %s\n", name.c_str(), file));
    const GenomeIndex& part = *loaded;
    const GenomeIndex& own = *index;
    // Allowed only while the main index is wholly empty, since entries already made under other
    // settings could not be carried over.
    if (index->recordCount() == 0 && !contigIndex && index->contigs().empty() &&
        typeid(part) == typeid(own)) {
        // Nothing indexed yet: take over the part's index settings.
        ownedIndex.reset(loaded->clone());
        index = ownedIndex.get();
    }
    return loaded;
}

// Reads a part's header, copies it out for the first part and checks later parts against it.
// Leaves the input at the first line that is not a header line.
void VCFWriter::readPartHeader(IOHandle* in, const char* file, bool copyOut) {
    std::string digest, line;
    char buf[1024];
    for (;;) {
        // The start of each line is remembered, because the line that ends the header has been
        // read by then and must be given back by seeking.
        const int64_t mark = in->seek(0, SEEK_CUR);
        line.clear();
        for (;;) {
            const ssize_t n = in->read_until(buf, sizeof buf - 1, '\n');
            if (n < 0) {
                VcfPartReader::refuseDamaged(name, file, *in);
                throw RuntimeError(
                    err_msg("%s: Failed to read from file %s, %s\n", name.c_str(), file, errorText(in)));
            }
            if (n == 0) break;
            line.append(buf, (size_t)n);
            if (buf[n - 1] == '\n') break;
        }
        // An empty line here means the end of the input. A line starting with #FGQB and a tab
        // counts as data despite its #.
        if (line.empty() || line[0] != '#' || line.compare(0, 6, "#FGQB\t") == 0) {
            if (mark < 0 || in->seek(mark, SEEK_SET) < 0)
                throw RuntimeError(
                    err_msg("%s: Failed to read from file %s, %s\n", name.c_str(), file, errorText(in)));
            break;
        }
        // The parts' own run tags are dropped; the merged output's tag, when there is one, goes in
        // just before #CHROM, which ends the header.
        if (line.compare(0, sizeof kRunTagPrefix - 1, kRunTagPrefix) == 0) continue;
        if (copyOut && line.compare(0, 7, "#CHROM\t") == 0 && !mergeRunTagLine.empty())
            out->write(mergeRunTagLine.data(), mergeRunTagLine.size());
        if (copyOut) out->write(line.data(), line.size());
        // Lines are joined in reading order, so the same lines in another order count as a
        // different header.
        if (comparedHeaderLine(line)) digest += line;
    }
    if (copyOut) checkOutput();
    if (!haveHeaderDigest) {
        headerDigest = std::move(digest);
        haveHeaderDigest = true;
    } else if (digest != headerDigest) {
        throw RuntimeError(err_msg("%s: Inconsistent header in file %s\n", name.c_str(), file));
    }
}

void VCFWriter::failRead(const char* why) {
    if (partReader) partReader->mismatch(std::string("cannot read the records it places: ") + why);
    throw RuntimeError(err_msg("%s: Failed to read from temp file, %s\n", name.c_str(), why));
}

// A part's index does not supply the first and last starts that a shard result carries, so they
// come from the part's records. pos is 1-based: 100 becomes 99. Without hasStarts, copyPiece would
// skip the order check.
void VCFWriter::fitPartContig(GenomeIndex::ContigIndex& ci, Result& r) {
    const VcfPartReader::Span s = partReader->fit(ci);
    r.firstStart = s.first.front().pos - 1;
    r.lastStart = s.last.front().pos - 1;
    r.hasStarts = true;
}

// Parts may share the contig now open, as chr1 followed by chr1, but may not return to one already
// in the index, as chr1, chr2, chr1.
void VCFWriter::checkPartOrder(const std::string& contig, const char* file) {
    if ((!contigIndex || contigIndex->name != contig) && index->getContigIndex(contig.c_str()))
        throw RuntimeError(err_msg("%s: Input file %s out of order\n", name.c_str(), file));
}

void VCFWriter::merge(const char* file) {
    // Offset 0 means nothing has been written, so this part supplies the header.
    const int64_t p0 = tell();
    std::unique_ptr<GenomeIndex> loaded = loadPartIndex(file);
    // A part without records adds nothing, but the first part's header is
    // always written so that the output is a VCF file.
    if (loaded->recordCount() == 0 && p0 != 0) return;
    errno = 0;
    std::unique_ptr<IOHandle> in(out->openSibling(file, "r"));
    if (!in) {
        const int e = errno;
        failOpen(file, e, err_msg("%s: Failed to open file %s\n", name.c_str(), file));
    }
    checkCopiedBlocks(*in);
    readPartHeader(in.get(), file, p0 == 0);
    VcfPartReader reader(name, file, *in, *loaded);
    // fitPartContig goes through partReader, so the scope has to be in place before the loop.
    const PartScope scope(*this, file, reader);
    for (const Contig& c : loaded->contigs()) {
        GenomeIndex::ContigIndex* ci = loaded->getContigIndex(c.name);
        if (!ci) continue;
        // The contig index belongs to `loaded`, while Result holds it as if it were its owner. On
        // leaving each turn, also by exception, the destructor first takes it back from Result
        // without deleting it, then lets `loaded` release it; otherwise it would be freed twice.
        struct Release {
            GenomeIndex* idx;
            GenomeIndex::ContigIndex* ci;
            Result r;
            ~Release() {
                r.ci.release();
                idx->releaseContigIndex(ci);
            }
        } hold{loaded.get(), ci, {}};
        // Skipped after `hold` is set up, so the index of an empty contig is released as well.
        if (ci->recordCount <= 0) continue;
        checkPartOrder(ci->name, file);
        fitPartContig(*ci, hold.r);
        hold.r.ci.reset(ci);
        merge(&hold.r, in.get());
    }
}

} // namespace quiravel
