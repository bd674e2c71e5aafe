#include "algo/cnv/PanelOfNormals.h"

#include "algo/cnv/PanelFileCheck.h"
#include "algo/cnv/StdioWriteCheck.h"

#include "base/Exception.h"
#include "base/RunTag.h"
#include "readdata/io/OutputFile.h"

#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

// The file is read and written through the HDF5 C interface, so that every
// identifier is closed exactly once, and a failed close is reported and never
// repeated by a destructor.
//
// A damaged file must end in a clean error, never in a crash inside the
// library: the raw file is checked first (PanelFileCheck: its metadata, and
// every string's reference into the global heap), then every dataset's
// rank, dimensions, type and storage against the layout and against each
// other, before anything is read; then the values read must match the
// digest the panel carries (bit flips in values and names pass every
// structural check), before any of them is used.

namespace quiravel {

namespace {

typedef TargetWeightMatrix::TargetRecord TargetRecord;

const char* kDatasetMissing = "Dataset at %s is not found.\n";

// A failure the HDF5 library reported: the system's error number when the
// library's error stack carries one, else the library's own words.
struct H5Failure {
    int sysErr = 0;
    std::string detail;
};

struct StackText {
    std::string outer, inner;
    int sysErr = 0;
};

herr_t collectStack(unsigned n, const H5E_error2_t* e, void* data) {
    StackText& t = *static_cast<StackText*>(data);
    const std::string desc = e->desc ? e->desc : "";
    if (n == 0) t.outer = e->func_name ? e->func_name : "";
    if (!desc.empty()) t.inner = desc;
    // The file drivers write "errno = N" into their messages.
    const size_t at = desc.find("errno = ");
    if (at != std::string::npos) {
        const long v = strtol(desc.c_str() + at + 8, nullptr, 10);
        if (v > 0 && v < 4096) t.sysErr = static_cast<int>(v);
    }
    return 0;
}

// The failure of `call`, read from the library's error stack.
H5Failure lastFailure(const char* call) {
    StackText t;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collectStack, &t);
    H5Failure f;
    f.sysErr = t.sysErr;
    f.detail =
        (t.outer.empty() ? std::string(call) : t.outer) + ": " + (t.inner.empty() ? "failed" : t.inner);
    return f;
}

[[noreturn]] void fail(const char* call) {
    throw lastFailure(call);
}

void ok(herr_t rc, const char* call) {
    if (rc < 0) fail(call);
}

// One HDF5 identifier, closed exactly once: by close(), which says whether
// the library succeeded, or else by the destructor.
class H5Handle {
public:
    typedef herr_t (*Closer)(hid_t);
    H5Handle(hid_t id, Closer closer) : id_(id), closer_(closer) {}
    H5Handle(H5Handle&& o) noexcept : id_(o.id_), closer_(o.closer_) { o.id_ = H5I_INVALID_HID; }
    H5Handle(const H5Handle&) = delete;
    H5Handle& operator=(const H5Handle&) = delete;
    H5Handle& operator=(H5Handle&&) = delete;
    ~H5Handle() {
        if (id_ >= 0) closer_(id_);
    }
    hid_t get() const { return id_; }
    // The identifier is given up before the library is called, so that a
    // failed close is never repeated.
    bool close() {
        const hid_t id = id_;
        id_ = H5I_INVALID_HID;
        return id < 0 || closer_(id) >= 0;
    }

private:
    hid_t id_;
    Closer closer_;
};

H5Handle made(hid_t id, H5Handle::Closer closer, const char* call) {
    if (id < 0) fail(call);
    return H5Handle(id, closer);
}

// A variable-length string type of one-byte characters.
H5Handle stringType() {
    H5Handle t = made(H5Tcopy(H5T_C_S1), H5Tclose, "H5Tcopy");
    ok(H5Tset_size(t.get(), H5T_VARIABLE), "H5Tset_size");
    ok(H5Tset_strpad(t.get(), H5T_STR_NULLTERM), "H5Tset_strpad");
    return t;
}

// The group of an absolute dataset path: its first component.
std::string groupOf(const std::string& path) {
    return path.substr(0, path.find('/', 1));
}

// The digest of one dataset as stored: its path and dimensions, then every
// value in storage order (a number's eight bytes, a string's length and
// bytes).
std::string datasetDigest(const std::string& path, const std::vector<hsize_t>& dims, const double* values,
                          size_t n) {
    ContentDigest d;
    d.addText(path);
    d.addNumber(dims.size());
    for (hsize_t k : dims) d.addNumber(k);
    for (size_t i = 0; i < n; ++i) {
        uint64_t bits = 0;
        memcpy(&bits, &values[i], sizeof bits);
        d.addNumber(bits);
    }
    return d.hex();
}

std::string datasetDigest(const std::string& path, const std::vector<hsize_t>& dims,
                          const std::vector<std::string>& values) {
    ContentDigest d;
    d.addText(path);
    d.addNumber(dims.size());
    for (hsize_t k : dims) d.addNumber(k);
    for (const std::string& v : values) d.addText(v);
    return d.hex();
}

// Where a panel keeps the digest of its data and the tag of the run that
// wrote it (one string each). Neither is part of the digest.
const char* const kDataDigest = "/data_digest/values";
const char* const kRunTag = "/run_tag/values";

// The open panel file.
class PanelFile {
public:
    // Creates or truncates `working` (the name written).
    static PanelFile create(const std::string& working) {
        return PanelFile(
            made(H5Fcreate(working.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose, "H5Fcreate"));
    }
    static PanelFile openReadOnly(const std::string& path) {
        PanelFile f(made(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose, "H5Fopen"));
        hsize_t size = 0;
        ok(H5Fget_filesize(f.id(), &size), "H5Fget_filesize");
        f.size_ = size;
        return f;
    }
    PanelFile(PanelFile&& o) noexcept : file_(std::move(o.file_)), size_(o.size_) {}

    hid_t id() const { return file_.get(); }
    uint64_t size() const { return size_; }
    // Closes the file once, flushing what is buffered; throws H5Failure.
    void close() {
        if (!file_.close()) fail("H5Fclose");
    }

private:
    explicit PanelFile(H5Handle file) : file_(std::move(file)) {}

    H5Handle file_;
    uint64_t size_ = 0;
};

bool linkExists(hid_t file, const std::string& path) {
    const htri_t r = H5Lexists(file, path.c_str(), H5P_DEFAULT);
    if (r < 0) fail("H5Lexists");
    return r > 0;
}

class PanelWriter {
public:
    explicit PanelWriter(hid_t file) : file_(file) {}

    // Creates the group when missing; false when the dataset exists already
    // (a dataset is written once).
    bool prepare(const std::string& path) {
        const std::string group = groupOf(path);
        if (!linkExists(file_, group))
            made(H5Gcreate2(file_, group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
                 "H5Gcreate2");
        return !linkExists(file_, path);
    }

    void dataset(const std::string& path, hid_t type, int rank, const hsize_t* dims, const void* data) {
        H5Handle space = made(H5Screate_simple(rank, dims, nullptr), H5Sclose, "H5Screate_simple");
        H5Handle d =
            made(H5Dcreate2(file_, path.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                 H5Dclose, "H5Dcreate2");
        ok(H5Dwrite(d.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "H5Dwrite");
        if (!d.close()) fail("H5Dclose");
    }

    void doubles(const std::string& path, const double* values, size_t n) {
        if (!values || n == 0 || !prepare(path)) return;
        const hsize_t dims[1] = {n};
        dataset(path, H5T_NATIVE_DOUBLE, 1, dims, values);
        digests_[path] = datasetDigest(path, {dims[0]}, values, n);
    }

    // rows x cols values in row order.
    void matrix(const std::string& path, const std::vector<double>& rowMajor, int rows, int cols) {
        if (rowMajor.empty() || !prepare(path)) return;
        const hsize_t dims[2] = {static_cast<hsize_t>(rows), static_cast<hsize_t>(cols)};
        dataset(path, H5T_NATIVE_DOUBLE, 2, dims, rowMajor.data());
        digests_[path] = datasetDigest(path, {dims[0], dims[1]}, rowMajor.data(), rowMajor.size());
    }
    void matrixOf(const std::string& path, const Matrix* m) {
        if (m) matrix(path, m->getRowMajorArray(), m->nRows, m->nCols);
    }
    // The transpose: cols x rows, the values in column order.
    void matrixTransposed(const std::string& path, const Matrix* m) {
        if (m) matrix(path, m->getColumnMajorArray(), m->nCols, m->nRows);
    }

    void strings(const std::string& path, const std::vector<std::string>& values) {
        if (values.empty() || !prepare(path)) return;
        std::vector<const char*> ptrs;
        ptrs.reserve(values.size());
        for (const std::string& s : values) ptrs.push_back(s.c_str());
        const hsize_t dims[1] = {values.size()};
        H5Handle type = stringType();
        dataset(path, type.get(), 1, dims, ptrs.data());
        digests_[path] = datasetDigest(path, {dims[0]}, values);
    }

    void targets(const std::string& path, const std::vector<TargetRecord>& list) {
        if (list.empty()) return;
        std::vector<std::string> table;
        table.reserve(3 * list.size());
        for (const TargetRecord& t : list) {
            table.emplace_back(t.contig);
            table.push_back(std::to_string(static_cast<unsigned>(t.start) + 1u));
            table.push_back(std::to_string(static_cast<unsigned>(t.end)));
        }
        const double cols = 3.0;
        doubles("/num_target_cols/values", &cols, 1);
        strings(path, table);
    }

    void targetNames(const std::string& path, const std::vector<TargetRecord>& list) {
        std::vector<std::string> names;
        names.reserve(list.size());
        for (const TargetRecord& t : list) names.push_back(t.name);
        strings(path, names);
    }

    // The digest of every dataset written, by path.
    const std::map<std::string, std::string>& digests() const { return digests_; }

private:
    hid_t file_;
    std::map<std::string, std::string> digests_;
};

// The sizes the datasets of a panel share: F targets and N samples of the
// count matrix, A raw targets, T targets and S samples of the log-normal
// matrix, K eigen-samples. A dimension of three per target is written F3.
enum Size { kOne, kF, kF3, kA, kA3, kT, kT3, kN, kS, kK, kNone };

// The datasets read, in the order they are opened, with their shapes (rows,
// and columns for a matrix) and the message for a missing one.
struct DatasetSpec {
    const char* path;
    bool strings;
    Size rows, cols;
    const char* missing;
};

const char* const kCountFailure =
    "Failed to load target normalized count from Panel of Normals input file.\n";

const DatasetSpec kDatasets[] = {
    {"/version/values", false, kOne, kNone, "Failed to load version from Panel of Normals input file.\n"},
    {"/target_factors/index", true, kF, kNone,
     "Failed to load target names from Panel of Normals input file.\n"},
    {"/raw_targets/index", true, kA, kNone,
     "Failed to load raw target names from Panel of Normals input file.\n"},
    {"/reduced_pon/axis1", true, kT, kNone,
     "Failed to load panel target names from Panel of Normals input file.\n"},
    {"/targets/block0_values", true, kF3, kNone,
     "Failed to load target list from Panel of Normals input file.\n"},
    {"/raw_targets/block0_values", true, kA3, kNone,
     "Failed to load raw target list from Panel of Normals input file.\n"},
    {"/log_normals_targets/block0_values", true, kT3, kNone,
     "Failed to load panel target list from Panel of Normals input file.\n"},
    {"/fnt_control_matrix/axis0", true, kN, kNone,
     "Failed to load sample names from Panel of Normals input file.\n"},
    {"/log_normals/block0_items", true, kS, kNone,
     "Failed to load panel sample names from Panel of Normals input file.\n"},
    {"/target_factors/values", false, kF, kNone,
     "Failed to load target factors (raw target count medians values) from Panel of Normals input file.\n"},
    {"/target_variances/block0_values", false, kT, kNone,
     "Failed to load target variances from Panel of Normals input file.\n"},
    {"/fnt_control_matrix/block0_values", false, kN, kF, kCountFailure},
    {"/log_normals/block0_values", false, kS, kT, kCountFailure},
    {"/log_normals_pinv/block0_values", false, kS, kT,
     "Failed to load target count inverse matrix from Panel of Normals input file.\n"},
    {"/reduced_pon/block0_values", false, kK, kT,
     "Failed to load reduced target count matrix from Panel of Normals input file.\n"},
    {"/reduced_pon_pinv/block0_values", false, kK, kT,
     "Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n"},
};

const size_t kNumDatasets = sizeof kDatasets / sizeof kDatasets[0];

const char* const kSingularValues = "/log_normals_singular_values/block0_values";

// The digest of a panel's data: of every dataset the reader uses, by path
// (the singular values when there are some).
std::string panelDigest(const std::map<std::string, std::string>& digests) {
    std::vector<std::string> paths;
    for (const DatasetSpec& spec : kDatasets) paths.emplace_back(spec.path);
    paths.emplace_back(kSingularValues);
    std::sort(paths.begin(), paths.end());
    ContentDigest d;
    for (const std::string& p : paths) {
        const auto it = digests.find(p);
        if (it == digests.end()) continue;
        d.addText(p);
        d.addText(it->second);
    }
    return d.hex();
}

class PanelReader {
public:
    // An open dataset with its checked dimensions and raw storage.
    struct Dataset {
        std::string path;
        H5Handle id;
        std::vector<hsize_t> dims;
        uint64_t offset = 0; // where its elements lie in the file
    };

    PanelReader(const PanelFile& file, const std::string& path) : file_(file), path_(path) {}

    // Opens a dataset; prints the not-found line and throws `missing`, after
    // a line naming the file, when it cannot be opened. Then checks its
    // rank, type and storage.
    Dataset open(const std::string& dataset, const char* missing, bool strings) {
        const hid_t id = H5Dopen2(file_.id(), dataset.c_str(), H5P_DEFAULT);
        if (id < 0) {
            fprintf(stderr, kDatasetMissing, dataset.c_str());
            throw RuntimeError(path_ + ":\n" + missing);
        }
        Dataset d{dataset, H5Handle(id, H5Dclose), {}, 0};
        describe(d, strings);
        return d;
    }

    [[noreturn]] void badShape(const std::string& dataset) const {
        throw RuntimeError(
            err_msg("Dataset %s of Panel of Normals input file %s has an unexpected shape or type.\n",
                    dataset.c_str(), path_.c_str()));
    }

    std::vector<double> doubles(const Dataset& d) const {
        std::vector<double> out(d.dims[0]);
        ok(H5Dread(d.id.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), "H5Dread");
        return out;
    }

    RowMajorMatrix matrix(const Dataset& d) const {
        RowMajorMatrix m(static_cast<int>(d.dims[0]), static_cast<int>(d.dims[1]));
        ok(H5Dread(d.id.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, m.data.data()), "H5Dread");
        return m;
    }

    std::vector<std::string> strings(const Dataset& d) {
        H5Handle type = stringType();
        std::vector<char*> raw(d.dims[0], nullptr);
        const herr_t rc = H5Dread(d.id.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data());
        const H5Failure failure = rc < 0 ? lastFailure("H5Dread") : H5Failure();
        std::vector<std::string> out;
        if (rc >= 0) {
            out.reserve(raw.size());
            for (char* s : raw) out.emplace_back(s ? s : "");
        }
        H5Handle space = made(H5Dget_space(d.id.get()), H5Sclose, "H5Dget_space");
        H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, raw.data());
        if (rc < 0) throw failure;
        return out;
    }

    // Records from a table of three strings per target and a name list.
    std::vector<TargetRecord> targets(const std::string& tableName, const std::vector<std::string>& table,
                                      const std::vector<std::string>& names,
                                      std::set<std::string>& contigs) const {
        if (table.size() != 3 * names.size()) badShape(tableName);
        std::vector<TargetRecord> out(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            unsigned long start = 0, end = 0;
            if (!decimal(table[3 * i + 1], start) || !decimal(table[3 * i + 2], end) || start == 0 ||
                end + 1 < start)
                throw RuntimeError(
                    err_msg("Invalid target %zu in dataset %s of Panel of Normals input file %s\n", i,
                            tableName.c_str(), path_.c_str()));
            TargetRecord& t = out[i];
            t.contig = contigs.insert(table[3 * i]).first->c_str();
            t.start = static_cast<Locus>(start - 1);
            t.end = static_cast<Locus>(end);
            t.strand = 0;
            t.name = names[i];
        }
        return out;
    }

private:
    // Rank 1 or 2 as `d.dims` will hold, a type of the layout (64-bit
    // floating point numbers, variable-length strings), contiguous storage
    // of exactly its elements inside the file, and no dimension of 0.
    void describe(Dataset& d, bool strings) {
        const hid_t id = d.id.get();
        H5Handle space = made(H5Dget_space(id), H5Sclose, "H5Dget_space");
        const int rank = H5Sget_simple_extent_ndims(space.get());
        if (rank < 1 || rank > 2 || H5Sget_simple_extent_type(space.get()) != H5S_SIMPLE) badShape(d.path);
        d.dims.assign(static_cast<size_t>(rank), 0);
        ok(H5Sget_simple_extent_dims(space.get(), d.dims.data(), nullptr), "H5Sget_simple_extent_dims");
        H5Handle type = made(H5Dget_type(id), H5Tclose, "H5Dget_type");
        uint64_t elementSize = 0;
        if (strings) {
            if (H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) <= 0)
                badShape(d.path);
            // One-byte characters: the library sizes its conversion buffers
            // from the character size the file gives.
            H5Handle character = made(H5Tget_super(type.get()), H5Tclose, "H5Tget_super");
            if (H5Tget_class(character.get()) != H5T_INTEGER || H5Tget_size(character.get()) != 1)
                badShape(d.path);
            // On disk a string is its length, the heap collection's address
            // and the object's index in it (8-byte addresses: PanelFileCheck).
            elementSize = 16;
        } else {
            if (H5Tequal(type.get(), H5T_IEEE_F64LE) <= 0 && H5Tequal(type.get(), H5T_IEEE_F64BE) <= 0)
                badShape(d.path);
            elementSize = 8;
        }
        H5Handle plist = made(H5Dget_create_plist(id), H5Pclose, "H5Dget_create_plist");
        if (H5Pget_layout(plist.get()) != H5D_CONTIGUOUS || H5Pget_external_count(plist.get()) != 0)
            badShape(d.path);
        uint64_t bytes = elementSize;
        for (hsize_t n : d.dims) {
            if (n == 0 || n > INT_MAX || bytes > file_.size() / n) badShape(d.path);
            bytes *= n;
        }
        const haddr_t offset = H5Dget_offset(id);
        if (offset == HADDR_UNDEF || H5Dget_storage_size(id) != bytes || offset > file_.size() ||
            bytes > file_.size() - offset)
            badShape(d.path);
        d.offset = offset;
    }

    static bool decimal(const std::string& text, unsigned long& out) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
        errno = 0;
        out = strtoul(text.c_str(), nullptr, 10);
        return errno == 0 && out <= UINT32_MAX;
    }

    const PanelFile& file_;
    std::string path_;
};

// The shared sizes of the table's datasets: each is bound by the first
// dataset that names it, and every later one must agree.
void checkShapes(const PanelReader& reader, const std::vector<PanelReader::Dataset>& sets) {
    hsize_t bound[kNone] = {1};
    bool isBound[kNone] = {true};
    auto agree = [&](Size s, hsize_t n) {
        if (s == kNone) return true;
        // Three strings per target: the count of targets is a third.
        const bool triple = s == kF3 || s == kA3 || s == kT3;
        const Size base = triple ? static_cast<Size>(s - 1) : s;
        if (triple) {
            if (n % 3 != 0) return false;
            n /= 3;
        }
        if (!isBound[base]) {
            isBound[base] = true;
            bound[base] = n;
        }
        return bound[base] == n;
    };
    for (size_t i = 0; i < sets.size(); ++i) {
        const DatasetSpec& spec = kDatasets[i];
        const std::vector<hsize_t>& dims = sets[i].dims;
        if (dims.size() != (spec.cols == kNone ? 1u : 2u) || !agree(spec.rows, dims[0]) ||
            (dims.size() == 2 && !agree(spec.cols, dims[1])))
            reader.badShape(spec.path);
    }
}

// Targets x samples from the stored (samples, targets) rows.
std::unique_ptr<TargetWeightMatrix> fromStored(const RowMajorMatrix& stored) {
    return std::make_unique<TargetWeightMatrix>(*stored.transpose());
}

// The reason of an HDF5 failure: the system's words when there are some,
// else the library's.
std::string reasonOf(const H5Failure& e) {
    return e.sysErr ? strerror(e.sysErr) : e.detail;
}

} // namespace

PanelOfNormals::PanelOfNormals(int T, int S, int K, int E, std::vector<double> pinv,
                               std::vector<double> singular, std::vector<double> reduced,
                               std::vector<double> reducedPinv, const std::vector<TargetRecord>& targets)
    : nTargets(T), nSamples(S), nSingular(K), nEigen(E),
      logNormalsPinv(std::make_unique<ColumnMajorMatrix>(S, T, std::move(pinv))),
      singularValues(std::move(singular)),
      reducedPon(std::make_unique<ColumnMajorMatrix>(T, E, std::move(reduced))),
      reducedPonPinv(std::make_unique<ColumnMajorMatrix>(E, T, std::move(reducedPinv))), rawTargets(targets) {
}

void PanelOfNormals::save(const std::string& path) const {
    errno = 0;
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    if (!out)
        throw InvalidArgument(
            err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    saveTo(*out);
}

std::string PanelOfNormals::saveTo(OutputFile& out, const std::string& runSeed) const {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const std::string& path = out.path();
    std::unique_ptr<PanelFile> file;
    try {
        file = std::make_unique<PanelFile>(PanelFile::create(out.workingPath()));
    } catch (const H5Failure& e) {
        throw InvalidArgument(
            err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), reasonOf(e).c_str()));
    }
    std::string tag;
    try {
        PanelWriter w(file->id());
        const double v = 6.0;
        w.doubles("/version/values", &v, 1);
        const std::vector<TargetRecord> none;
        const std::vector<TargetRecord>& fntTargets = fntControlMatrix ? fntControlMatrix->targets : none;
        const std::vector<TargetRecord>& logTargets = logNormals ? logNormals->targets : none;
        w.targets("/targets/block0_values", fntTargets);
        w.targets("/raw_targets/block0_values", rawTargets);
        w.targets("/log_normals_targets/block0_values", logTargets);
        w.doubles("/target_factors/values", targetFactors.data(), targetFactors.size());
        w.doubles("/target_variances/block0_values", targetVariances.data(),
                  std::min(targetVariances.size(), static_cast<size_t>(nTargets > 0 ? nTargets : 0)));
        w.matrixTransposed("/fnt_control_matrix/block0_values", fntControlMatrix);
        w.matrixTransposed("/log_normals/block0_values", logNormals);
        w.matrixOf("/log_normals_pinv/block0_values", logNormalsPinv.get());
        w.matrixTransposed("/reduced_pon/block0_values", reducedPon.get());
        w.matrixOf("/reduced_pon_pinv/block0_values", reducedPonPinv.get());
        w.targetNames("/target_factors/index", fntTargets);
        w.targetNames("/raw_targets/index", rawTargets);
        w.targetNames("/reduced_pon/axis1", logTargets);
        if (fntControlMatrix) w.strings("/fnt_control_matrix/axis0", fntControlMatrix->sampleNames);
        if (logNormals) w.strings("/log_normals/block0_items", logNormals->sampleNames);
        w.doubles(kSingularValues, singularValues.data(),
                  nSingular > 0 ? std::min(singularValues.size(), static_cast<size_t>(nSingular)) : 0);
        const std::string digest = panelDigest(w.digests());
        w.strings(kDataDigest, {digest});
        ContentDigest t;
        t.addText(runSeed);
        t.addText(digest);
        tag = t.hex(runtag::kDigits);
        w.strings(kRunTag, {tag});
        file->close();
    } catch (const H5Failure& e) {
        throw RuntimeError(
            err_msg("%s: Failed to write to file %s: %s\n", "CNV", path.c_str(), reasonOf(e).c_str()));
    }
    out.publish();
    return tag;
}

std::unique_ptr<PanelOfNormals> PanelOfNormals::load(const std::string& path, DigestCheck digestCheck) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // The library reads only a file of the forms the writer gives.
    PanelFileCheck::check(path);
    std::unique_ptr<PanelFile> file;
    try {
        file = std::make_unique<PanelFile>(PanelFile::openReadOnly(path));
    } catch (const H5Failure& e) {
        throw InvalidArgument(
            err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), reasonOf(e).c_str()));
    }
    std::unique_ptr<PanelOfNormals> pon(new PanelOfNormals());
    pon->contigNames_ = std::make_shared<std::set<std::string>>();
    std::set<std::string>& contigs = *pon->contigNames_;
    try {
        PanelReader r(*file, path);
        // Every dataset is opened and its shape checked before any is read.
        std::vector<PanelReader::Dataset> sets;
        for (const DatasetSpec& spec : kDatasets)
            sets.push_back(r.open(spec.path, spec.missing, spec.strings));
        checkShapes(r, sets);
        // Every value is read, and checked against the digest, before any
        // is used.
        std::map<std::string, std::string> digests;
        std::vector<std::vector<std::string>> strings(kNumDatasets);
        std::vector<std::vector<double>> numbers(kNumDatasets);
        std::vector<RowMajorMatrix> matrices;
        for (size_t i = 0; i < kNumDatasets; ++i) {
            const PanelReader::Dataset& d = sets[i];
            if (kDatasets[i].strings) {
                strings[i] = r.strings(d);
                digests[d.path] = datasetDigest(d.path, d.dims, strings[i]);
            } else if (d.dims.size() == 1) {
                numbers[i] = r.doubles(d);
                digests[d.path] = datasetDigest(d.path, d.dims, numbers[i].data(), numbers[i].size());
            } else {
                matrices.push_back(r.matrix(d));
                const std::vector<double>& v = matrices.back().data;
                digests[d.path] = datasetDigest(d.path, d.dims, v.data(), v.size());
            }
        }
        pon->nSingular = -1;
        if (linkExists(file->id(), "/log_normals_singular_values") &&
            linkExists(file->id(), kSingularValues)) {
            const PanelReader::Dataset s = r.open(kSingularValues, "", false);
            if (s.dims.size() != 1) r.badShape(kSingularValues);
            pon->singularValues = r.doubles(s);
            pon->nSingular = static_cast<int>(pon->singularValues.size());
            digests[s.path] =
                datasetDigest(s.path, s.dims, pon->singularValues.data(), pon->singularValues.size());
        }
        if (digestCheck == DigestCheck::kCheck) {
            if (linkExists(file->id(), "/data_digest") && linkExists(file->id(), kDataDigest)) {
                const PanelReader::Dataset d = r.open(kDataDigest, "", true);
                if (d.dims.size() != 1 || d.dims[0] != 1) r.badShape(kDataDigest);
                if (r.strings(d)[0] != panelDigest(digests))
                    throw RuntimeError(err_msg("Panel of Normals input file %s is damaged: its data do not "
                                               "match the digest it carries.\n",
                                               path.c_str()));
            } else if (linkExists(file->id(), "/run_tag")) {
                // Panels carry a run tag since they carry the digest: a
                // tagged panel without one has lost it.
                throw RuntimeError(err_msg("Panel of Normals input file %s is damaged: it carries a run tag "
                                           "but no digest of its data.\n",
                                           path.c_str()));
            } else {
                fprintf(stderr,
                        "Warning: Panel of Normals input file %s carries no digest of its data (written "
                        "before panels had one); damage to its values cannot be detected.\n",
                        path.c_str());
            }
        }
        if (linkExists(file->id(), "/run_tag") && linkExists(file->id(), kRunTag)) {
            const PanelReader::Dataset d = r.open(kRunTag, "", true);
            if (d.dims.size() != 1 || d.dims[0] != 1) r.badShape(kRunTag);
            pon->runTag = r.strings(d)[0];
        }
        pon->version = numbers[0][0];
        pon->ownsData = true;
        pon->targetFactors = std::move(numbers[9]);
        pon->targetVariances = std::move(numbers[10]);

        pon->ownedFnt_ = fromStored(matrices[0]);
        pon->ownedFnt_->sampleNames = strings[7];
        pon->ownedFnt_->targets = r.targets(kDatasets[4].path, strings[4], strings[1], contigs);
        pon->ownedLogNormals_ = fromStored(matrices[1]);
        pon->ownedLogNormals_->sampleNames = strings[8];
        pon->ownedLogNormals_->targets = r.targets(kDatasets[6].path, strings[6], strings[3], contigs);
        pon->rawTargets = r.targets(kDatasets[5].path, strings[5], strings[2], contigs);

        const RowMajorMatrix& pinv = matrices[2];
        const RowMajorMatrix& reduced = matrices[3];
        const RowMajorMatrix& reducedPinv = matrices[4];
        pon->logNormalsPinv = std::make_unique<ColumnMajorMatrix>(pinv);
        pon->reducedPon = std::make_unique<ColumnMajorMatrix>(*reduced.transpose());
        pon->reducedPonPinv = std::make_unique<ColumnMajorMatrix>(reducedPinv);
        pon->nSamples = pinv.nRows;
        pon->nTargets = pinv.nCols;
        pon->nEigen = reducedPinv.nRows;
        sets.clear();
        file->close();
    } catch (const H5Failure& e) {
        throw RuntimeError(
            err_msg("%s: Failed to load file %s: %s\n", "CNV", path.c_str(), reasonOf(e).c_str()));
    }
    pon->fntControlMatrix = pon->ownedFnt_.get();
    pon->logNormals = pon->ownedLogNormals_.get();
    return pon;
}

void writeVector(const std::string& path, const double* values, size_t count) {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f)
        throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    StdioWriteCheck check;
    for (size_t i = 0; i < count; ++i) fprintf(f, "%g\n", values[i]);
    if (const int e = check.close(f))
        throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(e)));
    out->publish();
}

void writeTargetList(const std::string& path, const std::vector<TargetWeightMatrix::TargetRecord>& targets) {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f)
        throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    StdioWriteCheck check;
    for (const auto& t : targets)
        fprintf(f, "%s\t%u\t%u\t%s\n", t.contig, t.start + 1u, t.end, t.name.c_str());
    if (const int e = check.close(f))
        throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(e)));
    out->publish();
}

void PanelOfNormals::writeText(const std::string& prefix) const {
    const std::vector<std::string> noLabels;
    if (logNormalsPinv) logNormalsPinv->writeText(prefix + "_inverse.txt", "", noLabels);
    if (reducedPon) reducedPon->writeText(prefix + "_reduced_counts.txt", "", noLabels);
    if (reducedPonPinv) reducedPonPinv->writeText(prefix + "_reduced_counts_inverse.txt", "", noLabels);
    writeVector(prefix + "_singular.txt", singularValues.data(),
                nSingular > 0 ? std::min(singularValues.size(), static_cast<size_t>(nSingular)) : 0);
    writeVector(prefix + "_targetVar.txt", targetVariances.data(), targetVariances.size());
    writeVector(prefix + "_targetFactor.txt", targetFactors.data(), targetFactors.size());
    const std::vector<TargetRecord> none;
    writeTargetList(prefix + "_logNormTargetList.txt", logNormals ? logNormals->targets : none);
    writeTargetList(prefix + "_rawTargetList.txt", rawTargets);
    writeTargetList(prefix + "_targetList.txt", fntControlMatrix ? fntControlMatrix->targets : none);
}

} // namespace quiravel
