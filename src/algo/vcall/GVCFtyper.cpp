/*
 * Sets up the joint genotyping of many gVCFs and leaves the calling itself to engines. The
 * constructor reads the options, collects the input list and refuses lists that cannot work. init
 * then opens the inputs, merges their headers into one and records, per input, a map from its
 * sample columns to the joint samples, along with ploidies and the model flag. createEngine and
 * merge both branch on whether init made a streamer, so engines and results match. finish closes
 * the streamer before the base class finishes, and abort marks it as failed.
 */
#include "algo/vcall/GVCFtyper.h"

#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CopiedInputs.h"
#include "algo/MergeParts.h"
#include "algo/OptionParser.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/vcall/GVCFtyperEngine.h"
#include "algo/vcall/GVCFtyperStreamer.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/ProcessInfo.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/sameFile.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<GVCFtyper> builder("GVCFtyper", "GVCFtyper");

// Corrects the genotype fields the base wrote from the joint likelihoods
// where the inputs say otherwise: PL derived from an input's GQ is no real
// PL, and model-scored inputs carry their own GT and GQ.
class GTFixer : public Annotator {
public:
    explicit GTFixer(bool ml) : Annotator(nullptr, 0), ml_(ml) {}

    // GVCFSampleReader consumes ML instead of passing it through, so its header line goes. With
    // model-scored inputs PL goes too, matching what annotate erases.
    void initHeader(VCFHeader& h) override {
        h.removeFormat("ML");
        if (ml_) h.removeFormat("PL");
    }

    void annotate(VariantContext& vc, const AnnotationContext& ctx) override {
        // priv carries the sample values untyped; the cast below holds only if whoever set it
        // pointed at this vector type.
        if (!vc.priv) contractFailed("priv", __FILE__, __LINE__, __func__);
        const auto& values = *static_cast<const std::vector<GVCFtyper::Engine::SampleValues>*>(vc.priv);
        const std::vector<std::string>& names = *ctx.sampleNames;
        for (size_t u = 0; u < names.size() && u < values.size(); ++u) {
            const int ploidy = u < ctx.likelihoods.size() ? ctx.likelihoods[u].ploidy : 0;
            // GVCFSampleReader::read sets a ploidy only when the column has a GT; a sample at 0 is
            // left as the base wrote it.
            if (ploidy == 0) continue;
            const GVCFtyper::Engine::SampleValues& v = values[u];
            const std::string& name = names[u];
            if (!ml_) {
                if (v.gq == -2) vc.eraseFormat(name, "PL");
                // PGT and PID describe the phasing of a genotype, so they go when none was called.
                if (ctx.genotypes[u].empty()) {
                    vc.eraseFormat(name, "PGT");
                    vc.eraseFormat(name, "PID");
                }
                continue;
            }
            vc.eraseFormat(name, "PL");
            // No ML was read for this sample: its PL is gone already, but the base's GT and GQ
            // stay.
            if (v.gq < 0) continue;
            vc.eraseFormat(name, "GQ");
            vc.addFormat(name, "GQ", (int)v.gq);
            // The counts in the context are replaced as well, so gtText below and later readers of
            // ctx see the genotype that came from the input.
            ctx.genotypes[u].assign(v.genotype.begin(), v.genotype.end());
            vc.eraseFormat(name, "GT");
            vc.addFormat(name, "GT", "%s", gtText(ctx.genotypes[u], ctx.alts, ploidy).c_str());
        }
    }

    static std::string gtText(const std::vector<int>& g, const std::vector<Allele>& alts, int ploidy) {
        std::string text;
        if (g.empty()) {
            for (int i = 0; i < ploidy; ++i) text += i ? "/." : ".";
            return text;
        }
        // number is the allele's index in the written record; an ALT of length 0 is skipped
        // without taking one. Counts {1, 0, 1} give "0/2", or "0/1" when the first ALT has length
        // 0.
        int number = 0;
        for (size_t k = 0; k < g.size(); ++k) {
            if (k > 0 && (k > alts.size() || alts[k - 1].length == 0)) continue;
            for (int c = 0; c < g[k]; ++c) {
                if (!text.empty()) text += '/';
                text += std::to_string(number);
            }
            ++number;
        }
        return text;
    }

private:
    bool ml_;
};

// Reads a range of inputs into `target`: caches, sample maps, ploidies and
// model flags of the inputs [first, last).
void readInputHeaders(const std::vector<std::string>& files, size_t first, size_t last,
                      const GenomeIndex::Param& param, std::vector<std::unique_ptr<VCFCache>>& caches,
                      VCFHeader& target, std::vector<std::vector<int32_t>>& maps,
                      std::vector<int32_t>& ploidies, std::vector<char>& modelFlags,
                      const std::vector<Contig>& refContigs, const std::map<std::string, int>& refIndex) {
    std::vector<char> buffer;
    std::vector<int32_t> alleles;
    for (size_t i = first; i < last && i < files.size(); ++i) {
        const std::string& path = files[i];
        // Threads run this over disjoint ranges, so caches, maps and modelFlags are written at i
        // without a lock, while target and ploidies must belong to one range alone.
        caches[i] = std::make_unique<VCFCache>(path.c_str(), param);
        VCFHeader h;
        const VCFCache::Event* rec = caches[i]->readFirstRecord(h, buffer);
        if (!caches[i]->compareContigs(h, refContigs, refIndex, true))
            throw InvalidArgument("contigs in vcf " + path + " are not compatible with the reference");
        size_t at = 0;
        bool gvcf = h.getItem("ALT", "NON_REF", at) != nullptr;
        at = 0;
        gvcf = gvcf && h.getItem("INFO", "END", at) != nullptr;
        bool block = false;
        for (const std::string& m : h.meta) block = block || m.compare(0, 9, "GVCFBlock") == 0;
        // All three marks are required: the NON_REF ALT, the INFO END and at least one GVCFBlock
        // line.
        if (!gvcf || !block) throw InvalidArgument("Input file " + path + " is not a gvcf file");
        at = 0;
        const bool model = h.getLine("QuiravelModelID", at) != nullptr;
        at = 0;
        const bool ml = h.getItem("FORMAT", "ML", at) != nullptr;
        std::vector<int> map;
        if (!target.merge(h, map)) throw InvalidArgument("Incompatible input file " + path);
        maps[i].assign(map.begin(), map.end());
        modelFlags[i] = model && ml;
        int32_t top = -1;
        for (int32_t s : maps[i]) top = std::max(top, s);
        // Samples start at ploidy 2 and keep it when the input has no record, no sample column or
        // no GT in FORMAT.
        if (ploidies.size() < (size_t)(top + 1)) ploidies.resize((size_t)(top + 1), 2);
        if (!rec || rec->columnCount() < 10) continue;
        // The ploidy of each sample from its GT in the first record.
        const char* fmt = rec->column(VCFCache::Event::FORMAT);
        int gtAt = -1, k = 0;
        for (const char* p = fmt;; ++k) {
            const char* colon = strchr(p, ':');
            const size_t len = colon ? (size_t)(colon - p) : strlen(p);
            if (len == 2 && strncmp(p, "GT", 2) == 0) {
                gtAt = k;
                break;
            }
            if (!colon) break;
            p = colon + 1;
        }
        if (gtAt < 0) continue;
        const char* col = rec->column(VCFCache::Event::SAMPLES);
        for (size_t c = 0; c < maps[i].size() && *col; ++c) {
            const char* tab = strchr(col, '\t');
            const char* colEnd = tab ? tab : col + strlen(col);
            const char* v = col;
            for (int j = 0; j < gtAt && v < colEnd; ++j) {
                const char* colon = (const char*)memchr(v, ':', (size_t)(colEnd - v));
                // A column that ends before its GT gives an empty token, which counts as ploidy 1
                // just as '.' does; "./." gives 2.
                v = colon ? colon + 1 : colEnd;
            }
            const char* vEnd = (const char*)memchr(v, ':', (size_t)(colEnd - v));
            if (!vEnd) vEnd = colEnd;
            gvcfParseGenotype(v, (int32_t)(vEnd - v), alleles);
            ploidies[(size_t)maps[i][c]] = alleles.empty() ? 1 : (int32_t)alleles.size();
            if (!tab) break;
            col = tab + 1;
        }
    }
}

bool checkModelInputs(const std::string& name, const std::vector<char>& flags) {
    if (flags.empty()) return false;
    // The flags are 0 or 1 per input. A mix is refused because the answer becomes one setting for
    // the whole run, param.ml_inputs, which has to fit each input.
    const size_t set = (size_t)std::count(flags.begin(), flags.end(), 1);
    if (set == 0) return false;
    if (set == flags.size()) return true;
    throw InvalidArgument(name + ": Mixed input file types");
}

} // namespace

const AlgoOptionTable& GVCFtyper::optionTable() {
    using V = VariantCallAlgo;
    // Built once, on the first call, and shared by all objects of the class. The rows hold no
    // object: their setters cast the Algo they are handed, so the table may only be read into a
    // GVCFtyper.
    static const AlgoOptionTable table(
        {
            V::callerOption("annotation"),
            V::callerOption("dbsnp"),
            AlgoOptionRow{{"vcf", 1, 'v', "Input gVCF file"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          storeValue<&GVCFtyper::vcf_files>,
                          kVcfIndexSuffixes}
                .listOfFilesSaidByOwner()
                .asRunInput(),
            V::callerOption("call_conf"),
            V::callerOption("emit_conf"),
            V::callerOption("emit_mode"),
            V::callerOption("genotype_model"),
            V::callerOption("indel_heterozygosity"),
            {{"max_alt_alleles", 1, 0, "Maximum number of alternate alleles (default: 100)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 static_cast<GVCFtyper&>(a).param.max_alt_alleles = (int32_t)v.integer;
             }},
            V::callerOption("merge"),
            V::callerOption("snp_heterozygosity"),
            {{"split_by_sample", 1, 0, nullptr},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&GVCFtyper::splitOption_>},
            {{"uniquify_samples", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<GVCFtyper&>(a).param.uniquify_samples = true; }},
            {{"io_threads", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 static_cast<GVCFtyper&>(a).param.io_threads = (int32_t)v.integer;
             }},
            {{"io_qdepth", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 static_cast<GVCFtyper&>(a).param.io_qdepth = (int32_t)v.integer;
             }},
            {{"io_winsize", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 static_cast<GVCFtyper&>(a).param.io_winsize = (int32_t)v.integer;
             }},
            {{"io_minskip", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 static_cast<GVCFtyper&>(a).param.io_minskip = (int32_t)v.integer;
             }},
        },
        kCallerNumbers);
    return table;
}

GVCFtyper::GVCFtyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    setCommandLine(argc, argv);
    // On false the constructor leaves at once, with neither the output nor the input list looked
    // at.
    if (!optionTable().read(*this, argc, argv,
                            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                            "         --algo %s -v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\n"
                            "Or,\n  driver -r reference.fasta [driver_options] \\\n"
                            "         --algo %s [algo_options] output.vcf[.gz] input.g.vcf[.gz] ...\n\n"))
        return;
    const char* nm = name.c_str();
    // Returns the exception instead of throwing it, so the throw stays visible at each place of
    // use.
    auto fail = [&](const char* what, const char* value) {
        return InvalidArgument(name + ": " + what + (value ? value : ""));
    };
    mergeMode_ = mergeOption;
    const std::string& splitFile = splitOption_;
    output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain, AfterOutput::TakenByCaller);
    if (mergeMode_) {
        // Merging works on partial files alone, so a run that traverses is refused. The gVCF and
        // reference checks further down are not reached in this mode.
        if (ctx.mode != RunMode::NonTraversal)
            throw fail("--merge must not have input reference or bam files", nullptr);
        if (optind + 1 >= argc) throw fail("no partial files for merge", nullptr);
        mergeInputs_.assign(argv + optind + 1, argv + argc);
        refuseInputAsOutput(mergeInputs_);
        setMergeInputs(mergeInputs_);
        return;
    }
    // Names after the output are added to those given with -v. A '-' in last place is then
    // replaced by the names on standard input; elsewhere it stays an ordinary entry.
    for (int i = optind + 1; i < argc; ++i) vcf_files.emplace_back(argv[i]);
    if (!vcf_files.empty() && vcf_files.back() == "-") {
        vcf_files.pop_back();
        // Lines of any length: a long path must stay one path. An empty
        // line names no file (a list often ends in one).
        for (std::string line; std::getline(std::cin, line);) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (!line.empty()) vcf_files.push_back(line);
        }
    }
    if (vcf_files.empty()) throw fail("missing input vcf files", nullptr);
    // Each input is opened for its header, then again for its records: a
    // pipe hands its data to the first open only, and an open of one waits
    // for a writer.
    CopiedInputs::refuseStreams(name, "the input list", "input", vcf_files);
    warnRepeatedInputs();
    if (param.io_threads > 0 && !splitFile.empty())
        throw fail("option --split_by_sample and --io_threads are mutually exclusive", nullptr);
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", nm));
    std::vector<std::string> inputs = vcf_files;
    // The index names are listed too, since an output written over an index would damage an input
    // as well. They are added whether or not such a file exists.
    for (const std::string& f : vcf_files) {
        inputs.push_back(f + ".tbi");
        inputs.push_back(f + ".idx");
    }
    if (!dbsnpPath.empty()) inputs.push_back(dbsnpPath);
    refuseInputAsOutput(inputs);
    // This runs before the search for copies, which reads file contents and treats an unreadable
    // file merely as different.
    refuseUnreadableInputs();
    refuseCopiedInputs();
    // Kept for init, which loads it after the headers have been merged and the sample names are
    // settled.
    splitFile_ = splitFile;
}

void GVCFtyper::warnRepeatedInputs() const {
    // A file given twice would give its samples twice. With
    // --uniquify_samples each name is a sample set of its own, so the
    // repeat is only warned of.
    if (!param.uniquify_samples)
        MergeParts::refuseRepeats(name, "the input list", "input", vcf_files,
                                  "its samples would be genotyped twice (--uniquify_samples takes them "
                                  "as samples of their own)");
    // One warning per file given more than once, however it is spelt (a
    // link, a path through ".."), in byte order of its first spelling. The
    // repeats stay in the list: the file is read once for each.
    std::map<std::string, std::set<std::string>> repeated;
    // Each group holds the list positions of one file. Giving a.vcf and ./a.vcf leads to one
    // warning under "./a.vcf", as '.' sorts before 'a', with both spellings named.
    for (const std::vector<size_t>& at : RunInputs::repeatedFiles(vcf_files)) {
        std::set<std::string> spellings;
        for (size_t i : at) spellings.insert(vcf_files[i]);
        repeated.emplace(*spellings.begin(), spellings);
    }
    for (const auto& [first, spellings] : repeated) {
        if (spellings.size() == 1) {
            fprintf(stderr, "Warning: %s: input file %s specified more than once\n", name.c_str(),
                    first.c_str());
            continue;
        }
        std::string as;
        for (const std::string& s : spellings) as += (as.empty() ? "" : ", ") + s;
        fprintf(stderr, "Warning: %s: input file %s specified more than once (as %s)\n", name.c_str(),
                first.c_str(), as.c_str());
    }
}

void GVCFtyper::refuseUnreadableInputs() const {
    // An input that is missing, cannot be read or has no index is a refused
    // command line, found before any output is made; its reader says why.
    for (const std::string& f : vcf_files) {
        // Opening a VCFCache is kept for files that fail one of the two quick tests. Its exception
        // becomes an InvalidArgument with the same text; if it opens after all, the file is
        // accepted.
        if (RunInputs::whyUnreadable(f).empty() && !RunInputs::lacksIndex(f)) continue;
        try {
            VCFCache probe(f.c_str());
        } catch (const Exception& e) {
            throw InvalidArgument(e.what());
        }
    }
}

namespace {

// True when both files hold the same bytes; false too when either cannot be
// read (its reader says why).
bool sameBytes(const std::string& a, const std::string& b) {
    std::unique_ptr<IOHandle> x = IOHandle::open(a.c_str(), "r"), y = IOHandle::open(b.c_str(), "r");
    if (!x || !y) return false;
    std::vector<char> bx(1 << 16), by(1 << 16);
    for (;;) {
        // x sets the block size and y is read until it has supplied as many bytes, because a read
        // may return fewer than asked for.
        const ssize_t n = x->read(bx.data(), bx.size());
        if (n < 0) return false;
        size_t got = 0;
        while (got < (size_t)n) {
            const ssize_t m = y->read(by.data() + got, (size_t)n - got);
            if (m <= 0) return false;
            got += (size_t)m;
        }
        if (memcmp(bx.data(), by.data(), (size_t)n) != 0) return false;
        // x is at its end, so the files are equal only if y has no byte left either.
        if (n == 0) return y->read(by.data(), 1) == 0;
    }
}

// The first bytes of a file as it is stored (up to 64 KiB); empty when it
// cannot be read.
std::string leadingBytes(const std::string& path) {
    std::unique_ptr<IOHandle> in = IOHandle::open(path.c_str(), "r");
    if (!in) return std::string();
    std::string head(1 << 16, '\0');
    size_t got = 0;
    // Short reads are gathered until the buffer is full or the file ends; an error keeps what was
    // read so far.
    while (got < head.size()) {
        const ssize_t n = in->read(&head[got], head.size() - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    head.resize(got);
    return head;
}

} // namespace

void GVCFtyper::refuseCopiedInputs() const {
    if (param.uniquify_samples) return;
    // Only files of one size and the same first bytes can hold the same
    // bytes: the others are not read further. The header holds the sample
    // names, so the gVCFs of a cohort part at their first bytes, and a
    // list of many inputs costs one short read of each input of a size
    // another shares.
    std::map<int64_t, std::vector<size_t>> bySize;
    for (size_t k = 0; k < vcf_files.size(); ++k) {
        const int64_t size = IOHandle::fileSize(vcf_files[k].c_str());
        // Files that are empty or whose size cannot be had are left out, so they do not count as
        // copies of each other.
        if (size > 0) bySize[size].push_back(k);
    }
    std::vector<std::pair<size_t, size_t>> pairs; // (later, earlier)
    for (const auto& s : bySize) {
        if (s.second.size() < 2) continue;
        std::map<std::string, std::vector<size_t>> byHead;
        // Files that cannot be opened share the empty head and land in one group; sameBytes then
        // returns false for them.
        for (size_t k : s.second) byHead[leadingBytes(vcf_files[k])].push_back(k);
        // Within a group each later input is paired with each earlier one: positions 1, 4 and 6
        // give (4, 1), (6, 1) and (6, 4).
        for (const auto& h : byHead)
            for (size_t b = 1; b < h.second.size(); ++b)
                for (size_t a = 0; a < b; ++a) pairs.emplace_back(h.second[b], h.second[a]);
    }
    // The groups come in order of size and head. Sorting puts the pairs back in the order of the
    // input list, so the first copy reported depends on the list alone.
    std::sort(pairs.begin(), pairs.end());
    for (const auto& p : pairs)
        if (sameBytes(vcf_files[p.second], vcf_files[p.first]))
            CopiedInputs::refuse(name, "the input list", "input", vcf_files, p.second, p.first, "",
                                 "their samples would be genotyped twice (--uniquify_samples takes them as "
                                 "samples of their own)");
}

void GVCFtyper::refuseSharedSampleName() const {
    // The first name met again, with the inputs that hold it.
    std::map<std::string, size_t> holder;
    // Both ways out of this method throw, and mergeVCFHeaders relies on that. It must be called
    // while header.samples is still filled, because the entries of sample_maps index into it.
    for (size_t i = 0; i < sample_maps.size(); ++i)
        for (int32_t s : sample_maps[i]) {
            const std::string& sample = header.samples[(size_t)s];
            const auto seen = holder.emplace(sample, i);
            if (seen.second) continue;
            const size_t first = seen.first->second;
            const std::string held =
                first == i ? "input " + std::to_string(i + 1) + " (" + vcf_files[i] +
                                 ") of the input list holds the sample name " + sample + " twice"
                           : CopiedInputs::pairText("input", vcf_files, first, i) +
                                 " of the input list hold the same sample name " + sample;
            throw InvalidArgument(err_msg("%s: %s; the output cannot hold two samples of one name "
                                          "(--uniquify_samples takes them as samples of their own)",
                                          name.c_str(), held.c_str()));
        }
    // Reached when the maps show no name twice although the merged header does.
    throw InvalidArgument(name + ": Duplicate sample names");
}

// Defined here, where the streamer's full type is included, because a unique_ptr needs the
// complete type to delete what it owns.
GVCFtyper::~GVCFtyper() = default;

void GVCFtyper::refuseInputAsOutput(const std::vector<std::string>& inputs) const {
    // "-" names no file here, so there is nothing to compare.
    if (output == "-") return;
    for (const std::string& in : inputs)
        if (sameFile(output, in))
            throw InvalidArgument(name + ": output file " + output + " is also an input");
}

void GVCFtyper::ensureFileLimit() const {
    const int workers = ctx->coop ? std::max(1, ctx->coop->numThreads()) : 1;
    // The streamed path reads each input through one handle only.
    const rlim_t perInput = param.io_threads > 0 ? 1 : (rlim_t)(workers + 1);
    // 200 inputs with 15 workers need 200 * 16 + 64 = 3264 descriptors; with the inputs streamed
    // it is 200 + 64 = 264.
    const rlim_t need = (rlim_t)vcf_files.size() * perInput + 64;
    struct rlimit rl;
    // If the limit cannot be read, the run goes on without this check.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    // A process may raise its soft limit up to the hard one without privilege. The limit is read
    // back afterwards, since setrlimit can fail and the test below needs the value in force.
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need)
        throw RuntimeError(
            name + ": " + std::to_string(vcf_files.size()) + " inputs with " + std::to_string(workers) +
            " worker threads need " + std::to_string((long)need) + " open files, above the limit of " +
            std::to_string((long)rl.rlim_cur) +
            (param.io_threads > 0 ? std::string() : "; --io_threads streams the inputs with one file each"));
}

void GVCFtyper::mergeVCFHeaders() {
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    ctx->reference->getContigs(refContigs, refIndex);
    const size_t n = vcf_files.size();
    GenomeIndex::Param ip;
    ip.gvcf = true;
    ip.lazy = n > 100;
    // Sized before any task starts: tasks fill the elements of their own ranges, and a resize in
    // between would move them.
    sample_maps.assign(n, {});
    vcf_caches.clear();
    vcf_caches.resize(n);
    // One char per input rather than vector<bool>, whose neighbouring elements may share a byte
    // that two threads would then write at once.
    std::vector<char> flags(n, 0);
    thread_coop* coop = ctx->coop;
    // Without worker threads the inputs merge straight into header, so the maps need no
    // renumbering.
    if (!coop || coop->numThreads() < 1) {
        readInputHeaders(vcf_files, 0, n, ip, vcf_caches, header, sample_maps, ploidies, flags, refContigs,
                         refIndex);
        param.ml_inputs = checkModelInputs(name, flags);
    } else {
        const bool verbose = n > 100;
        if (verbose) fprintf(stderr, "Preparing input files (mem %ldMB)\n", (long)(peakMemoryBytes() >> 20));
        const size_t T = (size_t)coop->numThreads();
        // The first big ranges take q inputs and the others q - 1. For n = 10 and T = 4, q = 3 and
        // big = 10 - 2 * 4 = 2, giving 3, 3, 2, 2; for n = 3 they are 1, 1, 1, 0.
        const size_t q = (n + T - 1) / T;
        const size_t big = q > 0 ? n - (q - 1) * T : 0;
        // Each task merges into its own copy of the header, which avoids a lock; the copies are
        // joined below once all tasks are done.
        std::vector<VCFHeader> headers(T, header);
        std::vector<std::vector<int32_t>> ranPloidies(T);
        std::vector<std::pair<size_t, size_t>> ranges;
        std::vector<std::future<void>> futures;
        size_t at = 0;
        for (size_t r = 0; r < T; ++r) {
            const size_t len = r < big ? q : (q > 0 ? q - 1 : 0);
            ranges.emplace_back(at, at + len);
            // a, b and r are captured by value because they end with this turn of the loop. The
            // rest is captured by reference and must live until the tasks are done.
            const size_t a = at, b = at + len;
            at += len;
            futures.push_back(coop->submit([&, a, b, r] {
                readInputHeaders(vcf_files, a, b, ip, vcf_caches, headers[r], sample_maps, ranPloidies[r],
                                 flags, refContigs, refIndex);
            }));
        }
        // All futures are waited for even after a failure, because tasks still running use this
        // function's locals. The first error in range order is the one rethrown.
        std::exception_ptr first;
        for (auto& f : futures) {
            coop->work(0);
            try {
                f.get();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        if (first) std::rethrow_exception(first);
        param.ml_inputs = checkModelInputs(name, flags);
        if (verbose) fprintf(stderr, "Merging input headers (mem %ldMB)\n", (long)(peakMemoryBytes() >> 20));
        for (size_t r = 0; r < T; ++r) {
            const size_t a = ranges[r].first, b = ranges[r].second;
            if (a == b) continue;
            std::vector<int> map;
            if (!header.merge(headers[r], map))
                throw InvalidArgument(name + ": Incompatible input file " + vcf_files[a]);
            // Until now the maps point into the header of their own range, and map turns that into
            // a position in the joint header: if an entry is 1 and map[1] is 7, it becomes 7.
            for (size_t i = a; i < b; ++i)
                for (int32_t& s : sample_maps[i]) s = map[(size_t)s];
            for (size_t k = 0; k < map.size(); ++k) {
                // The ploidies follow the same renumbering; a sample for which the task recorded
                // none gets 2.
                if (ploidies.size() < (size_t)map[k] + 1) ploidies.resize((size_t)map[k] + 1, 2);
                ploidies[(size_t)map[k]] = k < ranPloidies[r].size() ? ranPloidies[r][k] : 2;
            }
        }
        if (verbose) fprintf(stderr, "Input files ready (mem %ldMB)\n", (long)(peakMemoryBytes() >> 20));
    }
    // Duplicate sample names.
    std::map<std::string, int> count;
    for (const std::string& s : header.samples) ++count[s];
    bool dup = false;
    for (const auto& c : count) dup = dup || c.second > 1;
    if (dup) {
        // refuseSharedSampleName throws, so the renaming below is reached only with
        // --uniquify_samples.
        if (!param.uniquify_samples) refuseSharedSampleName();
        header.makeSampleNamesUnique();
    }
    // From here the names live in sampleNames and the header's own list is empty. Duplicates had
    // to be settled before this, as that code works on header.samples.
    sampleNames = header.samples;
    header.samples.clear();
    outputToSample.assign(sampleNames.size(), -1);
    sampleToOutput.clear();
    ploidies.resize(sampleNames.size(), 2);
    // The gVCF-only lines go.
    for (size_t i = 0; i < header.meta.size();) {
        const std::string& m = header.meta[i];
        // The key may go on after the nine characters of GVCFBlock, so it runs up to the next '='.
        // After a removal i stays where it is, because the following line has moved into its
        // place.
        const size_t eq = m.find('=', 9);
        if (m.compare(0, 9, "GVCFBlock") == 0 && eq != std::string::npos) {
            header.remove(m.substr(0, eq).c_str());
            continue;
        }
        ++i;
    }
    header.removeItem("ALT", "NON_REF");
    header.removeItem("FILTER", "LowQual");
    header.removeItem("INFO", "END");
    // Annotations of the output.
    infoAnnotations.clear();
    formatAnnotations.clear();
    // These come first, then what the merged header declares, then the user's own choice. END was
    // removed from the header above, so the loop below does not turn it into an annotation.
    for (const char* k : {"AC", "AF", "AN"}) addInfoAnnotation(k);
    for (const char* kind : {"INFO", "FORMAT"}) {
        auto it = header.items.find(kind);
        if (it == header.items.end()) continue;
        for (const VCFHeader::Item& item : it->second)
            kind[0] == 'I' ? addInfoAnnotation(item.id) : addFormatAnnotation(item.id);
    }
    if (!annotationOption.empty()) parseAnnotations(annotationOption);
    // FORMAT fields counted per input allele cannot be copied to the merged
    // alleles; AD, SAC and PL are re-indexed instead.
    droppedFormat.clear();
    auto it = header.items.find("FORMAT");
    if (it != header.items.end())
        for (const VCFHeader::Item& item : it->second) {
            const char *number = nullptr, *type = nullptr, *desc = nullptr;
            if (!header.getFormatDef(item.id.c_str(), number, type, desc) || !number) continue;
            // Number A, R or G means one value per ALT, per allele or per genotype. ML is exempt
            // as well, since readMl interprets it by the record's own alleles.
            if ((strcmp(number, "A") == 0 || strcmp(number, "R") == 0 || strcmp(number, "G") == 0) &&
                item.id != "AD" && item.id != "SAC" && item.id != "PL" && item.id != "ML")
                droppedFormat.insert(item.id);
        }
    // Done after the loop, because removing an item there would change the list being walked.
    for (const std::string& k : droppedFormat) header.removeItem("FORMAT", k.c_str());
    if (!droppedFormat.empty()) {
        std::string list;
        for (const std::string& k : droppedFormat) list += (list.empty() ? "" : ", ") + k;
        fprintf(stderr, "%s: per-allele FORMAT fields not carried to the joint alleles: %s\n", name.c_str(),
                list.c_str());
    }
}

void GVCFtyper::init() {
    const int mode = ctx->mode;
    if (mode != RunMode::NonTraversal && mode != RunMode::Help) {
        modeMask |= modeBit(RunMode::ShardedTraversal);
        // The limit must be raised first: mergeVCFHeaders opens a cache for each input and keeps
        // them all in vcf_caches.
        ensureFileLimit();
        mergeVCFHeaders();
        if (param.ml_inputs) {
            // For model-scored inputs this overrides whatever --call_conf and --emit_conf gave.
            call_conf = emit_conf = 0.0;
            removeInfoAnnotation("MLEAC");
            removeInfoAnnotation("MLEAF");
        }
        // Made here and not in the constructor because ml_inputs is known only after the headers
        // have been read.
        extraAnnotators.push_back(std::make_unique<GTFixer>(param.ml_inputs));
        // The priors cover the largest ploidy of any sample.
        ploidy_hint = ploidies.empty() ? 2 : *std::max_element(ploidies.begin(), ploidies.end());
        if (!splitFile_.empty()) loadSplitConfig(splitFile_);
    }
    // Called after the steps above, so the base starts from the final thresholds, annotators and
    // ploidy hint.
    VariantCallAlgo::init();
    if (param.io_threads > 0 && mode != RunMode::NonTraversal && mode != RunMode::Help)
        streamer_ = std::make_unique<Streamer>(*ctx, *this);
}

void GVCFtyper::finish() {
    // If close throws, streamer_ stays set, so a later abort can still mark it as failed.
    if (streamer_) {
        streamer_->close();
        streamer_.reset();
    }
    VariantCallAlgo::finish();
}

void GVCFtyper::merge(const Shard& shard, Algo::Result* result) {
    if (!streamer_) {
        VariantCallAlgo::merge(shard, result);
        return;
    }
    // The cast relies on createEngine making a StreamEngine whenever streamer_ is set. The
    // unique_ptr frees the result on each way out, a throw from submit included.
    std::unique_ptr<StreamResult> r(static_cast<StreamResult*>(result));
    try {
        streamer_->submit(shard, r->steps);
    } catch (...) {
        streamer_->fail();
        throw;
    }
}

void GVCFtyper::abort() {
    // Does nothing before init has made a streamer or after finish has reset it.
    if (streamer_) streamer_->fail();
}

Algo::Engine* GVCFtyper::createEngine(const AlgoContext& c) {
    // merge makes the same test, so streamer_ must not change between the creation of an engine
    // and the merging of its results.
    if (streamer_) return new StreamEngine(c, *this, *streamer_);
    return new ShardEngine(c, *this);
}

void GVCFtyper::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    for (const std::string& f : vcf_files) {
        struct stat st;
        // A file that cannot be examined is entered as -1 instead of being left out, so the
        // entries still match the input list one to one, repeats included.
        const long n = stat(f.c_str(), &st) == 0 ? (long)st.st_size : -1;
        metadata["input file size"].push_back(std::to_string(n));
    }
    VariantCallAlgo::getMetadata(metadata);
}

} // namespace quiravel
