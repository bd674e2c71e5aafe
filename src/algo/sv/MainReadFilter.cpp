#include "algo/sv/MainReadFilter.h"

#include "readdata/reads/Read.h"

namespace quiravel {

MainReadFilter::MainReadFilter(const Read* target)
    : ReadFilter("MainReadFilter"), target_(target && target->name ? target->name : "") {}

Read* MainReadFilter::filter(Read* read) {
    if (!read || !read->name || target_ != read->name) return nullptr;
    if (read->flag & (BAM_FLAG_SECONDARY | BAM_FLAG_SUPPLEMENTARY)) return nullptr;
    return read;
}

ReadFilter* MainReadFilter::clone(FAHandle*) const {
    return new MainReadFilter(*this);
}

} // namespace quiravel
