#include "readdata/filter/AlgoFlagFilterModifier.h"

#include <cstdio>

#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {
TemplateReadFilterBuilder<AlgoFlagFilterModifier> builder("AlgoFlagFilterModifier", kInternalReadFilterLabel);
} // namespace

Read* AlgoFlagFilterModifier::filter(Read* read) {
    const bool hit = (read->getFlag() & static_cast<uint32_t>(state_.set)) != 0;
    return hit != state_.dropMode ? read : nullptr;
}

bool AlgoFlagFilterModifier::setParams(const char* params) {
    const bool ok = parseDropPassRules(name, params, rules_);
    state_ = compileDropPassRules(rules_, 0);
    return ok;
}

ReadFilter* AlgoFlagFilterModifier::clone(FAHandle*) const {
    return new AlgoFlagFilterModifier(*this);
}

void AlgoFlagFilterModifier::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
    printDropPassHelp(name);
}

} // namespace quiravel
