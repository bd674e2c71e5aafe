// Helpers shared by the BAM tests: temporary directories, running the
// independent tools, and a generated coordinate-sorted SAM data set whose
// records the tests know exactly.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace bamtest {

inline std::string makeTempDir() {
    std::string base = ::testing::TempDir();
    if (base.empty() || base.back() != '/') base += '/';
    std::string tmpl = base + "bamtestXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return std::string();
    return std::string(buf.data());
}

// Runs a shell command; its standard output in *out; the exit status, or
// 128 + signal when it was killed.
inline int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

inline bool haveSamtools() { return run("samtools --version >/dev/null 2>&1") == 0; }

inline std::string toolPath(const char* name) { return std::string(TEST_TOOLS_DIR) + "/" + name; }

inline std::vector<std::string> splitLines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

inline std::vector<std::string> splitTabs(const std::string& s) {
    std::vector<std::string> out;
    size_t b = 0;
    while (true) {
        size_t e = s.find('\t', b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return out;
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One generated record, with what the tests need to know about it.
struct GenRecord {
    std::string name;
    int tid;        // -1 unplaced
    int pos;        // 0-based, -1 unplaced
    int refLen;     // reference bases the CIGAR covers (0 without CIGAR)
    bool hasCigar;
    bool unmapped;
};

struct GenContig {
    std::string name;
    int length;
    int reads;
};

// A coordinate-sorted SAM text with varied CIGARs (clips, indels, long
// skips that cross index bins, = and X), placed unmapped records, flags,
// tags of several types and unplaced records at the end.
inline std::string generateSam(const std::vector<GenContig>& contigs, int unplaced, unsigned seed,
                               std::vector<GenRecord>* records) {
    std::mt19937 rng(seed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n";
    for (const GenContig& c : contigs) sam << "@SQ\tSN:" << c.name << "\tLN:" << c.length << "\n";
    sam << "@RG\tID:g1\tSM:s1\n@PG\tID:gen\tPN:gen\n";
    const char* bases = "ACGT";
    int serial = 0;
    auto seqOf = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += bases[rnd(0, 3)];
        return s;
    };
    auto qualOf = [&](int n) {
        std::string q;
        for (int i = 0; i < n; ++i) q += static_cast<char>(33 + rnd(2, 40));
        return q;
    };
    records->clear();
    for (size_t t = 0; t < contigs.size(); ++t) {
        const GenContig& c = contigs[t];
        std::vector<int> starts;
        for (int i = 0; i < c.reads; ++i) starts.push_back(rnd(0, c.length - 400));
        // A few records piled on window edges and bin borders.
        for (int edge : {16383, 16384, 131071, 131072, 1048575})
            if (edge < c.length - 400 && c.reads > 0) starts.push_back(edge);
        std::sort(starts.begin(), starts.end());
        for (int pos : starts) {
            GenRecord r;
            r.name = "q" + std::to_string(++serial);
            r.tid = static_cast<int>(t);
            r.pos = pos;
            r.unmapped = false;
            r.hasCigar = true;
            int kind = rnd(0, 19);
            int len = rnd(30, 150);
            std::string cigar;
            int refLen = 0;
            int flag = rnd(0, 1) ? 0x10 : 0;
            if (kind == 0) {
                // Placed but unmapped: no CIGAR.
                r.unmapped = true;
                r.hasCigar = false;
                flag = 0x4 | 0x1 | 0x80;
                cigar = "*";
            } else if (kind == 1) {
                int a = len / 2, b = len - a, skip = rnd(1000, std::min(300000, c.length - pos - b - 10));
                if (skip < 1) skip = 1;
                cigar = std::to_string(a) + "M" + std::to_string(skip) + "N" + std::to_string(b) + "M";
                refLen = a + skip + b;
            } else if (kind == 2) {
                int s = rnd(1, 20);
                cigar = std::to_string(s) + "S" + std::to_string(len - s) + "M";
                refLen = len - s;
            } else if (kind == 3) {
                int a = len / 3, d = rnd(1, 30);
                cigar = std::to_string(a) + "M" + std::to_string(d) + "D" + std::to_string(len - a) + "M";
                refLen = len + d;
            } else if (kind == 4) {
                int a = len / 3, i = rnd(1, 10);
                cigar = std::to_string(a) + "M" + std::to_string(i) + "I" + std::to_string(len - a - i) + "M";
                refLen = len - i;
            } else if (kind == 5) {
                int a = len / 2;
                cigar = "5H" + std::to_string(a) + "=1X" + std::to_string(len - a - 1) + "=";
                refLen = len;
            } else {
                cigar = std::to_string(len) + "M";
                refLen = len;
            }
            if (kind == 6) flag |= 0x400;
            if (kind == 7) flag |= 0x100;
            r.refLen = refLen;
            int mapq = kind == 8 ? 255 : rnd(0, 60);
            std::string seq = seqOf(len), qual = kind == 9 ? "*" : qualOf(len);
            sam << r.name << '\t' << flag << '\t' << c.name << '\t' << pos + 1 << '\t' << (r.unmapped ? 0 : mapq)
                << '\t' << cigar << '\t' << (kind == 0 ? "=" : "*") << '\t' << (kind == 0 ? pos + 1 : 0) << "\t0\t"
                << seq << '\t' << qual << "\tRG:Z:g1\tNM:i:" << rnd(0, 5) << "\tXs:i:" << -rnd(0, 100000)
                << "\tXa:A:" << bases[rnd(0, 3)];
            if (kind == 10) sam << "\tXB:B:c,1,-2,3";
            if (kind == 11) sam << "\tXf:f:" << rnd(0, 1000) / 8.0;
            sam << '\n';
            records->push_back(r);
        }
    }
    for (int i = 0; i < unplaced; ++i) {
        GenRecord r{"u" + std::to_string(i), -1, -1, 0, false, true};
        int len = rnd(30, 100);
        sam << r.name << "\t4\t*\t0\t0\t*\t*\t0\t0\t" << seqOf(len) << '\t' << qualOf(len) << "\tRG:Z:g1\n";
        records->push_back(r);
    }
    return sam.str();
}

// The exclusive end our reader uses for a generated record.
inline int ourEnd(const GenRecord& r) { return r.hasCigar ? r.pos + r.refLen : r.pos + 1; }
// The exclusive end samtools uses: at least one base; unmapped records one.
inline int peerEnd(const GenRecord& r) {
    if (r.unmapped || !r.hasCigar) return r.pos + 1;
    return r.pos + std::max(r.refLen, 1);
}

} // namespace bamtest
