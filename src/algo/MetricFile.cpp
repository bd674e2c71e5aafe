#include "algo/MetricFile.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

MetricFile::MetricFile(const std::string& path) : MetricFile(path, "cannot open file " + path + ", ") {}

MetricFile::MetricFile(const std::string& path, const std::string& failure) : path_(path) {
    // A metric table is a file: "-" would otherwise become a file named "-".
    if (path == "-")
        throw InvalidArgument(err_msg("Metric output \"-\" is not supported: standard output is for VCF "
                                      "outputs only; name a file for the metrics"));
    out_ = OutputFile::open(path);
    if (out_) fp_ = fopen(out_->workingPath().c_str(), "w");
    if (!fp_) {
        const int err = errno ? errno : EIO;
        out_.reset();
        throw InvalidArgument(failure + strerror(err));
    }
}

MetricFile::~MetricFile() {
    if (fp_) fclose(fp_);
    // out_ abandons its working file unless it was published.
}

void MetricFile::write(const std::string& text) {
    if (!fp_ || error_) return;
    if (fwrite(text.data(), 1, text.size(), fp_) != text.size()) error_ = errno ? errno : EIO;
}

void MetricFile::closeUnpublished(const std::string& owner) {
    if (!fp_)
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", owner.c_str(), path_.c_str(), strerror(EBADF)));
    int err = error_;
    if (fflush(fp_) != 0 && !err) err = errno ? errno : EIO;
    FILE* fp = fp_;
    fp_ = nullptr;
    if (fclose(fp) != 0 && !err) err = errno ? errno : EIO;
    if (err) {
        out_->abandon();
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", owner.c_str(), path_.c_str(), strerror(err)));
    }
}

void MetricFile::publish(const std::string& owner) {
    try {
        out_->publish();
    } catch (const std::exception& e) {
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", owner.c_str(), path_.c_str(), e.what()));
    }
}

std::string MetricFile::headerLine(const std::string& driverCommandLine, int argc, char** argv) {
    std::string line = "#QuiravelCommandLine: " + driverCommandLine + " --algo";
    for (int i = 0; i < argc; ++i) {
        line += ' ';
        const std::string word = argv[i] ? argv[i] : "";
        line += word.empty() ? std::string("''") : redactCommandWord(word);
    }
    return line;
}

void MetricFile::appendTable(std::string& text, const std::string& title,
                             const std::vector<std::string>& rows) {
    text += title;
    text += '\n';
    for (const std::string& row : rows) {
        text += row;
        text += '\n';
    }
    text += '\n';
}

} // namespace quiravel
