#include "algo/metrics/MetricEngine.h"

#include <cstring>

#include "readdata/genome/Interval.h"

namespace quiravel {

Locus MetricEngine::countingStart(const Shard& shard, Locus windowStart) {
    const Interval* e = shard.entry;
    if (!e || windowStart != e->start) return windowStart;
    // The work-list entries are one array: the preceding entry sits right
    // before this one.
    if (shard.workIndex > 0) {
        const Interval* prev = e - 1;
        if (prev->name == e->name || (prev->name && e->name && strcmp(prev->name, e->name) == 0))
            return prev->end;
    }
    return 0;
}

} // namespace quiravel
