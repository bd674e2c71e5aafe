// The remapping round trip of the structural-variant detection: junction
// and clip sequences of poorly mapped candidates are written as FASTQ, sent
// through the user's read mapper, and the mapper's SAM alignments move the
// candidates' breakpoints before they are written.
//
// The mapper runs as "/bin/sh -c '<command> "$1"' sh <reference>": only the
// user's command is shell text; the reference path reaches it as one
// argument, whatever it holds. It reads FASTQ on standard input and writes
// SAM in input order on standard output. A mapper that cannot start, exits
// non-zero or is killed, and malformed SAM, end the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/VUdi/DetectSomaticSV.h"

namespace quiravel {

// The best alignment of one clip read.
struct RemapHitStruct {
    std::string contig;
    int32_t pos = 2147483647; // none
    int32_t mapq = 0;
    int32_t support = 0;
    double meanMapq = 0;
};

using RSMap = std::map<std::string, std::vector<PointMtStruct*>>;
using RSHitMap = std::map<std::string, std::vector<RemapHitStruct>>;

struct RemapSettings {
    std::string command, reference, scratch, tempDir;
    bool debug = false;
    int32_t minSvSize = 150;
    int64_t maxSvSize = 2147483647; // the effective window
    int32_t MaxSVSize = 1000000;    // the setting, for inversion moves
    int32_t MinMutLen = 40, MinReadSupport = 8, InitMinMutLen = 70, InitMinReadSupport = 5;
};

// FASTQ records of the single- and two-junction candidates.
std::string WriteJunctionFastq(const std::vector<SVRemapStruct>& list, const char* tag);
std::string WriteJunctionPairFastq(const std::vector<SVRemapStruct>& list, const char* tag);

// The forward and reverse junction texts of a record.
void JunctionTexts(const PointMtStruct& r, std::pair<std::string, int32_t> out[2]);
bool JunctionsEqual(const std::pair<std::string, int32_t>& e, const std::pair<std::string, int32_t>& f);
// Enabled records not explained by any junction of the list.
RSMap selectClipCandidates(SVDetectState& st);
// The clip reads of one contig's candidates; hits sized to the list.
std::string WriteClipFastq(const std::vector<PointMtStruct*>& cands, const std::string& contig,
                           SVDetectState& st, std::vector<RemapHitStruct>& hits, const RemapSettings& s);

// Parses the mapper's output into the candidates and hits; a malformed
// line is a RuntimeError naming the file and the line.
void ParseRemapSam(const std::string& path, SVDetectState& st, RSHitMap& hits, const RSMap& rs,
                   int32_t MaxSVSize);

void WriteInversionCalls(const std::vector<SVRemapStruct>& list, FILE* out, SVDetectState& st,
                         int32_t minSvSize, int64_t maxSvSize);
void WriteDelDupCalls(const std::vector<SVRemapStruct>& list, FILE* out, SVDetectState& st, int32_t minSvSize,
                      int64_t maxSvSize);
void MergeClipHits(const RSMap& rs, const RSHitMap& hits, FILE* out, SVDetectState& st, int32_t minSvSize,
                   int64_t maxSvSize);

// Runs the mapper on fastq into sam; standard error into errPath (empty:
// inherited). Throws with the command, the status and the tail of the
// standard error when it cannot start, exits non-zero or is killed. The
// mapper runs in its own process group, which every exit of the driver
// through ExitCleanup stops; the group's leader, forked by the calling
// thread (which waits for it), kills the whole group when that thread goes
// (so when the driver is killed outright).
void runMapper(const std::string& command, const std::string& reference, const std::string& fastq,
               const std::string& sam, const std::string& errPath);

// The whole pass: FASTQ, mapper, parse, calls; scratch files removed on
// every path.
void remapPass(FILE* out, SVDetectState& st, const RemapSettings& s);

} // namespace quiravel
