#include "algo/vqsr/ApplyVarCal.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <future>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "algo/OptionParser.h"
#include "algo/RecordedCommandLine.h"
#include "algo/vqsr/VarCal.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/FieldNumbers.h"
#include "base/ParseUtils.h"
#include "base/RunTag.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<ApplyVarCal> applyVarCalBuilder("ApplyVarCal", "");

const char kUsage[] = "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                      "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                      "         --recal recal.vcf --sensitivity 99 \\\n"
                      "         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n";

// The message for a record whose END or VQSLOD is no number: a score that
// is no number would pass or fail every record silently (VarCal writes
// finite scores only).
std::string notANumber(const std::string& algo, const char* kind, const std::string& path, const char* contig,
                       int32_t pos, const char* key, const std::string& value) {
    return err_msg("%s: %s %s: the record at %s:%d has %s=%s, which is not a number\n", algo.c_str(), kind,
                   path.c_str(), contig, pos + 1, key, value.c_str());
}

bool passingFilter(const std::string& f) {
    return f.empty() || f == "." || strcasecmp(f.c_str(), "PASS") == 0;
}

int suffixLength(const std::string& path) {
    return endsWith(path, ".vcf.gz") ? 7 : endsWith(path, ".gz") ? 3 : endsWith(path, ".vcf") ? 4 : 0;
}

int varTypeCode(const std::string& v) {
    if (strcasecmp(v.c_str(), "SNP") == 0) return 1;
    if (strcasecmp(v.c_str(), "INDEL") == 0) return 2;
    if (strcasecmp(v.c_str(), "BOTH") == 0) return 3;
    return 0;
}

// INFO entries in key order; "." is no entry.
void parseInfo(const char* text, std::map<std::string, std::string>& out) {
    out.clear();
    if (strcmp(text, ".") == 0) return;
    parseKeyValueMap(text, ";", "=", out);
    out.erase("");
}

std::string readError(const std::string& owner, const char* what, const std::string& path) {
    return owner + what + path + ", " + strerror(errno ? errno : EIO);
}

// The keys of a recal file's records, made on the run's workers while the
// reading thread decompresses the file, and digested in file order by
// whichever worker finishes the chunk the digest waits for: made on one
// thread they held a run's set-up for seconds.
class RecordKeyPipeline {
public:
    RecordKeyPipeline(RecalTagDigest& digest, thread_coop& coop)
        : digest_(digest), coop_(coop), maxPending_(2 * static_cast<size_t>(coop.numThreads()) + 2) {}
    RecordKeyPipeline(const RecordKeyPipeline&) = delete;
    RecordKeyPipeline& operator=(const RecordKeyPipeline&) = delete;
    // Waits for the workers still keying its chunks (a read that failed).
    ~RecordKeyPipeline() {
        for (auto& f : futures_) coop_.wait(f);
    }

    // The rest of the stream, one record a line (a last line without its
    // line feed included), read in large pieces and cut after a line feed;
    // false when the stream cannot be read.
    bool readRest(IOHandle& in) {
        std::string carry;
        for (bool end = false; !end;) {
            std::unique_ptr<Chunk> chunk = takeChunk();
            std::string& text = chunk->text;
            text.assign(carry);
            size_t cut = std::string::npos; // just after the last line feed
            while (!end && (text.size() < kChunkText || cut == std::string::npos)) {
                const size_t at = text.size();
                text.resize(at + kChunkText);
                const ssize_t n = in.read(&text[at], kChunkText);
                if (n < 0) return false;
                text.resize(at + static_cast<size_t>(n));
                end = n == 0;
                const void* feed = memrchr(text.data() + at, '\n', static_cast<size_t>(n));
                if (feed) cut = static_cast<size_t>(static_cast<const char*>(feed) - text.data()) + 1;
            }
            if (end) {
                if (!text.empty() && text.back() != '\n') text += '\n';
                carry.clear();
            } else {
                carry.assign(text, cut, std::string::npos);
                text.resize(cut);
            }
            if (!text.empty()) submit(std::move(chunk));
        }
        return true;
    }
    // Every record digested; rethrows what a worker met.
    void finish() {
        waitAll();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    static constexpr size_t kChunkText = 1 << 18;

    struct Chunk {
        std::string text, keys;
        size_t keySize = 0;
        bool ready = false;
    };

    std::unique_ptr<Chunk> takeChunk() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return std::make_unique<Chunk>();
        std::unique_ptr<Chunk> c = std::move(spare_.back());
        spare_.pop_back();
        return c;
    }

    void submit(std::unique_ptr<Chunk> owned) {
        Chunk* chunk = owned.get();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(owned));
        }
        ++submitted_;
        futures_.push_back(coop_.submit([this, chunk] { makeKeys(*chunk); }));
        // A bounded number of chunks between the reader and the digest.
        coop_.helpUntil([this] { return submitted_ - digested_.load() <= maxPending_; });
        while (!futures_.empty() &&
               futures_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            futures_.front().get();
            futures_.pop_front();
        }
    }

    void makeKeys(Chunk& chunk) {
        try {
            chunk.keySize = 0;
            const char* p = chunk.text.data();
            const char* const end = p + chunk.text.size();
            while (p < end) {
                const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
                const size_t length = static_cast<size_t>(eol - p);
                const size_t room = chunk.keySize + RecalTagDigest::keyBound(length);
                if (chunk.keys.size() < room) chunk.keys.resize(std::max(room, 2 * chunk.keys.size()));
                char* const out = &chunk.keys[chunk.keySize];
                chunk.keySize += static_cast<size_t>(RecalTagDigest::writeKey(p, length, out) - out);
                p = eol + 1;
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        chunk.ready = true;
        if (digesting_) return;
        digesting_ = true;
        while (!queue_.empty() && queue_.front()->ready) {
            std::unique_ptr<Chunk> next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            digest_.addKeys(next->keys.data(), next->keySize);
            next->text.clear();
            next->ready = false;
            ++digested_;
            coop_.notifyHelpers();
            lock.lock();
            spare_.push_back(std::move(next));
        }
        digesting_ = false;
    }

    void waitAll() {
        for (auto& f : futures_) coop_.get(f);
        futures_.clear();
    }

    RecalTagDigest& digest_;
    thread_coop& coop_;
    const size_t maxPending_;
    std::deque<std::future<void>> futures_;
    size_t submitted_ = 0;
    std::atomic<size_t> digested_{0};
    std::mutex mutex_; // guards queue_, spare_, digesting_ and failure_
    std::deque<std::unique_ptr<Chunk>> queue_;
    std::vector<std::unique_ptr<Chunk>> spare_;
    bool digesting_ = false;
    std::exception_ptr failure_;
};

// The run tag in the header of a recal file (empty without one), its VarCal
// command line, and, when `tranchesText` is given and the file has a tag,
// the tag its records give with that text: VarCal's digest of the tranches
// file (without its tag and digest lines) and of every record in file
// order, as values (RecalTagDigest) or, for a tag of an earlier release,
// as text. With `coop` the records are keyed on its workers.
struct RecalTags {
    std::string tag, recomputed, varCalCommand;
    bool coversValues = false;
};

RecalTags recalRunTag(const std::string& owner, const std::string& path, const std::string* tranchesText,
                      thread_coop* coop) {
    errno = 0;
    std::unique_ptr<IOHandle> in = IOHandle::openGz(path.c_str(), "r");
    if (!in) throw RuntimeError(readError(owner, ": Failed to open file ", path));
    LineReader reader(in.get());
    RecalTags tags;
    std::unique_ptr<ContentDigest> digest;
    std::unique_ptr<RecalTagDigest> values;
    std::unique_ptr<RecordKeyPipeline> pipeline;
    bool readFailed = false;
    while (reader.next()) {
        const char* text = reader.line();
        const size_t length = reader.length();
        if (values) {
            values->addRecord(text, length);
            continue;
        }
        if (digest) {
            // A record line as VarCal gave it to its digest: with its line
            // feed, after its length.
            digest->addNumber(length + 1);
            digest->add(text, length);
            digest->add("\n", 1);
            continue;
        }
        const std::string line(text, length);
        if (line.empty() || line[0] != '#') break;
        if (line.compare(0, 6, "#CHROM") == 0) {
            if (!tranchesText || tags.tag.empty()) break;
            tags.coversValues = RecalTagDigest::coversValues(tags.tag);
            if (tags.coversValues) {
                values = std::make_unique<RecalTagDigest>(*tranchesText);
                if (coop && coop->numThreads() >= 2) {
                    pipeline = std::make_unique<RecordKeyPipeline>(*values, *coop);
                    readFailed = !pipeline->readRest(*in);
                    break;
                }
                continue;
            }
            digest = std::make_unique<ContentDigest>();
            digest->addText(*tranchesText);
            continue;
        }
        if (tags.varCalCommand.empty() && line.compare(0, 29, "##QuiravelCommandLine.VarCal=") == 0)
            tags.varCalCommand = line;
        const std::string t = runtag::fromLine(line);
        if (t.empty() || t == tags.tag) continue;
        if (!tags.tag.empty()) throw InvalidArgument(owner + ": " + path + " carries two run tags");
        tags.tag = t;
    }
    if (readFailed || reader.failed() || in->error())
        throw RuntimeError(readError(owner, ": Failed to read from file ", path));
    if (pipeline) pipeline->finish();
    if (values) tags.recomputed = values->tag();
    if (digest) tags.recomputed = digest->hex(runtag::kDigits);
    return tags;
}

// The FILTER names VarCal's --ignore_input_filters gave it, from the
// command line its recal file records ("##QuiravelCommandLine.VarCal=" and
// CommandLine="..."), read as VarCal's option table read it: the whole name
// or a prefix the table takes, the value after "=" or as the next word. A
// line of another release that the table cannot read is read word by word.
// False when there is no such command line.
bool varCalIgnoredFilters(const std::string& line, std::set<std::string>& names) {
    names.clear();
    const std::string command = recordedCommandLine(line);
    if (command.empty()) return false;
    auto add = [&](const std::string& value) {
        std::vector<std::string> pieces;
        splitString(value, ",", pieces);
        for (const std::string& n : pieces)
            if (n != ".") names.insert(n);
    };
    static const std::string option = "ignore_input_filters";
    const RecordedCommandLine recorded(command, "VarCal", {&VarCal::optionTable()});
    if (recorded.algoRead()) {
        for (const RecordedCommandLine::Option& o : recorded.algoOptions())
            if (o.name == option) add(o.text);
        return true;
    }
    const std::vector<std::string> words = commandLineWords(command);
    bool inAlgo = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!inAlgo) {
            inAlgo = w == "--algo";
            continue;
        }
        if (w.compare(0, 2, "--") != 0) continue;
        const size_t eq = w.find('=');
        const std::string given = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        // "ig" is the shortest prefix no other VarCal option shares.
        if (given.size() < 2 || option.compare(0, given.size(), given) != 0) continue;
        std::string value;
        if (eq != std::string::npos)
            value = w.substr(eq + 1);
        else if (i + 1 < words.size())
            value = words[++i];
        add(value);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// RecalModel

bool RecalModel::load(bool wholeRecal, thread_coop* coop) {
    bool ok = true;
    if (sensitivity == kUnset && vqslodCutoff == kUnset) vqslodCutoff = 0.0;
    if (sensitivity != kUnset && vqslodCutoff != kUnset) {
        fprintf(stderr, err_fmt("%s: Cannot set both --sensitivity and --vqslod_cutoff\n"), name.c_str());
        ok = false;
    }
    // A model's files may come from --vqsr_model, outside the option rows.
    AlgoOptionTable::checkReadPath(name, "tranches_file", tranchesPath.c_str());
    TranchesFileInfo tranchesInfo;
    tranches = loadTranchesFile(tranchesPath, &tranchesInfo);
    const std::string& tranchesTag = tranchesInfo.runTag;
    const size_t before = tranches.size();
    if (sensitivity != kUnset)
        tranches.erase(std::remove_if(tranches.begin(), tranches.end(),
                                      [&](const std::unique_ptr<Tranche>& t) { return t->ts < sensitivity; }),
                       tranches.end());
    // Without a tranche at or above the target nothing would be filtered:
    // the run would pass every call while claiming a sensitivity.
    if (before == 0 || tranches.empty()) {
        if (sensitivity != kUnset) {
            char value[64];
            snprintf(value, sizeof value, "%g", sensitivity);
            throw InvalidArgument(name + ": no tranche at or above sensitivity " + value + " in " +
                                  tranchesPath);
        }
        fprintf(stderr, "Warning: no tranche in the tranches file %s\n", tranchesPath.c_str());
    }
    if (!recalPath.empty()) {
        AlgoOptionTable::checkReadPath(name, "recal", recalPath.c_str(), kVcfIndexSuffixes);
        recalReader = std::make_unique<VCFCache>(recalPath.c_str());
        // A kill between the renames of VarCal's outputs can leave one run's
        // recal file beside another run's tranches: their cut-offs would
        // filter the other run's scores.
        const RecalTags recal = recalRunTag(name, recalPath, wholeRecal ? &tranchesInfo.text : nullptr, coop);
        knowsScoredFilters = varCalIgnoredFilters(recal.varCalCommand, scoredFilters);
        runtag::checkPair(name, recalPath, recal.tag, tranchesPath, tranchesTag);
        // The tag is a digest of the group's content: records changed,
        // added, lost or moved since VarCal wrote them give another one.
        if (!recal.tag.empty() && wholeRecal && recal.recomputed != recal.tag) {
            // An earlier release's tag covers the records' text, which a tool
            // that rewrites the file changes without changing a value.
            if (!recal.coversValues)
                fprintf(stderr,
                        "Warning: %s: the records of recal file %s cannot be checked against its run tag: "
                        "its tag, written by an earlier release, covers the text of the records, and the "
                        "text has changed since (as a tool that writes the file again changes it); the "
                        "records are read as they are.\n",
                        name.c_str(), recalPath.c_str());
            else if (tranchesInfo.rowsDigest)
                throw RuntimeError(
                    err_msg("%s: the records of recal file %s differ from those its VarCal run wrote "
                            "(edited, or written again with other values): give the recal file that run "
                            "wrote, or run VarCal again.\n",
                            name.c_str(), recalPath.c_str()));
            else
                throw RuntimeError(err_msg("%s: the records of recal file %s or the rows of tranches file %s "
                                           "differ from those their VarCal run wrote (edited, or written "
                                           "again with other values): give the files that run wrote, or run "
                                           "VarCal again.\n",
                                           name.c_str(), recalPath.c_str(), tranchesPath.c_str()));
        }
        if (!recal.tag.empty() && !wholeRecal)
            fprintf(stderr,
                    "%s: the records of recal file %s were not checked against its run tag: a run over "
                    "--shard or --interval reads only some of them.\n",
                    name.c_str(), recalPath.c_str());
    }
    return ok;
}

std::unique_ptr<RecalModel> RecalModel::copy() const {
    auto m = std::make_unique<RecalModel>();
    m->name = name;
    m->spec = spec;
    m->type = type;
    m->recalPath = recalPath;
    m->tranchesPath = tranchesPath;
    for (const auto& t : tranches) m->tranches.push_back(std::make_unique<Tranche>(*t));
    if (recalReader) m->recalReader = std::make_unique<VCFCache>(*recalReader);
    m->sensitivity = sensitivity;
    m->vqslodCutoff = vqslodCutoff;
    m->scoredFilters = scoredFilters;
    m->knowsScoredFilters = knowsScoredFilters;
    return m;
}

// ---------------------------------------------------------------------------
// ApplyVarCal

namespace {

// The models of a tranches file's rows, each name once in file order; empty
// when the file cannot be read or has no row (the model's load says why).
// Its run tag goes to `tag`.
std::vector<std::string> tranchesModels(const std::string& path, std::string& tag) {
    std::vector<std::string> names;
    int codes = 0;
    try {
        TranchesFileInfo info;
        for (const auto& t : loadTranchesFile(path, &info, TranchesDigestCheck::kSkip)) {
            if (codes & (1 << t->model)) continue;
            codes |= 1 << t->model;
            names.push_back(variantModelName(t->model));
        }
        tag = info.runTag;
    } catch (const Exception&) {
        names.clear();
    }
    return names;
}

// The run tag of a recal file; empty without one or when it cannot be read.
std::string recalTagOf(const std::string& algo, const std::string& path) {
    try {
        return recalRunTag(algo, path, nullptr, nullptr).tag;
    } catch (const Exception&) {
        return std::string();
    }
}

// Refused while the run is set up, where VarCal's files cannot be applied:
// a tranches file whose rows share no variant type with the model's would
// leave every record unfiltered, and a recal file is read by region, so
// one without an index is refused in its reader's words, as the --vcf is.
// Files of two VarCal runs are left to the check of their run tags, which
// names the mix.
void checkModelFiles(const std::string& algo, const RecalModel& m) {
    const std::string varType = m.spec.count("var_type") ? m.spec.at("var_type") : "SNP";
    std::string tranchesTag;
    const std::vector<std::string> held = tranchesModels(m.tranchesPath, tranchesTag);
    bool shared = false;
    for (const std::string& h : held)
        for (int code = 1; code <= 3; ++code)
            if (h == variantModelName(code) && (code & m.type)) shared = true;
    bool twoRuns = false;
    if (!held.empty() && !shared && !tranchesTag.empty()) {
        const std::string recalTag = recalTagOf(algo, m.recalPath);
        twoRuns = !recalTag.empty() && recalTag != tranchesTag;
    }
    if (!held.empty() && !shared && !twoRuns) {
        std::string names;
        for (const std::string& h : held) names += (names.empty() ? "" : " and ") + h;
        const std::string option = m.name == algo ? "--var_type" : "var_type";
        throw InvalidArgument(
            err_msg("%s: %s %s shares no variant type with the tranches file %s, whose rows are of the %s "
                    "model: no record would be filtered. Give %s %s, as the VarCal run that wrote it had, or "
                    "the recal and tranches files of a VarCal run with %s %s",
                    m.name.c_str(), option.c_str(), varType.c_str(), m.tranchesPath.c_str(), names.c_str(),
                    option.c_str(), names.c_str(), option.c_str(), varType.c_str()));
    }
    if (RunInputs::lacksIndex(m.recalPath)) VCFCache probe(m.recalPath.c_str());
}

} // namespace

ApplyVarCal::ApplyVarCal(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "ApplyVarCal") {
    // A sharded run writes a partial output that the driver's --merge joins.
    modeMask = modeBit(RunMode::Traversal) | modeBit(RunMode::ShardedTraversal);
    // Taken before the options are read, which reorders argv.
    commandLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine += " " + redactCommandWord(argv[i]);
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    outputPath = requireOutput(*this, argc, argv);
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (vcfPath.empty()) throw InvalidArgument(name + ": missing input vcf file");
    if (models.empty()) {
        auto m = std::make_unique<RecalModel>();
        m->spec = singleModel_;
        if (!m->spec.count("var_type")) m->spec["var_type"] = "SNP";
        if (!parseModelSpec(*m, m->spec))
            throw InvalidArgument(err_msg("%s: Failed to parse recal model\n", name.c_str()));
        m->name = name;
        models.push_back(std::move(m));
    } else if (!singleModel_.empty()) {
        throw InvalidArgument(
            err_msg("%s: --vqsr_model and other options in [var_type, recal, tranches_file, "
                    "sensitivity, vqslod_cutoff] are exclusive\n",
                    name.c_str()));
    }
    for (const auto& m : models) checkModelFiles(name, *m);
    ctx.reference->getContigs(contigs, contigIndex);
    GenomeIndex::Param param = VCFWriter::defaultParam();
    param.partial = ctx.mode == RunMode::ShardedTraversal;
    writer = std::make_unique<VCFWriter>(name, param);
}

const AlgoOptionTable& ApplyVarCal::optionTable() {
    static const auto applyOf = [](Algo& a) -> ApplyVarCal& { return static_cast<ApplyVarCal&>(a); };
    // The single model's settings are kept as given; parseModelSpec reads
    // them once every option is known.
    static const auto keepSetting = [](Algo& a, const OptionValue& v) {
        applyOf(a).singleModel_[v.name] = v.text;
    };
    static const AlgoOptionTable table(
        {
            {{"vcf", 1, 'v', "VCF file"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 ApplyVarCal& av = applyOf(a);
                 av.vcfPath = v.text;
                 if (!checkVcfContigs(av.ctx->reference, v.text, true))
                     throw InvalidArgument(av.name + ": Contigs in vcf " + v.text +
                                           " are not compatible with reference");
             },
             kVcfIndexSuffixes},
            {{"var_type", 1, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
             ValueKind::PlainText,
             0,
             0,
             keepSetting},
            {{"recal", 1, 0, "Recalibration file, output from algo VarCal "},
             ValueKind::ReadPath,
             0,
             0,
             keepSetting,
             kVcfIndexSuffixes},
            {{"vqsr_model", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 ApplyVarCal& av = applyOf(a);
                 auto m = std::make_unique<RecalModel>();
                 parseKeyValueMap(v.text, ",", "=", m->spec);
                 if (!parseModelSpec(*m, m->spec))
                     throw InvalidArgument(
                         err_msg("%s: Failed to parse recal model \"%s\"\n", av.name.c_str(), v.text));
                 const std::string varType = m->spec["var_type"];
                 m->name = "vqsl_model_" + varType;
                 for (const auto& other : av.models) {
                     if (other->type == m->type)
                         throw InvalidArgument(err_msg("%s: Duplicated vqsr model for var_type %s\n",
                                                       av.name.c_str(), varType.c_str()));
                     if (other->type & m->type)
                         throw InvalidArgument(err_msg("%s: vqsr model for var_type %s is conflicting with "
                                                       "some other vqsr model var_type %s\n",
                                                       av.name.c_str(), varType.c_str(),
                                                       other->spec["var_type"].c_str()));
                 }
                 av.models.push_back(std::move(m));
             }},
            {{"ignore_input_filters", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 std::vector<std::string> names;
                 splitString(v.text, ",", names);
                 for (const std::string& n : names)
                     if (n != ".") applyOf(a).ignoreFilters.insert(n);
             }},
            {{"tranches_file", 1, 0, "Tranches file, output from algo VarCal"},
             ValueKind::ReadPath,
             0,
             0,
             keepSetting},
            {{"sensitivity", 1, 0, "Truth sensitivity level"},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             keepSetting},
            {{"vqslod_cutoff", 1, 0, nullptr}, ValueKind::Real, -kAnyReal, kAnyReal, keepSetting},
        },
        // The model's numbers are read whole here, and then by
        // parseModelSpec with its own messages for their ranges.
        NumberRule(optionValueMessages("%s: unknown option")));
    return table;
}

ApplyVarCal::~ApplyVarCal() {
    if (ownsPartDir_ && rmdir(partDir_.c_str()) == 0) ExitCleanup::watchDirectory(partDir_, false);
}

namespace {

// "%s: Invalid %s value %s\n" for a model setting that does not read.
void invalidSpecValue(const RecalModel& m, const std::string& key, const std::string& value) {
    fprintf(stderr, err_fmt("%s: Invalid %s value %s\n"), m.name.c_str(), key.c_str(), value.c_str());
}

// One row per key of a model specification: its reader stores the value in
// the model, or prints its message and returns false.
struct ModelSpecKey {
    const char* key;
    bool (*read)(RecalModel& m, const std::string& key, const std::string& value);
};

const ModelSpecKey kModelSpecKeys[] = {
    {"var_type",
     [](RecalModel& m, const std::string& key, const std::string& value) {
         const int code = varTypeCode(value);
         if (!code) {
             invalidSpecValue(m, key, value);
             return false;
         }
         m.type = code;
         return true;
     }},
    {"recal",
     [](RecalModel& m, const std::string&, const std::string& value) {
         m.recalPath = value;
         return true;
     }},
    {"tranches_file",
     [](RecalModel& m, const std::string&, const std::string& value) {
         m.tranchesPath = value;
         return true;
     }},
    {"sensitivity",
     [](RecalModel& m, const std::string& key, const std::string& value) {
         const int rc = parseWholeDoubleInRange(value.c_str(), 0, 100, m.sensitivity);
         if (rc == 22) {
             invalidSpecValue(m, key, value);
             return false;
         }
         if (rc != 0) {
             fprintf(stderr, err_fmt("%s: %s val %s is out of range [%s, %s]\n"), m.name.c_str(), key.c_str(),
                     value.c_str(), "0.000000", "100.000000");
             return false;
         }
         return true;
     }},
    {"vqslod_cutoff",
     [](RecalModel& m, const std::string& key, const std::string& value) {
         if (parseWholeDoubleInRange(value.c_str(), -DBL_MAX, DBL_MAX, m.vqslodCutoff) == 0) return true;
         invalidSpecValue(m, key, value);
         return false;
     }},
};

} // namespace

bool ApplyVarCal::parseModelSpec(RecalModel& m, const std::map<std::string, std::string>& spec) {
    bool ok = true;
    for (const auto& kv : spec) {
        const ModelSpecKey* row = nullptr;
        for (const ModelSpecKey& k : kModelSpecKeys)
            if (kv.first == k.key) row = &k;
        if (!row) {
            std::string keys;
            for (const ModelSpecKey& k : kModelSpecKeys)
                keys += std::string(keys.empty() ? "" : ", ") + k.key;
            fprintf(stderr, err_fmt("%s: Unknown param %s (the keys taken are %s)\n"), m.name.c_str(),
                    kv.first.c_str(), keys.c_str());
            ok = false;
        } else if (!row->read(m, kv.first, kv.second)) {
            ok = false;
        }
    }
    for (const char* key : {"recal", "var_type", "tranches_file"})
        if (!spec.count(key)) {
            fprintf(stderr, err_fmt("%s: Missing param %s\n"), m.name.c_str(), key);
            ok = false;
        }
    return ok;
}

namespace {

// The decimal places a number's text gives: its digits after the point,
// less its exponent (-2 for "12e2"). False for a text of no digits (inf,
// nan) or of other characters.
bool decimalPlaces(const char* text, int& places) {
    const char* at = text;
    if (*at == '+' || *at == '-') ++at;
    int digits = 0, fraction = 0;
    for (; isdigit(static_cast<unsigned char>(*at)); ++at) ++digits;
    if (*at == '.')
        for (++at; isdigit(static_cast<unsigned char>(*at)); ++at) {
            ++digits;
            ++fraction;
        }
    if (digits == 0) return false;
    long exponent = 0;
    if (*at == 'e' || *at == 'E') {
        char* stop = nullptr;
        errno = 0;
        exponent = strtol(at + 1, &stop, 10);
        if (stop == at + 1 || errno != 0 || exponent > 400 || exponent < -400) return false;
        at = stop;
    }
    if (*at != '\0') return false;
    places = fraction - static_cast<int>(exponent);
    return true;
}

// `cut` rounded to the nearest value of `places` decimal places. A text
// of more places than a double holds leaves the cut as it is.
double atPlaces(double cut, int places) {
    if (!std::isfinite(cut) || places > 40) return cut;
    if (places < 0) {
        const double scale = std::pow(10.0, -places);
        if (!std::isfinite(scale)) return cut;
        const double rounded = std::nearbyint(cut / scale) * scale;
        return std::isfinite(rounded) ? rounded : cut;
    }
    // The decimal text of the cut at those places, read back: the same
    // double as the record's text of that value reads as.
    char buf[400];
    snprintf(buf, sizeof buf, "%.*f", places, cut);
    return strtod(buf, nullptr);
}

} // namespace

std::string ApplyVarCal::chooseFilter(const RecalModel& m, double v, const char* text) {
    std::string f;
    if (m.sensitivity >= 0 && !m.tranches.empty()) {
        // A cut and a score within the rounding of the score's text of
        // each other are one value: VarCal writes both at four places, and
        // a tool that writes the record again rounds the score further.
        // Rounding moves a cut by half a unit of the last place at most, and
        // never across a score at that place: only a cut just above the
        // score is rounded, so most records compare as numbers alone.
        int places = 0;
        const bool rounded = text && decimalPlaces(text, places);
        const double unit = rounded ? std::pow(10.0, -places) : 0;
        auto meets = [&](double cut) { return cut <= v || (cut - v < unit && atPlaces(cut, places) <= v); };
        bool found = false;
        for (size_t i = m.tranches.size(); i-- > 0;)
            if (meets(m.tranches[i]->minVQSLod)) {
                f = i + 1 == m.tranches.size() ? "PASS" : m.tranches[i]->name;
                found = true;
                break;
            }
        if (!found) f = m.tranches.front()->name + "+";
    } else {
        f = v >= m.vqslodCutoff ? "PASS" : "LOW_VQSLOD";
    }
    return f.empty() ? "PASS" : f;
}

std::string ApplyVarCal::headerId(const std::string& line) {
    const size_t open = line.find("=<");
    if (open == std::string::npos) return "";
    std::string body = line.substr(open + 2);
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (!body.empty() && body.back() == '>') body.pop_back();
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= body.size(); ++i) {
        if (i < body.size() && body[i] == '"' && (i == 0 || body[i - 1] != '\\')) quoted = !quoted;
        if (i == body.size() || (body[i] == ',' && !quoted)) {
            if (body.compare(start, 3, "ID=") == 0) return body.substr(start + 3, i - start - 3);
            start = i + 1;
        }
    }
    return "";
}

void ApplyVarCal::init() {
    if (ctx->mode == RunMode::Help) return;
    Algo::init();
    vcfReader = std::make_unique<VCFCache>(vcfPath.c_str());
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(vcfPath + suffix);
    // A run over the whole genome reads every record of a recal file, and
    // checks them against the file's run tag; one over some of it does not.
    const bool wholeRecal = ctx->mode == RunMode::Traversal && !ctx->intervals;
    for (auto& m : models) {
        if (!m->load(wholeRecal, ctx->coop))
            throw InvalidArgument(err_msg("%s: Failed to load vqsr model\n", m->name.c_str()));
        if (!m->knowsScoredFilters) m->scoredFilters = ignoreFilters;
    }
    scored_.assign(models.size(), 0);
    unscored_.assign(models.size(), 0);
    writer->open(outputPath.c_str());
    writer->genomeIndex()->setContigs(contigs);
    writeHeader();
    if (outputPath != "-" && !ctx->tempDir.empty()) {
        partDir_ = ctx->tempDir;
    } else {
        partDir_ = Algo::makeTempDir(outputPath == "-" ? "./stdout.vcf" : outputPath);
        ownsPartDir_ = true;
        ExitCleanup::watchDirectory(partDir_, true);
    }
}

void ApplyVarCal::writeHeader() {
    std::map<std::string, std::string> infoLines, filterLines;
    std::vector<std::string> commandLines;
    auto readLines = [&](const std::string& path, const std::function<bool(const std::string&)>& onLine) {
        std::unique_ptr<IOHandle> in = IOHandle::openGz(path.c_str(), "r");
        if (!in) throw RuntimeError(readError(name, ": Failed to open file ", path));
        LineReader reader(in.get());
        while (reader.next()) {
            std::string line(reader.line(), reader.length());
            line += '\n';
            if (!onLine(line)) return;
        }
        if (reader.failed() || in->error())
            throw RuntimeError(readError(name, ": Failed to read from file ", path));
    };
    for (const auto& m : models) {
        readLines(m->recalPath, [&](const std::string& line) {
            if (line.compare(0, 6, "#CHROM") == 0) return false;
            if (line.compare(0, 6, "##INFO") == 0) infoLines.emplace(headerId(line), line);
            if (line.compare(0, 21, "##QuiravelCommandLine") == 0) commandLines.push_back(line);
            return true;
        });
        char buf[4096];
        auto addFilter = [&](const std::string& line) { filterLines.emplace(headerId(line), line); };
        if (m->sensitivity == RecalModel::kUnset) {
            snprintf(buf, sizeof buf, "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n",
                     m->vqslodCutoff);
            addFilter(buf);
        } else {
            for (size_t i = 0; i + 1 < m->tranches.size(); ++i) {
                const Tranche& t = *m->tranches[i];
                snprintf(buf, sizeof buf,
                         "##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at VQS "
                         "Lod: %f "
                         "<= x < %f\">\n",
                         t.name.c_str(), variantModelName(t.model), t.minVQSLod,
                         m->tranches[i + 1]->minVQSLod);
                addFilter(buf);
            }
            if (!m->tranches.empty()) {
                const Tranche& t = *m->tranches.front();
                snprintf(buf, sizeof buf,
                         "##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model at VQS "
                         "Lod < "
                         "%f\">\n",
                         t.name.c_str(), variantModelName(t.model), t.minVQSLod);
                addFilter(buf);
            }
        }
        addFilter("##FILTER=<ID=PASS,Description=\"Passed all filters\">\n");
    }
    char date[64] = "";
    const time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    strftime(date, sizeof date, "%FT%TZ", &tmv);
    const std::string own = "##QuiravelCommandLine." + name + "=<ID=" + name + ",Version=\"" +
                            kProgramVersion + "\",Date=\"" + date + "\",CommandLine=\"" + commandLine +
                            "\">\n";
    IOHandle* out = writer->output();
    bool commandsWritten = false, sawCommands = false;
    auto writeCommands = [&] {
        if (commandsWritten) return;
        for (const std::string& l : commandLines) out->write(l.data(), l.size());
        out->write(own.data(), own.size());
        commandsWritten = true;
    };
    readLines(vcfPath, [&](const std::string& line) {
        if (line.compare(0, 6, "#CHROM") == 0) {
            for (const auto& f : filterLines) out->write(f.second.data(), f.second.size());
            for (const auto& i : infoLines) out->write(i.second.data(), i.second.size());
            writeCommands();
            out->write(line.data(), line.size());
            return false;
        }
        if (line.find("CommandLine.") != std::string::npos)
            sawCommands = true;
        else if (sawCommands)
            writeCommands();
        if (line.compare(0, 6, "##INFO") == 0)
            infoLines.emplace(headerId(line), line);
        else if (line.compare(0, 8, "##FILTER") == 0)
            filterLines.emplace(headerId(line), line);
        else
            out->write(line.data(), line.size());
        return true;
    });
    if (out->error())
        throw RuntimeError(err_msg("%s: Failed to write vcf header to file %s, %s\n", name.c_str(),
                                   outputPath.c_str(), strerror(out->error())));
}

Algo::Engine* ApplyVarCal::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void ApplyVarCal::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    for (size_t i = 0; i < r->scored.size() && i < scored_.size(); ++i) {
        scored_[i] += r->scored[i];
        unscored_[i] += r->unscored[i];
    }
    if (r->path.empty()) return;
    writer->merge(static_cast<VCFWriter::Result*>(r.get()), r->path.c_str());
    unlink(r->path.c_str());
}

void ApplyVarCal::finish() {
    if (!writer) return;
    checkRecalCoverage();
    vcfReader.reset();
    models.clear();
    writer->close();
    writer.reset();
    if (ownsPartDir_) {
        if (rmdir(partDir_.c_str()) == 0) ExitCleanup::watchDirectory(partDir_, false);
        ownsPartDir_ = false;
    }
}

void ApplyVarCal::checkRecalCoverage() const {
    for (size_t i = 0; i < models.size() && i < scored_.size(); ++i) {
        const unsigned long long scored = scored_[i], missing = unscored_[i];
        const RecalModel& m = *models[i];
        // VarCal writes a record for every call it scores: a recal file
        // that lacks most of them was made from other calls, and would
        // leave them unfiltered.
        if (2 * missing > scored)
            throw RuntimeError(err_msg(
                "%s: %llu of the %llu records of %s that VarCal would have scored have "
                "no record in recal file %s: the recal file was made from other calls. "
                "Give the recal and tranches files of a VarCal run on %s.\n",
                m.name.c_str(), missing, scored, vcfPath.c_str(), m.recalPath.c_str(), vcfPath.c_str()));
        if (10 * missing > scored)
            fprintf(
                stderr,
                "Warning: %s: %llu of the %llu records of %s that VarCal would have scored have no record "
                "in recal file %s: they are written without a score from it.\n",
                m.name.c_str(), missing, scored, vcfPath.c_str(), m.recalPath.c_str());
    }
}

void ApplyVarCal::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    struct stat st;
    if (outputPath != "-" && stat(outputPath.c_str(), &st) == 0)
        metadata["output file size"].push_back(std::to_string(static_cast<long>(st.st_size)));
}

// ---------------------------------------------------------------------------
// ApplyVarCal::Engine

ApplyVarCal::Engine::Engine(const AlgoContext& ctx, ApplyVarCal& algo)
    : Algo::Engine(ctx, algo), algo_(algo) {
    std::lock_guard<std::mutex> lock(algo.cloneMutex_);
    if (algo.writer) writer_ = algo.writer->clone();
    if (algo.vcfReader) vcfReader_ = std::make_unique<VCFCache>(*algo.vcfReader);
    for (const auto& m : algo.models) models_.push_back(m->copy());
}

ApplyVarCal::Engine::~Engine() = default;

void ApplyVarCal::Engine::init() {
    Algo::Engine::init();
    const char* contig = ctx->shard.contig;
    const std::string base = algo_.outputPath == "-" ? "stdout.vcf" : algo_.outputPath;
    tempPath_ = tempfileIn(algo_.partDir_, base, suffixLength(base));
    writer_->open(tempPath_.c_str());
    writer_->beginContig(contig);
    vcfReader_->setContig(contig);
    for (auto& m : models_)
        if (m->recalReader) m->recalReader->setContig(contig);
    scored_.assign(models_.size(), 0);
    unscored_.assign(models_.size(), 0);
}

namespace {

struct ParsedRecord {
    int type = 0;
    const VCFCache::Event* event = nullptr;
    std::vector<std::string> filters;
    std::map<std::string, std::string> info;
};

void addFilter(ParsedRecord& r, const std::string& f) {
    if (r.filters.empty()) {
        r.filters.push_back(f);
    } else if (passingFilter(r.filters.front())) {
        r.filters.assign(1, f);
    } else if (std::find(r.filters.begin(), r.filters.end(), f) == r.filters.end()) {
        r.filters.push_back(f);
    }
}

void writeRecord(const ParsedRecord& r, VCFWriter::RecordGuard& out) {
    const VCFCache::Event& e = *r.event;
    std::string line = e.chrom();
    line += '\t';
    line += std::to_string(static_cast<uint32_t>(e.pos) + 1);
    const int columns = static_cast<int>(e.col[9]);
    for (int k = 0; k < columns; ++k) {
        line += '\t';
        if (k == VCFCache::Event::FILTER) {
            if (r.filters.empty()) line += "PASS";
            for (size_t i = 0; i < r.filters.size(); ++i) line += (i ? ";" : "") + r.filters[i];
        } else if (k == VCFCache::Event::INFO) {
            if (r.info.empty()) line += '.';
            bool first = true;
            for (const auto& kv : r.info) {
                if (!first) line += ';';
                first = false;
                line += kv.first;
                if (!kv.second.empty()) line += "=" + kv.second;
            }
        } else {
            line += e.column(static_cast<VCFCache::Event::Column>(k));
        }
    }
    line += '\n';
    out.write(line.data(), line.size());
}

// The record as read, every column unchanged.
void writeUnchanged(const VCFCache::Event& e, VCFWriter::RecordGuard& out) {
    std::string line = e.chrom();
    line += '\t';
    line += std::to_string(static_cast<uint32_t>(e.pos) + 1);
    for (int k = 0; k < static_cast<int>(e.col[9]); ++k) {
        line += '\t';
        line += e.column(static_cast<VCFCache::Event::Column>(k));
    }
    line += '\n';
    out.write(line.data(), line.size());
}

} // namespace

void ApplyVarCal::Engine::exec(Locus start, Locus end) {
    static Timer* timer = Timer::get("fetch_db");
    ScopedTimer scoped(timer);
    events_.clear();
    for (auto& m : models_) {
        m->recalRecords.clear();
        m->recalByPosition.clear();
        if (!m->recalReader) continue;
        m->recalReader->advance(start, end);
        m->recalReader->fetch(start, end, m->recalRecords);
        // Every record of the range is checked, not only those a call
        // joins: a damaged recal file is refused whichever calls it meets.
        std::map<std::string, std::string> info;
        for (size_t i = 0; i < m->recalRecords.size(); ++i) {
            const VCFCache::Event* rec = m->recalRecords[i];
            parseInfo(rec->column(VCFCache::Event::INFO), info);
            int64_t recalEnd = 0;
            double lod = 0;
            const auto endIt = info.find("END");
            if (endIt != info.end() && !readIntegerField(endIt->second, 1, INT64_MAX, recalEnd))
                throw RuntimeError(notANumber(m->name, "recal file", m->recalPath, ctx->shard.contig,
                                              rec->pos, "END", endIt->second));
            const auto lodIt = info.find("VQSLOD");
            if (lodIt != info.end() && !readRealField(lodIt->second, lod, true))
                throw RuntimeError(notANumber(m->name, "recal file", m->recalPath, ctx->shard.contig,
                                              rec->pos, "VQSLOD", lodIt->second));
            m->recalByPosition.emplace(rec->pos, i);
        }
    }
    vcfReader_->advance(start, end);
    vcfReader_->fetch(start, end, events_);
    // How many records of each model have joined at a position and end: the
    // k-th record of a split multi-allelic site joins the k-th recal record.
    std::map<std::pair<size_t, std::pair<int32_t, int64_t>>, std::pair<int, int>> joined;
    ParsedRecord r;
    std::map<std::string, std::string> recalInfo;
    for (const VCFCache::Event* e : events_) {
        if (e->pos < 0 || static_cast<Locus>(e->pos) < start || static_cast<Locus>(e->pos) >= end) continue;
        const char* ref = e->column(VCFCache::Event::REF);
        const int64_t refEnd = static_cast<int64_t>(e->pos) + static_cast<int64_t>(strlen(ref));
        r.event = e;
        r.type = classifyAlleles(ref, e->column(VCFCache::Event::ALT));
        VCFWriter::RecordGuard out(*writer_, static_cast<uint32_t>(e->pos), static_cast<uint32_t>(e->end));
        if (r.type == 0) {
            // Nothing to recalibrate; the record stays in the call set.
            writeUnchanged(*e, out);
            continue;
        }
        r.filters.clear();
        splitString(e->column(VCFCache::Event::FILTER), ";", r.filters);
        parseInfo(e->column(VCFCache::Event::INFO), r.info);
        bool eligible = true;
        for (const std::string& f : r.filters)
            if (!passingFilter(f) && !algo_.ignoreFilters.count(f)) eligible = false;
        const int mask = (r.type & 2) ? 2 : 1;
        for (size_t mi = 0; mi < models_.size(); ++mi) {
            RecalModel& m = *models_[mi];
            if (!(m.type & mask)) continue;
            // Whether VarCal scored the record, and so wrote a recal record
            // for it, by the FILTER names it took.
            bool scored = true;
            for (const std::string& f : r.filters)
                if (!passingFilter(f) && !m.scoredFilters.count(f)) scored = false;
            if (!eligible && !scored) continue;
            // The records of this site joined so far, and scored so far.
            std::pair<int, int>& site = joined[{mi, {e->pos, refEnd}}];
            int& k = site.first;
            int seen = 0;
            bool copied = false;
            const auto range = m.recalByPosition.equal_range(e->pos);
            for (auto it = range.first; it != range.second; ++it) {
                parseInfo(m.recalRecords[it->second]->column(VCFCache::Event::INFO), recalInfo);
                const auto endIt = recalInfo.find("END");
                if (endIt == recalInfo.end() || !recalInfo.count("VQSLOD")) continue;
                // Checked when the range was fetched.
                int64_t recalEnd = 0;
                readIntegerField(endIt->second, 1, INT64_MAX, recalEnd);
                if (recalEnd != refEnd) continue;
                if (eligible && !copied && seen == k) {
                    for (const auto& kv : recalInfo)
                        if (kv.first != "END") r.info.emplace(kv.first, kv.second);
                    ++k;
                    copied = true;
                }
                ++seen;
                if ((!eligible || copied) && (!scored || seen > site.second)) break;
            }
            if (scored) {
                ++scored_[mi];
                if (seen <= site.second) ++unscored_[mi];
                ++site.second;
            }
            if (eligible) {
                const auto v = r.info.find("VQSLOD");
                if (v != r.info.end()) {
                    // The input's own score where it has one (the recal
                    // record's was checked above).
                    double lod = 0;
                    if (!readRealField(v->second, lod, true))
                        throw RuntimeError(notANumber(algo_.name, "input vcf", algo_.vcfPath,
                                                      ctx->shard.contig, e->pos, "VQSLOD", v->second));
                    addFilter(r, chooseFilter(m, lod, v->second.c_str()));
                }
            }
        }
        writeRecord(r, out);
    }
}

Algo::Result* ApplyVarCal::Engine::result() {
    auto r = std::make_unique<Result>();
    r->path = tempPath_;
    r->scored.swap(scored_);
    r->unscored.swap(unscored_);
    writer_->finishContig(r.get());
    writer_->close();
    return r.release();
}

} // namespace quiravel
