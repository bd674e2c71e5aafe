/*
 * Forwards the read-filter calls to one TrimPrimer created with the filter's name, so the trimming
 * itself happens there.
 */
#include "algo/amplicon/TrimPrimerReadTransform.h"

#include <cstdio>

#include "algo/amplicon/TrimPrimer.h"
#include "readdata/filter/ReadFilterBuilder.h"

namespace quiravel {

namespace {

TemplateReadFilterBuilder<TrimPrimerReadTransform> builder("TrimPrimerReadTransform",
                                                           kInternalReadFilterLabel);

} // namespace

TrimPrimerReadTransform::TrimPrimerReadTransform(const std::string& name)
    : ReadFilter(name), primer_(std::make_unique<TrimPrimer>(name)) {}

// Defined here because the header only forward-declares TrimPrimer, and unique_ptr needs the
// complete type to delete it.
TrimPrimerReadTransform::~TrimPrimerReadTransform() = default;

Read* TrimPrimerReadTransform::filter(Read* read) {
    return primer_->trim(read);
}

bool TrimPrimerReadTransform::setParams(const char* params) {
    return primer_->setParams(params);
}

bool TrimPrimerReadTransform::prepare(const ReadFileHeader&, FAHandle* ref, thread_coop*) {
    return primer_->prepare(ref);
}

ReadFilter* TrimPrimerReadTransform::clone(FAHandle*) const {
    // The TrimPrimer made by the constructor is replaced by a clone of this filter's own. Until
    // release(), the unique_ptr frees the copy if cloning throws; afterwards the caller must take
    // ownership of the raw pointer.
    auto copy = std::make_unique<TrimPrimerReadTransform>(name);
    copy->primer_ = primer_->clone();
    return copy.release();
}

void TrimPrimerReadTransform::setCountRange(int64_t start, int64_t end) {
    primer_->setCountRange(start, end);
}

void TrimPrimerReadTransform::finish() {
    primer_->finish();
}

void TrimPrimerReadTransform::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n", name);
    fprintf(stderr, "\n");
}

} // namespace quiravel
