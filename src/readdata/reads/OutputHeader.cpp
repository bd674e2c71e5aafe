// OutputHeader: the output header of the read-writing algorithms and the
// merge of the inputs' program records.
#include "readdata/reads/OutputHeader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamRecord.h"

namespace quiravel {

const char* const kProgramVersion = "quiravel-1.0.0";

namespace {

// One input program record during the merge.
struct ProgramRecord {
    HeaderAttributes attrs;
    int input = 0;
    int parent = -1;  // the record its PP names (same input), -1 without PP
    int children = 0; // records of its input naming it in PP
};

const std::string* tagValue(const HeaderAttributes& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

// A missing tag sorts before a present one; present values compare as byte
// strings.
int compareTag(const HeaderAttributes& a, const HeaderAttributes& b, const char* key) {
    const std::string* va = tagValue(a, key);
    const std::string* vb = tagValue(b, key);
    if (!va || !vb) return (va ? 1 : 0) - (vb ? 1 : 0);
    int c = va->compare(*vb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The order in which program records are merged: PN, CL, VN and DS, then the
// parents by the same rule (no parent first). ID and other tags take no part.
// The parent chains are finite: cycles were refused before.
int compareRecords(const std::vector<ProgramRecord>& recs, int a, int b) {
    static const char* const kKeys[] = {"PN", "CL", "VN", "DS"};
    for (;;) {
        if (a == b) return 0;
        for (const char* k : kKeys) {
            int c = compareTag(recs[static_cast<size_t>(a)].attrs, recs[static_cast<size_t>(b)].attrs, k);
            if (c) return c;
        }
        int pa = recs[static_cast<size_t>(a)].parent, pb = recs[static_cast<size_t>(b)].parent;
        if (pa < 0 || pb < 0) return (pa < 0 ? 0 : 1) - (pb < 0 ? 0 : 1);
        a = pa;
        b = pb;
    }
}

// Program lines written as given when no program record was added: records
// without ID are dropped and repeated IDs made unique with "-" and a count.
void normaliseProgramLines(const std::vector<std::string>& lines, std::string& text) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<HeaderAttributes>> groups;
    for (const std::string& l : lines) {
        HeaderAttributes r = parseHeaderLineFields(l);
        const std::string* id = tagValue(r, "ID");
        if (!id) continue;
        auto it = groups.find(*id);
        if (it == groups.end()) {
            order.push_back(*id);
            it = groups.emplace(*id, std::vector<HeaderAttributes>()).first;
        }
        it->second.push_back(std::move(r));
    }
    std::set<std::string> known(order.begin(), order.end());
    for (const std::string& id : order) {
        std::vector<HeaderAttributes>& g = groups[id];
        for (size_t k = 0; k < g.size(); ++k) {
            if (k > 0) {
                const std::string suffix = "-" + std::to_string(k);
                std::string candidate = id + suffix;
                while (known.count(candidate)) candidate += suffix;
                // A made-up ID is known from now on, so that no later one
                // can repeat it.
                known.insert(candidate);
                g[k]["ID"] = candidate;
            }
            text += formatProgramLine(g[k]);
            text += '\n';
        }
    }
}

} // namespace

HeaderAttributes parseHeaderLineFields(const std::string& line) {
    HeaderAttributes out;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return out;
    parseKeyValueMap(line.c_str() + tab + 1, "\t", ":", out);
    return out;
}

std::string formatProgramLine(const HeaderAttributes& record) {
    return formatHeaderRecord("PG", record);
}

void writeHeaderLines(std::string& out, const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
}

bool hasProgramCycle(const std::map<std::string, HeaderAttributes>& records, const std::string& start,
                     int steps) {
    const std::string* id = &start;
    for (;; --steps) {
        if (steps <= 0) return true;
        auto it = records.find(*id);
        if (it == records.end()) return false;
        const std::string* pp = tagValue(it->second, "PP");
        if (!pp) return false;
        id = pp;
    }
}

void mergeProgramRecords(const ReadFileHeader& inputs,
                         const std::vector<std::pair<std::string, int32_t>>& lines,
                         std::vector<std::string>& outLines, std::set<std::string>& outIds,
                         std::set<std::string>& outChainEnds) {
    // Records filed per input, inputs in ascending index, lines in order.
    std::map<int32_t, std::vector<const std::string*>> perInput;
    for (const auto& l : lines) perInput[l.second].push_back(&l.first);

    std::vector<ProgramRecord> recs;
    for (const auto& in : perInput) {
        const int32_t input = in.first;
        const char* path = inputs.inputName(input);
        const size_t first = recs.size();
        std::map<std::string, int> ids;
        for (const std::string* line : in.second) {
            ProgramRecord r;
            r.attrs = parseHeaderLineFields(*line);
            r.input = input;
            const std::string* id = tagValue(r.attrs, "ID");
            if (!id)
                throw RuntimeError(err_msg("BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", path));
            if (!ids.emplace(*id, static_cast<int>(recs.size())).second)
                throw RuntimeError(
                    err_msg("BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", path, id->c_str()));
            recs.push_back(std::move(r));
        }
        std::map<std::string, HeaderAttributes> byId;
        for (const auto& kv : ids) byId.emplace(kv.first, recs[static_cast<size_t>(kv.second)].attrs);
        const int count = static_cast<int>(recs.size() - first);
        for (const auto& kv : ids) {
            const std::string* pp = tagValue(recs[static_cast<size_t>(kv.second)].attrs, "PP");
            if (!pp) continue;
            if (!ids.count(*pp))
                throw RuntimeError(
                    err_msg("BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", path, pp->c_str()));
            if (hasProgramCycle(byId, *pp, count))
                throw RuntimeError(err_msg(
                    "BAM file %s has \"@PG\" lines that contain 'PP' attributes that create a cycle\n",
                    path));
        }
        for (const auto& kv : ids) {
            ProgramRecord& r = recs[static_cast<size_t>(kv.second)];
            const std::string* pp = tagValue(r.attrs, "PP");
            if (!pp) continue;
            r.parent = ids[*pp];
            ++recs[static_cast<size_t>(r.parent)].children;
        }
    }

    // Groups of equal records; the first record read speaks for its group.
    auto less = [&recs](int a, int b) { return compareRecords(recs, a, b) < 0; };
    std::map<int, std::vector<std::pair<std::string, int>>, decltype(less)> groups(less);
    std::vector<int> repOf(recs.size(), -1);
    for (size_t i = 0; i < recs.size(); ++i) {
        auto it = groups.find(static_cast<int>(i));
        if (it == groups.end())
            it = groups.emplace(static_cast<int>(i), std::vector<std::pair<std::string, int>>()).first;
        it->second.emplace_back(*tagValue(recs[i].attrs, "ID"), recs[i].input);
        repOf[i] = it->first;
    }

    // New IDs, in group order: the smallest member ID, or when an earlier
    // group took it, the program name (else that ID) with "_" and a count.
    std::map<int, std::string> newId;
    std::set<std::string> given;
    for (auto& g : groups) {
        std::sort(g.second.begin(), g.second.end());
        const std::string& firstId = g.second.front().first;
        const std::string* pn = tagValue(recs[static_cast<size_t>(g.first)].attrs, "PN");
        std::string base = firstId;
        std::string candidate = base;
        for (int k = 1; given.count(candidate); ++k) {
            if (base == firstId && pn) base = *pn;
            candidate = base + "_" + std::to_string(k);
        }
        given.insert(candidate);
        newId[g.first] = candidate;
    }

    for (const auto& g : groups) {
        const ProgramRecord& rep = recs[static_cast<size_t>(g.first)];
        HeaderAttributes attrs = rep.attrs;
        const std::string& id = newId[g.first];
        attrs["ID"] = id;
        if (rep.parent >= 0) attrs["PP"] = newId[repOf[static_cast<size_t>(rep.parent)]];
        outLines.push_back(formatProgramLine(attrs));
        outIds.insert(id);
        if (rep.children == 0) outChainEnds.insert(id);
    }
}

void OutputHeader::addProgramRecord(const std::string& idBase, const std::string& commandLine,
                                    const std::string& programName) {
    if (programLines.empty() && inputHeader)
        mergeProgramRecords(*inputHeader, inputHeader->pgLinesByInput, programLines, programIds,
                            programChainEnds);
    HeaderAttributes record;
    record["PN"] = programName.empty() ? idBase : programName;
    record["VN"] = kProgramVersion;
    record["CL"] = commandLine;
    int counter = 0;
    auto addOne = [&](const std::string* parent) {
        std::string candidate = idBase;
        while (programIds.count(candidate)) candidate = idBase + "_" + std::to_string(++counter);
        programIds.insert(candidate);
        HeaderAttributes r = record;
        r["ID"] = candidate;
        if (parent) r["PP"] = *parent;
        programLines.push_back(formatProgramLine(r));
    };
    // Without any program history the output still names the program that
    // wrote it, as the start of a new chain.
    if (programChainEnds.empty()) {
        addOne(nullptr);
        return;
    }
    for (const std::string& end : programChainEnds) addOne(&end);
}

bam_header_t* buildOutputHeader(const OutputHeader& oh) {
    const ReadFileHeader* in = oh.inputHeader;
    const std::vector<Contig>& contigs = !oh.contigs.empty() || !in ? oh.contigs : in->contigs;

    std::string text;
    if (!oh.hdLine.empty()) {
        text += oh.hdLine;
        text += '\n';
    } else {
        text += "@HD\tVN:1.5\tSO:coordinate\n";
    }
    for (const Contig& c : contigs) {
        const char* name = c.name ? c.name : "";
        text += "@SQ\tSN:";
        text += name;
        text += "\tLN:";
        text += std::to_string(c.end);
        if (in) {
            auto sq = in->sqRecords.find(name);
            if (sq != in->sqRecords.end()) {
                for (const auto& kv : sq->second.attributes) {
                    if (kv.first == "SN" || kv.first == "LN") continue;
                    text += '\t';
                    text += kv.first;
                    text += ':';
                    text += kv.second;
                }
            }
        }
        text += '\n';
    }
    static const std::vector<std::string> kNone;
    writeHeaderLines(text, !oh.readGroupLines.empty() ? oh.readGroupLines : in ? in->rgLines : kNone);
    if (oh.programIds.empty() && oh.programLines.size() >= 2)
        normaliseProgramLines(oh.programLines, text);
    else
        writeHeaderLines(text, oh.programLines);
    writeHeaderLines(text, !oh.commentLines.empty() ? oh.commentLines : in ? in->coLines : kNone);
    writeHeaderLines(text, !oh.otherLines.empty() ? oh.otherLines : in ? in->otherLines : kNone);

    auto* h = static_cast<bam_header_t*>(calloc(1, sizeof(bam_header_t)));
    if (!h) throw RuntimeError(err_msg("Failed to build the output header: %s\n", strerror(ENOMEM)));
    BamHeaderPtr owner(h);
    const size_t n = contigs.size();
    h->contig_count = static_cast<int32_t>(n);
    if (n > 0) {
        h->contig_names = static_cast<char**>(calloc(n, sizeof(char*)));
        h->contig_lengths = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
        if (!h->contig_names || !h->contig_lengths)
            throw RuntimeError(err_msg("Failed to build the output header: %s\n", strerror(ENOMEM)));
        for (size_t i = 0; i < n; ++i) {
            h->contig_names[i] = strdup(contigs[i].name ? contigs[i].name : "");
            h->contig_lengths[i] = contigs[i].end;
            if (!h->contig_names[i])
                throw RuntimeError(err_msg("Failed to build the output header: %s\n", strerror(ENOMEM)));
        }
    }
    h->text = static_cast<char*>(malloc(text.size() + 1));
    if (!h->text) throw RuntimeError(err_msg("Failed to build the output header: %s\n", strerror(ENOMEM)));
    memcpy(h->text, text.data(), text.size());
    h->text[text.size()] = 0;
    h->text_len = static_cast<int32_t>(text.size());
    return owner.release();
}

} // namespace quiravel
