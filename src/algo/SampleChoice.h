// The line a refused sample name is reported with: the samples that the
// inputs hold, so that the name to give can be read off the message. It
// stands before the refusal's own text:
//
//     TNsnv: samples in the inputs: NORMAL, TUMOR
//     TNsnv: tumor sample SM tag "TUMOUR" is not present in the bam file
//
// and, when the option was not given at all, names the option:
//
//     TNsnv: no --tumor_sample given; samples in the inputs: NORMAL, TUMOR
#pragma once

#include <string>
#include <vector>

namespace quiravel {

class ReadFileHeader;

// `where` names the holder ("the inputs", "calls.vcf.gz");
// `missingOption` is the option (without "--") when its value is empty, else
// null. Ends with a newline.
std::string sampleChoiceLine(const std::string& algo, const std::vector<std::string>& held,
                             const std::string& where, const char* missingOption = nullptr);

// The same for the samples of the merged input header (their SM values, in
// order of first appearance); a null header holds none.
std::string inputSampleChoiceLine(const std::string& algo, const ReadFileHeader* header,
                                  const char* missingOption = nullptr);

} // namespace quiravel
