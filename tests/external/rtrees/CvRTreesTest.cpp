#include "external/rtrees/CvRTrees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quiravel;

namespace {

// Rows of four features; the label follows the first two with some noise.
struct Data {
    int rows = 0;
    int cols = 4;
    std::vector<float> X;
    std::vector<float> Y;
    std::vector<uint8_t> types;
};

Data makeData(int rows, uint32_t seed) {
    Data d;
    d.rows = rows;
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < rows; ++i) {
        float a = u(g), b = u(g);
        d.X.insert(d.X.end(), {a, b, u(g), u(g)});
        d.Y.push_back(a + 0.5f * b + 0.3f * u(g) > 0.9f ? 1.0f : 0.0f);
    }
    d.types.assign((size_t)d.cols + 1, 0);
    d.types[(size_t)d.cols] = 1;
    return d;
}

CvRTParams oneTree(bool importance) {
    CvRTParams p;
    p.max_depth = 8;
    p.min_sample_count = 5;
    p.nactive_vars = 2;
    p.max_num_of_trees_in_the_forest = 1;
    p.calc_var_importance = importance;
    return p;
}

std::string trainText(const Data& d, uint64_t seed, bool importance = true) {
    CvRTrees::setThreadSeed(seed);
    CvRTrees f;
    EXPECT_TRUE(
        f.train(d.X.data(), d.rows, d.cols, d.Y.data(), d.types.data(), nullptr, oneTree(importance)));
    return f.write("my_model");
}

CvRTrees readForest(const std::string& text) {
    CvRTrees f;
    f.read(text, "my_model");
    return f;
}

std::string withOob(const std::string& text, const char* value) {
    return std::regex_replace(text, std::regex("oob_error: [^\n]*"), std::string("oob_error: ") + value);
}

} // namespace

TEST(CvRTrees, OneSeedTrainsTheSameTreeOnAnyThread) {
    Data d = makeData(500, 1);
    std::string here = trainText(d, 42);
    std::string there[2];
    std::thread t0([&] { there[0] = trainText(d, 42); });
    std::thread t1([&] {
        trainText(d, 7); // the thread's generator has moved on before
        there[1] = trainText(d, 42);
    });
    t0.join();
    t1.join();
    EXPECT_EQ(here, there[0]);
    EXPECT_EQ(here, there[1]);
    EXPECT_NE(here, trainText(d, 43));
    // Seed 0 stands for 4294967295.
    EXPECT_EQ(trainText(d, 0), trainText(d, 4294967295u));
}

TEST(CvRTrees, WriteReadKeepsPredictions) {
    Data d = makeData(400, 2);
    CvRTParams p = oneTree(false);
    p.max_num_of_trees_in_the_forest = 20;
    CvRTrees::setThreadSeed(3);
    CvRTrees f;
    ASSERT_TRUE(f.train(d.X.data(), d.rows, d.cols, d.Y.data(), d.types.data(), nullptr, p));
    EXPECT_EQ(f.getTreeCount(), 20);
    EXPECT_EQ(f.getVarCount(), 4);
    std::string text = f.write("my_model");
    EXPECT_EQ(text.find("var_importance"), std::string::npos);
    CvRTrees g = readForest(text);
    EXPECT_EQ(g.getTreeCount(), 20);
    Data probe = makeData(300, 9);
    int between = 0;
    for (int i = 0; i < probe.rows; ++i) {
        const float* row = &probe.X[(size_t)i * 4];
        float a = f.predict_prob(row), b = g.predict_prob(row);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a * 20, std::round(a * 20)); // a share of 20 votes
        between += a > 0 && a < 1;
    }
    EXPECT_GT(between, 0);
}

TEST(CvRTrees, MissingValuesGoRight) {
    // Positives carry NaN (or a masked value) in the first feature.
    Data d = makeData(400, 4);
    std::vector<uint8_t> mask(d.X.size(), 0);
    for (int i = 0; i < d.rows; ++i) {
        bool positive = i % 2 == 0;
        d.Y[(size_t)i] = positive ? 1.0f : 0.0f;
        if (positive) {
            if (i % 4 == 0)
                d.X[(size_t)i * 4] = NAN;
            else
                mask[(size_t)i * 4] = 1;
        }
    }
    CvRTParams p = oneTree(false);
    p.nactive_vars = 4;
    CvRTrees::setThreadSeed(5);
    CvRTrees f;
    ASSERT_TRUE(f.train(d.X.data(), d.rows, d.cols, d.Y.data(), d.types.data(), mask.data(), p));
    float missing[4] = {NAN, 0.5f, 0.5f, 0.5f};
    float present[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(f.predict_prob(missing), 1.0f);
    EXPECT_EQ(f.predict_prob(present), 0.0f);
    CvRTrees g = readForest(f.write("my_model"));
    EXPECT_EQ(g.predict_prob(missing), 1.0f);
}

TEST(CvRTrees, JoinedForestVotesAsItsTrees) {
    Data d = makeData(600, 6);
    std::vector<std::string> texts = {withOob(trainText(d, 1), "0.1"), withOob(trainText(d, 2), "0.2"),
                                      withOob(trainText(d, 3), "0.3")};
    std::string joined = mergeForests(texts);
    CvRTrees all = readForest(joined);
    EXPECT_EQ(all.getTreeCount(), 3);
    EXPECT_NEAR(all.getOOBError(), 0.2, 1e-15);
    EXPECT_NE(joined.find("ntrees: 3"), std::string::npos);
    EXPECT_NE(joined.find("var_importance"), std::string::npos);
    // Split records stay flow maps, node records block maps.
    EXPECT_NE(joined.find("- { var:"), std::string::npos);
    std::vector<CvRTrees> single;
    for (const std::string& t : texts) single.push_back(readForest(t));
    Data probe = makeData(1000, 10);
    for (int i = 0; i < probe.rows; ++i) {
        const float* row = &probe.X[(size_t)i * 4];
        float votes = 0;
        for (const CvRTrees& s : single) votes += s.predict_prob(row);
        ASSERT_EQ(all.predict_prob(row), votes / 3.0f) << "row " << i;
    }
    // Joining the joined text again with a fourth tree keeps the order.
    CvRTrees four = readForest(mergeForests({joined, texts[0]}));
    EXPECT_EQ(four.getTreeCount(), 4);
}

TEST(CvRTrees, JoinWithoutImportance) {
    Data d = makeData(300, 7);
    std::string joined = mergeForests({trainText(d, 1, false), trainText(d, 2, false)});
    EXPECT_EQ(joined.find("var_importance"), std::string::npos);
    EXPECT_EQ(readForest(joined).getTreeCount(), 2);
}

TEST(CvRTrees, BadTexts) {
    CvRTrees f;
    EXPECT_THROW(f.read("%YAML:1.0\n---\nother: 1\n", "my_model"), std::exception);
    EXPECT_THROW(f.read("not: [ yaml", "my_model"), std::exception);
    // A text the library's parser would loop on for ever.
    EXPECT_THROW(f.read("%YAML:1.0\n---\n   -a\n-\n ", "my_model"), std::runtime_error);
    EXPECT_FALSE(f.trained());
    float row[4] = {0, 0, 0, 0};
    EXPECT_THROW(f.predict_prob(row), std::runtime_error);
    EXPECT_THROW(mergeForests({}), std::runtime_error);

    // A written forest damaged where the library would follow it blindly:
    // refused before any vote is taken.
    Data d = makeData(200, 4);
    const std::string good = trainText(d, 1, false);
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    for (const std::string& text :
         {edited("class_labels", "cdass_labels"), edited("norm_class_idx: 1", "norm_class_idx: 7"),
          edited("{ var:0,", "{ var:4,"), edited("depth: 1", "depth: 3"), edited("ntrees: 1", "ntrees: 2"),
          edited("format: 3", "format: 2")}) {
        try {
            CvRTrees g;
            g.read(text, "my_model");
            ADD_FAILURE() << "read a damaged forest";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).find("a damaged forest: "), 0u) << e.what();
        }
    }

    // Nesting, block and flow levels counted together from the top-level
    // map: a written forest reaches 8 (9 with sets of categories), and a text
    // deeper than 16 is refused before the library's parser, which recurses
    // once a level, sees it.
    const std::string head = "%YAML:1.0\n---\nmy_model:\n";
    const auto flow = [](size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    const auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    // Each level opens one bracket and closes one inside a string.
    const auto quoted = [&](const std::string& open, size_t levels, char close) {
        return times(open, levels) + "1" + std::string(levels, close);
    };
    const auto extra = [&](const std::string& value) {
        return edited("   format: 3", "   x: " + value + "\n   format: 3");
    };
    std::string block = head, sequences = head + "   x:\n      ";
    for (int level = 2; level <= 17; ++level) block += std::string(3 * (level - 1), ' ') + "a:\n";
    for (int level = 3; level <= 17; ++level) sequences += "- ";
    const struct Deep {
        std::string text;
        int levels;
    } deep[] = {
        {extra(flow(14)), 16},
        {extra(flow(15)), 17},
        {head + "   x: " + flow(50000) + "\n", 50002},
        {head + "   x: " + std::string(50000, '[') + "\n", 50002},
        {block + std::string(48, ' ') + "a: 1\n", 17},
        {sequences + "1\n", 17},
        // Brackets inside quotes, keys and comments open nothing, and
        // quotes and '#' inside a plain scalar open no string.
        {extra("[ \"]]]\", \"{#}\", '[ #', \"a\\\"]b\", 'it''s]', { \"k}\": \"v]\", k]: 1 } ] # [[{"), 4},
        {extra("1 # " + std::string(50000, '[')), 2},
        {extra(quoted("[ \"]\", ", 14, ']')), 16},
        {extra(quoted("[ \"]\", ", 15, ']')), 17},
        {extra(quoted("[ \"]\", ", 50000, ']')), 50002},
        {extra(quoted("[ ']', ", 50000, ']')), 50002},
        {extra(quoted("{ \"}\": ", 50000, '}')), 50002},
        {extra("[ a'b, " + std::string(50000, '[')), 50003},
        {extra("[ a#b, " + std::string(50000, '[')), 50003},
        // Block collections that open on the line of their key.
        {extra(times("a: ", 50000) + "1"), 50002},
        {extra(times("- ", 50000) + "1"), 50002},
    };
    CvRTrees plain = readForest(good);
    for (const Deep& c : deep) {
        SCOPED_TRACE(c.text.substr(0, 200));
        CvRTrees g;
        if (c.levels <= 16) {
            g.read(c.text, "my_model");
            for (int i = 0; i < d.rows; ++i)
                ASSERT_EQ(g.predict_prob(&d.X[(size_t)i * 4]), plain.predict_prob(&d.X[(size_t)i * 4]));
            continue;
        }
        try {
            g.read(c.text, "my_model");
            ADD_FAILURE() << "read a forest nested " << c.levels << " levels deep";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("the document is nested deeper than 16 levels", e.what());
        }
    }

    // After its first document the library's reader waits for ever on a
    // line that begins with '-' but not "---".
    try {
        CvRTrees g;
        g.read(good + "...\n-\n", "my_model");
        ADD_FAILURE() << "read a text the library never finishes";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("a second document that the library's reader would read for ever", e.what());
    }
}
