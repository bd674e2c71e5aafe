// TableOutput: how the somatic models (ContaminationModel, OrientationBias)
// write their text tables: each output is made before any work, so that a
// run that cannot write it fails at once, and a table is written whole into
// the output's working file and closed with its write errors checked.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "readdata/io/OutputFile.h"

namespace quiravel {

// The output at `path`; InvalidArgument "<algo>: cannot open file <path>,
// <reason>" when it cannot be made.
std::unique_ptr<OutputFile> openTableOutput(const std::string& algo, const std::string& path);

// The output's working file opened for writing; InvalidArgument as above
// (naming the final path) when that fails.
FILE* openTableWorking(const std::string& algo, const OutputFile& out);

// Closes a table written to `path`; RuntimeError "Failed to close file
// <path>: <reason>" when the close fails or `ok` is false (a write failed).
void closeTable(FILE* f, const std::string& path, bool ok);

} // namespace quiravel
