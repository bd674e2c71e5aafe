#include "algo/Shard.h"

#include <cstring>

#include "readdata/genome/Interval.h"

namespace quiravel {

Locus lowestWrittenStart(const Shard& s, Locus a) {
    const Interval* e = s.entry;
    if (!e || a != e->start) return a;
    // Work-list entries are one array, so the previous entry sits right
    // before this one.
    if (s.workIndex > 0) {
        const Interval* prev = e - 1;
        if (prev->name == e->name || (prev->name && e->name && strcmp(prev->name, e->name) == 0))
            return prev->end;
    }
    return 0;
}

} // namespace quiravel
