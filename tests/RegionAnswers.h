// A list of regions answered by one process, each region's answer kept
// apart: tabix --separate-regions, vcfquery --separate-regions and the
// pysam scripts of the tests start each region's lines with a line "#REGION".
// Starting one peer per list rather than one per region keeps the cross-checks
// cheap; comparing region by region keeps them as sharp.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quiravel {

namespace testutil {

// The records of each region of a list, in the list's order.
using Answers = std::vector<std::string>;

// Splits the answer to a list of regions, each region's lines after a line
// "#REGION" (a region with no lines may lack it), into one answer per region.
inline Answers perRegion(const std::string& out, const std::vector<std::string>& list) {
    std::vector<std::pair<std::string, std::string>> blocks;
    size_t at = 0;
    while (at < out.size()) {
        size_t eol = out.find('\n', at);
        if (eol == std::string::npos) eol = out.size() - 1;
        const std::string line = out.substr(at, eol + 1 - at);
        if (line[0] == '#')
            blocks.emplace_back(line.substr(1, line.size() - 2), "");
        else if (!blocks.empty())
            blocks.back().second += line;
        else
            ADD_FAILURE() << "a record before any region: " << line;
        at = eol + 1;
    }
    Answers answers(list.size());
    size_t b = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (b < blocks.size() && blocks[b].first == list[i]) answers[i] = blocks[b++].second;
    EXPECT_EQ(b, blocks.size()) << "regions answered out of the list's order, from " << blocks[b].first;
    return answers;
}

inline std::string join(const Answers& a) {
    std::string out;
    for (const auto& s : a) out += s;
    return out;
}

// Each region's answer on its own.
inline void expectSameAnswers(const Answers& got, const Answers& want, const std::vector<std::string>& list) {
    ASSERT_EQ(got.size(), want.size());
    int wrong = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (got[i] != want[i] && ++wrong <= 5)
            ADD_FAILURE() << "region " << list[i] << " (#" << i << ") answered\n"
                          << got[i] << "instead of\n"
                          << want[i];
    EXPECT_EQ(wrong, 0) << "regions answered differently";
}

} // namespace testutil

} // namespace quiravel
