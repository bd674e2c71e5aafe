/*
 * Turns keyed parameters and a clip's bases and qualities into the per-position values the engine
 * takes, and later edits the clip's row of likelihoods in place. Parameter values pass through one
 * parser, which applies the good ones and remembers whether a bad one was met, while the key lists
 * answer takesParam and paramNames. setupRead builds its arrays in the engine's scratch memory, so
 * that memory must hold at least scratchSize bytes for the longest clip. The tumor-normal model
 * does no arithmetic of its own and forwards to one of two HaploModels. The PairHMM constructors
 * at the end choose the model and fill in its indel quality model.
 */
#include "algo/vcall/PairHMMModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// Each parser leaves the member alone and reports on standard error when the
// value is rejected. Every test is written so that NaN fails it: a NaN would
// otherwise pass the range tests (its comparisons are false) and reach an
// integer conversion or switch a test off.
class ParamParser {
public:
    explicit ParamParser(const std::map<std::string, double>& params) : params_(params) {}

    void u8(const char* name, uint8_t& member) {
        double r;
        if (get(name, 0, 255, r)) member = static_cast<uint8_t>(r);
    }
    void i32(const char* name, int32_t& member) {
        double r;
        if (get(name, -2147483648.0, 2147483647.0, r)) member = static_cast<int32_t>(r);
    }
    void dbl(const char* name, double& member) {
        auto it = params_.find(name);
        if (it == params_.end()) return;
        const double v = it->second;
        // The bounds are the largest finite doubles, so infinities are rejected along with NaN.
        if (!(v >= -DBL_MAX && v <= DBL_MAX)) {
            fprintf(stderr, "PairHMM param %s value %f is out of range\n", name, v);
            ok_ = false;
            return;
        }
        member = v;
    }
    bool ok() const { return ok_; }

private:
    // An absent key returns false without touching ok_, so it is not an error. The caller may use
    // r only when this returns true.
    bool get(const char* name, double lo, double hi, double& r) {
        auto it = params_.find(name);
        if (it == params_.end()) return false;
        const double v = it->second;
        r = std::round(v);
        // The tolerance takes 45.0000000001 as 45 and rejects 44.5. An infinite value gets past
        // this test, because infinity minus infinity is NaN, and is stopped by the range test.
        if (std::fabs(r - v) > 1e-9) {
            fprintf(stderr, "PairHMM param %s value %f is not an integer\n", name, v);
        } else if (!(r >= lo && r <= hi)) {
            fprintf(stderr, "PairHMM param %s value %f is out of range\n", name, r);
        } else {
            return true;
        }
        ok_ = false;
        return false;
    }

    // Refers to the caller's map, so a parser must not outlive it.
    const std::map<std::string, double>& params_;
    // Goes from true to false and never back. Keys tried after a bad one are still applied.
    bool ok_ = true;
};

// The keys each model's parseParams applies, in the order it tries them.
const char* const kIndelParams[] = {"indelGOP", "indelGCP"};
// A new key must be added both here and in parseParams: this list alone decides what takesParam
// accepts, and the parser passes over unknown keys in silence.
const char* const kHaploParams[] = {"insQualCap",          "delQualCap",
                                    "constantGCP",         "mapQualCap",
                                    "baseQualThresh",      "log10MismapRate",
                                    "maxErrorRatePerBase", "maxErrorsForRead",
                                    "log10QualPerBase",    "filterPoorlyModeledRead",
                                    "useSymmetricalCap"};

template <size_t N>
bool listed(const char* const (&names)[N], const std::string& key) {
    for (const char* n : names)
        if (key == n) return true;
    return false;
}

template <size_t N>
std::string joined(const char* const (&names)[N]) {
    std::string out;
    for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

// Decodes a quality character, so 'I' (73) gives 40. The cast to unsigned keeps characters above
// 127 from going negative, and the mask keeps seven bits.
inline uint8_t phred(char c) {
    return static_cast<uint8_t>((static_cast<uint8_t>(c) - 33) & 127);
}

} // namespace

// IndelModel

IndelModel::IndelModel(uint8_t gapOpen, uint8_t gapContinuation)
    : indelGOP_(gapOpen), indelGCP_(gapContinuation) {
    buildTable();
}

// Entries 0 to 3 hold the plain gap-open value. From 4 on, each further base lowers it by one, and
// a result of 29 or less becomes 30. With a gap open of 45, entry 4 is 44, entry 10 is 38, and
// entries 18 and 19 are both 30.
void IndelModel::buildTable() {
    hpTable_.assign(20, indelGOP_);
    for (int i = 4; i < 20; ++i) {
        const uint8_t v = static_cast<uint8_t>(indelGOP_ + 3 - i);
        hpTable_[i] = v <= 29 ? 30 : v;
    }
}

bool IndelModel::parseParams(const std::map<std::string, double>& params) {
    ParamParser p(params);
    const uint8_t oldGOP = indelGOP_;
    p.u8("indelGOP", indelGOP_);
    p.u8("indelGCP", indelGCP_);
    // The homopolymer table follows the gap-open value, or a value given
    // here would silently change nothing.
    if (indelGOP_ != oldGOP || params.count("indelGOP")) buildTable();
    // False does not mean the model is unchanged: values accepted beside the bad one stay in
    // force.
    return p.ok();
}

bool IndelModel::takesParam(const std::string& key) const {
    return listed(kIndelParams, key);
}

std::string IndelModel::paramNames() const {
    return joined(kIndelParams);
}

size_t IndelModel::scratchSize(int maxReadLen) const {
    return static_cast<size_t>(std::max(maxReadLen, 0));
}

void IndelModel::setupRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
    const Read& rd = *clip.read;
    const int L = clip.length();
    const char* b = rd.getBases() + clip.soff;
    const uint8_t* q = rd.getQuals() + clip.soff;
    const char* bi = rd.getBIQuals();
    const char* bd = rd.getBDQuals();
    const char* ins;
    const char* del;
    // A read that has only one of the two tracks gets the computed values for both.
    if (bi && bd) {
        ins = bi + clip.soff;
        del = bd + clip.soff;
    } else {
        char* s = reinterpret_cast<char*>(engine.scratch());
        for (int i = 0; i < L;) {
            int j = i + 1;
            while (j < L && b[j] == b[i]) ++j;
            // Runs are measured inside the clip, so one that crosses the clip's edge counts only
            // with the bases inside.
            const int run = j - i;
            // Stored as a character with offset 33 because the loop below decodes either source
            // with phred. With a gap open of 45, each base of a run of 6 gets 42.
            const char c = static_cast<char>(hpTable_[run < 20 ? run : 19] + 33);
            for (int k = i; k < j; ++k) s[k] = c;
            i = j;
        }
        // Insertions and deletions share one buffer, which is why scratchSize asks for just one
        // byte per base.
        ins = del = s;
    }
    for (int i = 0; i < L; ++i)
        engine.setReadPosition(L, i, q[i] & 127, phred(ins[i]), phred(del[i]), indelGCP_ & 127);
    if (debug) PairHMM::dumpRead(stderr, clip, q, ins, del);
}

// Leaves the row as computed: unlike HaploModel, no floor and no NaN mark.
void IndelModel::adjustLikelihoods(const ReadClip&, double*, int, int) const {}

// HaploModel

bool HaploModel::parseParams(const std::map<std::string, double>& params) {
    ParamParser p(params);
    p.u8("insQualCap", insQualCap);
    p.u8("delQualCap", delQualCap);
    p.u8("constantGCP", constantGCP);
    p.u8("mapQualCap", mapQualCap);
    p.u8("baseQualThresh", baseQualThresh);
    p.dbl("log10MismapRate", log10MismapRate);
    p.dbl("maxErrorRatePerBase", maxErrorRatePerBase);
    p.dbl("maxErrorsForRead", maxErrorsForRead);
    p.dbl("log10QualPerBase", log10QualPerBase);
    p.i32("filterPoorlyModeledRead", filterPoorlyModeledRead);
    p.i32("useSymmetricalCap", useSymmetricalCap);
    return p.ok();
}

bool HaploModel::takesParam(const std::string& key) const {
    return listed(kHaploParams, key);
}

std::string HaploModel::paramNames() const {
    return joined(kHaploParams);
}

size_t HaploModel::scratchSize(int maxReadLen) const {
    return 3 * static_cast<size_t>(std::max(maxReadLen, 0));
}

namespace {

// memcmp(a, b, n) == 0 for the short repeat units (at most 8 bases), where a
// call to the library costs more than the comparison.
inline bool sameUnit(const char* a, const char* b, int n) {
    for (int k = 0; k < n; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

} // namespace

// Takes the shortest unit of up to 8 bases that occurs at least twice in a row after position i,
// then adds the copies that end at i. For CACACAG and i = 1, unit length 1 fails (C, A), length 2
// finds CA twice ahead, and one more CA lies behind: unit 2, copies 3. Position i + 1 must exist.
void HaploModel::scanRepeat(const char* b, int L, int i, int& unitLen, int& copies) {
    const int maxUnit = std::min(8, L - i - 1);
    int u = 0, n = 0;
    // The second condition stops the search once two copies no longer fit before the clip's end.
    for (int t = 1; t <= maxUnit && i + 1 + 2 * t <= L; ++t) {
        const char* unit = b + i + 1;
        int c = 1, s = i + 1 + t;
        while (s + t <= L && sameUnit(b + s, unit, t)) {
            ++c;
            s += t;
        }
        if (c >= 2) {
            u = t;
            n = c;
            break;
        }
    }
    // Nothing repeats ahead, so the next base counts as one copy of a one-base unit. The backward
    // scan can still extend it: AAAG with i = 1 gives 3 copies.
    if (u == 0) {
        u = 1;
        n = 1;
    }
    for (int s = i - u + 1; s >= 0 && sameUnit(b + s, b + i + 1, u); s -= u) ++n;
    unitLen = u;
    copies = n;
}

void HaploModel::setupRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
    const Read& rd = *clip.read;
    const int L = clip.length();
    const char* b = rd.getBases() + clip.soff;
    uint8_t* scratch = engine.scratch();
    // The scratch memory is handed out in thirds of L bytes, for base, insertion and deletion
    // qualities, so that no array can overwrite another.
    const uint8_t* q = clip.getQuals(scratch);
    const char* ins = clip.getBIQuals(reinterpret_cast<char*>(scratch) + L);
    const char* del = clip.getBDQuals(reinterpret_cast<char*>(scratch) + 2 * static_cast<size_t>(L));
    const uint8_t cap = mapQualCap ? mapQualCap : rd.mapq;
    for (int i = 0; i < L; ++i) {
        uint8_t bq = q[i] & 127;
        uint8_t in = phred(ins[i]);
        uint8_t de = phred(del[i]);
        // The last base has nothing after it for scanRepeat to look at. Without an indel model the
        // decoded values go straight to the caps.
        if (indelModel && i < L - 1) {
            int u, n;
            scanRepeat(b, L, i, u, n);
            indelModel->adjustQuals(b + i + 1, u, n, &in, &de);
        }
        in = std::max<uint8_t>(6, std::min(in, insQualCap));
        // The lower bound of 6 is applied last, so a cap below 6 still yields 6.
        de = std::max<uint8_t>(6, std::min(de, delQualCap));
        bq = std::min(bq, cap);
        // Runs after the mapping-quality cap on purpose of order: with the default threshold of
        // 18, a read of mapping quality 10 has all its bases set to 6.
        if (bq < baseQualThresh) bq = 6;
        engine.setReadPosition(L, i, bq, in, de, constantGCP & 127);
    }
    // Prints the qualities as they were before the indel model, caps and threshold.
    if (debug) PairHMM::dumpRead(stderr, clip, q, ins, del);
}

// Raises values far below the best one to a common floor, then may mark the whole row as unusable.
// The floor must come from the best value found before the reference is added back in.
void HaploModel::adjustLikelihoods(const ReadClip& clip, double* row, int n, int refIndex) const {
    // With the defaults, a clip of 40 bases is allowed one error and a threshold of -4, while one
    // of 100 bases is allowed two and gets -8. Longer clips stay at -8.
    const double errors = std::min(std::ceil(clip.length() * maxErrorRatePerBase), maxErrorsForRead);
    const double threshold = log10QualPerBase * errors;
    double best = -std::numeric_limits<double>::infinity();
    for (int a = 0; a < n; ++a) {
        // By default a well-fitting reference does not lift the other alleles, though the
        // reference itself can be raised to their floor. If it is the only allele, best stays at
        // minus infinity and nothing is raised.
        if (a == refIndex && !useSymmetricalCap) continue;
        if (row[a] > best) best = row[a];
    }
    const double floor = best + log10MismapRate;
    for (int a = 0; a < n; ++a)
        if (row[a] < floor) row[a] = floor;
    // The reference does count here, so a read that it explains well is not rejected.
    if (refIndex >= 0 && row[refIndex] > best) best = row[refIndex];
    // NaN in the first entry marks the row as rejected; realignReadChunk tests that entry and
    // skips the read.
    if (best < threshold && filterPoorlyModeledRead) row[0] = std::numeric_limits<double>::quiet_NaN();
}

// TumorNormalModel

bool TumorNormalModel::parseParams(const std::map<std::string, double>& params) {
    std::map<std::string, double> t, nm;
    for (const auto& kv : params) {
        if (kv.first.compare(0, 7, "normal:") == 0)
            nm[kv.first.substr(7)] = kv.second;
        else if (kv.first.compare(0, 6, "tumor:") == 0)
            t[kv.first.substr(6)] = kv.second;
        else
            t[kv.first] = nm[kv.first] = kv.second;
    }
    // The tumor set is parsed first, and a failure there leaves the normal set untouched.
    if (!tumor.parseParams(t)) return false;
    return normal.parseParams(nm);
}

bool TumorNormalModel::takesParam(const std::string& key) const {
    if (key.compare(0, 7, "normal:") == 0) return listed(kHaploParams, key.substr(7));
    if (key.compare(0, 6, "tumor:") == 0) return listed(kHaploParams, key.substr(6));
    return listed(kHaploParams, key);
}

std::string TumorNormalModel::paramNames() const {
    return joined(kHaploParams) + ", each also after normal: or tumor:";
}

size_t TumorNormalModel::scratchSize(int maxReadLen) const {
    return 3 * static_cast<size_t>(std::max(maxReadLen, 0));
}

const HaploModel& TumorNormalModel::setFor(const ReadClip& clip) const {
    const ReadGroup* rg = clip.read->rg;
    return rg && rg->sampleIndex == normalSample_ ? normal : tumor;
}

// This call and adjustLikelihoods both go through setFor, so a read's engine values and its floor
// come from the same set.
void TumorNormalModel::setupRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const {
    setFor(clip).setupRead(clip, engine, debug);
}

void TumorNormalModel::adjustLikelihoods(const ReadClip& clip, double* row, int n, int refIndex) const {
    setFor(clip).adjustLikelihoods(clip, row, n, refIndex);
}

// ---- the PairHMM constructors that build a model ---------------------------
// They live with the models so that PairHMM itself knows only the Model
// interface.

namespace {

// A level outside 1 to 3 leaves indelModel null, which turns off the repeat adjustment in
// setupRead.
std::unique_ptr<PairHMM::Model> haploModel(int level) {
    auto m = std::make_unique<HaploModel>();
    if (level >= 1 && level <= 3) {
        auto q = std::make_unique<OriginalIndelQualModel>();
        q->init(static_cast<double>(level));
        m->indelModel = std::move(q);
    }
    return m;
}

std::unique_ptr<IndelQualModel> levelModel(int level) {
    if (level < 1 || level > 3) return nullptr;
    auto q = std::make_unique<OriginalIndelQualModel>();
    q->init(static_cast<double>(level));
    return q;
}

} // namespace

// Differs from the tumor-normal constructor with two numbers only in argument type: uint8_t
// arguments select this one, plain int arguments the other.
PairHMM::PairHMM(uint8_t gapOpen, uint8_t gapContinuation)
    : PairHMM(std::make_unique<IndelModel>(gapOpen, gapContinuation)) {}

PairHMM::PairHMM(int pcrIndelModelLevel) : PairHMM(haploModel(pcrIndelModelLevel)) {}

PairHMM::PairHMM(const char* path) : PairHMM(std::make_unique<HaploModel>()) {
    // The delegated constructor has already stored a HaploModel in model_, which makes the cast
    // valid.
    static_cast<HaploModel&>(*model_).indelModel = std::make_unique<IndelQualCalTable>(path);
}

PairHMM::PairHMM(const char* path, int normalSample)
    : PairHMM(std::make_unique<TumorNormalModel>(normalSample)) {
    auto& m = static_cast<TumorNormalModel&>(*model_);
    m.tumor.indelModel = std::make_unique<IndelQualCalTable>(path);
    // Each set owns its indel model through a unique_ptr, so the table is constructed once for
    // each.
    m.normal.indelModel = std::make_unique<IndelQualCalTable>(path);
    // Normal reads get a fixed cap of 60, and tumor reads keep the cap by mapping quality. At
    // mapping quality 20, a base of quality 35 stays 35 in a normal read and becomes 20 in a tumor
    // read.
    m.parseParams({{"normal:mapQualCap", 60}});
}

PairHMM::PairHMM(int pcrIndelModelLevel, int normalSample)
    : PairHMM(std::make_unique<TumorNormalModel>(normalSample)) {
    auto& m = static_cast<TumorNormalModel&>(*model_);
    m.tumor.indelModel = levelModel(pcrIndelModelLevel);
    m.normal.indelModel = levelModel(pcrIndelModelLevel);
    m.parseParams({{"normal:mapQualCap", 60}});
}

} // namespace quiravel
