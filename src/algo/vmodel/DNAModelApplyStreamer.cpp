#include "algo/vmodel/DNAModelApplyStreamer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <set>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

constexpr int32_t kWindow = 10000;
constexpr int32_t kMargin = 1000;
constexpr size_t kBlock = 1 << 20;
// A line with its newline may take the whole read buffer but one byte.
constexpr size_t kMaxLine = kBlock - 24 - 1;

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// One record: its line (owned; the event points into it) and its event.
struct Rec {
    std::string line;
    VCFCache::Event e;
};

} // namespace

struct DNAModelApply::Streamer::State {
    struct Contig {
        std::string name;
        int32_t window_start = 0;
        bool begin_pending = true;
        bool complete = false;
        bool done = false;
        std::deque<Rec> records;
    };
    enum SlotState { Free = 0, Queued = 1, Predicted = 2, Marker = 3 };
    struct Slot {
        std::atomic<int> state{Free};
        size_t contig = 0;
        int32_t start = 0, end = 0; // a marker: 0, 0 begins a contig; -1, -1 ends it
        std::vector<const VCFCache::Event*> records;
        std::vector<Prediction> results;
        std::future<void> future;
    };

    Streamer& s;
    thread_coop* coop;
    std::vector<std::unique_ptr<Predictor>> predictors;
    std::deque<Contig> contigs;
    std::set<std::string> seen;
    std::vector<Slot> slots;
    size_t cursor = 0;
    size_t current = 0; // the contig being windowed
    VCFWriter::Result contigResult;

    State(Streamer& st, thread_coop* c, int nslots) : s(st), coop(c), slots(nslots) {}

    // Waits for every window still queued, so that none runs past the state.
    void settle() {
        for (Slot& sl : slots)
            if (sl.future.valid()) sl.future.wait();
    }

    void drain(Slot& sl) {
        if (sl.state == Marker) {
            if (sl.end == 0) {
                s.output->beginContig(contigs[sl.contig].name.c_str());
            } else {
                s.output->finishContig(&contigResult);
                if (contigResult.ci) s.output->genomeIndex()->addContigIndex(contigResult.ci.release());
            }
        } else {
            if (coop)
                coop->wait(sl.future);
            else
                sl.future.wait();
            std::future<void> f = std::move(sl.future);
            f.get();
            predictors[0]->writeVcf(*s.output, sl.records, sl.results);
            sl.records.clear();
            sl.results.clear();
        }
        sl.state = Free;
        // Records that no later window of the contig needs are dropped.
        Contig& c = contigs[sl.contig];
        if (sl.end == -1) {
            c.records.clear();
            return;
        }
        const uint32_t threshold = static_cast<uint32_t>(std::max(sl.end, kMargin) - kMargin);
        while (!c.records.empty() && static_cast<uint32_t>(c.records.front().e.end) <= threshold &&
               static_cast<uint32_t>(c.records.front().e.pos) < threshold)
            c.records.pop_front();
    }

    Slot& take() {
        const size_t n = slots.size();
        for (size_t j = 0; j < n; ++j) {
            Slot& sl = slots[(cursor + j) % n];
            if (sl.state == Free) continue;
            if (sl.state == Queued && j > 0) break;
            drain(sl);
        }
        Slot& sl = slots[cursor];
        if (sl.state != Free) drain(sl);
        cursor = (cursor + 1) % n;
        return sl;
    }

    void marker(size_t contig, int32_t at) {
        Slot& sl = take();
        sl.state = Marker;
        sl.contig = contig;
        sl.start = sl.end = at;
    }

    void queueWindow(size_t ci, int32_t ws, std::vector<const VCFCache::Event*>& recs) {
        Slot& sl = take();
        sl.state = Queued;
        sl.contig = ci;
        sl.start = ws;
        sl.end = ws + kWindow;
        sl.records.swap(recs);
        Slot* slot = &sl;
        const char* contig = contigs[ci].name.c_str();
        auto task = [this, slot, contig] {
            int idx = thread_coop::index();
            if (idx < 0 || static_cast<size_t>(idx) >= predictors.size()) idx = 0;
            predictors[idx]->predict(contig, static_cast<Locus>(slot->start), static_cast<Locus>(slot->end),
                                     slot->records, slot->results);
            slot->state = Predicted;
        };
        if (coop && coop->numThreads() > 0) {
            sl.future = coop->submit(task);
        } else {
            std::packaged_task<void()> pt(task);
            sl.future = pt.get_future();
            pt();
        }
    }

    // Queues the windows whose records (and right margin) are all read.
    void cut() {
        std::vector<const VCFCache::Event*> recs;
        while (current < contigs.size()) {
            Contig& c = contigs[current];
            if (c.begin_pending) {
                marker(current, 0);
                c.begin_pending = false;
            }
            bool finished = c.records.empty();
            while (!c.records.empty()) {
                const int32_t ws = c.window_start;
                const VCFCache::Event& last = c.records.back().e;
                if (static_cast<uint32_t>(last.pos) < static_cast<uint32_t>(ws) + kWindow + kMargin &&
                    !c.complete)
                    return;
                if (static_cast<uint32_t>(ws) >= static_cast<uint32_t>(last.end)) {
                    finished = true;
                    break;
                }
                c.window_start = ws + kWindow;
                const uint32_t lo = static_cast<uint32_t>(std::max(ws, kMargin) - kMargin);
                const uint32_t hi = static_cast<uint32_t>(ws) + kWindow + kMargin;
                recs.clear();
                for (const Rec& r : c.records) {
                    if (static_cast<uint32_t>(r.e.pos) >= hi) break;
                    if (static_cast<uint32_t>(r.e.end) > lo) recs.push_back(&r.e);
                }
                if (!recs.empty()) queueWindow(current, ws, recs);
            }
            if (!c.complete || !finished) return;
            marker(current, -1);
            c.done = true;
            ++current;
        }
    }
};

DNAModelApply::Streamer::Streamer(const std::string& in, const std::string& out, const std::string& modelPath,
                                  const std::string& n, const std::string& commandLine)
    : name(n), input_name(in) {
    model.data.name = name;
    if (in.empty() || in == "-") {
        input = POSIXIOHandle::fromFd(0, 0);
    } else if (in[0] == '&') {
        input = POSIXIOHandle::fromFd(atoi(in.c_str() + 1), 0);
    } else {
        input = IOHandle::open(in.c_str(), "r");
    }
    if (!input)
        throw RuntimeError(
            err_msg("%s: Failed to open vcf file %s: %s", name.c_str(), in.c_str(), strerror(errno)));
    if (endsWith(in, ".gz")) input.reset(new BGZFHandle(input.release(), -1));
    if (!header.read(input.get())) {
        throw RuntimeError(err_msg("%s: Failed to load vcf header: %s", name.c_str(),
                                   input->error() ? input->strerror() : "incomplete"));
    }
    if (header.samples.empty()) throw InvalidArgument(name + ": The vcf input has no sample");
    loadModel(model, modelPath, header, name);
    addHeaderLines(header, model, name, commandLine);
    GenomeIndex::Param param = VCFWriter::defaultParam();
    param.gvcf = model.gvcf_input != 0;
    output = std::make_unique<VCFWriter>(name, param);
    output->open(out.c_str());
    output->writeHeader(header);
}

DNAModelApply::Streamer::~Streamer() = default;

void DNAModelApply::Streamer::close() {
    if (output) output->close();
    output.reset();
    if (input) input->close();
}

void DNAModelApply::Streamer::run(thread_coop* coop, int nslots) {
    State st(*this, coop, nslots < 1 ? 1 : nslots);
    const int workers = coop ? coop->numThreads() : 0;
    for (int i = 0; i < (workers > 0 ? workers : 1); ++i)
        st.predictors.push_back(std::make_unique<Predictor>(name, header, model));
    try {
        std::vector<char> buf(kBlock);
        size_t have = 0; // bytes of the unfinished line at the front of buf
        bool eof = false;
        const State::Contig* last = nullptr;
        int32_t lastPos = 0;
        while (!eof) {
            const ssize_t n = input->read(buf.data() + have, kMaxLine - have);
            if (n < 0)
                throw RuntimeError(err_msg("%s: Error reading vcf: %s", name.c_str(), input->strerror()));
            eof = n == 0;
            have += static_cast<size_t>(n);
            size_t at = 0;
            for (;;) {
                char* nl = static_cast<char*>(memchr(buf.data() + at, '\n', have - at));
                if (!nl) break;
                const size_t len = static_cast<size_t>(nl - (buf.data() + at));
                const char* line = buf.data() + at;
                at += len + 1;
                if (len == 0 || line[0] == '#') continue;
                // A first look at CHROM and POS, before the record is kept.
                const char* tab = static_cast<const char*>(memchr(line, '\t', len));
                std::string chrom = tab ? std::string(line, tab) : std::string();
                const bool newContig = !last || chrom != last->name;
                if (newContig && st.seen.count(chrom)) {
                    throw RuntimeError(err_msg("%s: Unsorted vcf input at %s:%s", name.c_str(), chrom.c_str(),
                                               tab ? std::to_string(atol(tab + 1)).c_str() : "0"));
                }
                Rec r;
                r.line.assign(line, len);
                State::Contig* c = newContig ? nullptr : &st.contigs.back();
                if (newContig) {
                    if (last) st.contigs.back().complete = true;
                    st.contigs.emplace_back();
                    st.contigs.back().name = chrom;
                    st.seen.insert(chrom);
                    c = &st.contigs.back();
                }
                c->records.push_back(std::move(r));
                Rec& kept = c->records.back();
                if (kept.e.parse(&kept.line[0]) != 0) throw RuntimeError(name + ": Corrupted vcf input");
                if (!last) model.ploidy = probePloidy(kept.e, header, model.data, name);
                if (!newContig && kept.e.pos < lastPos) {
                    throw RuntimeError(err_msg("%s: Unsorted vcf input at %s:%u", name.c_str(), chrom.c_str(),
                                               static_cast<uint32_t>(kept.e.pos) + 1));
                }
                last = c;
                lastPos = kept.e.pos;
            }
            memmove(buf.data(), buf.data() + at, have - at);
            have -= at;
            if (have == kMaxLine) throw RuntimeError(name + ": Very long line in vcf input");
            if (eof) {
                if (have > 0) throw RuntimeError(name + ": Truncated vcf input");
                if (!st.contigs.empty()) st.contigs.back().complete = true;
            }
            st.cut();
        }
        for (size_t j = 0; j < st.slots.size(); ++j) {
            State::Slot& sl = st.slots[(st.cursor + j) % st.slots.size()];
            if (sl.state != State::Free) st.drain(sl);
        }
    } catch (...) {
        st.settle();
        throw;
    }
}

} // namespace quiravel
