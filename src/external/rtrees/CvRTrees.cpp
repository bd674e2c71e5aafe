/*
 * Trains random forests with OpenCV, asks them for the share of trees that vote for class 1, and
 * moves them to and from YAML text. A forest lives in Impl and is put there by train or read,
 * which both build a new model first and then look up the column of class 1 that predict_prob
 * depends on. read checks in stages: prefix and nesting before the text is parsed, checkForestText
 * on the parsed nodes, checkForest on the built model. mergeForests works on texts alone and
 * copies node by node, without building a model.
 */
#include "external/rtrees/CvRTrees.h"

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "external/json/LimitedJson.h"
#include "external/rtrees/YamlNesting.h"

namespace quiravel {

namespace {

// The library's own worker threads would run beside the callers' task
// queue; the callers supply the parallelism, one tree or row per task.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

[[noreturn]] void damagedForest(const std::string& what) {
    throw std::runtime_error("a damaged forest: " + what);
}

// The text of a forest must hold together before the library reads it: the
// library takes the indexes of its own files as they stand. Variables,
// counts and the depths that shape each tree are checked here.
void checkForestText(const cv::FileNode& node) {
    // A missing key yields an empty node, which is no integer, so absence and a wrong type are
    // refused alike.
    auto count = [&](const char* key) {
        const cv::FileNode v = node[key];
        if (!v.isInt()) damagedForest(std::string("no whole number ") + key);
        return static_cast<int>(v);
    };
    // The library reads older formats by other rules, and some of their
    // damage breaks it.
    if (count("format") != 3) damagedForest("a forest of format " + std::to_string(count("format")));
    // var_all counts the response as well: ten inputs, all in use, give var_all 11 and var_count
    // 10, hence the strict varCount < varAll.
    const int varAll = count("var_all"), varCount = count("var_count");
    if (varAll < 2 || varAll > (1 << 20) || varCount < 1 || varCount >= varAll)
        damagedForest("variable counts " + std::to_string(varCount) + " of " + std::to_string(varAll));
    const cv::FileNode types = node["var_type"];
    if (!types.isSeq() || static_cast<int>(types.size()) != varAll) damagedForest("variable types");
    const cv::FileNode index = node["var_idx"];
    std::vector<int> used;
    if (!index.empty()) {
        if (!index.isSeq() || static_cast<int>(index.size()) != varCount) damagedForest("variable index");
        for (const cv::FileNode& v : index) {
            const int x = v.isInt() ? static_cast<int>(v) : -1;
            // The last of the var_all variables is the response, so with var_all 11 an entry may
            // be 0 to 9.
            if (x < 0 || x >= varAll - 1) damagedForest("variable index");
            used.push_back(x);
        }
    }
    // The flag chooses how splits number their variables: without it below var_count, with it by
    // number among all inputs, which must also be listed in var_idx when that list is there.
    const bool global = !node["global_var_idx"].empty() && static_cast<int>(node["global_var_idx"]) != 0;
    const cv::FileNode trees = node["trees"];
    if (!trees.isSeq() || count("ntrees") != static_cast<int>(trees.size())) damagedForest("tree count");
    for (const cv::FileNode& tree : trees) {
        const cv::FileNode nodes = tree["nodes"];
        if (!nodes.isSeq() || nodes.size() == 0) damagedForest("a tree without nodes");
        int previous = -1;
        for (const cv::FileNode& n : nodes) {
            // Depth first: the root at 0, then at most one level deeper.
            const int depth = n["depth"].isInt() ? static_cast<int>(n["depth"]) : -1;
            // Depths 0, 1, 2, 2, 1 pass; 0, 2 fails because it skips a level, and a second 0 fails
            // because a tree has one root. A depth that is no integer became -1 and fails either
            // way.
            if (previous < 0 ? depth != 0 : depth < 1 || depth > previous + 1) damagedForest("tree depths");
            previous = depth;
            const cv::FileNode splits = n["splits"];
            if (splits.empty()) continue;
            if (!splits.isSeq()) damagedForest("splits");
            for (const cv::FileNode& sp : splits) {
                const int v = sp["var"].isInt() ? static_cast<int>(sp["var"]) : -1;
                bool known = v >= 0 && v < varCount;
                if (global)
                    known =
                        v >= 0 && v < varAll - 1 && (used.empty() || std::count(used.begin(), used.end(), v));
                if (!known) damagedForest("a split on variable " + std::to_string(v));
            }
        }
    }
}

// A forest read from text must hold together before the library walks it:
// the library trusts its own files and follows every index as it stands.
// Throws when a node, split or class index points outside the forest, or a
// classifier names no class.
void checkForest(const cv::ml::RTrees& model, const cv::FileNode& node) {
    auto bad = damagedForest;
    const int varCount = model.getVarCount();
    if (varCount < 1) bad("no variable");
    const cv::FileNode labels = node["class_labels"];
    const int classes = labels.isSeq() ? static_cast<int>(labels.size()) : 0;
    const bool classifier = model.isClassifier();
    if (classifier && classes == 0) bad("a classifier without class labels");
    const cv::FileNode types = node["var_type"];
    const std::vector<cv::ml::DTrees::Node>& nodes = model.getNodes();
    const std::vector<cv::ml::DTrees::Split>& splits = model.getSplits();
    const int n = static_cast<int>(nodes.size()), m = static_cast<int>(splits.size());
    const int subsets = static_cast<int>(model.getSubsets().size());
    for (const int r : model.getRoots())
        if (r < 0 || r >= n) bad("a root outside the nodes");
    for (int i = 0; i < n; ++i) {
        const cv::ml::DTrees::Node& x = nodes[static_cast<size_t>(i)];
        // Children follow their parent: a tree walk always moves on.
        if ((x.left != -1 && (x.left <= i || x.left >= n)) ||
            (x.right != -1 && (x.right <= i || x.right >= n)) || x.parent < -1 || x.parent >= n ||
            x.split < -1 || x.split >= m)
            bad("node " + std::to_string(i) + " points outside the forest");
        // A node is either a leaf, with left, right and split all -1, or an inner node with all
        // three set, so a walk that finds a split also finds both children.
        if ((x.left == -1) != (x.right == -1) || ((x.left != -1) != (x.split != -1)))
            bad("node " + std::to_string(i) + " has one child or a split without children");
        if (classifier && (x.classIdx < 0 || x.classIdx >= classes))
            bad("node " + std::to_string(i) + " names class " + std::to_string(x.classIdx));
    }
    for (int j = 0; j < m; ++j) {
        const cv::ml::DTrees::Split& s = splits[static_cast<size_t>(j)];
        // next must point forward, like the children above, so following a chain of splits ends
        // after at most m steps.
        if (s.varIdx < 0 || s.varIdx >= varCount || s.next < -1 || s.next >= m ||
            (s.next != -1 && s.next <= j))
            bad("split " + std::to_string(j) + " points outside the forest");
        const bool categorical = types.isSeq() && static_cast<int>(types.size()) > s.varIdx &&
                                 static_cast<int>(types[s.varIdx]) != 0;
        if (categorical && (s.subsetOfs < 0 || s.subsetOfs >= subsets))
            bad("split " + std::to_string(j) + " points outside the category sets");
    }
}

} // namespace

// The library's types stay in this struct, so the header needs no OpenCV include. model is null
// until train or read succeeds, and the other two fields describe that model and change with it.
struct CvRTrees::Impl {
    cv::Ptr<cv::ml::RTrees> model;
    int varCount = 0;
    // -1 means the forest knows no class 1, and predict_prob then answers 0.
    int positiveColumn = -1; // column of class 1 in the vote table
};

CvRTrees::CvRTrees() : impl_(std::make_unique<Impl>()) {
    initLibrary();
}
// These are defined here because unique_ptr needs the complete Impl to destroy it. A moved-from
// object holds a null impl_ and may only be assigned to or destroyed.
CvRTrees::~CvRTrees() = default;
CvRTrees::CvRTrees(CvRTrees&&) noexcept = default;
CvRTrees& CvRTrees::operator=(CvRTrees&&) noexcept = default;

void CvRTrees::setThreadSeed(uint64_t seed) {
    // The generator multiplies its state, so a zero state would give zeros for ever.
    cv::theRNG().state = seed ? seed : 0xFFFFFFFFull;
}

// A return of false leaves the forest held before in place, since impl_ is set only after the
// library has trained.
bool CvRTrees::train(const float* X, int rows, int cols, const float* Y, const uint8_t* varType,
                     const uint8_t* missing, const CvRTParams& params) {
    if (rows <= 0 || cols <= 0) return false;
    cv::Mat samples(rows, cols, CV_32F);
    for (int i = 0; i < rows; ++i) {
        float* out = samples.ptr<float>(i);
        for (int j = 0; j < cols; ++j) {
            // The product is taken in size_t because it can pass the int range: 50,000 rows of
            // 50,000 columns make 2,500,000,000 values.
            size_t k = (size_t)i * (size_t)cols + (size_t)j;
            float v = X[k];
            out[j] = (std::isnan(v) || (missing && missing[k])) ? kMissingSentinel : v;
        }
    }
    cv::Mat responses(rows, 1, CV_32F);
    for (int i = 0; i < rows; ++i) responses.at<float>(i) = Y[i];
    cv::Mat types(cols + 1, 1, CV_8U);
    // Without varType the inputs are numerical and the response categorical, which is what makes
    // the library build a classifier rather than a regression.
    for (int j = 0; j <= cols; ++j) types.at<uint8_t>(j) = varType ? varType[j] : (uint8_t)(j == cols);

    cv::Ptr<cv::ml::TrainData> data = cv::ml::TrainData::create(
        samples, cv::ml::ROW_SAMPLE, responses, cv::noArray(), cv::noArray(), cv::noArray(), types);
    cv::Ptr<cv::ml::RTrees> model = cv::ml::RTrees::create();
    model->setMaxDepth(params.max_depth);
    model->setMinSampleCount(params.min_sample_count);
    model->setRegressionAccuracy(params.regression_accuracy);
    model->setMaxCategories(params.max_categories);
    model->setCalculateVarImportance(params.calc_var_importance);
    model->setActiveVarCount(params.nactive_vars);
    model->setTermCriteria(cv::TermCriteria(params.termcrit_type, params.max_num_of_trees_in_the_forest,
                                            (double)params.forest_accuracy));
    if (!model->train(data)) return false;
    impl_->model = model;
    impl_->varCount = cols;
    impl_->positiveColumn = -1;
    // The vote table's first row lists the class labels.
    cv::Mat votes;
    // Any sample will do, since only the label row is wanted. Labels {0, 1} give column 1; a
    // forest trained on responses of 1 alone has one column, and it is column 0.
    cv::Mat probe(1, cols, CV_32F, cv::Scalar(0));
    model->getVotes(probe, votes, 0);
    for (int c = 0; c < votes.cols; ++c)
        if (votes.at<int>(0, c) == 1) impl_->positiveColumn = c;
    return true;
}

float CvRTrees::predict_prob(const float* row, const uint8_t*) const {
    if (!impl_->model) throw std::runtime_error("the forest is not trained");
    if (impl_->positiveColumn < 0) return 0.0f;
    // The matrix wraps the caller's row without copying it; the cast only satisfies the
    // constructor, as getVotes just reads its samples.
    cv::Mat sample(1, impl_->varCount, CV_32F, const_cast<float*>(row));
    cv::Mat votes;
    impl_->model->getVotes(sample, votes, 0);
    int trees = 0;
    // Row 1 holds the votes for the one sample: {20, 30} sums to 50 trees and gives 30 / 50 = 0.6.
    for (int c = 0; c < votes.cols; ++c) trees += votes.at<int>(1, c);
    if (trees == 0) return 0.0f;
    return (float)votes.at<int>(1, impl_->positiveColumn) / (float)trees;
}

bool CvRTrees::trained() const {
    return (bool)impl_->model;
}

int CvRTrees::getTreeCount() const {
    return impl_->model ? (int)impl_->model->getRoots().size() : 0;
}

int CvRTrees::getVarCount() const {
    return impl_->varCount;
}

double CvRTrees::getOOBError() const {
    return impl_->model ? impl_->model->getOOBError() : 0.0;
}

std::string CvRTrees::write(const char* name) const {
    if (!impl_->model) throw std::runtime_error("the forest is not trained");
    cv::FileStorage fs(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    // The library writes its entries into the map opened here, and the text then starts with the
    // head that read compares against.
    fs << name << "{";
    impl_->model->write(fs);
    fs << "}";
    return fs.releaseAndGetString();
}

void CvRTrees::read(const std::string& text, const char* name) {
    // A forest text begins as the library writes one: its parser loops
    // forever on some texts whose document is not a map (a sequence at the
    // top level, then a line less indented).
    const std::string head = std::string("%YAML:1.0\n---\n") + name + ":\n";
    if (text.compare(0, head.size(), head) != 0)
        throw std::runtime_error(std::string("no forest under the node ") + name);
    // The library's reader recurses once a level, and never returns from
    // some texts after a first document. A trained forest nests 8 levels (9
    // with sets of categories) in one document.
    const YamlNesting nesting = yamlNesting(text, LimitedJson::kMaxDepth);
    // The walk stops at the first level past the limit, so the message names the limit and not the
    // true depth.
    if (nesting.depth > LimitedJson::kMaxDepth)
        throw std::runtime_error("the document is nested deeper than " +
                                 std::to_string(LimitedJson::kMaxDepth) + " levels");
    if (nesting.endless)
        throw std::runtime_error("a second document that the library's reader would read for ever");
    if (nesting.binary) throw std::runtime_error("a base64 block (!!binary), which no forest holds");
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::FileNode node = fs[name];
    if (node.empty() || !node.isMap())
        throw std::runtime_error(std::string("no forest under the node ") + name);
    // This has to come before model->read, which builds the trees from the text's variables and
    // depths; checkForest can only look at the finished arrays.
    checkForestText(node);
    cv::Ptr<cv::ml::RTrees> model = cv::ml::RTrees::create();
    model->read(node);
    if (model->getRoots().empty()) throw std::runtime_error(std::string("no trees in the forest ") + name);
    checkForest(*model, node);
    // From here on the new forest is in place; a throw above leaves the old one untouched.
    impl_->model = model;
    impl_->varCount = model->getVarCount();
    impl_->positiveColumn = -1;
    cv::Mat votes;
    cv::Mat probe(1, impl_->varCount, CV_32F, cv::Scalar(0));
    model->getVotes(probe, votes, 0);
    for (int c = 0; c < votes.cols; ++c)
        if (votes.at<int>(0, c) == 1) impl_->positiveColumn = c;
}

namespace {

// The integer test comes first so that whole numbers stay whole: checkForestText refuses a depth
// or a var that is not an integer.
void writeScalarNode(const cv::FileNode& node, cv::FileStorage& out) {
    if (node.isInt())
        out << (int)node;
    else if (node.isReal())
        out << (double)node;
    else if (node.isString())
        out << (std::string)node;
    else
        fprintf(stderr, "cannot parse YAML object\n");
}

// Copies a node and everything below it. Split records and the short index
// lists stay in flow style, as the library writes them.
void copyFileNode(const cv::FileNode& node, cv::FileStorage& out, const std::string& parentKey) {
    // A node without a value is dropped before its key is written, since a key on its own would
    // take the next value as its own.
    if (node.empty() && !node.isSeq() && !node.isMap()) return;
    std::string name = node.isNamed() ? node.name() : std::string();
    if (!name.empty()) out << name;
    if (node.isSeq()) {
        bool flow = name == "in" || name == "not_in" || name == "var_type" || name == "var_idx" ||
                    name == "cat_ofs" || name == "class_labels" || name == "missing_subst" ||
                    name == "var_importance";
        out << (flow ? "[:" : "[");
        // Elements have no name of their own, so the sequence hands down its key; this is how a
        // map below knows that it is an entry of splits and is written in flow style.
        for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) copyFileNode(*it, out, name);
        out << "]";
    } else if (node.isMap()) {
        out << (parentKey == "splits" ? "{:" : "{");
        for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it)
            copyFileNode(*it, out, std::string());
        out << "}";
    } else {
        writeScalarNode(node, out);
    }
}

} // namespace

std::string mergeForests(const std::vector<std::string>& texts) {
    if (texts.empty()) throw std::runtime_error("no forests to join");
    cv::FileStorage out(".yaml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    double oobSum = 0;
    int32_t treeSum = 0;
    std::vector<float> importance;
    for (size_t k = 0; k < texts.size(); ++k) {
        cv::FileStorage in(texts[k], cv::FileStorage::READ | cv::FileStorage::MEMORY);
        cv::FileNode root = in.getFirstTopLevelNode();
        if (!root.isMap()) throw std::runtime_error("a forest text holds no forest");
        if (k == 0) {
            out << root.name() << "{";
            for (cv::FileNodeIterator it = root.begin(); it != root.end(); ++it) {
                cv::FileNode e = *it;
                std::string key = e.name();
                // These four depend on all the texts, so they are held back: trees is filled as
                // the loop runs and the rest follow after it.
                if (key == "trees" || key == "ntrees" || key == "oob_error" || key == "var_importance")
                    continue;
                copyFileNode(e, out, root.name());
            }
            out << "trees"
                << "[";
        }
        int ntrees = (int)root["ntrees"];
        oobSum += (double)root["oob_error"];
        // read refuses a forest whose ntrees differs from its trees, so the sum must match the
        // number of trees copied below.
        treeSum += ntrees;
        cv::FileNode imp = root["var_importance"];
        if (!imp.empty()) {
            std::vector<float> values;
            imp >> values;
            if (importance.size() < values.size()) importance.resize(values.size(), 0.0f);
            // Each text counts by its trees: {0.2, 0.8} from one tree and {0.5, 0.5} from two add
            // up to {1.2, 1.8}. A text without importances adds nothing.
            for (size_t i = 0; i < values.size(); ++i) importance[i] += values[i] * (float)ntrees;
        }
        cv::FileNode trees = root["trees"];
        for (cv::FileNodeIterator it = trees.begin(); it != trees.end(); ++it)
            copyFileNode(*it, out, "trees");
        in.release();
    }
    out << "]";
    out << "oob_error" << (treeSum ? oobSum / treeSum : 0.0);
    out << "ntrees" << treeSum;
    if (!importance.empty()) out << "var_importance" << importance;
    out << "}";
    return out.releaseAndGetString();
}

} // namespace quiravel
