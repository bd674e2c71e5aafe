#include "driver/Merger.h"

#include <memory>

#include "algo/Algo.h"
#include "base/thread_coop.h"
#include "driver/Sharder.h"

namespace quiravel {

void Merger::operator()() {
    std::vector<Shard> shards;
    std::vector<Sharder::Results> results;
    // Results taken from the Sharder and not yet handed to a merge.
    struct Leftovers {
        std::vector<Sharder::Results>& results;
        ~Leftovers() {
            for (auto& rs : results)
                for (Algo::Result* r : rs) delete r;
        }
    } leftovers{results};
    while (sharder_.waitResults(shards, results)) {
        for (size_t k = 0; k < shards.size(); ++k) {
            Sharder::Results& rs = results[k];
            int64_t bytes = 0;
            for (size_t a = 0; a < rs.size() && a < algos_.size(); ++a) {
                Algo::Result* r = rs[a];
                if (!r) continue;
                rs[a] = nullptr;
                // merge() takes the result over and may delete it at once.
                bytes += r->size();
                algos_[a]->merge(shards[k], r);
            }
            sharder_.releaseBytes(bytes);
        }
    }
}

void Merger::run() {
    thread_coop::prioritize();
    try {
        (*this)();
    } catch (...) {
        failure_ = std::current_exception();
        sharder_.abort(failure_);
        for (Algo* a : algos_) a->abort();
    }
}

} // namespace quiravel
