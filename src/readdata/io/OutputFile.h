// The one way the system creates an output file: nothing under the final
// name looks finished before the output is.
//
// A regular output is written under a new temporary name in its own
// directory (".NAME.part<owner tag>.XXXXXX") and renamed into place by
// publish(); until then the final name keeps whatever was there before, and
// a run that fails or is killed leaves it untouched. Companions (an index)
// are written the same way and published after their data file, once the
// final name's stale index files are gone, so a data file never stands
// beside an index of other data.
//
// Names that cannot be renamed into ("-", /dev/stdout, FIFOs, device nodes,
// anything that exists and is not a regular file or a folder) are written
// directly and are never removed or truncated by clean-up. A name that is an
// existing folder is refused (EISDIR), and noted as refused (RunInputs).
//
// Outputs that belong together are published together (OutputGroup).
//
// Temporary names are registered with ExitCleanup, so they are removed when
// the run ends without publishing, however it ends; leftovers of runs that
// were killed outright (working files and scratch folders) are removed by
// the next output made in the same folder, whatever its name, once their
// owner is provably gone (TempFiles::removeDeadRunsLeftovers).
//
// Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class OutputFile {
public:
    // Prepares the output `path` and creates its working file. Throws
    // RuntimeError "Failed to open <path>: <reason>" when that fails
    // ("Is a directory" for an existing folder), and InvalidArgument when
    // the path is an input of the run (RunInputs) or an index name beside
    // it is an existing folder.
    explicit OutputFile(const std::string& path);
    // The same, but null with errno set when the working file cannot be
    // made (an input of the run, or an index name beside the path that is
    // an existing folder, still throws InvalidArgument).
    static std::unique_ptr<OutputFile> open(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Abandons an output that was not published.
    ~OutputFile();

    const std::string& path() const { return path_; }
    // Where to write the data now.
    const std::string& workingPath() const { return working_; }
    // True when the output is written in place.
    bool direct() const { return direct_; }

    // A file published together with the data, after it (an index); returns
    // the name to write it under. A direct output's companions are written
    // in place too.
    std::string addCompanion(const std::string& finalName);

    // Publishes: removes the final name's stale index files, renames the
    // data into place, then each companion, as one publication (a SIGTERM
    // waits for it). Throws RuntimeError when a rename fails (the working
    // files left are then removed). While an OutputGroup is open on this
    // thread the renames join it instead and happen when it publishes.
    void publish();

    // Removes the working files (never a final name). Idempotent.
    void abandon();

    bool published() const { return published_; }

    // 0 when an output can be made at `path` (its folder exists and takes
    // new files, or the name is written in place), EISDIR when the name is
    // an existing folder, else the error number that making it would meet.
    // Creates nothing: for outputs written only when a run ends, checked
    // before the run starts.
    static int cannotCreate(const std::string& path);

    // The index files that may stand beside `path` ("path.bai", ".tbi",
    // ".idx", ".csi", ".crai").
    static std::vector<std::string> indexNamesOf(const std::string& path);

private:
    struct Part {
        std::string finalName;
        std::string working;
        bool direct;
    };
    OutputFile() = default;
    // Sets the output up; false with errno set on failure.
    bool init(const std::string& path);
    // Creates a new, empty working file beside `finalName`; sets errno and
    // returns an empty name on failure.
    static std::string makeWorkingFile(const std::string& finalName);

    std::string path_;
    std::string working_;
    bool direct_ = false;
    bool published_ = false;
    uint64_t id_ = 0; // tells this output's names from another output's (RunInputs)
    bool abandoned_ = false;
    std::vector<Part> companions_;
};

} // namespace quiravel
