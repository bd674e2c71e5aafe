// VcfSorter: an external sort of VCF record lines that arrive in any order
// into one VCF file sorted by contig (in the order of the run's contig
// list), POS and the whole line text, with its index.
//
// The contig list is dealt into buckets of consecutive contigs. Incoming
// lines are appended unsorted to the current temporary file of their
// contig's bucket, a new file every `recordsPerFile` lines, so no file
// holds more than one in-memory sort can take. At merge time each bucket is
// one task (on the task queue when one is given): its files are sorted in
// memory and merged into one bucket output; the bucket outputs are appended
// to the final output strictly in bucket order. A line is parsed no further
// than its CHROM, POS, REF and INFO END.
//
// Temporary files are private and never outlive the sorter: without a
// temporary directory they go into a new private folder beside the output
// (mode 0700), otherwise each is a new unique file in the directory given.
// They are removed after the merge, after a failure, and when a sorter is
// destroyed without finish() - which writes nothing, so an abandoned sort
// never leaves a complete-looking file. The output appears under its name
// only when complete (BGZF with .tbi when the name ends in ".gz", else text
// with .idx); after a failure the previous file under the name stays.
//
// Lines of contigs not in the list and header lines are left out; the
// former are counted and reported in one warning at the merge. A data line
// without a tab after CHROM, POS and ID, with a POS that is not a positive
// number, or longer than VCF_MAX_LEN - 1 bytes fails with "%s: %s is
// corrupted" naming the input. A last line without its newline gets one.
//
// Threads: add*, setHeader, merge and finish on one thread at a time. During
// merge the bucket tasks run on the task queue's workers and the calling
// thread; each touches only its own bucket. A failing bucket task fails the
// merge once every other bucket task has ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"
#include "readdata/vcf/VcfRecordStream.h"

namespace quiravel {

class VCFHeader;
class VCFWriter;
class thread_coop;

class VcfSorter {
public:
    struct FileCloser {
        void operator()(FILE* f) const { fclose(f); }
    };
    struct TempFile {
        std::unique_ptr<FILE, FileCloser> file; // open while being filled
        std::string path;
        int32_t count = 0;
    };
    // The result of sorting one bucket.
    struct Data {
        virtual ~Data() = default;
        int32_t index = 0;
        int64_t count = 0;
        std::string path; // the bucket output
    };

    VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& output,
              int recordsPerFile, int bucketCount);
    VcfSorter(const VcfSorter&) = delete;
    VcfSorter& operator=(const VcfSorter&) = delete;
    // Removes every temporary file; writes nothing.
    virtual ~VcfSorter();

    virtual void setHeader(const VCFHeader& h);
    // Appends the meta line key=value to the header given by setHeader (a
    // value known only once every record is in); nothing without one.
    void addHeaderLine(const char* key, const std::string& value);
    // Adds every record line of an open stream; `source` names it in
    // messages.
    virtual void addRecords(FILE* f, const char* source = "input");
    virtual void addFile(const char* path);
    // Writes the output; afterwards no more records are taken.
    virtual void merge();
    // merge() unless done already.
    virtual void finish();

    // Bucket tasks run on coop (null: on the calling thread).
    void setCoop(thread_coop* c) { coop = c; }
    // Directory for temporary files (empty: a private folder beside the
    // output).
    void setTempDir(const std::string& dir) { tempDir = dir; }

    int bucketOf(int contig) const { return contigToBucket[(size_t)contig]; }
    const std::vector<std::vector<TempFile>>& bucketFiles() const { return buckets; }
    int64_t unknownContigLines() const { return unknown; }
    int64_t records() const { return written; }

private:
    // A new temporary file named after `stem`, keeping `slen` suffix bytes.
    std::string newTempFile(const std::string& stem, int slen);
    void sortBucket(Data& d);
    void mergeBucket(VCFWriter& writer, const Data& d);
    // Removes every temporary file and the private folder.
    void cleanup();

    std::string name;
    const std::vector<Contig>* contigs;
    std::string output;
    std::vector<std::vector<TempFile>> buckets;
    std::vector<int32_t> contigToBucket;
    VcfContigNames contigIndex;
    int32_t recordsPerFile;
    std::unique_ptr<VCFHeader> header;
    thread_coop* coop = nullptr;
    std::string tempDir;

    std::string privateDir;
    std::mutex tempMutex;           // guards privateDir and temps
    std::vector<std::string> temps; // every temporary name made
    bool merged = false;
    int64_t unknown = 0;
    int64_t written = 0;
};

// Sorts whole VCF files into one output with a sorter of 256 buckets and
// 1000000 lines per temporary file. header null: the first input's (no
// input and no header is InvalidArgument). An output that is also an input
// is refused (InvalidArgument) before anything is opened. Returns the number
// of records written.
int64_t vcfSortMerge(const std::string& name, const std::vector<Contig>* contigs,
                     const std::vector<std::string>& inputs, const char* output, const std::string& tempDir,
                     const VCFHeader* header, thread_coop* coop);

} // namespace quiravel
