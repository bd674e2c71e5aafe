// MetricFile: one text output of a metric algorithm, and the command-line
// line every metric file begins with.
//
// The file is created through OutputFile under a working name when the
// algorithm is set up, so that an unwritable place is reported before any
// read is taken, and appears under its own name only when close() succeeds.
// Every write is checked; after a failed write or close nothing is published
// and the working file is removed when the object goes (or the run ends).
//
// One owner, one thread at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class OutputFile;

class MetricFile {
public:
    // Creates the working file of `path`. Throws InvalidArgument "cannot
    // open file <path>, <system error text>" when it cannot be made (and
    // OutputFile's own error for an output that is an input of the run).
    explicit MetricFile(const std::string& path);
    // The same with another message: `failure` followed by the system's
    // error text.
    MetricFile(const std::string& path, const std::string& failure);
    // Abandons an output that was not closed.
    ~MetricFile();
    MetricFile(const MetricFile&) = delete;
    MetricFile& operator=(const MetricFile&) = delete;

    const std::string& path() const { return path_; }

    // Appends the text; a failure is remembered and reported by close().
    void write(const std::string& text);
    // Flushes, closes and publishes. Throws RuntimeError "<owner>: Failed to
    // close file <path>: <system error text>" when any write or the close
    // failed; nothing is published then.
    void close(const std::string& owner) {
        closeUnpublished(owner);
        publish(owner);
    }
    // The two halves of close(), for outputs that appear together: every file
    // is closed first, and only when all closed are they published.
    void closeUnpublished(const std::string& owner);
    void publish(const std::string& owner);

    // The open stream, for tests that make it fail.
    FILE* stream() const { return fp_; }

    // "#QuiravelCommandLine: " + the driver's command line + " --algo" and
    // each word of the group after a blank, an empty word written as '';
    // URL credentials are hidden as on the driver's own command line. No
    // newline.
    static std::string headerLine(const std::string& driverCommandLine, int argc, char** argv);

    // Appends one table as every metric file lays it out: the title line,
    // each row on its own line, then a blank line that closes the table.
    static void appendTable(std::string& text, const std::string& title,
                            const std::vector<std::string>& rows);

private:
    std::string path_;
    std::unique_ptr<OutputFile> out_;
    FILE* fp_ = nullptr;
    int error_ = 0; // errno of the first failed write
};

} // namespace quiravel
