// Gradient-boosted decision trees behind a flat interface of opaque handles
// and int statuses: 0 on success, a negative value on failure, with the
// reason in BoosterGetLastError() of the calling thread. The names and
// arguments follow the calls the genotype models make; the parameter texts
// use the names of those calls ("num_leaves", "bagging_fraction", ...) and are
// mapped here onto the tree library underneath (mapBoosterParameters).
//
// A model text is the JSON document of the library underneath; only texts
// written by BoosterSaveModelToString load, others fail with a negative
// status. Prediction handles are single-threaded: a loaded booster predicts on
// the calling thread only, so callers get parallelism from their own threads,
// each with its own handle.
//
// Data files: one row per line, the label first, then the feature values,
// separated by commas, no header. "nan" stays a missing value; infinities and
// values beyond float range become +-FLT_MAX (boosterFloat), the same as in
// prediction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

typedef void* BoosterDatasetHandle;
typedef void* BoosterHandle;

// Element types of BoosterDatasetSetField and BoosterPredictForMat.
enum : int { BOOSTER_DTYPE_FLOAT32 = 0, BOOSTER_DTYPE_FLOAT64 = 1 };
// Prediction kinds: class probabilities only.
enum : int { BOOSTER_PREDICT_NORMAL = 0 };

// The reason of the calling thread's last failed call.
const char* BoosterGetLastError();

// Rows of a data file; `reference` (a training dataset or null) is accepted
// for the validation and test sets and not otherwise used. The parameters
// name the categorical columns ("categorical_feature=2,5", counted without
// the label). An empty file or a bad value fails, naming file and line.
int BoosterDatasetCreateFromFile(const char* filename, const char* parameters, BoosterDatasetHandle reference,
                                 BoosterDatasetHandle* out);
// Rows of a matrix of doubles (or floats) with the same value rule as the
// data files; `reference` as above. A matrix without rows or columns fails.
int BoosterDatasetCreateFromMat(const void* data, int data_type, int32_t nrow, int32_t ncol, int is_row_major,
                                const char* parameters, BoosterDatasetHandle reference,
                                BoosterDatasetHandle* out);
// Sets the "weight" or "label" field: one value per row.
int BoosterDatasetSetField(BoosterDatasetHandle handle, const char* field_name, const void* field_data,
                           int num_element, int type);
int BoosterDatasetGetNumData(BoosterDatasetHandle handle, int* out);
int BoosterDatasetFree(BoosterDatasetHandle handle);

int BoosterCreate(BoosterDatasetHandle train_data, const char* parameters, BoosterHandle* out);
// Loads a model text; the number of rounds it holds goes to out_num_iterations.
// The text is read once and checked whole, and the library (which follows
// every index as it stands) is given the text written from that reading, so
// that it cannot read the original otherwise: no object holding a key twice
// (escapes decoded), each tree's arrays one entry a node, every child within
// its tree and each node reached from the root once, every split on a
// feature of the model, the base score, every leaf value and every
// numerical split reached finite 32-bit floats, whole rounds of one tree a
// class with tree i of id i adding to class i mod classes, and the
// objective one this program trains. A text that fails names the tree and
// node in BoosterGetLastError(). The counts checked against are the text's
// own.
int BoosterLoadModelFromString(const char* model_str, int* out_num_iterations, BoosterHandle* out);
// The same for a caller that predicts on rows of num_feature values and reads
// num_class values a row back (1 for a binary model): the model must be of
// that shape. The text's own counts are not trusted, since a damaged or
// crafted text sets them freely.
int BoosterLoadModelForShape(const char* model_str, int32_t num_feature, int num_class,
                             int* out_num_iterations, BoosterHandle* out);
int BoosterFree(BoosterHandle handle);
// Adds an evaluation set: the first gets data index 1, the next 2 (0 is the
// training set).
int BoosterAddValidData(BoosterHandle handle, BoosterDatasetHandle valid_data);
int BoosterGetNumClasses(BoosterHandle handle, int* out_len);
// One boosting round; *is_finished is set to 0 (the trees can always grow).
int BoosterUpdateOneIter(BoosterHandle handle, int* is_finished);
// Drops the last round.
int BoosterRollbackOneIter(BoosterHandle handle);
int BoosterGetCurrentIteration(BoosterHandle handle, int* out_iteration);
int BoosterGetEvalCounts(BoosterHandle handle, int* out_len);
// Copies the metric names ("multi_logloss", "multi_error") into out_strs,
// each buffer holding buffer_len bytes.
int BoosterGetEvalNames(BoosterHandle handle, int len, int* out_len, size_t buffer_len,
                        size_t* out_buffer_len, char** out_strs);
// The metrics of data set data_idx after the last round, in name order.
int BoosterGetEval(BoosterHandle handle, int data_idx, int* out_len, double* out_results);
// The model text of rounds [start_iteration, start_iteration + num_iteration)
// (num_iteration <= 0: to the last). *out_len is the text's length plus its
// terminating NUL; the text is copied only when it fits buffer_len.
int BoosterSaveModelToString(BoosterHandle handle, int start_iteration, int num_iteration, int64_t buffer_len,
                             int64_t* out_len, char* out_str);
// Class probabilities of nrow rows of ncol values (row-major), num_class per
// row, from rounds [start_iteration, start_iteration + num_iteration)
// (num_iteration <= 0: all). `parameter` may set "num_threads".
int BoosterPredictForMat(BoosterHandle handle, const void* data, int data_type, int32_t nrow, int32_t ncol,
                         int is_row_major, int predict_type, int start_iteration, int num_iteration,
                         const char* parameter, int64_t* out_len, double* out_result);

// How often each feature column is split on over all rounds (num_iteration
// -1 or 0; importance_type 0, split counts): one value per column.
int BoosterFeatureImportance(BoosterHandle handle, int num_iteration, int importance_type,
                             double* out_results);

// A feature value as the trees see it: NaN stays (missing); infinities and
// values beyond float range become +-FLT_MAX, which the library accepts.
float boosterFloat(double v);

// The parameter names of the boosting calls mapped onto the library's.
struct BoosterParams {
    std::vector<std::pair<std::string, std::string>> library; // name, value for the library, in order
    std::vector<std::string> eval_names;                      // the metric names asked for, in order
    std::vector<std::string> library_eval;                    // the library's names of those metrics
    std::vector<int> categorical;                             // categorical feature columns
    std::vector<std::string> not_honoured;                    // names accepted with no effect
    int num_class = 1;
    int num_threads = 0;
};

// Parses "name=value name=value ..." and maps each name through the table.
// Returns 0, or -1 with the reason in BoosterGetLastError() for an unknown
// name or a bad value.
int mapBoosterParameters(const char* parameters, BoosterParams* out);

} // namespace quiravel
