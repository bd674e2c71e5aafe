// The record's key-ordered field storage: the same contents and order as
// std::map under any mix of operations, values that stay put while other
// keys come and go, and entries reused after clear().
#include "readdata/vcf/FieldMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "readdata/vcf/VariantContext.h"

namespace quiravel {

namespace {

using Values = FieldMap<ValueList>;

template <typename A, typename B>
void expectSame(const A& got, const B& want) {
    ASSERT_EQ(got.size(), want.size());
    auto w = want.begin();
    for (const auto& kv : got) {
        EXPECT_EQ(kv.first, w->first);
        EXPECT_EQ(kv.second, w->second);
        ++w;
    }
}

// Keys that sort apart only by bytes above 127, by length, or by case.
std::string randomKey(std::mt19937& rng) {
    static const std::vector<std::string> pool = {
        "DP", "DP4", "AD", "GT", "gt", "MQ", "MQ0F", "A", "AA", "", "\xc3\xa9", "\x7f", "END", "PL", "SB",
    };
    return pool[rng() % pool.size()];
}

} // namespace

TEST(FieldMap, BehavesLikeStdMapUnderRandomOperations) {
    std::mt19937 rng(7);
    Values got;
    std::map<std::string, ValueList> want;
    for (int step = 0; step < 20000; ++step) {
        const std::string key = randomKey(rng);
        switch (rng() % 8) {
            case 0:
            case 1:
            case 2:
                got[key].push_back(std::to_string(step));
                want[key].push_back(std::to_string(step));
                break;
            case 3: EXPECT_EQ(got.erase(key), want.erase(key)); break;
            case 4: {
                auto g = got.emplace(key, ValueList{"e"});
                auto w = want.emplace(key, ValueList{"e"});
                EXPECT_EQ(g.second, w.second);
                EXPECT_EQ(g.first->first, w.first->first);
                break;
            }
            case 5:
                EXPECT_EQ(got.count(key), want.count(key));
                EXPECT_EQ(got.find(key) == got.end(), want.find(key) == want.end());
                break;
            case 6:
                if (rng() % 50 == 0) {
                    got.clear();
                    want.clear();
                }
                break;
            default: {
                // Erasing through iterators while walking.
                for (auto it = got.begin(); it != got.end();) {
                    if (it->second.size() > 3)
                        it = got.erase(it);
                    else
                        ++it;
                }
                for (auto it = want.begin(); it != want.end();) {
                    if (it->second.size() > 3)
                        it = want.erase(it);
                    else
                        ++it;
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSame(got, want)) << "step " << step;
    }
}

TEST(FieldMap, ValuesStayPutAcrossInsertsAndErasures) {
    Values m;
    ValueList& dp = m["DP"];
    dp.push_back("1");
    for (const char* k : {"A", "Z", "B", "DQ", "DO", "C"}) m[k].push_back(k);
    m.erase("A");
    m.erase("DQ");
    dp.push_back("2");
    EXPECT_EQ(&m.at("DP"), &dp);
    EXPECT_EQ(m.at("DP"), (ValueList{"1", "2"}));
    std::vector<std::string> keys;
    for (const auto& kv : m) keys.push_back(kv.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "C", "DO", "DP", "Z"}));
    EXPECT_THROW(m.at("A"), std::out_of_range);
}

TEST(FieldMap, ReusesEntriesAfterClearWithEmptyValues) {
    FieldMap<Values> samples;
    samples["s1"]["GT"].push_back("0/1");
    samples["s1"]["AD"].push_back("3,4");
    samples["s2"]["GT"].push_back("1/1");
    const auto* first = &*samples.find("s1");
    samples.clear();
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(samples.find("s1"), samples.end());
    // The entries come back emptied, whatever key they now carry.
    Values& again = samples["s9"];
    EXPECT_TRUE(again.empty());
    samples["s0"];
    EXPECT_TRUE(&*samples.find("s9") == first || &*samples.find("s0") == first);
    for (const auto& s : samples) EXPECT_TRUE(s.second.empty()) << s.first;
    again["DP"].push_back("9");
    EXPECT_EQ(samples.at("s9").at("DP"), ValueList{"9"});
}

TEST(FieldMap, CopiesAndMovesHoldTheirOwnEntries) {
    Values a{{"B", {"2"}}, {"A", {"1"}}};
    Values b = a;
    b["A"].push_back("x");
    EXPECT_EQ(a.at("A"), ValueList{"1"});
    EXPECT_NE(a, b);
    Values c = std::move(b);
    EXPECT_TRUE(b.empty());
    b = c;
    EXPECT_EQ(b, c);
    a = std::move(c);
    EXPECT_EQ(a.at("A"), (ValueList{"1", "x"}));
    EXPECT_EQ(a.begin()->first, "A");
    const Values& ca = a;
    EXPECT_EQ(ca.lower_bound("AA")->first, "B");
    // A record copied mid-use writes the same line as its source.
    VariantContext vc;
    vc.addInfo("DP", 5);
    vc.setInfoFlag("DB", true);
    vc.addFormat("s", "GT", "%s", "0/1");
    VariantContext copy(vc);
    EXPECT_EQ(copy.info, vc.info);
    EXPECT_EQ(copy.format, vc.format);
}

} // namespace quiravel
