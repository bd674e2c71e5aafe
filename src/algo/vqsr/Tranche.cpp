/*
 * Turns scored variants into tranches, each the VQSLOD cut that reaches a target share of the
 * truth sites, and writes and reads them as a text table. computeTranches yields the list,
 * tranchesFileText formats it in ascending target order, and loadTranchesFile checks such a text
 * and returns its rows in descending order. Writer and loader share the column line,
 * trancheFilterName and the digest rule, so a change to one of these must suit both sides.
 */
#include "algo/vqsr/Tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/vqsr/VariantDatum.h"
#include "base/Exception.h"
#include "base/FieldNumbers.h"
#include "base/RunTag.h"
#include "readdata/io/TextTableFile.h"

namespace quiravel {

namespace {

// The position is the model code. The loader accepts only codes 1 to 3.
const char* const kModelNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};
// The loader compares the whole line with this text, so changing a column makes it refuse files
// written before.
const char* const kColumns =
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,"
    "model,accessibleTruthSites,callsAtTruthSites,truthSensitivity";

bool byTarget(const Tranche* a, const Tranche* b) {
    return a->ts < b->ts;
}

} // namespace

const char* variantModelName(int model) {
    // An unknown code gives an empty string rather than null, so the result can go straight into a
    // %s.
    return model >= 0 && model <= 4 ? kModelNames[model] : "";
}

Tranche::Tranche(double t, double cut, int32_t nKnown, double kTiTv, int32_t nNovel, double nTiTv,
                 int32_t accessible, int32_t calls, int32_t m, const std::string& n)
    : name(n), ts(t), minVQSLod(cut), knownTiTv(kTiTv), novelTiTv(nTiTv), numKnown(nKnown), numNovel(nNovel),
      model(m), accessibleTruthSites(accessible), callsAtTruthSites(calls) {}

double Tranche::truthSensitivity() const {
    // No accessible truth sites gives 0 instead of a division by zero.
    return accessibleTruthSites > 0 ? static_cast<double>(callsAtTruthSites) / accessibleTruthSites : 0.0;
}

TrancheList computeTranches(const std::vector<VariantDatum*>& data, const std::vector<double>& targets,
                            int model) {
    TrancheList out;
    // The pointers are copied so that the caller's order of the data stays as it was.
    std::vector<const VariantDatum*> sorted(data.begin(), data.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const VariantDatum* a, const VariantDatum* b) { return a->lod < b->lod; });
    int32_t truthSites = 0;
    for (const VariantDatum* d : sorted) truthSites += d->truth;
    // One minus the share of truth sites at or above each position.
    std::vector<double> running(sorted.size());
    int32_t c = 0;
    for (size_t i = sorted.size(); i-- > 0;) {
        if (sorted[i]->truth) ++c;
        // These values never fall as i rises, so the first one to reach a threshold marks the
        // lowest usable cut. Without truth sites they are all NaN, no comparison below holds, and
        // no target gets a tranche.
        running[i] = 1 - static_cast<double>(c) / truthSites;
    }
    std::vector<double> ts(targets);
    std::sort(ts.begin(), ts.end());
    for (double target : ts) {
        if (sorted.empty()) continue;
        // With four data, all truth sites, at lod 1, 2, 3 and 4, running is 0, 0.25, 0.5, 0.75. A
        // target of 50 gives the threshold 0.5, so the cut is 3 and two of the four truth sites
        // pass.
        const double threshold = 1 - target / 100;
        size_t i = 0;
        while (i < sorted.size() && !(running[i] >= threshold)) ++i;
        // A target too small for the data gets no tranche: in the same example a target of 10
        // needs 0.9, and the highest value is 0.75. The result can therefore be shorter than the
        // list of targets.
        if (i == sorted.size()) continue;
        const double cut = sorted[i]->lod;
        int32_t accessible = 0, numKnown = 0, numNovel = 0, calls = 0;
        int64_t knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
        for (const VariantDatum* d : sorted) {
            if (d->truth) ++accessible;
            // Counting goes by lod, not by position, so data tied with the cut are counted
            // wherever the sort put them.
            if (!(d->lod >= cut)) continue;
            if (d->known) {
                ++numKnown;
                if (d->snp) ++(d->ti ? knownTi : knownTv);
            } else {
                ++numNovel;
                ++(d->ti ? novelTi : novelTv);
            }
            if (d->truth) ++calls;
        }
        const double knownTiTv =
            knownTv > 0 ? static_cast<double>(knownTi) / static_cast<double>(knownTv) : 0.0;
        const double novelTiTv =
            novelTv > 0 ? static_cast<double>(novelTi) / static_cast<double>(novelTv) : 0.0;
        // The name is a placeholder: tranchesFileText builds the filter name from the targets and
        // does not read it.
        out.push_back(std::make_unique<Tranche>(target, cut, numKnown, knownTiTv, numNovel, novelTiTv,
                                                accessible, calls, model, "anonymous"));
    }
    return out;
}

std::string trancheFilterName(int model, double previous, double ts) {
    char name[256];
    // Model 1 with 90 and 99 gives VQSRTrancheSNP90.00to99.00. The loader rebuilds this text and
    // compares it, so the two decimals must match those of the target column.
    snprintf(name, sizeof name, "VQSRTranche%s%.2fto%.2f", variantModelName(model), previous, ts);
    return name;
}

std::string tranchesFileText(const TrancheList& tranches, const std::string& runTag) {
    std::vector<const Tranche*> sorted;
    for (const auto& t : tranches) sorted.push_back(t.get());
    // Names span from the previous target, so the rows must be in target order before any is
    // formatted. Sorting pointers leaves the caller's list alone.
    std::sort(sorted.begin(), sorted.end(), byTarget);
    const std::string head = "# Variant quality score tranches file\n# Version number 5\n";
    std::string text = std::string(kColumns) + "\n";
    double previous = 0.0;
    char row[1024];
    for (const Tranche* t : sorted) {
        const char* m = variantModelName(t->model);
        // Rounding is part of the format: a cut of 3.14159 is written as 3.1416, and that is what
        // a reader gets back.
        snprintf(row, sizeof row, "%.2f,%d,%d,%.4f,%.4f,%.4f,%s,%s,%d,%d,%.4f\n", t->ts, t->numKnown,
                 t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod,
                 trancheFilterName(t->model, previous, t->ts).c_str(), m, t->accessibleTruthSites,
                 t->callsAtTruthSites, t->truthSensitivity());
        text += row;
        previous = t->ts;
    }
    if (runTag.empty()) return head + text;
    // The digest covers the head and the rows but neither the run tag nor itself, which is also
    // what the loader collects. Without a run tag no digest is written.
    return head + runtag::line("#", runTag) + runtag::rowsDigestLine("#", runtag::rowsDigest(head + text)) +
           text;
}

TrancheList loadTranchesFile(const std::string& path, TranchesFileInfo* info, TranchesDigestCheck check) {
    TextTableFile f(path);
    if (!f.isOpen()) throw InvalidArgument("cannot open file " + path + ", " + strerror(errno));
    const std::string unsupported = "Unsupported tranche file " + path;
    TrancheList out;
    std::vector<int> lineOf;
    std::string tag, digest;
    // Every line but the run tag and the digest: what the digest covers.
    std::string rows;
    std::string line;
    while (f.next(line)) {
        if (!line.empty() && line[0] == '#') {
            const std::string t = runtag::fromLine(line);
            if (!t.empty() && !tag.empty()) f.fail("a second run tag", unsupported);
            if (!t.empty()) tag = t;
            const std::string d = runtag::rowsDigestFromLine(line);
            if (!d.empty() && !digest.empty()) f.fail("a second digest of the rows", unsupported);
            if (!d.empty()) digest = d;
            // Other comment lines, such as the version line, belong to the digested text and must
            // be kept.
            if (t.empty() && d.empty()) rows += line + "\n";
            continue;
        }
        rows += line + "\n";
        if (line.compare(0, 22, "targetTruthSensitivity") == 0) {
            // A column line joined with a row would hide the row.
            if (line != kColumns) f.fail("the column line is not " + std::string(kColumns), unsupported);
            continue;
        }
        // An empty line has one empty field, which no tranche has.
        const std::vector<std::string> v =
            line.empty() ? std::vector<std::string>() : TextTableFile::fields(line, ',');
        if (v.size() != 11) f.fail(std::to_string(v.size()) + " fields where a tranche has 11", unsupported);
        double ts = 0, knownTiTv = 0, novelTiTv = 0, cut = 0, sensitivity = 0;
        int64_t counts[4] = {0, 0, 0, 0};
        // The columns of numKnown, numNovel, accessibleTruthSites and callsAtTruthSites. The
        // INT32_MAX limit below lets the later casts to int32_t keep the value.
        const size_t countAt[4] = {1, 2, 8, 9};
        for (int i = 0; i < 4; ++i)
            if (!readIntegerField(v[countAt[i]], 0, INT32_MAX, counts[i]))
                f.fail("the count " + v[countAt[i]] + " is not a whole number of 0 or more", unsupported);
        if (!readRealField(v[0], ts)) f.fail("the target " + v[0] + " is not a number", unsupported);
        if (!readRealField(v[3], knownTiTv) || knownTiTv < 0 || !readRealField(v[4], novelTiTv) ||
            novelTiTv < 0)
            f.fail("the ratio " + v[3] + " or " + v[4] + " is not a number of 0 or more", unsupported);
        // A cut is one call's VQSLOD, which may be infinite, never NaN.
        if (!readRealField(v[5], cut, true)) f.fail("the cut " + v[5] + " is not a number", unsupported);
        // The sensitivity is checked and then dropped, since Tranche derives it from the two truth
        // counts.
        if (!readRealField(v[10], sensitivity) || !(sensitivity >= 0 && sensitivity <= 1))
            f.fail("the truth sensitivity " + v[10] + " is not a fraction in [0, 1]", unsupported);
        // 255 characters is the longest name trancheFilterName can return from its buffer.
        if (v[6].empty() || v[6].size() > 255)
            f.fail("a filter name of " + std::to_string(v[6].size()) + " characters", unsupported);
        const std::string& model = v[7];
        int code = -1;
        // Case is ignored here, so snp gives code 1, but the filter name must still carry the
        // upper-case form.
        for (int m = 1; m <= 3; ++m)
            if (strcasecmp(model.c_str(), kModelNames[m]) == 0) code = m;
        if (code < 0)
            f.fail("the model " + model + " is not SNP, INDEL or BOTH",
                   "Unsupported model=" + model + " in tranche file " + path);
        // The negated form also rejects NaN.
        if (!(ts >= 0 && ts <= 100)) {
            char msg[1024];
            snprintf(msg, sizeof msg,
                     "Invalid targetTruthSensitivity %f: should be in range [0.0, 100.0] in tranch file %s",
                     ts, path.c_str());
            f.fail("the target " + v[0] + " is outside [0, 100]", msg);
        }
        out.push_back(std::make_unique<Tranche>(
            ts, cut, static_cast<int32_t>(counts[0]), knownTiTv, static_cast<int32_t>(counts[1]), novelTiTv,
            static_cast<int32_t>(counts[2]), static_cast<int32_t>(counts[3]), code, v[6]));
        // Kept in step with out, so that a name error found after sorting can still give the row's
        // line.
        lineOf.push_back(f.lineNo());
    }
    f.close();
    // This has to wait until the whole file is read, so a malformed row is reported before a
    // digest mismatch.
    if (check == TranchesDigestCheck::kCheck && !digest.empty() && digest != runtag::rowsDigest(rows))
        throw RuntimeError(err_msg(
            "Tranches file %s is damaged: its rows do not match the digest it carries.\n", path.c_str()));
    if (check == TranchesDigestCheck::kCheck && digest.empty() && !tag.empty())
        fprintf(stderr,
                "Warning: tranches file %s carries no digest of its rows (written before tranches files had "
                "one); a changed row is found only where its recal file is read whole.\n",
                path.c_str());
    // The rows in ascending target order, rows of one target in file order
    // (as VarCal writes them): each name spans from the previous target.
    std::vector<size_t> order(out.size());
    // Indices are sorted instead of rows, which keeps out and lineOf aligned.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out[a]->ts < out[b]->ts; });
    double previous = 0.0;
    for (size_t i : order) {
        const Tranche& t = *out[i];
        // After a row for 90, an SNP row for 99 must be named VQSRTrancheSNP90.00to99.00. If the
        // 90 row were gone, the expected name would start at 0.00 and the row would be refused.
        const std::string want = trancheFilterName(t.model, previous, t.ts);
        if (t.name != want)
            throw InvalidArgument(path + " line " + std::to_string(lineOf[i]) + ": the filter name " +
                                  t.name + " is not " + want + ", the name of this row\n" + unsupported);
        previous = t.ts;
    }
    TrancheList sorted;
    // Walking the order backwards puts the highest target first. The tranches are moved, so out
    // holds only null pointers afterwards.
    for (size_t k = order.size(); k-- > 0;) sorted.push_back(std::move(out[order[k]]));
    // Filled in only when all checks have passed. rowsDigest says that the file carried a digest,
    // not that it was compared.
    if (info) {
        info->runTag = tag;
        info->rowsDigest = !digest.empty();
        info->text = std::move(rows);
    }
    return sorted;
}

} // namespace quiravel
