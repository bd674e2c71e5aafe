#include "readdata/reads/ReadFileHeader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"

namespace quiravel {

ReadHeaderModifier::~ReadHeaderModifier() = default;

const ReadGroup* ReadFileHeader::findReadGroup(std::string_view id) const {
    auto it = readGroupIds.find(id);
    if (it == readGroupIds.end() || it->second < 0 || static_cast<size_t>(it->second) >= readGroups.size())
        return nullptr;
    return &readGroups[it->second];
}

int32_t ReadFileHeader::findContig(std::string_view name) const {
    auto it = contigIds.find(name);
    return it == contigIds.end() ? -1 : it->second;
}

const char* ReadFileHeader::inputName(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= inputs.size() || !inputs[i]) return "";
    return inputs[i]->getPath().c_str();
}

std::string formatHeaderLine(const std::string& tag,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string line = "@" + tag;
    for (const auto& kv : fields) {
        line += '\t';
        line += kv.first;
        line += ':';
        line += kv.second;
    }
    return line;
}

std::string formatHeaderRecord(const std::string& tag, const HeaderAttributes& attributes) {
    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(attributes.size());
    auto id = attributes.find("ID");
    if (id != attributes.end()) fields.emplace_back(id->first, id->second);
    for (const auto& kv : attributes)
        if (kv.first != "ID") fields.emplace_back(kv.first, kv.second);
    return formatHeaderLine(tag, fields);
}

namespace {

// Parses the fields of one header line (the text after the tag's TAB): split
// at every TAB, each field at its first ':'; a later repeat of a key wins.
void parseHeaderFields(const char* p, const char* end, HeaderAttributes& out) {
    while (true) {
        const char* tab = static_cast<const char*>(memchr(p, '\t', end - p));
        const char* fieldEnd = tab ? tab : end;
        const char* colon = static_cast<const char*>(memchr(p, ':', fieldEnd - p));
        if (colon)
            out[std::string(p, colon)] = std::string(colon + 1, fieldEnd);
        else
            out[std::string(p, fieldEnd)] = std::string();
        if (!tab) break;
        p = tab + 1;
    }
}

const std::string* findValue(const HeaderAttributes& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

void removeRepeats(std::vector<std::string>& lines) {
    std::set<std::string> seen;
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (auto& l : lines)
        if (seen.insert(l).second) kept.push_back(std::move(l));
    lines.swap(kept);
}

const char* valuePtr(const HeaderAttributes& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : it->second.c_str();
}

} // namespace

namespace {

// The passes of mergeInputHeaders over one ReadFileHeader. Problems are
// printed as they are found and remembered in `error`, so that one run
// reports every problem of every input before it fails.
// False, with the field in `bad`, when a field of [p, end) (tab-separated)
// is not KEY:VALUE with a two-character key, as other readers require.
bool fieldsWellFormed(const char* p, const char* end, std::string& bad) {
    while (p <= end) {
        const char* tab = static_cast<const char*>(memchr(p, '\t', static_cast<size_t>(end - p)));
        const char* e = tab ? tab : end;
        const size_t n = static_cast<size_t>(e - p);
        if (n < 3 || p[2] != ':') {
            bad.assign(p, n);
            return false;
        }
        if (!tab) break;
        p = tab + 1;
    }
    return true;
}

class HeaderMerger {
public:
    HeaderMerger(ReadFileHeader& out, const std::vector<BAMHandle*>& inputs,
                 const std::vector<ReadHeaderModifier*>* modifiers)
        : out(out), inputs(inputs), modifiers(modifiers && !modifiers->empty() ? modifiers : nullptr) {}

    void run() {
        out.inputs = inputs;
        numberContigs();
        buildContigTables();
        for (size_t i = 0; i < inputs.size(); ++i) mergeLines(static_cast<int>(i));
        removeRepeats(out.pgLines);
        removeRepeats(out.coLines);
        removeRepeats(out.otherLines);
        finishReadGroups();
        reportReadGroupConflicts();
        if (error) throw RuntimeError(err_fmt("Invalid input BAM files"));
    }

private:
    // Contigs are numbered by first appearance over the inputs.
    void numberContigs() {
        headers.assign(inputs.size(), nullptr);
        for (size_t i = 0; i < inputs.size(); ++i) {
            BAMHandle* in = inputs[i];
            bam_header_t* h = in->getHeader();
            if (!h) {
                if (in->getError())
                    throw RuntimeError(
                        err_msg("Failed to read %s: %s\n", in->shownPath().c_str(), in->getErrorMessage()));
                // A handle that claims success without a header: nothing
                // sensible can follow, but ending the run cleanly beats
                // aborting.
                throw RuntimeError(err_msg("Cannot read header from BAM file %s\n", in->shownPath().c_str()));
            }
            headers[i] = h;
            for (int j = 0; j < h->contig_count; ++j)
                addContig(h->contig_names[j] ? h->contig_names[j] : "", h->contig_lengths[j]);
        }
    }

    void addContig(const char* name, uint32_t len) {
        auto it = out.contigIds.find(std::string_view(name));
        if (it == out.contigIds.end()) {
            it = out.contigIds.emplace(name, static_cast<int32_t>(out.contigs.size())).first;
            out.contigs.push_back(Contig{it->first.c_str(), 0, len});
            return;
        }
        Contig& c = out.contigs[it->second];
        if (c.end != len) {
            fprintf(stderr, err_fmt("Incompatible contig length (%s) among input BAM files\n"), name);
            error = true;
            if (len > c.end) c.end = len;
        }
    }

    // Translation tables between each input's numbering and the merged one.
    void buildContigTables() {
        out.contigToInput.assign(inputs.size(), std::vector<int32_t>());
        out.inputContigNames.assign(inputs.size(), std::vector<const char*>());
        for (size_t i = 0; i < inputs.size(); ++i) {
            bam_header_t* h = headers[i];
            auto& toInput = out.contigToInput[i];
            auto& names = out.inputContigNames[i];
            toInput.assign(out.contigs.size(), -1);
            names.assign(h->contig_count, nullptr);
            for (int j = 0; j < h->contig_count; ++j) {
                auto it = out.contigIds.find(std::string_view(h->contig_names[j] ? h->contig_names[j] : ""));
                toInput[it->second] = j;
                names[j] = it->first.c_str();
            }
        }
    }

    // The header lines of input i, after the modifiers.
    void mergeLines(int i) {
        const char* file = inputs[i]->getPath().c_str();
        std::string text = headers[i]->text ? std::string(headers[i]->text) : std::string();
        if (modifiers) addModifierReadGroup(i, text);

        bool sawHD = false, sawRG = false;
        size_t lineStart = 0;
        int lineNo = 0;
        while (lineStart < text.size()) {
            size_t nl = text.find('\n', lineStart);
            size_t lineEnd = nl == std::string::npos ? text.size() : nl;
            const char* line = text.data() + lineStart;
            size_t lineLen = lineEnd - lineStart;
            lineStart = lineEnd + 1;
            ++lineNo;
            if (lineLen == 0 || line[0] != '@') continue;
            const char* tab = static_cast<const char*>(memchr(line, '\t', lineLen));
            if (!tab) continue;
            std::string tag(line + 1, tab);
            // Every field but a comment's is KEY:VALUE; a line that is not
            // would be copied into outputs other readers refuse.
            if (tag != "CO") {
                std::string bad = tag;
                if (tag.size() != 2 || !fieldsWellFormed(tab + 1, line + lineLen, bad)) {
                    fprintf(stderr, err_fmt("Malformed header line %d in %s: %s\n"), lineNo, file,
                            std::string(line, lineLen).c_str());
                    fprintf(stderr, err_fmt("Header field \"%s\" is not of the form KEY:VALUE\n"),
                            bad.c_str());
                    error = true;
                    continue;
                }
            }
            std::string lineText(line, lineLen);
            HeaderAttributes fields;
            parseHeaderFields(tab + 1, line + lineLen, fields);

            if (modifiers) {
                bool changed = false;
                for (ReadHeaderModifier* m : *modifiers) changed |= m->modifyHeaderLine(tag, fields, i);
                if (changed) {
                    if (fields.empty()) continue;
                    lineText = formatHeaderRecord(tag, fields);
                }
            }

            if (tag == "CO") {
                out.coLines.push_back(lineText);
            } else if (tag == "PG") {
                out.pgLines.push_back(lineText);
                out.pgLinesByInput.emplace_back(lineText, i);
            } else if (tag == "HD") {
                sawHD = true;
                const std::string* so = findValue(fields, "SO");
                if (!so || *so != "coordinate") {
                    fprintf(stderr, err_fmt("BAM file %s is not sorted by coordinate\n"), file);
                    error = true;
                }
            } else if (tag == "SQ") {
                mergeSq(file, fields, lineText);
            } else if (tag == "RG") {
                sawRG = true;
                mergeRg(file, fields, lineText);
            } else {
                out.otherLines.push_back(lineText);
            }
        }
        if (!sawHD) {
            fprintf(stderr, err_fmt("The header line (@HD) is missing in BAM file %s\n"), file);
            error = true;
        }
        if (!sawRG) {
            fprintf(stderr, err_fmt("There is no readgroup (@RG) in BAM file %s\n"), file);
            error = true;
        }
    }

    // Lets a modifier add a read group to an input that lacks one.
    void addModifierReadGroup(int i, std::string& text) {
        HeaderAttributes probe;
        probe["ID"] = "";
        bool changed = false;
        for (ReadHeaderModifier* m : *modifiers) changed |= m->modifyHeaderLine("RG", probe, i);
        if (!changed) return;
        // The input's last line need not end with a line break.
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += formatHeaderRecord("RG", probe);
        text += '\n';
    }

    void mergeSq(const char* file, const HeaderAttributes& fields, const std::string& lineText) {
        const std::string* sn = findValue(fields, "SN");
        const std::string* m5 = findValue(fields, "M5");
        if (m5 && sn) {
            auto it = out.sqM5.find(*sn);
            if (it == out.sqM5.end()) {
                out.sqM5.emplace(*sn, *m5);
            } else if (it->second != *m5) {
                fprintf(stderr,
                        err_fmt("BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous "
                                "input files\n"),
                        file, sn->c_str(), m5->c_str(), it->second.c_str());
                error = true;
            }
        } else if (m5) {
            fprintf(stderr, err_fmt("BAM file %s does not have SN at one @SQ line\n"), file);
            error = true;
        }
        if (!sn) {
            fprintf(stderr, err_fmt("BAM file %s does not have SN at one @SQ line\n"), file);
            error = true;
            return;
        }
        SqRecord& rec = out.sqRecords[*sn];
        if (rec.text.empty()) {
            rec.text = lineText;
        } else {
            const std::string* a = findValue(rec.attributes, "AH");
            const std::string* b = findValue(fields, "AH");
            if ((a ? *a : std::string()) != (b ? *b : std::string())) {
                fprintf(stderr, err_fmt("Inconsistent AH tag in @SQ lines for SN:%s in the input headers\n"),
                        sn->c_str());
                error = true;
            }
        }
        for (const auto& kv : fields) rec.attributes.emplace(kv.first, kv.second);
    }

    void mergeRg(const char* file, HeaderAttributes& fields, std::string& lineText) {
        auto pg = fields.find("PG");
        if (pg != fields.end()) {
            fields.erase(pg);
            lineText = formatHeaderRecord("RG", fields);
        }
        const std::string* id = findValue(fields, "ID");
        if (!id) {
            fprintf(stderr, err_fmt("Readgroup from %s does not have ID\n"), file);
            error = true;
            return;
        }
        rgFiles[*id].push_back(file);
        auto known = out.readGroupIds.find(std::string_view(*id));
        if (known != out.readGroupIds.end()) {
            if (out.readGroups[known->second].attributes != fields) {
                ++rgConflicts[*id];
                error = true;
            }
            return;
        }
        ReadGroup rg;
        rg.index = static_cast<int32_t>(out.readGroups.size());
        rg.id = *id;
        rg.attributes = fields;
        rg.sampleIndex = -1;
        rg.header = &out;
        const std::string* sm = findValue(fields, "SM");
        if (!sm) {
            fprintf(stderr, err_fmt("Readgroup %s from BAM file %s has no SM tag\n"), id->c_str(), file);
            error = true;
        } else {
            auto s = out.sampleIds.find(std::string_view(*sm));
            if (s == out.sampleIds.end()) {
                s = out.sampleIds.emplace(*sm, static_cast<int32_t>(out.samples.size())).first;
                out.samples.push_back(s->first.c_str());
            }
            rg.sampleIndex = s->second;
        }
        out.readGroupIds.emplace(*id, rg.index);
        out.readGroups.push_back(std::move(rg));
        out.rgLines.push_back(lineText);
    }

    // The read groups are final: point their texts at the header's entries.
    void finishReadGroups() {
        for (ReadGroup& rg : out.readGroups) {
            rg.header = &out;
            rg.sample = rg.sampleIndex >= 0 ? out.samples[rg.sampleIndex] : nullptr;
            rg.platform = valuePtr(rg.attributes, "PL");
            rg.center = valuePtr(rg.attributes, "CN");
            rg.library = valuePtr(rg.attributes, "LB");
            rg.platformUnit = valuePtr(rg.attributes, "PU");
        }
    }

    void reportReadGroupConflicts() {
        for (const auto& c : rgConflicts) {
            std::string msg =
                "Readgroup " + c.first + " with different attributes is present in multiple bam files: ";
            const auto& files = rgFiles[c.first];
            for (size_t k = 0; k < files.size(); ++k) {
                if (k) msg += ", ";
                msg += files[k];
            }
            msg += ".\n";
            fputs(msg.c_str(), stderr);
        }
    }

    ReadFileHeader& out;
    const std::vector<BAMHandle*>& inputs;
    const std::vector<ReadHeaderModifier*>* modifiers; // null when there are none
    std::vector<bam_header_t*> headers;
    bool error = false;
    std::map<std::string, std::vector<std::string>> rgFiles; // ID -> file of each @RG line
    std::map<std::string, int> rgConflicts;                  // ID -> conflicts
};

} // namespace

void mergeInputHeaders(ReadFileHeader& out, const std::vector<BAMHandle*>& inputs,
                       const std::vector<ReadHeaderModifier*>* modifiers) {
    HeaderMerger(out, inputs, modifiers).run();
}

const ReadGroup* getReadGroup(const ReadFileHeader& header, const bam1_t* record, int inputIndex,
                              int32_t* index) {
    const uint8_t* tag = bam_tag_find(record, "RG");
    if (!tag)
        throw RuntimeError(err_msg("Read %s from %s has no readgroup\n", bam_rec_name(record),
                                   header.inputName(inputIndex)));
    // The value is the text after the type character, whatever the type;
    // bound it by the end of the record's data.
    const char* value = reinterpret_cast<const char*>(tag + 1);
    const char* dataEnd = reinterpret_cast<const char*>(record->data + record->data_len);
    size_t n = value < dataEnd ? strnlen(value, dataEnd - value) : 0;
    std::string_view id(value, n);
    auto it = header.readGroupIds.find(id);
    if (it == header.readGroupIds.end())
        throw RuntimeError(err_msg("Read %s from %s has a readgroup %s not present in the BAM header\n",
                                   bam_rec_name(record), header.inputName(inputIndex),
                                   std::string(id).c_str()));
    if (index) *index = it->second;
    return &header.readGroups[it->second];
}

void remapRecordContigs(const ReadFileHeader& header, bam1_t* record, int inputIndex) {
    if (inputIndex < 0 || static_cast<size_t>(inputIndex) >= header.inputs.size()) return;
    const auto& names = header.inputContigNames[inputIndex];
    const int32_t tid = record->core.tid;
    if (tid < 0 || static_cast<size_t>(tid) >= names.size() || !names[tid]) return;
    auto it = header.contigIds.find(std::string_view(names[tid]));
    if (it == header.contigIds.end()) return;
    const int32_t newTid = it->second;
    const int32_t mtid = record->core.mtid;
    if (mtid == tid) {
        record->core.tid = record->core.mtid = newTid;
        return;
    }
    if (mtid < 0) {
        record->core.mtid = -1;
        record->core.tid = newTid;
        return;
    }
    int32_t newMtid = -1;
    if (static_cast<size_t>(mtid) < names.size() && names[mtid]) {
        auto m = header.contigIds.find(std::string_view(names[mtid]));
        if (m != header.contigIds.end()) newMtid = m->second;
    }
    if (newMtid < 0)
        throw RuntimeError(
            err_msg("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                    bam_rec_name(record), it->first.c_str(), record->core.pos + 1, mtid,
                    header.inputName(inputIndex)));
    record->core.tid = newTid;
    record->core.mtid = newMtid;
}

} // namespace quiravel
