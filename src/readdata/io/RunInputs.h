// The files a run reads, so that no output of the run can be one of them.
//
// Readers register every file they open for input (reads and their indexes,
// the reference and its .fai, interval files, variant files and their
// indexes); OutputFile refuses an output, or an output's index, that is one
// of them: the same device and inode for files that exist, the same
// resolved path for names that do not exist yet.
//
// The registry is off until the driver turns it on for its run: a library
// user (a test program, a tool) may well read a file and write it again
// later in the same process.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Exception.h"

namespace quiravel {

class RunInputs {
public:
    // Turns the registry on (the driver, at start-up).
    static void enable();
    static bool enabled();

    // Records an input file; does nothing while the registry is off or when
    // the name does not exist.
    static void add(const std::string& path);
    // Records an input file and the files read beside it, each `path`
    // followed by one of the suffixes `besides` (a list ending in null: an
    // index, a panel's weights). The one way a reader declares a file it
    // reads with its companions, whether an option's row or a list of parts
    // names it.
    static void add(const std::string& path, const char* const* besides);

    // Why the file an option names cannot be read: the system's text
    // ("Is a directory", with *isDirectory set, for a directory; "No such
    // file or directory", "Permission denied", ...), or "" when it can be
    // opened for reading. "" too for what is no local file to check ahead of
    // its reader: an empty name, "-", a URL, a FIFO or a device (which may
    // be read only once, so it is not opened here).
    static std::string whyUnreadable(const std::string& path, bool* isDirectory = nullptr);

    // The registered input that `path` would overwrite, or "" when none.
    static std::string inputAt(const std::string& path);

    // Throws InvalidArgument "Output file %s is also an input of this run
    // (%s)" when `path`, or an index name beside it (OutputFile::
    // indexNamesOf), is a registered input; the first %s is that name.
    static void checkOutput(const std::string& path);

    // For an output the run writes only later (when it ends, or after every
    // read): refuses it now, while the run is set up, for what would refuse
    // it then, and notes it as refused (noteOutputRefused). Throws
    // InvalidArgument
    //   - as checkOutput does, when it is an input;
    //   - when its folder does not exist, is no folder or takes no new files
    //     (read-only, no permission), or when the name itself is an existing
    //     folder ("Is a directory"): "<path>: <reason>" on a line of its own,
    //     then "<owner>: Failed to open output file <path>", the owner as
    //     setOwner names it;
    //   - when it, or an index name beside it, is a name of one of `others`
    //     (the outputs set up beside it, with their index names): "Output
    //     file %s of %s is also an output of %s (%s)", as addOutput says it.
    // "-" and names written in place (a FIFO, a device) are left alone.
    static void checkOutputAhead(const std::string& path, const std::vector<std::string>& others = {});

    // The files that `paths` name more than once, however each is spelt (a
    // hard or symbolic link, a path through ".."), by the identity the
    // output checks use: for each such file, the indexes into `paths` of
    // its names, in order; the files in the order of their first name. A
    // name that does not exist compares by its resolved path, "-" and URLs
    // by their text. Works whether the registry is on or off.
    static std::vector<std::vector<size_t>> repeatedFiles(const std::vector<std::string>& paths);

    // True when `path` is a local file that has neither of the indexes a
    // reader by region takes (path.tbi, path.idx) beside it.
    static bool lacksIndex(const std::string& path);

    // The outputs of a run never share a name, counting the index names
    // that may stand beside each data file: a second output on a name
    // already taken would be published over the first.
    //
    // The name of whatever makes the outputs registered from here on (the
    // driver sets it to each algorithm's name while it is set up).
    static void setOwner(const std::string& owner);
    // Records the output `path` (id: one per OutputFile) and the index names
    // that may stand beside it. Throws InvalidArgument "Output file %s of %s
    // is also an output of %s (%s)" when a name is another output's; does
    // nothing while the registry is off.
    static void addOutput(const std::string& path, const std::vector<std::string>& besideNames, uint64_t id);

    // An output refused for its name: the name of another output or of an
    // input of the run (the two checks above), or a name in a directory
    // that does not exist or cannot be written into. Noted where it is
    // found, whatever message the refusing code then gives, so that the
    // driver can end a run that is refused while it sets up as it ends any
    // other refused command line.
    static void noteOutputRefused();
    static bool outputRefused();

    // Forgets every input and output and turns the registry off (tests).
    static void reset();
};

} // namespace quiravel
