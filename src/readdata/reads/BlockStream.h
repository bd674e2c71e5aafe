// BlockStream: copies every record of a ReadStream to a ReadWriter in input
// order, in numbered blocks that pass three stages: reading, filtering (raw
// read filters, then read filters) and writing.
//
// With a pool of at least two worker threads the stages overlap: a reader
// task (and, when there are filters, one filter task) runs on the pool while
// the calling thread writes the blocks strictly in block order; the reader
// stays at most `blocksInFlight` blocks ahead of the writer, which bounds the
// memory. Otherwise everything runs on the calling thread.
//
// The owner fills the fields, calls run() once and destroys the object. The
// header, input, output, filters and pool are borrowed.
//
// Failures: a failed write or close of the output throws RuntimeError
// "Failed to write to %s: %s\n". A failure in the reader or filter task (a
// damaged record, a filter's error) stops the copy and is rethrown by run()
// on the calling thread, as a write failure is; the output is then not
// closed, so it is never finished (the writer abandons it when destroyed).
// run() returns or throws only after its tasks have ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "readdata/bam/BamRecord.h"

namespace quiravel {

class ReadFileHeader;
class ReadStream;
class ReadWriter;
class ReadFilter;
class RawReadFilter;
class thread_coop;

class BlockStream {
public:
    static constexpr int kBlockRecords = 1048576;

    // One block of records.
    struct Data {
        explicit Data(int capacity);
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        ~Data();
        // Frees the data buffer of every record ever filled.
        void clear();

        int id = -1;
        bam1_t* records = nullptr; // capacity records, zero-filled when made
        int capacity = 0;
        int count = 0;  // records in the block
        int filled = 0; // high-water mark of filled records
        int64_t bytes = 0;
        std::vector<int> ids; // source id per record; -1 once a filter dropped it
        uint64_t lastKey = 0; // coordinate key of the last record as read, before filtering
    };

    BlockStream();
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;
    virtual ~BlockStream();

    // Copies the whole input to the output and closes the output.
    virtual void run();
    // The next block of the input, or null at its end.
    virtual Data* readBlock();
    // Applies the filters to the block in place.
    virtual void filterBlock(Data* block);
    // Writes the block's surviving records and recycles the block.
    virtual void writeBlock(Data* block);

    const ReadFileHeader* header = nullptr; // for the read groups of filtered records
    ReadStream* input = nullptr;
    ReadWriter* output = nullptr; // null: read and filter only
    std::vector<ReadFilter*> readFilters;
    std::vector<RawReadFilter*> rawFilters;
    // The input is in coordinate order and the output must stay so: records
    // whose start a read filter moved (clipping moves it right) are put back
    // in their sorted place, within the block and across blocks. False for
    // inputs in another order (by name or tag), which are written as they
    // come.
    bool keepCoordinateOrder = true;
    int64_t byteBudget = 16777216;
    int blockRecords = kBlockRecords; // records per block at most
    int lastIdRead = -1;
    int lastIdWritten = -1;
    int blocksInFlight = 1;
    int64_t recordsRead = 0;
    thread_coop* pool = nullptr;

private:
    class FilterQueue;

    void runSequential();
    void runParallel();
    void readLoop();
    void filterLoop();
    void writeLoop();
    // Records the first failure and wakes every waiter.
    void fail(std::exception_ptr e);
    void finishBlock(Data* block);
    void recycle(Data* block);
    void closeOutput();
    void freeBlocks();
    bool sorting() const { return keepCoordinateOrder && !readFilters.empty(); }
    void sortBlock(Data* block);
    void writeRecord(bam1_t* record);
    // Records moved past the end of the block they came in; written once no
    // later record can sort before them.
    std::vector<BamRecordPtr> carry_;

    std::mutex heapMutex_;
    std::condition_variable space_;
    std::condition_variable ready_;
    std::vector<Data*> finished_; // min-heap on the block id
    bool done_ = false;
    bool aborted_ = false;
    std::exception_ptr failure_;

    std::mutex freeMutex_;
    std::deque<Data*> free_;                    // taken from the front, returned at the back
    std::vector<std::unique_ptr<Data>> blocks_; // every block made
    std::unique_ptr<FilterQueue> filterQueue_;
};

} // namespace quiravel
