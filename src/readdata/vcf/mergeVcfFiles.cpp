#include "readdata/vcf/mergeVcfFiles.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <queue>

#include "base/Env.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/sameFile.h"
#include "readdata/vcf/AsyncAggregateVcfRecordStream.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfMergeOutput.h"
#include "readdata/vcf/VcfRecordStream.h"

namespace quiravel {

namespace {

Logger logger("VcfMerge");

void checkOutputIsNoInput(const char* output, const VcfRanges& inputs) {
    for (const auto& in : inputs)
        if (sameFile(output, in.first))
            throw InvalidArgument(
                err_msg("Output file %s is also an input of this run (%s)\n", output, in.first.c_str()));
}

} // namespace

std::vector<int> vcfMergeGroups(int n, int threads) {
    std::vector<int> sizes;
    if (n <= 0) return sizes;
    const int groups = threads > 3 ? threads / 2 : 1;
    const int per = (n - 1) / groups + 1;
    for (int g = 0; g < groups && g * per < n; ++g) sizes.push_back(std::min(per, n - g * per));
    return sizes;
}

bool readVcfHeaderFile(const char* path, VCFHeader& header) {
    std::unique_ptr<IOHandle> h = IOHandle::openGz(path, "r");
    if (!h) {
        const int e = errno;
        throw RuntimeError(err_msg("Failed to open file %s: %s", path, strerror(e)));
    }
    header.read(h.get());
    if (h->error()) throw RuntimeError(err_msg("Failed to read file %s: %s", path, h->strerror()));
    return h->seek(0, SEEK_CUR) > 0;
}

int64_t mergeVcfFiles(const std::string& name, const std::vector<Contig>* contigs, const VcfRanges& inputs,
                      const char* output, const VCFHeader* header, int threads, thread_coop* coop) {
    checkOutputIsNoInput(output, inputs);
    static const bool skipWrite = Env::isSet("VcfMergeSkipWrite");

    // One handle per path, one clone per range.
    std::vector<std::unique_ptr<VcfHandle>> files, ranges;
    for (const auto& in : inputs) {
        files.push_back(std::make_unique<VcfHandle>(name, contigs, in.first.c_str()));
        for (const auto& r : in.second) {
            ranges.push_back(files.back()->clone());
            ranges.back()->setRange(r.first, r.second);
        }
    }

    VcfMergeOutput out(name, contigs, output, coop);
    if (header) {
        out.writeHeader(*header);
    } else if (!inputs.empty()) {
        // Record-only runs (sorted temporary files) give no header.
        VCFHeader first;
        if (readVcfHeaderFile(inputs.begin()->first.c_str(), first)) out.writeHeader(first);
    }

    {
        // The group streams go before the handles they read.
        std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>> streams;
        std::priority_queue<VcfRecordStream::iterator, std::deque<VcfRecordStream::iterator>,
                            VcfRecordStreamIteratorCmp>
            heads;
        size_t next = 0;
        for (int size : vcfMergeGroups((int)ranges.size(), threads)) {
            auto group = std::make_unique<AggregateVcfRecordStream>();
            for (int i = 0; i < size; ++i, ++next)
                group->add(std::make_shared<VcfHandle::FetchState>(ranges[next].get()));
            streams.push_back(std::make_unique<AsyncAggregateVcfRecordStream>(group.release(), true));
            streams.back()->start();
            auto cursor = std::make_shared<VcfRecordStream::FetchState>(streams.back().get());
            cursor->advance();
            if (cursor->has()) heads.push(std::move(cursor));
        }
        while (!heads.empty()) {
            VcfRecordStream::iterator top = heads.top();
            heads.pop();
            out.add(top->current, skipWrite);
            top->advance();
            if (top->has()) heads.push(std::move(top));
        }
    }

    int64_t unknown = 0;
    for (const auto& r : ranges) unknown += r->unknownContigLines;
    if (unknown > 0)
        logger.warn("%s: %lld lines on contigs not in the contig list were left out of %s", name.c_str(),
                    (long long)unknown, output);
    out.close();
    return out.records();
}

int64_t mergeVcfFileList(const std::string& name, const std::vector<Contig>* contigs,
                         const std::vector<std::string>& files, const char* output, const VCFHeader* header,
                         int threads, thread_coop* coop) {
    // A file listed twice is one path with two ranges.
    VcfRanges inputs;
    for (const std::string& f : files) inputs[f].emplace_back(0, -1);
    checkOutputIsNoInput(output, inputs);
    if (!header && !files.empty()) {
        // The header is the first listed file's, not the first in name order.
        VCFHeader first;
        if (readVcfHeaderFile(files.front().c_str(), first))
            return mergeVcfFiles(name, contigs, inputs, output, &first, threads, coop);
        // Record-only files: the map's first file has no header either.
    }
    return mergeVcfFiles(name, contigs, inputs, output, header, threads, coop);
}

} // namespace quiravel
