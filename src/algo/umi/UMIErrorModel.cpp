#include "algo/umi/UMIErrorModel.h"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "algo/umi/DatumWithReads.h"
#include "algo/umi/ModelRecordIO.h"
#include "algo/umi/UMIErrorModelByBigData.h"
#include "base/Exception.h"

namespace quiravel {
namespace UMI_MODEL {

ErrorModelGroup::~ErrorModelGroup() {
    for (ErrorModel* m : models) delete m;
}

const ErrorModel*
ErrorModelGroup::getErrorModel(const std::vector<std::vector<const ErrorModel*>>& modelTable, int group_size,
                               int readflag) {
    if (modelTable.empty()) return nullptr;
    if (modelTable.size() == 1) {
        assert(modelTable[0].size() == 1u);
        return modelTable[0][0];
    }
    assert(readflag >= 0 && readflag <= 2);
    assert(modelTable.size() == 3);
    const std::vector<const ErrorModel*>& row = modelTable[readflag];
    if (row.empty()) return nullptr;
    int i = group_size - 2;
    if (i < 0) i = 0;
    if (i >= (int)row.size()) i = (int)row.size() - 1;
    for (; i >= 0; --i)
        if (row[i]) return row[i];
    return nullptr;
}

void RepAwareErrorModel::initContext(int64_t s, int64_t e, const std::vector<unsigned char>* mask) {
    start = s;
    end = e;
    rep_mask = mask;
    assert(!((bool)rep_mask ^ !(rep_em.empty())));
}

bool RepAwareErrorModel::repeatCategory(int64_t pos, int* cat) const {
    if (pos < start || pos >= end || !rep_mask) return false;
    const int64_t d = pos - start;
    bool found = false;
    int best = 85;
    for (int64_t i = d - 1; i <= d + 1; ++i) {
        if (i < 0 || i >= (int64_t)rep_mask->size()) continue;
        const int v = (*rep_mask)[i];
        const bool counts = rep_cat_lo < rep_cat_hi ? (rep_cat_lo <= v && v < rep_cat_hi) : v != 0;
        if (!counts) continue;
        found = true;
        if (v < best) best = v;
    }
    if (found && cat) *cat = best;
    return found;
}

const double* RepAwareErrorModel::lookupOne(int a, int b, int64_t pos) const {
    int c = 0;
    if (rep_mask && repeatCategory(pos, &c)) {
        for (const auto& e : rep_em)
            if (e.first.first <= c && c < e.first.second) return e.second->lookupOne(a, b);
        return nullptr;
    }
    return em ? em->lookupOne(a, b) : nullptr;
}

UMIErrorModel::UMIErrorModel(const UMIModelParam& p, const char* n) : param_(p), name(n ? n : "") {}

UMIErrorModel::~UMIErrorModel() = default;

RepAwareErrorModel* UMIErrorModel::getRepAwareModel(int group_size, int readflag) const {
    auto* m = new RepAwareErrorModel();
    m->em = getErrorModel(group_size, readflag);
    for (const auto& e : rep_groups)
        if (const ErrorModel* r = ErrorModelGroup::getErrorModel(e.second->modelTable, group_size, readflag))
            m->rep_em[e.first] = r;
    m->rep_cat_lo = rep_cat_lo;
    m->rep_cat_hi = rep_cat_hi;
    return m;
}

RepAwareErrorModel* UMIErrorModel::createRepAwareModel(const ErrorModel* em,
                                                       const DatumWithReads& datum) const {
    auto* m = new RepAwareErrorModel();
    m->em = em;
    m->initContext(0, datum.consensus_length, nullptr);
    m->rep_cat_lo = 0;
    m->rep_cat_hi = 0;
    m->dim = dim();
    return m;
}

void UMIErrorModel::setSingleModel(ErrorModel* m) {
    for (ErrorModel* old : group.models) delete old;
    group.models.assign(1, m);
    group.modelTable.assign(1, std::vector<const ErrorModel*>(1, m));
}

ErrorModel* UMIBaseErrorModel::createErrorModel(const double* rates, int) const {
    auto* m = new SimpleBaseErrorModelWithLookupTable();
    m->init(0, false, rates[0]);
    return m;
}

UMIIndelErrorModel::~UMIIndelErrorModel() {
    delete[] state_weights;
}

ErrorModel* UMIIndelErrorModel::createErrorModel(const double* rates, int) const {
    auto* m = new IndelErrorModel();
    const double ins[2] = {rates[0], rates[1]}, del[2] = {rates[2], rates[3]};
    m->init(ins, del, param_.indel_err_cutoff, state_weights);
    return m;
}

namespace {

// Table shapes the lookup accepts: none, one row of one model, three rows
// by read flag of at most this many family sizes.
constexpr int32_t kMaxRowEntries = 256;
// Tables of all distinct models of one file: the loader refuses more rather
// than let a small outside file claim memory by the gigabyte (a base model
// with its pair table takes 32 MiB; 768 entries would ask for 24 GiB).
constexpr size_t kMaxModelTableBytes = (size_t)512 << 20;

void writeFile(const char* path, const std::string& bytes) {
    FILE* f = fopen(path, "wb");
    if (!f) throw InvalidArgument(err_msg("Cannot open file %s: %s\n", path, strerror(errno)));
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && !ferror(f);
    const int err = errno;
    if (fclose(f) != 0 || !ok)
        throw InvalidArgument(err_msg("Cannot write file %s: %s\n", path, strerror(ok ? errno : err)));
}

std::ifstream openModelFile(const char* path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw InvalidArgument(err_msg("Cannot open file %s: %s\n", path, strerror(errno ? errno : ENOENT)));
    return in;
}

} // namespace

void failModelLoad(const char* label) {
    throw InvalidArgument(err_msg("Failed to load model file %s\n", label));
}

bool UMIErrorModel::save(const char* path) const {
    std::ostringstream out(std::ios::binary);
    if (!save(out)) return false;
    writeFile(path, out.str());
    return true;
}

bool UMIErrorModel::save(std::ostream& out) const {
    bool ok = writeModelName(out, name) && putI32(out, min_group_size) && putI32(out, max_group_size) &&
              putI32(out, (int32_t)group.modelTable.size());
    for (size_t r = 0; ok && r < group.modelTable.size(); ++r) {
        const auto& row = group.modelTable[r];
        ok = putI32(out, (int32_t)row.size());
        for (size_t e = 0; ok && e < row.size(); ++e) {
            ok = putI32(out, row[e] ? 1 : 0);
            if (ok && row[e]) ok = row[e]->write(out);
        }
    }
    return ok;
}

bool UMIErrorModel::load(const char* path) {
    std::ifstream in = openModelFile(path);
    return load(in, path);
}

bool UMIErrorModel::load(std::istream& in, const char* label) {
    std::string buf;
    if (!readModelName(in, kMaxModelNameLen, &buf) || buf != name) failModelLoad(label);
    int32_t lo, hi, rows;
    if (!getI32(in, &lo) || !getI32(in, &hi) || !getI32(in, &rows)) failModelLoad(label);
    if (rows != 0 && rows != 1 && rows != 3) failModelLoad(label);
    min_group_size = lo;
    max_group_size = hi;
    group.name = name;
    for (ErrorModel* m : group.models) delete m;
    group.models.clear();
    group.modelTable.assign(rows, {});
    const bool base = group.name == "UMIBaseErrorModel";
    // Entries with the same record share one model, found by the record's
    // bytes before anything is built.
    std::map<size_t, std::map<std::string, ErrorModel*>> known; // by record length
    size_t tableBytes = 0;
    std::string buf2;
    for (int32_t r = 0; r < rows; ++r) {
        int32_t entries;
        if (!getI32(in, &entries) || entries < 0 || entries > kMaxRowEntries) failModelLoad(label);
        if (rows == 1 && entries != 1) failModelLoad(label);
        auto& row = group.modelTable[r];
        row.assign(entries, nullptr);
        for (int32_t e = 0; e < entries; ++e) {
            int32_t present;
            if (!getI32(in, &present)) failModelLoad(label);
            if (!present) continue;
            const std::streampos at = in.tellg();
            if (at < 0) failModelLoad(label);
            ErrorModel* shared = nullptr;
            for (const auto& k : known) {
                buf2.resize(k.first);
                in.seekg(at);
                if (!in.read(&buf2[0], (std::streamsize)k.first)) {
                    in.clear();
                    continue;
                }
                auto f = k.second.find(buf2);
                if (f != k.second.end()) {
                    shared = f->second;
                    break;
                }
            }
            if (shared) {
                row[e] = shared;
                continue;
            }
            in.clear();
            in.seekg(at);
            std::unique_ptr<ErrorModel> m;
            if (base)
                m.reset(new SimpleBaseErrorModelWithLookupTable());
            else
                m.reset(new IndelErrorModel());
            if (!m->read(in)) failModelLoad(label);
            tableBytes += m->tableBytes();
            if (tableBytes > kMaxModelTableBytes) failModelLoad(label);
            const std::streampos after = in.tellg();
            if (after < at) failModelLoad(label);
            buf2.resize((size_t)(after - at));
            in.seekg(at);
            if (!in.read(&buf2[0], (std::streamsize)buf2.size())) failModelLoad(label);
            known[buf2.size()].emplace(buf2, m.get());
            row[e] = m.get();
            group.models.push_back(m.release());
        }
    }
    return true;
}

UMIErrorModel* loadErrorModel(const UMIModelParam& param, const char* path) {
    std::ifstream in = openModelFile(path);
    return loadErrorModel(param, in, path);
}

UMIErrorModel* loadErrorModel(const UMIModelParam& param, std::istream& in, const char* label) {
    const std::streampos start = in.tellg();
    std::string name;
    if (!readModelName(in, kMaxFactoryNameLen, &name)) failModelLoad(label);
    // The stored name picks the model kind; a name outside this table is a damaged or foreign file.
    using Factory = UMIErrorModel* (*)(const UMIModelParam&);
    static const std::pair<const char*, Factory> kKinds[] = {
        {"UMIBaseErrorModel",
         [](const UMIModelParam& p) -> UMIErrorModel* { return new UMIBaseErrorModel(p); }},
        {"UMIIndelErrorModel",
         [](const UMIModelParam& p) -> UMIErrorModel* { return new UMIIndelErrorModel(p); }},
        {"UMIBaseErrorModelByBigData",
         [](const UMIModelParam& p) -> UMIErrorModel* { return new UMIBaseErrorModelByBigData(p); }},
        {"UMIIndelErrorModelByBigData",
         [](const UMIModelParam& p) -> UMIErrorModel* { return new UMIIndelErrorModelByBigData(p); }},
    };
    std::unique_ptr<UMIErrorModel> m;
    for (const auto& [kind, make] : kKinds)
        if (name == kind) m.reset(make(param));
    if (!m) failModelLoad(label);
    in.clear();
    if (start < 0 || !in.seekg(start)) failModelLoad(label);
    m->load(in, label);
    return m.release();
}

} // namespace UMI_MODEL
} // namespace quiravel
