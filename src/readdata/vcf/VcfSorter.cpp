/*
 * Sorts VCF lines through temp files, so that the input need not fit in memory, and writes one
 * output file. Contigs are split into buckets of list neighbours; addRecords appends each line to
 * its bucket's newest temp file and starts another when that one is full. merge() sorts each file
 * in memory, combines a bucket's files into one and appends the bucket results in index order,
 * which yields the full order because buckets follow the contig list. With a coop the buckets are
 * sorted as parallel tasks. The header has to be set before merge(), after which no records are
 * accepted.
 */
#include "readdata/vcf/VcfSorter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/Logger.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/io/GenomeIndex.h"
#include "readdata/io/TempFiles.h"
#include "readdata/io/sameFile.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfMergeOutput.h"
#include "readdata/vcf/mergeVcfFiles.h"

namespace quiravel {

namespace {

Logger logger("VcfSorter");

struct FreeLine {
    char* p = nullptr;
    size_t cap = 0;
    ~FreeLine() { free(p); }
};

// release() comes before fclose, since the stream is gone even when fclose fails and must not be
// closed again. The result is checked because buffered lines may reach the file only now.
void closeTemp(VcfSorter::TempFile& t, const char* name) {
    if (!t.file) return;
    FILE* f = t.file.release();
    if (fclose(f) != 0) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", name, t.path.c_str(), strerror(e)));
    }
}

} // namespace

VcfSorter::VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
                     int recordsPerFile, int bucketCount)
    : name(name), contigs(contigs), output(output), buckets((size_t)std::max(1, bucketCount)),
      contigIndex(contigs), recordsPerFile(std::max(1, recordsPerFile)) {
    // The first r buckets take one contig more than the others: 10 contigs in 4 buckets give n =
    // 2, r = 2 and runs of 3, 3, 2 and 2. With more buckets than contigs, n is 0 and the last
    // buckets stay empty.
    const size_t k = contigs->size(), b = buckets.size();
    const size_t n = k / b, r = k % b;
    for (size_t bucket = 0; bucket < b; ++bucket)
        for (size_t i = 0; i < n + (bucket < r ? 1 : 0); ++i) contigToBucket.push_back((int32_t)bucket);
}

VcfSorter::~VcfSorter() {
    buckets.clear();
    cleanup();
}

// Runs when merge() ends and again from the destructor, where it then finds nothing left. Results
// of unlink are ignored because many files are already gone, and remove_all takes an error code so
// that a failed removal does not throw inside a destructor.
void VcfSorter::cleanup() {
    std::lock_guard<std::mutex> lock(tempMutex);
    for (const std::string& t : temps) {
        for (const char* ext : {"", ".idx", ".tbi"}) unlink((t + ext).c_str());
        ExitCleanup::watchFile(t, false);
    }
    temps.clear();
    if (!privateDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(privateDir, ec);
        ExitCleanup::watchDirectory(privateDir, false);
        privateDir.clear();
    }
}

// The lock is needed because bucket tasks call this in parallel. The private directory is made at
// the first call without a tempDir and is watched as a whole; only files in a given tempDir are
// watched one by one.
std::string VcfSorter::newTempFile(const std::string& stem, int slen) {
    std::lock_guard<std::mutex> lock(tempMutex);
    std::string dir = tempDir;
    if (dir.empty()) {
        if (privateDir.empty()) {
            privateDir = TempFiles::makeTempDir(output);
            ExitCleanup::watchDirectory(privateDir, true);
        }
        dir = privateDir;
    }
    std::string path = TempFiles::tempfile(dir, stem, slen);
    temps.push_back(path);
    if (dir == tempDir) ExitCleanup::watchFile(path, true);
    return path;
}

void VcfSorter::setHeader(const VCFHeader& h) {
    header = std::make_unique<VCFHeader>(h);
}

// Without a header the line is dropped, and a later setHeader replaces what was added here.
void VcfSorter::addHeaderLine(const char* key, const std::string& value) {
    if (header) header->add(key, value.c_str());
}

void VcfSorter::addFile(const char* path) {
    if (sameFile(output, path))
        throw InvalidArgument(
            err_msg("Output file %s is also an input of this run (%s)\n", output.c_str(), path));
    std::unique_ptr<FILE, FileCloser> f(fopen(path, "r"));
    if (!f) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: Cannot not open file %s, %s", name.c_str(), path, strerror(e)));
    }
    addRecords(f.get(), path);
}

void VcfSorter::addRecords(FILE* f, const char* source) {
    if (merged)
        throw RuntimeError(
            err_msg("%s: records added after the merge of %s\n", name.c_str(), output.c_str()));
    const int32_t maxLen = vcfMaxLen();
    FreeLine line;
    for (;;) {
        ssize_t n = getdelim(&line.p, &line.cap, '\n', f);
        if (n <= 0) break;
        if (line.p[0] == '#' || (n == 1 && line.p[0] == '\n')) continue;
        if (line.p[n - 1] != '\n') {
            // The next input's first line must not be glued on.
            if (line.cap < (size_t)n + 2) {
                char* grown = static_cast<char*>(realloc(line.p, (size_t)n + 2));
                if (!grown) throw std::bad_alloc();
                line.p = grown;
                line.cap = (size_t)n + 2;
            }
            line.p[n++] = '\n';
            line.p[n] = '\0';
        }
        VcfLineRecord rec;
        // n counts the newline, so the longest line is maxLen - 1 bytes, the same limit as in the
        // fetch state's readLine. The length is tested first, so the cast to int32_t sees only
        // values that fit.
        const VcfLineKind kind =
            n > maxLen - 1 ? VcfLineKind::Corrupted : parseVcfLine(line.p, (int32_t)n, contigIndex, rec);
        if (kind == VcfLineKind::UnknownContig) {
            ++unknown;
            continue;
        }
        if (kind == VcfLineKind::Corrupted)
            throw RuntimeError(err_msg("%s: %s is corrupted", name.c_str(), source));
        std::vector<TempFile>& files = buckets[(size_t)contigToBucket[(size_t)rec.contig]];
        // Only the last file of a bucket is open, which limits the open temp files to one per
        // bucket. With recordsPerFile 1000000, a bucket of 2500000 records gets files of 1000000,
        // 1000000 and 500000.
        if (files.empty() || files.back().count >= recordsPerFile) {
            if (!files.empty()) closeTemp(files.back(), name.c_str());
            files.emplace_back();
        }
        TempFile& t = files.back();
        if (!t.file) {
            const int b = contigToBucket[(size_t)rec.contig];
            t.path =
                newTempFile(output + "_tmp_" + std::to_string(b) + "_" + std::to_string(files.size() - 1), 0);
            t.file.reset(fopen(t.path.c_str(), "w"));
            if (!t.file) {
                const int e = errno;
                throw RuntimeError(
                    err_msg("%s: Cannot not open file %s, %s", name.c_str(), t.path.c_str(), strerror(e)));
            }
        }
        if (fwrite(line.p, 1, (size_t)n, t.file.get()) != (size_t)n) {
            const int e = errno;
            throw RuntimeError(
                err_msg("%s: Failed to write to file %s: %s\n", name.c_str(), t.path.c_str(), strerror(e)));
        }
        ++t.count;
    }
    // getdelim returns -1 at the end and on an error alike; ferror tells them apart.
    if (ferror(f)) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: %s: %s", name.c_str(), source, strerror(e)));
    }
}

// May run in parallel with other buckets: it changes only its own files and d, and takes temp
// names under the lock. It loads one temp file at a time, so recordsPerFile limits the records in
// memory. An empty bucket leaves d.path empty.
void VcfSorter::sortBucket(Data& d) {
    std::vector<TempFile>& files = buckets[(size_t)d.index];
    d.count = 0;
    for (const TempFile& t : files) d.count += t.count;
    if (d.count == 0) return;
    const bool gz = GenomeIndex::hasGzExtension(output.c_str());
    // A BGZF bucket output is appended block by block, without a second
    // compression.
    d.path = newTempFile(output + "_tmp_" + std::to_string(d.index) + (gz ? ".gz" : ""), gz ? 3 : 0);
    std::unique_ptr<VcfMergeOutput> direct;
    // A single file needs no merge, so its sorted records go straight to the bucket's output; with
    // several, each is rewritten in sorted order and then merged.
    if (files.size() == 1) direct = std::make_unique<VcfMergeOutput>(name, contigs, d.path.c_str(), nullptr);
    std::vector<std::string> sorted;
    std::vector<char> text;
    std::vector<VcfLineRecord> records;
    for (const TempFile& t : files) {
        {
            std::unique_ptr<FILE, FileCloser> in(fopen(t.path.c_str(), "r"));
            if (!in) {
                const int e = errno;
                throw InvalidArgument(
                    err_msg("%s: Cannot not open file %s, %s", name.c_str(), t.path.c_str(), strerror(e)));
            }
            struct stat st;
            if (fstat(fileno(in.get()), &st) != 0) st.st_size = 0;
            text.resize((size_t)st.st_size);
            if (fread(text.data(), 1, text.size(), in.get()) != text.size())
                throw RuntimeError(err_msg("%s: %s is corrupted", name.c_str(), t.path.c_str()));
        }
        records.clear();
        records.reserve((size_t)t.count);
        for (size_t at = 0; at < text.size();) {
            const char* nl = static_cast<const char*>(memchr(text.data() + at, '\n', text.size() - at));
            const size_t len = (nl ? (size_t)(nl - text.data()) + 1 : text.size()) - at;
            VcfLineRecord rec;
            // addRecords stored only lines that parsed and ended each with a newline, so anything
            // else means the file was cut short or changed.
            if (parseVcfLine(text.data() + at, (int32_t)len, contigIndex, rec) != VcfLineKind::Record || !nl)
                throw RuntimeError(err_msg("%s: %s is corrupted", name.c_str(), t.path.c_str()));
            rec.text = text.data() + at;
            records.push_back(rec);
            at += len;
        }
        // The sort moves only the records; their texts stay in the buffer, which must not be
        // resized until they are written.
        std::sort(records.begin(), records.end());
        if (direct) {
            for (const VcfLineRecord& r : records) direct->add(r);
            break;
        }
        // This truncates the file just read, which is possible because its text is in memory and
        // the reader was closed with the block above.
        std::unique_ptr<FILE, FileCloser> out(fopen(t.path.c_str(), "w"));
        if (!out) {
            const int e = errno;
            throw InvalidArgument(
                err_msg("%s: Cannot not open file %s, %s", name.c_str(), t.path.c_str(), strerror(e)));
        }
        for (const VcfLineRecord& r : records)
            if (fwrite(r.text, 1, (size_t)r.len, out.get()) != (size_t)r.len) {
                const int e = errno;
                throw RuntimeError(err_msg("%s: Failed to write to file %s: %s\n", name.c_str(),
                                           t.path.c_str(), strerror(e)));
            }
        if (fclose(out.release()) != 0) {
            const int e = errno;
            throw RuntimeError(
                err_msg("%s: Failed to close file %s: %s\n", name.c_str(), t.path.c_str(), strerror(e)));
        }
        sorted.push_back(t.path);
    }
    // clear() and resize() keep the capacity; the swaps give the memory back before the merge.
    std::vector<char>().swap(text);
    std::vector<VcfLineRecord>().swap(records);
    if (direct) {
        direct->close();
    } else {
        // An empty header: the bucket outputs hold records only.
        mergeVcfFileList(name, contigs, sorted, d.path.c_str(), nullptr, 0, nullptr);
    }
    for (const TempFile& t : files) unlink(t.path.c_str());
}

// Must be called in bucket order, as it appends to the output. An empty bucket has no path and
// nothing to remove.
void VcfSorter::mergeBucket(VCFWriter& writer, const Data& d) {
    if (d.count > 0) writer.merge(d.path.c_str());
    if (!d.path.empty())
        for (const char* ext : {"", ".idx", ".tbi"}) unlink((d.path + ext).c_str());
}

void VcfSorter::merge() {
    if (merged) return;
    // Set before the work starts, so after a failure a second call does nothing and addRecords
    // refuses more lines.
    merged = true;
    static Timer* timer = Timer::get("vcfmerge");
    ScopedTimer st(timer);
    // Declared before the writer and the wait for the tasks, so it is destroyed after them and
    // removes no temp file that they still use.
    struct Cleanup {
        VcfSorter* s;
        ~Cleanup() {
            s->buckets.clear();
            s->cleanup();
        }
    } cleanupAtEnd{this};

    // Closing flushes the last file of each bucket, without which sortBucket could read incomplete
    // text; a failure shows here before the output is opened.
    for (std::vector<TempFile>& files : buckets)
        for (TempFile& t : files) {
            if (!t.file) continue;
            FILE* f = t.file.release();
            if (fclose(f) != 0) {
                const int e = errno;
                throw RuntimeError(err_msg("Failed to close file %s: %s\n", t.path.c_str(), strerror(e)));
            }
        }

    VCFWriter writer(name);
    writer.open(output.c_str());
    writer.genomeIndex()->setContigs(*contigs);
    if (header) writer.writeHeader(*header);

    // Sized once, because the tasks keep references to its elements.
    std::vector<Data> data(buckets.size());
    for (size_t b = 0; b < data.size(); ++b) data[b].index = (int32_t)b;
    if (coop) {
        std::vector<std::future<void>> done;
        for (Data& d : data) done.push_back(coop->submit([this, &d] { sortBucket(d); }));
        // Every task uses this sorter's buckets: none may outlive a failure.
        struct WaitAll {
            thread_coop* coop;
            std::vector<std::future<void>>& done;
            ~WaitAll() {
                for (auto& f : done)
                    if (f.valid()) coop->wait(f);
            }
        } waitAll{coop, done};
        // Results are taken in index order while later buckets may still be sorting; one that
        // finishes early waits for its turn.
        for (size_t b = 0; b < data.size(); ++b) {
            coop->get(done[b]);
            mergeBucket(writer, data[b]);
        }
    } else {
        for (Data& d : data) {
            sortBucket(d);
            mergeBucket(writer, d);
        }
    }
    writer.close();
    // Counted after close(), so a merge that fails leaves written as it was.
    for (const Data& d : data) written += d.count;
    if (unknown > 0)
        logger.warn("%s: %lld lines on contigs not in the contig list were left out of %s", name.c_str(),
                    (long long)unknown, output.c_str());
}

void VcfSorter::finish() {
    merge();
    header.reset();
}

int64_t vcfSortMerge(const std::string& name, const std::vector<Contig>* contigs,
                     const std::vector<std::string>& inputs, const char* output, const std::string& tempDir,
                     const VCFHeader* header, thread_coop* coop) {
    if (inputs.empty() && !header)
        throw InvalidArgument(err_msg("%s: no input and no header to sort into %s\n", name.c_str(), output));
    // All inputs are checked before the first is read; addFile alone would find a clash only after
    // spreading the earlier inputs over temp files.
    for (const std::string& in : inputs)
        if (sameFile(output, in))
            throw InvalidArgument(
                err_msg("Output file %s is also an input of this run (%s)\n", output, in.c_str()));
    VcfSorter sorter(name, contigs, output, 1000000, 256);
    if (header) {
        sorter.setHeader(*header);
    } else {
        // Only the first input's header is used; addRecords skips the lines starting with # in
        // each input.
        VCFHeader h;
        readVcfHeaderFile(inputs[0].c_str(), h);
        sorter.setHeader(h);
    }
    // Must precede addFile, as the first stored record already creates a temp file.
    sorter.setTempDir(tempDir);
    sorter.setCoop(coop);
    for (const std::string& in : inputs) sorter.addFile(in.c_str());
    sorter.finish();
    return sorter.records();
}

} // namespace quiravel
