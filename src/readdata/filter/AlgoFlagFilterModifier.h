// AlgoFlagFilterModifier: keeps or drops reads by drop/pass rules over the
// BAM flags ("drop=DUP+SECONDARY", "drop=all,pass=READ1"; see ReadFlagMask.h).
// In drop mode a read is kept when it has none of the compiled flags, in pass
// mode when it has at least one. Without rules every read is kept.
#pragma once

#include <string>
#include <vector>

#include "readdata/filter/ReadFlagMask.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

class AlgoFlagFilterModifier : public ReadFilter {
public:
    explicit AlgoFlagFilterModifier(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override;
    // A rule list in written order; null is an empty list.
    bool setParams(const char* params) override;
    ReadFilter* clone(FAHandle* ref) const override;

    static void printHelp(const char* name);

    const std::vector<DropPassRule>& getRules() const { return rules_; }
    const DropPassState& getState() const { return state_; }

private:
    AlgoFlagFilterModifier(const AlgoFlagFilterModifier&) = default;

    std::vector<DropPassRule> rules_;
    DropPassState state_;
};

} // namespace quiravel
