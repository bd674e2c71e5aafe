// The debug level of the copy-number code, set by the CNV option `debug`
// (0 when not given): non-zero turns on extra messages and files, some only
// above 1 or at 3. Written once while options are parsed, read afterwards.
#pragma once

namespace quiravel {

extern int cnvDebugLevel;

} // namespace quiravel
