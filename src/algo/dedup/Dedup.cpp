/*
 * Runs one of four jobs chosen by the options: marking duplicate reads from score files, repairing
 * mate fields, marking reads from a list of names, or collecting the scores through an inner
 * LocusCollector. The constructor settles the job and builds the inner collector or writer, and
 * init opens what they need. Each Engine then walks a shard in windows, keeping its own counters
 * and partial output, which result hands to merge on the shared object in shard order, and finish
 * closes the outputs and reports. Without reads, the constructor instead sums the counts of
 * partial metrics files, which finish writes as one.
 */
#include "algo/dedup/Dedup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoReadCache.h"
#include "algo/CopiedInputs.h"
#include "algo/MergeParts.h"
#include "algo/OptionParser.h"
#include "algo/Shard.h"
#include "algo/dedup/DedupMetrics.h"
#include "algo/dedup/DedupOptions.h"
#include "algo/dedup/LocusCollector.h"
#include "algo/umi/UmiRecords.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/Timer.h"
#include "readdata/genome/Interval.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
                      "         --algo %s --score_info score.txt[.gz] [algo_options] output.bam\n\n";

TemplateAlgoBuilder<Dedup> builder("Dedup", "");

// The cast is unchecked, so the handlers of the option table may only be run on a Dedup.
Dedup& dedupOf(Algo& a) {
    return static_cast<Dedup&>(a);
}

// What the inner score collector of --fun score_info is given: the option,
// and its value where it has one.
void forwardToCollector(Algo& a, const OptionValue& v) {
    std::vector<std::string>& args = dedupOf(a).collectorArgs_;
    args.push_back(std::string("--") + v.name);
    // consensus is a switch and has no value; pushing one would leave a stray word that the
    // collector's parser could take for its output.
    if (strcmp(v.name, "consensus") != 0) args.push_back(v.text);
}

// The UMI options are handed on, and the first of them refused once the
// score file is known.
void forwardUmiOption(Algo& a, const OptionValue& v) {
    forwardToCollector(a, v);
    std::string& first = dedupOf(a).umiOption_;
    // Keeps the alphabetically smallest name, so the refusal does not depend on the order of the
    // command line: --umi_tag followed by --consensus stores "consensus", and so does the reverse.
    if (first.empty() || v.name < first) first = v.name;
}

// Pushes a value with every name, so it suits only options that take one. The constructor appends
// the output path after these words.
void forwardToWriter(Algo& a, const OptionValue& v) {
    std::vector<std::string>& args = dedupOf(a).writerArgs_;
    args.push_back(std::string("--") + v.name);
    args.push_back(v.text);
}

// Subtracts without going below 0, the start of the contig: minus(500, 1200) gives 0, not a
// wrapped position. b has to be non-negative, which the constructor ensures by replacing distances
// below 1.
Locus minus(Locus a, int32_t b) {
    return a > (Locus)b ? a - (Locus)b : 0;
}

} // namespace

// The table is built once, on the first call, and shared by all instances; that is why the
// handlers take the object as an argument instead of capturing one.
const AlgoOptionTable& Dedup::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"readahead", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 // Options can come in any order, so when this one is read it is not yet known
                 // whether --fun selects the collector. The value therefore goes both to the
                 // collector's words and into this object, and the constructor uses whichever
                 // applies.
                 forwardToCollector(a, v);
                 dedupOf(a).readahead = (int32_t)v.integer;
             }},
            {{"readbehind", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 forwardToCollector(a, v);
                 dedupOf(a).readbehind = (int32_t)v.integer;
             }},
            {{"clip", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { dedupOf(a).params.clip = (int32_t)v.integer; }},
            {{"fun", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // Settles function: 0 collects scores, 1 marks duplicates, 2 only repairs mates.
                 // The fourth value, 3, has no word here; the constructor sets it when
                 // --dup_read_name is given.
                 forwardToCollector(a, v);
                 if (strcmp(v.text, "dedup") == 0)
                     dedupOf(a).function = 1;
                 else if (strcmp(v.text, "fixmate") == 0)
                     dedupOf(a).function = 2;
                 else if (strcmp(v.text, "score_info") == 0)
                     dedupOf(a).function = 0;
                 else
                     throw InvalidArgument(std::string("Dedup: unknown function ") + v.text);
             }},
            {{"pair_start_dist_thr", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 forwardToCollector(a, v);
                 dedupOf(a).params.pair_start_dist_thr = (int32_t)v.integer;
             }},
            AlgoOptionRow{{"score_info", 1, 0, "Input score info file, output from algo LocusCollector"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          storeValue<&Dedup::scoreFiles>,
                          kVcfIndexSuffixes}
                .listOfFiles(),
            {{"rmdup", 0, 0, "Remove duplicates"}, ValueKind::Switch, 0, 0, storeValue<&Dedup::rmdup>},
            {{"optical_dup_histogram", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeValue<&Dedup::optical_dup_histogram>},
            {{"fixmate", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { dedupOf(a).fixmate |= 1; }},
            {{"fixisize", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&Dedup::fixisize>},
            {{"merge", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&Dedup::mergeMode>},
            {{"metrics", 1, 0, "Output dedup metrics file"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&Dedup::metricsPath>},
            {{"optical_dup_pix_dist", 1, 0, "Optical duplicate distance (default: 100)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             storeValue<&Dedup::optical_dup_pix_dist>},
            {{"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
             ValueKind::Int,
             0,
             9,
             forwardToWriter},
            {{"output_format", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, forwardToWriter},
            {{"cram_write_options", 1, 0, "CRAM output options"},
             ValueKind::PlainText,
             0,
             0,
             forwardToWriter},
            {{"output_dup_read_name", 0, 0, "Output duplicated read name in output"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&Dedup::byNameOutput_>},
            AlgoOptionRow{{"dup_read_name", 1, 0, "Input file for duplicated read name"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          [](Algo& a, const OptionValue& v) {
                              // The flag makes the constructor switch to function 3, whatever
                              // --fun said; the files are opened later, in init.
                              dedupOf(a).byNameInput_ = true;
                              dedupOf(a).nameFiles.push_back(v.text);
                          }}
                .listOfFiles(),
            {{"consensus", 0, 0, "consensus-dedup mode, with --fun score_info only"},
             ValueKind::Switch,
             0,
             0,
             forwardUmiOption},
            {{"umi_tag", 1, 0, "umi tag name, with --fun score_info only (default: \"\")"},
             ValueKind::PlainText,
             0,
             0,
             forwardUmiOption},
            {{"umi_ecc_dist", 1, 0,
              "umi error correction edit distance, with --fun score_info only;\nneeds --umi_tag (default: "
              "1)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             forwardUmiOption},
            {{"umi_min_reads", 1, 0, nullptr}, ValueKind::Int, 1, kAnyIntMax, forwardUmiOption},
            {{"umi_group_size_tag", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, forwardUmiOption},
            {{"umi_min_base_qual", 1, 0, nullptr}, ValueKind::Int, 0, 255, forwardUmiOption},
            {{"umi_polish_sc", 1, 0, nullptr}, ValueKind::Int, 0, kAnyIntMax, forwardUmiOption},
            {{"debug", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 forwardToCollector(a, v);
                 dedupOf(a).debug = (int32_t)v.integer;
             }},
            {{"score_info_reduce", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             forwardToCollector},
            {{"block_size", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, forwardToCollector},
        },
        kDedupNumbers);
    return table;
}

// Returns early in several cases: when the parser says there is nothing to run, after summing
// parts, for the collector, and for marking by names. Setup placed further down is not reached by
// those jobs, so a member needed by all of them has to be set near the top.
Dedup::Dedup(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc > 0 ? argv[0] : "Dedup") {
    // Taken before the options are parsed, which reorders argv.
    if (ctx.mode != RunMode::Help)
        commandLine = ReadWriterAlgo::programCommandLine(ctx.commandLine, argc, argv);
    // Both lists serve as an argv for an inner algorithm, so the name takes the place of argv[0].
    // They have to be filled before parsing, because the option handlers append to them.
    writerArgs_ = {name};
    collectorArgs_ = {name};
    if (!parseDedupOptions(*this, ctx, argc, argv, optionTable(), kUsage)) return;
    std::vector<std::string>& writerArgs = writerArgs_;
    std::vector<std::string>& collectorArgs = collectorArgs_;
    const std::string& umiOption = umiOption_;
    const bool byNameOutput = byNameOutput_, byNameInput = byNameInput_;
    // fixmate is a set of bits: --fixmate sets 1 and --fun fixmate sets 2. Later code asks only
    // whether it is nonzero.
    if (function == 2) fixmate |= 2;
    // Comes after the test of function 2, so a name list overrides any --fun, including
    // score_info.
    if (byNameInput) function = 3;
    params.output_dup_read_name = byNameOutput ? 1 : 0;
    // The masks differ by 0x204, the SAM bits for unmapped (0x4) and failed quality checks
    // (0x200). When mates are repaired, such reads must be let through, since a mate's flag
    // depends on them too; secondary (0x100) and supplementary (0x800) reads stay excluded in
    // both.
    exclusionMask = fixmate ? 0x20900 : 0x20B04;
    const char* output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain,
                                       mergeMode ? AfterOutput::TakenByCaller : AfterOutput::Nothing);
    // Counts the output as well as what follows it, so a merge needs at least 2: the output and
    // one part.
    const int words = argc - optind;
    modeMask |= modeBit(RunMode::ShardedTraversal) | modeBit(RunMode::NonTraversal);

    if (!ctx.reads) {
        if (!mergeMode) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
        // The output word of a merge is the metrics file. It has to be set before mergeParts,
        // which passes metricsPath on when it spools the parts, and finish writes the sums there.
        metricsPath = output;
        if (words < 2) throw InvalidArgument("Dedup: no partial files for merge");
        mergeParts(ctx, std::vector<std::string>(argv + optind + 1, argv + argc));
        return;
    }
    if (mergeMode) throw InvalidArgument("Dedup: --merge must not have input reference or bam files");
    // Marking by a list while writing a list would write nothing useful.
    if (byNameOutput && byNameInput)
        throw InvalidArgument(name + ": --dup_read_name and --output_dup_read_name are exclusive");
    // Values below 1 mean "not given". readahead is settled first because readbehind derives from
    // it: with neither option they become 600 and 1200, and --readahead 1000 alone gives 1000 and
    // 2000.
    if (readahead < 1) readahead = 600;
    if (readbehind < 1) readbehind = 2 * readahead;
    if (function == 0) {
        // The output goes in last, before any pointer is taken: a push_back afterwards could move
        // the strings and leave cargv pointing at freed memory. The closing null gives the list
        // the usual shape of an argv, and is not counted in the size passed.
        collectorArgs.push_back(output);
        std::vector<char*> cargv;
        for (std::string& a : collectorArgs) cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        collector = std::make_unique<LocusCollector>(ctx, (int)collectorArgs.size(), cargv.data());
        return;
    }
    // A run that lists names has no writer at all, so code that writes reads must first check for
    // nameOutputPath or for a null writer.
    if (byNameOutput) {
        nameOutputPath = output;
    } else {
        writerArgs.push_back(output);
        std::vector<char*> wargv;
        for (std::string& s : writerArgs) wargv.push_back(&s[0]);
        wargv.push_back(nullptr);
        writer = std::make_unique<ReadWriterAlgo>(ctx, (int)writerArgs.size(), wargv.data());
        // Replaces what the writer would know from the short word list built above with the
        // command line the user gave.
        writer->commandLine = commandLine;
    }
    libraries.assign(*ctx.reads->getHeader());
    // Marking by names needs no scores. Returning here leaves totals and histograms empty, so
    // merge adds no counters, and finish stops before the report.
    if (function == 3) {
        if (!scoreFiles.empty())
            throw InvalidArgument(name + ": --score_info and --dup_read_name are exclusive\n");
        return;
    }
    if (scoreFiles.empty()) throw InvalidArgument("Dedup: missing score_info file");
    // Without a metrics file this overrides any --optical_dup_pix_dist, and markDup is given -1.
    if (metricsPath.empty()) optical_dup_pix_dist = -1;
    checkMetricsPath(output);
    // One cache per file, in the order of scoreFiles. Engine::exec pairs the two by index, so the
    // order must be kept.
    for (const std::string& f : scoreFiles) caches.push_back(std::make_unique<VCFCache>(f.c_str()));
    // One entry per library of the header, at the index that libraries.of gives for a read.
    totals.assign(libraries.libraryNames.size(), DupCounters());
    histograms.assign(libraries.libraryNames.size(), makeOpticalHistogram());
    // Only functions 1 and 2 get this far; the collector has already been given these options and
    // has returned above.
    if (!umiOption.empty())
        throw InvalidArgument(name + ": --" + umiOption +
                              " is an option of the first pass (LocusCollector, or Dedup --fun score_info), "
                              "which keeps the UMI settings in the score file for this pass\n" +
                              name + ": unknown option " + umiOption);
    setUpUmi(ctx);
}

// All checks come before the sum, so a refused part leaves totals untouched. files[k] is the path
// to read and parts[k] the name the user typed; they differ for a spooled pipe, and messages use
// the latter.
void Dedup::mergeParts(const AlgoContext& ctx, const std::vector<std::string>& parts) {
    MergeParts::refuseUnreadable(name, parts);
    MergeParts::refuseRepeats(name, "--merge", "part", parts, "its counts would be added twice");
    // A part given as a pipe can be read once: its copy serves the checks
    // and the sum alike.
    const MergeParts::SpooledParts spooled(name, ctx.tempDir, metricsPath, parts, "counts");
    const std::vector<std::string>& files = spooled.paths();
    MergeParts::refuseEmpty(name, files, parts);
    refuseCopiedParts(parts, files);
    refuseOverlappingShards(parts, files);
    for (size_t k = 0; k < files.size(); ++k)
        DedupMetrics::mergePartial(files[k], libraries.libraryNames, totals, parts[k]);
}

// Compares the parts by a key made from their counts. An equal pair is refused or, where equality
// may be chance, only warned of.
void Dedup::refuseCopiedParts(const std::vector<std::string>& parts,
                              const std::vector<std::string>& files) const {
    // A part made again under another name (the same shard, the same
    // counts) would count its reads twice too. A key begins with the part's
    // "#SHARD" lines when it has them.
    std::vector<std::string> keys;
    std::vector<uint64_t> examined(files.size(), 0);
    for (size_t k = 0; k < files.size(); ++k)
        keys.push_back(DedupMetrics::partialKey(files[k], &examined[k]));
    // Parts that record no shard (those of earlier releases) are told apart
    // by their counts alone, and small shards may well count alike: below
    // this many reads examined an equal pair is only warned of.
    constexpr uint64_t kFewReads = 10000;
    std::vector<std::pair<size_t, size_t>> few;
    // A working copy, because the loop blanks entries in it while keys must stay whole for the "#"
    // test.
    std::vector<std::string> rest = keys;
    size_t i = 0, j = 0;
    while (CopiedInputs::findPair(rest, i, j)) {
        // A key beginning with "#" names its shard, so equality there means the same shard twice
        // and is refused however few the reads. Without it the count decides: a pair with 9999
        // reads examined is warned of, one with 10000 refused.
        const bool sharded = keys[j].compare(0, 1, "#") == 0;
        if (sharded || examined[j] >= kFewReads)
            CopiedInputs::refuse(name, "--merge", "part", parts, i, j,
                                 sharded ? " (the same counts of the same shard)" : " (the same counts)",
                                 "their counts would be added twice");
        few.emplace_back(i, j);
        // Blanks one key of the pair so that the search can move on. The other stays, so a third
        // equal part can still be matched against it.
        rest[j].clear();
    }
    // The warnings wait until the search is over; if a later pair is refused, only that error is
    // shown.
    for (const auto& p : few)
        fprintf(stderr,
                "Warning: %s: %s of --merge record no shard and hold the same counts, %llu reads examined "
                "each; both are added, as the parts of shards with few reads may be equal, but a part given "
                "again under another name is counted twice\n",
                name.c_str(), CopiedInputs::pairText("part", parts, p.first, p.second).c_str(),
                (unsigned long long)examined[p.second]);
}

namespace {

// One piece of a part's "#SHARD" line: a stretch ("contig:first-last",
// 1-based, both ends in), or a word kept as recorded (last = 0).
struct ShardPiece {
    std::string contig;
    uint64_t first = 0, last = 0;
    // The piece as recorded, kept for stretches as well: it is what words are compared by and what
    // the overlap message quotes.
    std::string text;
};

// Splits each line at commas and sorts the pieces into stretches and words. "chr1:1-100,chr2"
// gives the stretch 1 to 100 of chr1 and the word "chr2".
std::vector<ShardPiece> shardPieces(const std::vector<std::string>& lines) {
    std::vector<ShardPiece> out;
    for (const std::string& line : lines) {
        // A line of --shard words may hold several, split at commas, which
        // no contig name holds.
        size_t at = 0;
        for (;;) {
            const size_t comma = line.find(',', at);
            ShardPiece p;
            p.text = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            // Read as the driver reads a --shard word; a whole contig, or a
            // stretch open to its end, stays a word.
            std::string text = p.text;
            // The parser is given a writable pointer, so it works on the copy in text and p.text
            // keeps the recorded spelling.
            Interval iv;
            if (text.find(':') != std::string::npos && Interval::parse(iv, &text[0]) && iv.end != kLocusMax &&
                iv.start < iv.end && iv.name[0] != '\0') {
                p.contig = iv.name;
                // Interval counts from 0 with the end left out, while a piece counts from 1 with
                // both ends in: start 0, end 100 becomes first 1, last 100. Thus last is never 0
                // for a stretch, which lets 0 mark a word.
                p.first = (uint64_t)iv.start + 1;
                p.last = iv.end;
            }
            // Drops the empty piece that a doubled or trailing comma produces; otherwise two such
            // pieces would compare as equal words.
            if (!p.text.empty()) out.push_back(std::move(p));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    return out;
}

// What two pieces share: a stretch, the word both record, or "".
std::string sharedPiece(const ShardPiece& a, const ShardPiece& b) {
    // A word carries no positions, so it is compared only with another word, by its text; a word
    // against a stretch gives "".
    if (a.last == 0 || b.last == 0) return a.last == 0 && b.last == 0 && a.text == b.text ? a.text : "";
    // Both ends belong to a stretch, so 1-100 and 101-200 are disjoint, while 1-100 and 100-200
    // share "100-100".
    if (a.contig != b.contig || a.last < b.first || b.last < a.first) return "";
    return a.contig + ":" + std::to_string(std::max(a.first, b.first)) + "-" +
           std::to_string(std::min(a.last, b.last));
}

} // namespace

// Compares the recorded shards of every two parts and throws at the first stretch or word they
// have in common. Pieces within one part are not compared with each other.
void Dedup::refuseOverlappingShards(const std::vector<std::string>& parts,
                                    const std::vector<std::string>& files) const {
    // A part that counts nothing adds nothing twice.
    std::vector<std::vector<ShardPiece>> pieces;
    for (const std::string& f : files) {
        bool counts = false;
        pieces.push_back(shardPieces(DedupMetrics::partialShards(f, &counts)));
        // The entry is emptied, not left out, so that pieces[i] still belongs to parts[i].
        if (!counts) pieces.back().clear();
    }
    for (size_t j = 1; j < parts.size(); ++j)
        for (size_t i = 0; i < j; ++i)
            for (const ShardPiece& a : pieces[i])
                for (const ShardPiece& b : pieces[j]) {
                    const std::string shared = sharedPiece(a, b);
                    if (shared.empty()) continue;
                    throw InvalidArgument(err_msg(
                        "%s: the parts %s and %s of --merge overlap: both count the reads of %s (%s records "
                        "the "
                        "shard %s, %s the shard %s), which would be counted twice; merge the parts of shards "
                        "that do not overlap",
                        name.c_str(), parts[i].c_str(), parts[j].c_str(), shared.c_str(), parts[i].c_str(),
                        a.text.c_str(), parts[j].c_str(), b.text.c_str()));
                }
}

// Gives the stretches that merge has gathered in walked_, already joined where they touch, so the
// result is complete only after the last merge.
std::vector<std::string> Dedup::shardsWalked() const {
    std::vector<std::string> out;
    for (const Interval& iv : walked_) out.push_back(iv.toString());
    return out;
}

// Takes the UMI settings from the header of the first score file, not from this command line. When
// that file has neither consensus models nor a umi tag, umi stays null, and all later code takes
// that to mean plain marking.
void Dedup::setUpUmi(const AlgoContext& ctx) {
    VCFHeader h;
    caches.front()->readHeader(h);
    size_t at = 0;
    const char* line = h.getLine("umi_options", at);
    UmiContext::checkModelLines(h, scoreFiles.front(), name);
    const bool consensus = UmiContext::hasConsensusModels(h);
    UmiOptions options;
    if (line) {
        fprintf(stderr, "umi_options: %s\n", line);
        std::map<std::string, std::string> items;
        parseKeyValueMap(line, ",", "=", items);
        options = UmiOptions::parse(name, scoreFiles.front() + ": umi_options", items);
    }
    if (!consensus && options.umiTag.empty()) return;
    // markAndWrite holds UMI records back for the writer and returns before its name-list branch,
    // so one run cannot serve both.
    if (!nameOutputPath.empty() || function == 3)
        throw InvalidArgument(name + ": dup by read name and consensus mode are exclusive\n");
    if (consensus) {
        fprintf(stderr, "Dedup is in consensus mode (reference required)\n");
        // Only consensus mode insists on a reference; marking by tag alone runs without one.
        if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    } else {
        fprintf(stderr, "Dedup is in non-consensus mode with umi_tag\n");
    }
    // This object is the pattern for the engines: each takes a copy in its constructor, and
    // destroyEngine adds the copy's statistics back here. Settings must therefore be complete
    // before the first engine is created.
    umi = std::make_unique<UmiContext>(ctx.reads->getHeader());
    umi->algoName = name;
    umi->configure(options);
    umi->rmdup = rmdup;
    umi->debug = debug;
    umi->loadModels(h, scoreFiles.front());
    // Done last, so no value from the options survives. At 0, markAndWrite does not fetch the
    // reference, which may be absent in this mode.
    if (!consensus) umi->polishSoftClips = 0;
}

Dedup::~Dedup() = default;

// Finds out up front whether the file can be written, so that a long run does not fail at its end.
void Dedup::checkMetricsPath(const std::string& output) const {
    if (metricsPath.empty()) return;
    // Before any read is processed, and without creating or truncating the
    // file: the metrics are written only when the run ends.
    const size_t slash = metricsPath.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : metricsPath.substr(0, slash);
    const bool exists = access(metricsPath.c_str(), F_OK) == 0;
    // An existing file must itself be writable; for a new one the directory must be, since an
    // entry will be created in it.
    if (access(exists ? metricsPath.c_str() : dir.c_str(), W_OK) != 0) {
        // Saved first, because building the message allocates and may change errno.
        const int e = errno;
        throw InvalidArgument(name + ": Failed to open file " + metricsPath + ", " + strerror(e));
    }
    // Nor may it be the reads' output, or an index of it.
    RunInputs::checkOutputAhead(metricsPath, {output});
}

void Dedup::checkOutputNames() const {
    if (writer) writer->checkOutputNames();
}

void Dedup::init() {
    Algo::init();
    if (collector) collector->init();
    if (writer) writer->init();
    if (!nameOutputPath.empty()) {
        // Written under a working name and published at finish, so a run
        // that fails leaves no partial list under the output's name.
        nameFile = std::make_unique<OutputFile>(nameOutputPath);
        // The working path is what gets opened; messages name the final path, the one the user
        // knows.
        const std::string& working = nameFile->workingPath();
        // The ending is tested on the final name and picks the form of the list: a keyed set for
        // ".db", plain text otherwise. Just one of nameSet and nameOut is then set, which merge
        // relies on. The length test keeps size() - 3 from wrapping on short names.
        if (nameOutputPath.size() >= 3 && nameOutputPath.compare(nameOutputPath.size() - 3, 3, ".db") == 0) {
            nameSet = std::make_unique<StringMdbSet>(working, "w", 10485760);
        } else {
            nameOut = IOHandle::open(working.c_str(), "w");
            if (!nameOut) {
                const int e = errno;
                throw RuntimeError("Dedup: cannot open file " + nameOutputPath + ", " + strerror(e));
            }
        }
    }
    if (function == 3) {
        std::string list;
        // Joins the files with "|": for a and b the filter gets "read_name_file=a|b,exclude=true".
        for (const std::string& f : nameFiles) list += (list.empty() ? "" : "|") + f;
        const std::string params = "read_name_file=" + list + ",exclude=true";
        nameFilter.reset(AlgoReadCache::createFilter("ReadNameFilter", "ReadNameFilter", params.c_str()));
        // This filter is only the pattern that engines clone, so it has to be prepared before any
        // engine is made.
        if (!nameFilter || !nameFilter->prepare(*ctx->reads->getHeader(), ctx->reference, ctx->coop))
            throw InvalidArgument(name + ": Cannot open files " + list);
    }
}

// In a collecting run the engine is the collector's own type. destroyEngine and merge must hand it
// and its results back to the collector, since their casts expect the types of Dedup.
Algo::Engine* Dedup::createEngine(const AlgoContext& c) {
    if (collector) return collector->createEngine(c);
    return new Engine(c, *this);
}

void Dedup::destroyEngine(Algo::Engine* engine) {
    if (collector) {
        collector->destroyEngine(engine);
        return;
    }
    if (umi && engine) {
        Engine* e = static_cast<Engine*>(engine);
        // All engines add to the same umi->stats, and they may be destroyed on different threads.
        std::lock_guard<std::mutex> lock(umiMutex);
        if (e->umi) umi->stats += e->umi->stats;
    }
    Algo::destroyEngine(engine);
}

// Takes ownership of the result, also when it throws. Expects the shards in traversal order, as
// both the joined stretches and the text list of names depend on it.
void Dedup::merge(const Shard& shard, Algo::Result* result) {
    if (collector) {
        collector->merge(shard, result);
        return;
    }
    // A null or foreign result leaves r empty; the object is then still owned by the raw pointer,
    // hence the delete by hand.
    std::unique_ptr<Result> r(dynamic_cast<Result*>(result));
    if (!r) {
        delete result;
        throw RuntimeError(name + ": unexpected shard result");
    }
    // Shards come in order: one that continues the last stretch joins it.
    if (!walked_.empty() && walked_.back().name == shard.contig && walked_.back().end == shard.start)
        walked_.back().end = shard.end;
    else
        walked_.push_back(Interval{shard.contig, shard.start, shard.end});
    // The index is the library. The second bound makes this a no-op for marking by names, where
    // totals is empty.
    for (size_t i = 0; i < r->counters.size() && i < totals.size(); ++i) {
        totals[i] += r->counters[i];
        histograms[i] += r->histograms[i];
    }
    if (r->part) writer->merge(shard, r->part.release());
    if (!r->namePart.empty()) {
        // Deletes the shard's temporary list on each way out of this block, including the early
        // return and the throws. It holds a reference into r, which outlives it.
        struct Remove {
            const std::string& path;
            ~Remove() { unlink(path.c_str()); }
        } removePart{r->namePart};
        if (nameSet) {
            if (!nameSet->loadFile(r->namePart.c_str()))
                throw RuntimeError(
                    err_msg("Failed to write to file %s, %s\n", nameOutputPath.c_str(), "load failed"));
            return;
        }
        // Declared after removePart, so it is closed before the file is unlinked.
        std::unique_ptr<FILE, Engine::FileCloser> in(fopen(r->namePart.c_str(), "r"));
        if (!in) {
            const int e = errno;
            throw RuntimeError(err_msg("Failed to open file %s: %s\n", r->namePart.c_str(), strerror(e)));
        }
        char buf[16384];
        size_t n;
        // Copies the bytes as they are. Names are made unique only within a window, so a pair
        // whose two duplicate reads fall in different windows appears twice in the text list.
        while ((n = fread(buf, 1, sizeof buf, in.get())) > 0)
            if (nameOut->write(buf, n) != (ssize_t)n)
                throw RuntimeError(
                    err_msg("Failed to write to file %s, %s\n", nameOutputPath.c_str(), nameOut->strerror()));
    }
}

// The inner algorithms end first, then the name list is closed, published and, last, the counts
// are reported. A failure on the way throws before the later outputs are published or written.
void Dedup::finish() {
    if (collector) {
        collector->finish();
        collector.reset();
        return;
    }
    if (writer) {
        writer->finish();
        writer.reset();
    }
    if (nameOut) {
        // Buffered text can fail as late as this, so flush and close are both checked before the
        // working file is published.
        if (nameOut->flush() != 0 || nameOut->close() < 0)
            throw RuntimeError("Dedup: Failed to write to file " + nameOutputPath + ", " +
                               nameOut->strerror());
        nameOut.reset();
    }
    // Destroyed before publish, so that the set no longer has the working file open when it takes
    // its final name.
    nameSet.reset();
    if (nameFile) {
        nameFile->publish();
        nameFile.reset();
    }
    if (function == 3) return;
    // A merge sums counters only and has no histograms to show, so null is passed.
    printDupReport(stderr, libraries.libraryNames, totals, mergeMode ? nullptr : &histograms,
                   optical_dup_histogram);
    if (!metricsPath.empty())
        DedupMetrics::write(metricsPath, ctx->mode == RunMode::ShardedTraversal, commandLine,
                            libraries.libraryNames, totals, shardsWalked());
    caches.clear();
    umi.reset();
}

// ---------------------------------------------------------------------------
// Engine

Dedup::Engine::Engine(const AlgoContext& c, Dedup& algo)
    : Algo::Engine(c, algo), dd(algo), totals(algo.libraries.libraryNames.size()),
      record(bam_record_alloc()) {
    // Stays null when names are listed, as there is then no writer to make an engine for.
    if (algo.writer) writerEngine.reset(static_cast<ReadWriterAlgo::Engine*>(algo.writer->createEngine(c)));
    // Each engine advances its caches along its own shard, so the position in a score file cannot
    // be shared.
    for (const auto& cache : algo.caches) caches.push_back(std::make_unique<VCFCache>(*cache));
    if (algo.nameFilter) nameFilter.reset(algo.nameFilter->clone(c.reference));
    if (algo.umi) umi = algo.umi->makeEngineCopy();
}

Dedup::Engine::~Engine() = default;

// Prepares the engine for one shard and clears what the previous one left. The range is widened on
// both sides: a shard from 10000 to 20000 with the default distances needs 8800 to 20600.
void Dedup::Engine::init() {
    Algo::Engine::init();
    if (writerEngine) writerEngine->init();
    namePart.clear();
    start = minus(ctx->shard.start, dd.readbehind);
    end = ctx->shard.end + (Locus)dd.readahead;
    totals = DedupTotals(dd.libraries.libraryNames.size());
    for (auto& cache : caches) cache->setContig(ctx->shard.contig);
}

// Fetches more than it writes: output lags the traversal by readahead, so a read is judged only
// once its surroundings are loaded. In a shard from 10000 to 20000 with the defaults, exec(10000,
// 15000) fetches 8800 to 15000 and writes 10000 to 14400; exec(15000, 20000) fetches 13800 to
// 20600 and writes 14400 to 20000. The windows meet only if each call begins where the last ended.
void Dedup::Engine::exec(Locus a, Locus b) {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* advanceTimer = Timer::get("vcfadvance");
    static Timer* calcTimer = Timer::get("calc");
    // The next call, beginning at b, will fetch from this position, so data before it is no longer
    // needed.
    start = minus(b, dd.readbehind);
    const bool last = b == ctx->shard.end;
    Locus from = minus(a, dd.readbehind);
    const Locus to = last ? b + (Locus)dd.readahead : b;
    reads.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(from, to, 0, reads);
    }
    // Cleared outside the test, so an empty window does not keep the scores of the one before.
    mates.clear();
    if (!reads.empty()) {
        // A read that overlaps the range may begin before it; the scores at its start are needed
        // too, so the score range is stretched back to the earliest read.
        for (const Read* r : reads) from = std::min(from, r->pos);
        ScopedTimer t(advanceTimer);
        std::vector<const VCFCache::Event*> events;
        for (size_t i = 0; i < caches.size(); ++i) {
            caches[i]->advance(from, to);
            // The events of each file are added separately, because add is told which file they
            // came from.
            events.clear();
            caches[i]->fetch(from, to, events);
            mates.add(events, dd.scoreFiles[i]);
        }
    }
    ScopedTimer t(calcTimer);
    DedupWindow w;
    // The maximum matters for the first call, where a minus readahead lies before the shard and
    // belongs to its neighbour.
    w.intervalStart = std::max(minus(a, dd.readahead), ctx->shard.start);
    // Only the last window runs up to b, since no later call is left to write the remaining
    // stretch.
    w.end = last ? b : minus(b, dd.readahead);
    w.low = lowestWrittenStart(ctx->shard, w.intervalStart);
    if (dd.function == 2)
        fixMatesAndWrite(w);
    else if (dd.function == 3)
        writeByName(w);
    else
        markAndWrite(w);
}

// The filter was built with exclude=true, so it returns null for a read whose name is on the list;
// the test turns that into "listed". Without a filter nothing is listed.
bool Dedup::Engine::listed(Read* r) {
    return nameFilter && nameFilter->filter(r) == nullptr;
}

void Dedup::Engine::writeByName(const DedupWindow& w) {
    static Timer* writeTimer = Timer::get("write");
    ScopedTimer t(writeTimer);
    for (Read* r : reads) {
        // Reads fetched around the window are written by another window or shard; without this
        // test they would appear twice.
        if (!w.holds(*r)) continue;
        const bool dup = listed(r);
        if (dup && dd.rmdup) continue;
        writeRead(*r, dup);
    }
}

void Dedup::Engine::fixFields(const Read& r, bam1_core_t& c) {
    auto it = fix.find(&r);
    // A read without an entry keeps its fields as the input had them.
    if (it == fix.end()) return;
    DupCounters& cnt = totals.counters[(size_t)dd.libraries.of(r)];
    // The duplicate bit is not a mate field: the record keeps its own.
    const uint16_t f = (uint16_t)((it->second.first & ~0x400) | (c.flag & 0x400));
    if (f != c.flag) {
        // Counts a wrong mate-unmapped bit (0x8) and a wrong mate-reverse bit (0x20). An input
        // flag of 0x463 with 0x43 in the map becomes 0x443: the duplicate bit 0x400 stays, and
        // 0x20 changed, so r_errors goes up by one.
        if ((f ^ c.flag) & 0x8) ++cnt[DupCounters::u_errors];
        if ((f ^ c.flag) & 0x20) ++cnt[DupCounters::r_errors];
        c.flag = f;
    }
    // The stored insert size is applied only with --fixisize; otherwise a difference is neither
    // corrected nor counted.
    if (dd.fixisize && it->second.second != c.isize) {
        ++cnt[DupCounters::isize_errors];
        c.isize = it->second.second;
    }
}

// Converts into the engine's one reusable record, which the next call overwrites. In function 2
// the duplicate argument is ignored and the record keeps the bit it came with.
void Dedup::Engine::writeRead(const Read& r, bool duplicate) {
    if (r.toBam(record.get()) < 0)
        throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", dd.name.c_str(),
                                   dd.writer->output.c_str(), "out of memory"));
    bam1_core_t& c = record->core;
    if (dd.fixmate) fixFields(r, c);
    // The duplicate bit says what this run judged, whatever the input said.
    if (dd.function == 1 || dd.function == 3)
        c.flag = (uint16_t)(duplicate ? (c.flag | 0x400) : (c.flag & ~0x400));
    writeRecord(record.get());
}

void Dedup::Engine::writeRecord(bam1_t* b) {
    if (writerEngine->write(b) < 0)
        throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", dd.name.c_str(),
                                   dd.writer->output.c_str(), "write failed"));
}

// Empties the list, so calling it again writes nothing. markAndWrite counts on this when it calls
// it after the task callback, and result uses it for the last window.
void Dedup::Engine::writePending() {
    // The tasks finish in any order; the output does not depend on it.
    std::sort(umiPending.begin(), umiPending.end(), [](const UmiRecord& a, const UmiRecord& b) {
        return bam_record_less(a.record.get(), b.record.get());
    });
    for (UmiRecord& u : umiPending) writeRecord(u.record.get());
    umiPending.clear();
}

void Dedup::Engine::markAndWrite(const DedupWindow& w) {
    dups.clear();
    // The map is keyed by the address of a read. Entries from an earlier window could match a new
    // read at the same address, so it must be cleared each time.
    fix.clear();
    umiOut.clear();
    // A local copy, since UMI handling loosens it: 0x20B04 without 0x904 becomes 0x20200, so reads
    // that failed quality checks stay out unless mates are repaired.
    uint32_t mask = dd.exclusionMask;
    if (umi) {
        // Unmapped, secondary and supplementary reads join the families.
        mask &= ~0x904u;
        // Finds the reference span that covers the reads with their soft clips: a read from 1000
        // to 1100 with 20 bases clipped in front and 10 behind needs 980 to 1110. An empty window
        // is skipped, as lo and hi would keep their extreme starting values.
        if (umi->polishSoftClips && !reads.empty()) {
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (const Read* r : reads) {
                int lead, trail;
                r->getSoftClips(lead, trail);
                lo = std::min(lo, std::max<int64_t>(0, (int64_t)r->pos - lead));
                hi = std::max(hi, (int64_t)r->end + trail);
            }
            umi->fetchReference(*ctx, lo, hi);
        }
    }
    // The previous window's records are written while this window's
    // families are made on the task queue; all of them come first in the
    // output, since this window writes only from where that one ended.
    if (umi) umi->whileTasksRun = [this] { writePending(); };
    markDup(dd.params, &mates, w, reads, mask, dups, dd.libraries, totals, dd.optical_dup_pix_dist,
            dd.fixmate ? &fix : nullptr, umi.get(), &umiOut, ctx->coop);
    static Timer* writeTimer = Timer::get("write");
    ScopedTimer t(writeTimer);
    if (umi) {
        // The callback refers to this window's call and must not stay set after it. writePending
        // follows in case the callback did not run, so the old records are out before the new ones
        // take their place.
        umi->whileTasksRun = nullptr;
        writePending();
        // Input reads get their mate fields fixed as in plain marking, while
        // the window's fix map holds them.
        if (dd.fixmate)
            for (UmiRecord& u : umiOut)
                if (u.read) fixFields(*u.read, u.record->core);
        // umiPending is empty by now, so the swap stores this window's records and they wait for
        // the next window or for result.
        umiPending.swap(umiOut);
        umiOut.clear();
        return;
    }
    if (!dd.nameOutputPath.empty()) {
        // Each name once per window, even when both reads of a pair are
        // duplicates.
        std::unordered_set<std::string> names;
        for (const Read* r : reads)
            if (w.holds(*r) && dups.count(r)) names.insert(r->name);
        // Without duplicates no temporary file is made; namePart may then stay empty for the whole
        // shard, and merge has nothing to copy.
        if (names.empty()) return;
        if (!namePartFile) {
            // The name is chosen once per shard, and the file stays open for its later windows.
            if (namePart.empty()) namePart = tempfile(dd.nameOutputPath, 0);
            namePartFile.reset(fopen(namePart.c_str(), "a"));
            if (!namePartFile) {
                const int e = errno;
                throw RuntimeError(
                    err_msg("%s: Cannot open file %s: %s\n", dd.name.c_str(), namePart.c_str(), strerror(e)));
            }
        }
        for (const std::string& n : names) fprintf(namePartFile.get(), "%s\n", n.c_str());
        return;
    }
    for (const Read* r : reads) {
        if (!w.holds(*r)) continue;
        const bool dup = dups.count(r) != 0;
        if (dup && dd.rmdup) continue;
        writeRead(*r, dup);
    }
}

// Repairs mates without judging duplicates: findPairEnds fills the map that writeRead then applies
// through fixFields.
void Dedup::Engine::fixMatesAndWrite(const DedupWindow& w) {
    fix.clear();
    findPairEnds(dd.params, &mates, w, reads, dd.exclusionMask, fix);
    static Timer* writeTimer = Timer::get("write");
    ScopedTimer t(writeTimer);
    for (const Read* r : reads)
        if (w.holds(*r)) writeRead(*r, false);
}

// Handles the reads without coordinates, which no window holds, so they are counted and written
// here directly.
void Dedup::Engine::exec_no_coor() {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* writeTimer = Timer::get("write");
    reads.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getAllReads(0, reads);
    }
    ScopedTimer t(writeTimer);
    // No mates are looked up here, and leftover entries could match a new read by address.
    fix.clear();
    for (Read* r : reads) {
        // A listed name leaves its unmapped reads out altogether.
        if (dd.function == 3 && listed(r)) continue;
        DupCounters& c = totals.counters[(size_t)dd.libraries.of(*r)];
        // Failing quality checks takes precedence, so an unmapped read that also has 0x200 is
        // counted once, as qcfail.
        ++c[(r->flag & 0x200) ? DupCounters::qcfail : DupCounters::unmapped];
        // A run that lists names has no writer engine, so these reads are only counted.
        if (dd.nameOutputPath.empty()) writeRead(*r, false);
    }
}

// The held-back records must reach the writer before its part is taken, or the last window of the
// shard would be lost.
Algo::Result* Dedup::Engine::result() {
    writePending();
    auto r = std::make_unique<Dedup::Result>();
    if (writerEngine) r->part.reset(writerEngine->result());
    // release() comes first so that the file is closed just once. The return value of fclose is
    // checked because buffered names may fail to reach the disk only now.
    if (namePartFile && fclose(namePartFile.release()) != 0) {
        const int e = errno;
        throw RuntimeError(
            err_msg("%s: Cannot write file %s: %s\n", dd.name.c_str(), namePart.c_str(), strerror(e)));
    }
    // Passes on the path and with it the duty to delete the file, which merge fulfils; the
    // engine's own copy is cleared so that the next shard gets a new file.
    r->namePart = namePart;
    namePart.clear();
    r->counters = totals.counters;
    r->histograms = totals.optical;
    return r.release();
}

} // namespace quiravel
