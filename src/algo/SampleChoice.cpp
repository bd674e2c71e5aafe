#include "algo/SampleChoice.h"

#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

std::string sampleChoiceLine(const std::string& algo, const std::vector<std::string>& held,
                             const std::string& where, const char* missingOption) {
    std::string line = algo + ": ";
    if (missingOption) line += std::string("no --") + missingOption + " given; ";
    line += "samples in " + where + ":";
    if (held.empty()) line += " none";
    for (size_t i = 0; i < held.size(); ++i) line += (i ? ", " : " ") + held[i];
    return line + "\n";
}

std::string inputSampleChoiceLine(const std::string& algo, const ReadFileHeader* header,
                                  const char* missingOption) {
    std::vector<std::string> held;
    if (header)
        for (const char* s : header->samples) held.emplace_back(s ? s : "");
    return sampleChoiceLine(algo, held, "the inputs", missingOption);
}

} // namespace quiravel
