#include "algo/vcall/RegionScores.h"

#include "readdata/reads/Read.h"

namespace quiravel {

RegionScores::~RegionScores() {
    for (size_t j = 0; j < realigned.size() && j < clips.size(); ++j)
        if (realigned[j].read != clips[j].read) delete realigned[j].read;
}

} // namespace quiravel
