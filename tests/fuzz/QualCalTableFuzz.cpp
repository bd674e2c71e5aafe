// Fuzz target of the recalibration table reader: the bytes written as a
// table file and read back; every row it accepts is then looked at.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/qcal/QualCalTable.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(qualcal_table) {
    const std::string path = fuzz::scratchDir() + "/table" + std::to_string(getpid()) + ".txt";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    try {
        const QualCalTable t = readQualCalTable(path);
        double sum = 0;
        for (const QualCalGroupRows& g : t.groups) {
            for (const auto& q : g.quality) sum += q.second.observations - q.second.errors;
            for (const auto& c : g.contextRows) sum += c.second.observations;
            for (const auto& c : g.cycleRows) sum += c.second.errors;
        }
        volatile double sink = sum + static_cast<double>(t.readGroups.size());
        (void)sink;
    } catch (const std::exception&) {
        // A refused table is an error, as it should be.
    }
}
