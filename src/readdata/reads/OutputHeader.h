// The header of a read-writing algorithm's output.
//
// An OutputHeader describes the output header over the merged header of the
// run's inputs (ReadFileHeader): the algorithm may replace the @HD line, the
// contigs, the read-group, comment or other lines, and adds its own program
// record (@PG) with addProgramRecord. buildOutputHeader then turns the
// description into the bam_header_t that the writers write.
//
// Program records: the inputs' @PG records are merged first (validated per
// input, identical records of several inputs merged into one, IDs made
// unique, PP links rewritten); then the program's own record continues every
// chain of that history: one record per chain end, its PP naming the end.
// Inputs without any @PG record get one record of the program without PP.
//
//     OutputHeader oh(&readCache.header());
//     oh.addProgramRecord("quiravel-ReadWriter", commandLine, "");
//     BamHeaderPtr h(buildOutputHeader(oh));
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "readdata/io/Locus.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

struct bam_header_t;

// The version text written as VN of the program's own records.
extern const char* const kProgramVersion; // "quiravel-1.0.0"

class OutputHeader {
public:
    explicit OutputHeader(const ReadFileHeader* input = nullptr) : inputHeader(input) {}

    // Adds the program's @PG records (see above). PN is programName, or
    // idBase when it is empty; VN the program's version; CL commandLine. The
    // ID is idBase, made unique with "_" and a counter. Throws RuntimeError
    // for invalid program records of an input.
    void addProgramRecord(const std::string& idBase, const std::string& commandLine,
                          const std::string& programName);

    const ReadFileHeader* inputHeader = nullptr; // not owned
    std::string hdLine;                          // replaces the default @HD line when set
    std::vector<Contig> contigs;                 // replace the inputs' contigs when not empty
    std::vector<std::string> readGroupLines;     // replace the inputs' @RG lines when not empty
    std::vector<std::string> programLines;       // the output's @PG lines
    std::vector<std::string> commentLines;       // replace the inputs' @CO lines when not empty
    std::vector<std::string> otherLines;         // replace the inputs' other lines when not empty
    std::set<std::string> programIds;            // IDs of programLines
    std::set<std::string> programChainEnds;      // merged input records no record names in PP
};

// The header described by oh; the caller owns it (BamHeaderPtr releases it).
bam_header_t* buildOutputHeader(const OutputHeader& oh);

// Merges the @PG lines of the inputs (each with its input index) into
// outLines, their new IDs into outIds and the IDs of the chain ends into
// outChainEnds. Throws RuntimeError naming the input for a record without
// ID, a repeated ID, a PP naming no record of the same input, and PP links
// that form a cycle.
void mergeProgramRecords(const ReadFileHeader& inputs,
                         const std::vector<std::pair<std::string, int32_t>>& lines,
                         std::vector<std::string>& outLines, std::set<std::string>& outIds,
                         std::set<std::string>& outChainEnds);

// "@PG", then ID first and every other tag in key order.
std::string formatProgramLine(const HeaderAttributes& record);
// Each line followed by a newline, appended to out.
void writeHeaderLines(std::string& out, const std::vector<std::string>& lines);
// True when following PP links from `id` for `steps` steps never runs out of
// records: with steps at least the number of records, a cycle.
bool hasProgramCycle(const std::map<std::string, HeaderAttributes>& records, const std::string& id,
                     int steps);
// The tags of one header line ("@PG\tID:x\t..."): fields split at tabs, each
// at its first ":", later repeats winning; the leading "@XX" field dropped.
HeaderAttributes parseHeaderLineFields(const std::string& line);

} // namespace quiravel
