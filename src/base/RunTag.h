// One tag that every output of a group carries, so that a reader given two
// files of one group can tell whether one run wrote both. A kill -9 between
// the renames of a group can leave one run's file beside another's; the
// tags then differ and the pair is refused instead of read as one.
//
// The tag is a digest of content the run wrote (never a random number or a
// time), so that runs with the same inputs and options write the same tag,
// whatever the number of threads. Text files carry it on a comment line
// whose text after the leading '#' characters is "runTag=" and the tag; a
// VCF as the meta line "##runTag=".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

// SHA-256 over what is added, in order.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(const void* data, size_t size);
    void add(const std::string& text) { add(text.data(), text.size()); }
    // Eight bytes, least significant first (the same on every machine).
    void addNumber(uint64_t value);
    // Text of variable length: its length first, so that two texts cannot
    // run into each other.
    void addText(const std::string& text);
    // The first `hexDigits` (at most 64) lower-case hex digits of the
    // digest; ends the digest.
    std::string hex(size_t hexDigits = 64);

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace runtag {

// Hex digits of a run tag.
constexpr size_t kDigits = 32;

// The comment line of a text file: `marker` (one or more '#'), "runTag=",
// the tag and a line feed.
std::string line(const char* marker, const std::string& tag);

// The tag of a line (with or without its line feed) of that form; empty
// when the line is no tag line.
std::string fromLine(const std::string& line);

// The run tag of a text file: the tag of the first tag line among its
// leading comment lines (those that start with '#'); empty when it has
// none, or when the file cannot be opened (its reader reports that).
std::string ofTextFile(const std::string& path);

// The tag of a VCF that cannot carry one because it is written as the run
// goes (its header goes out first): a digest of its content, which the
// other files of its group, written once it is whole, carry as their tag.
// The content is what a reader gets: a bgzipped file is taken decompressed,
// since where the writer's threads cut its blocks changes its bytes but not
// its records; and the meta lines that say when and how the run was started
// (`##fileDate=` and the command-line lines, whose key holds "CommandLine")
// are left out, so that runs of the same inputs and options give one tag.
// Empty when the file cannot be read.
std::string ofVcfContent(const std::string& path);

// Checks that a file of a group carries the tag of `path`'s content
// (ofVcfContent): as checkPair does, naming both; a file without a tag
// (`tag` empty, written before groups carried one) is read without a check.
void checkBytesTag(const std::string& who, const std::string& path, const std::string& pathOfTag,
                   const std::string& tag);

// The tag of a file joined from parts that each carry a tag: a digest of
// the parts' tags, taken in sorted order so that it does not depend on the
// order the parts were given in. Files joined from the same parts of a
// group carry the same tag.
std::string combined(std::vector<std::string> tags);

// A text file read without the other files of its group also carries a
// digest of its own rows beside its run tag, so that its reader can tell
// a row changed or lost since the file was written: the comment line
// `marker`, "rowsDigest=", the digest and a line feed.
std::string rowsDigestLine(const char* marker, const std::string& digest);

// The digest of a line (with or without its line feed) of that form; empty
// when the line is no digest line, "(empty)" for one without a digest.
std::string rowsDigestFromLine(const std::string& line);

// The digest of a file's rows: SHA-256 over `rows` (the text of the file
// without its run tag and digest lines, line feeds included), 64 hex
// digits.
std::string rowsDigest(const std::string& rows);

// Checks that two files of one group come from one run: when both carry a
// tag, the tags must be equal; when only one does, the other was written
// by a run before tags or is damaged, and the pair is a mix. Throws
// InvalidArgument naming both files (prefixed by `who`); a pair without
// tags is read, after a warning on standard error.
void checkPair(const std::string& who, const std::string& pathA, const std::string& tagA,
               const std::string& pathB, const std::string& tagB);

} // namespace runtag

} // namespace quiravel
