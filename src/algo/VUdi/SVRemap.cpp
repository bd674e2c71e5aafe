#include "algo/VUdi/SVRemap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"

extern char** environ;

namespace quiravel {

namespace {

constexpr int32_t kNone = 2147483647;

enum Tag { RS = 0, DS = 1, IS = 2, DD = 3, ID = 4, FS = 5, FD = 6 };

// Filled before main, read-only afterwards.
const std::map<std::string, int> kTags = {{"RS", RS}, {"DS", DS}, {"IS", IS}, {"DD", DD},
                                          {"ID", ID}, {"FS", FS}, {"FD", FD}};

std::string fastqRecord(const std::string& name, const std::string& seq) {
    // The sequence serves as its own quality line.
    return "@" + name + "\n" + seq + "\n+\n" + seq + "\n";
}

bool parseInt(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (*end || errno || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::string tail(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() > n) all = "..." + all.substr(all.size() - n);
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
    return all;
}

void writeImprecise(FILE* out, SVDetectState& st, const char* type, const std::string& contig, int64_t a,
                    int64_t b, char refBase) {
    const std::string line =
        impreciseLine(type, contig, a, b, referenceBase(st, contig, std::min(a, b), refBase), st.normalColumn,
                      st.impreciseCount);
    fwrite(line.data(), 1, line.size(), out);
}

// The left-read tables of one parse.
struct LeftReads {
    std::map<std::string, std::array<std::vector<int32_t>, 2>> positions;
    std::map<std::string, std::array<std::pair<std::vector<float>, int32_t>, 2>> coverage;
    float bestSum = 0;
    int64_t idLast = -1, ddLast = -1;
};

void RefinePairByCoverage(SVRemapStruct& c, LeftReads& t, const std::vector<float>& cov, int32_t R,
                          int strand, const std::string& contig) {
    const float rr = coverageRatio(cov);
    if (c.ratio2 <= rr) return;
    auto it = t.coverage.find(contig);
    if (it == t.coverage.end() || it->second[strand].second == kNone) return;
    const int32_t L = it->second[strand].second;
    if (strand ? !(R > L) : !(L > R)) return;
    const float lr = coverageRatio(it->second[strand].first);
    if (t.bestSum <= rr + lr) return;
    t.bestSum = rr + lr;
    c.pos1 = L;
    c.pos2 = R;
    c.orient = strand ? 1 : 0;
    c.contig = contig;
    c.cov1 = it->second[strand].first;
}

void RefinePairByDistance(SVRemapStruct& c, LeftReads& t, int32_t R, int strand, const std::string& contig,
                          SVDetectState& st) {
    auto it = t.positions.find(contig);
    if (it == t.positions.end()) return;
    int64_t best = std::llabs(static_cast<int64_t>(c.pos2) - c.pos1);
    for (int32_t f : it->second[strand]) {
        const int32_t g = strand ? f : R, h = strand ? R : f;
        const std::vector<float> cov =
            GetPileupCoverage(st.pileups, st.pileupPrefixes, std::min(g, h), std::max(g, h), contig, contig);
        const int64_t dist = std::llabs(static_cast<int64_t>(f) - R);
        if (cov.size() == 2) {
            const float x = coverageRatio(cov);
            if ((g < h && x > 1) || (h < g && x < 1)) continue;
        }
        if (dist >= best) continue;
        c.pos1 = g;
        c.pos2 = h;
        c.contig = contig;
        best = dist;
    }
}

std::vector<float> window(SVDetectState& st, int64_t p, const std::string& contig) {
    return GetPileupCoverage(st.pileups, st.pileupPrefixes, std::max<int64_t>(p, 50) - 50, p + 50, contig,
                             contig);
}

// A new private file (never over an existing one), watched until removed.
void createPrivate(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw RuntimeError(err_msg("Failed to open file %s: %s", path.c_str(), strerror(errno)));
    close(fd);
    ExitCleanup::watchFile(path, true);
}

// What the mapper's supervisor needs, made before the fork.
struct MapperStart {
    const char* const* argv; // the shell's words
    int in, out, err;        // its standard streams (err -1: inherited)
    int report;              // where an exec failure's error number goes
    pid_t driver;
};

// The death signal of the supervisor: the whole group goes at once.
void killGroup(int) {
    kill(0, SIGKILL);
}

// The driver's child: the leader of the mapper's process group, which
// starts the shell, waits for it and ends as it ended. It gets SIGHUP when
// the thread that forked it goes (that thread waits for it, so this happens
// when the driver is killed outright) and then kills the group, the
// command's own children (a pipe of mappers) included. Only
// async-signal-safe calls: this is the child of a threaded process.
[[noreturn]] void superviseMapper(const MapperStart& m) {
    setpgid(0, 0);
    struct sigaction act;
    memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    act.sa_handler = killGroup;
    sigaction(SIGHUP, &act, nullptr);
    // A SIGTERM to the group is the mapper's; this process follows it.
    act.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &act, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    // The driver may have died before the death signal was set.
    if (getppid() != m.driver) _exit(127);
    const pid_t shell = fork();
    if (shell == 0) {
        dup2(m.in, 0);
        dup2(m.out, 1);
        if (m.err >= 0) dup2(m.err, 2);
        // The driver blocks its stop signals and ignores SIGPIPE; the
        // mapper starts with none blocked and every action at its default.
        act.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &act, nullptr);
        sigemptyset(&set);
        sigprocmask(SIG_SETMASK, &set, nullptr);
        execve("/bin/sh", const_cast<char* const*>(m.argv), environ);
        const int e = errno;
        if (write(m.report, &e, sizeof e) < 0) {}
        _exit(127);
    }
    if (shell < 0) {
        const int e = errno;
        if (write(m.report, &e, sizeof e) < 0) {}
        _exit(127);
    }
    close(m.report);
    int st = 0;
    while (waitpid(shell, &st, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
    // Dies the shell's death, without a core of this copy of the driver.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    act.sa_handler = SIG_DFL;
    sigaction(WTERMSIG(st), &act, nullptr);
    sigemptyset(&set);
    sigaddset(&set, WTERMSIG(st));
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), WTERMSIG(st));
    _exit(128 + WTERMSIG(st));
}

} // namespace

std::string WriteJunctionFastq(const std::vector<SVRemapStruct>& list, const char* tag) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i)
        out += fastqRecord(std::string(tag) + "_" + list[i].contig + "_" + std::to_string(i), list[i].seq);
    return out;
}

std::string WriteJunctionPairFastq(const std::vector<SVRemapStruct>& list, const char* tag) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        out += fastqRecord(std::string(tag) + "_L_" + std::to_string(i), list[i].seq);
        out += fastqRecord(std::string(tag) + "_R_" + std::to_string(i), list[i].seqR);
    }
    return out;
}

void JunctionTexts(const PointMtStruct& r, std::pair<std::string, int32_t> out[2]) {
    const std::string clip = decodeHead(r), anchor = decodeTail(r);
    out[0] = r.orient == 'L' ? std::make_pair(clip + anchor, static_cast<int32_t>(r.headLen))
                             : std::make_pair(anchor + clip, static_cast<int32_t>(r.tailLen));
    out[1] = {reverseComplement(out[0].first), static_cast<int32_t>(out[0].first.size()) - out[0].second};
}

bool JunctionsEqual(const std::pair<std::string, int32_t>& e, const std::pair<std::string, int32_t>& f) {
    OverlapPieces pc;
    return overlapSearch(e.first, f.first, e.second, f.second, pc);
}

RSMap selectClipCandidates(SVDetectState& st) {
    RSMap rs;
    for (auto& kv : st.records)
        for (PointMtStruct& r : kv.second) {
            if (!IsEnabled(r, st.groups)) continue;
            std::pair<std::string, int32_t> t[2];
            JunctionTexts(r, t);
            bool explained = false;
            for (const auto& j : st.junctions)
                if (JunctionsEqual(j, t[0]) || JunctionsEqual(j, t[1])) {
                    explained = true;
                    break;
                }
            if (!explained) rs[kv.first].push_back(&r);
        }
    return rs;
}

std::string WriteClipFastq(const std::vector<PointMtStruct*>& cands, const std::string& contig,
                           SVDetectState& st, std::vector<RemapHitStruct>& hits, const RemapSettings& s) {
    std::string out;
    hits.assign(cands.size(), RemapHitStruct());
    for (size_t i = 0; i < cands.size(); ++i) {
        const PointMtStruct& r = *cands[i];
        if (!IsEnabled(r, st.groups)) continue;
        const double m = static_cast<double>(r.tmapq) / r.rct;
        const int64_t S = GroupSupport(st.groups, st.records, r);
        if (m >= 5 && ((r.headLen > s.MinMutLen && S >= s.MinReadSupport) ||
                       (S >= s.InitMinReadSupport && r.headLen > s.InitMinMutLen))) {
            out += fastqRecord("RS_" + contig + "_" + std::to_string(i), decodeHead(r));
            hits[i].support = static_cast<int32_t>(S);
            hits[i].meanMapq = m;
        }
    }
    return out;
}

void ParseRemapSam(const std::string& path, SVDetectState& st, RSHitMap& hits, const RSMap& rs,
                   int32_t MaxSVSize) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeError(err_msg("Failed to open file %s: %s", path.c_str(), strerror(errno)));
    const bool twoPileups = st.pileupPrefixes.size() == 2;
    LeftReads t;
    std::string line;
    int64_t lineNo = 0;
    std::vector<std::string> f;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '@') continue;
        auto bad = [&](const char* why) {
            std::string shown = line.size() > 300 ? line.substr(0, 300) + "..." : line;
            return RuntimeError(err_msg("Malformed output of the mapping command in %s, line %lld (%s): %s",
                                        path.c_str(), static_cast<long long>(lineNo), why, shown.c_str()));
        };
        f.clear();
        for (size_t a = 0;;) {
            const size_t b = line.find('\t', a);
            f.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
        }
        if (f.size() < 11) throw bad("fewer than 11 fields");
        int64_t flag = 0, pos = 0, mapq = 0, idx = 0;
        if (!parseInt(f[1], 0, 0xFFFF, flag)) throw bad("bad FLAG");
        if (flag & 0x4) continue;
        const size_t u1 = f[0].find('_'), u2 = f[0].rfind('_');
        if (u1 == std::string::npos || u1 == u2) throw bad("read name does not split in three");
        const std::string tag = f[0].substr(0, u1), mid = f[0].substr(u1 + 1, u2 - u1 - 1);
        if (!parseInt(f[0].substr(u2 + 1), 0, 2147483647, idx)) throw bad("bad index in the read name");
        auto tg = kTags.find(tag);
        if (tg == kTags.end()) {
            std::cerr << "Unrecognized SV prefix: " << tag << "\n";
            continue;
        }
        if (tg->second == FS || tg->second == FD) continue;
        if (!parseInt(f[3], 0, 2147483647, pos)) throw bad("bad POS");
        if (!parseInt(f[4], 0, 255, mapq)) throw bad("bad MAPQ");
        const std::string& rname = f[2];
        const bool fwd = !(flag & 0x10);
        const int strand = fwd ? 1 : 0;
        const int32_t P = static_cast<int32_t>(pos);
        switch (tg->second) {
            case RS: {
                auto rl = rs.find(mid);
                auto hl = hits.find(mid);
                if (rl == rs.end() || hl == hits.end() || static_cast<size_t>(idx) >= rl->second.size() ||
                    static_cast<size_t>(idx) >= hl->second.size())
                    throw bad("index outside its list");
                const PointMtStruct& r = *rl->second[static_cast<size_t>(idx)];
                RemapHitStruct& h = hl->second[static_cast<size_t>(idx)];
                const int64_t rp = r.pos;
                if (h.pos == kNone || (h.contig != mid && rname == mid) ||
                    (h.contig == mid && rname == mid && std::llabs(P - rp) < std::llabs(h.pos - rp))) {
                    h.pos = P;
                    h.mapq = static_cast<int32_t>(mapq);
                    h.contig = rname;
                }
                break;
            }
            case DS: {
                if (static_cast<size_t>(idx) >= st.DS.size()) throw bad("index outside its list");
                if (!fwd || rname != mid) break;
                SVRemapStruct& c = st.DS[static_cast<size_t>(idx)];
                if (std::llabs(static_cast<int64_t>(P) - c.pos1) <
                    std::llabs(static_cast<int64_t>(c.pos2) - c.pos1))
                    c.pos2 = P;
                break;
            }
            case IS: {
                if (static_cast<size_t>(idx) >= st.IS.size()) throw bad("index outside its list");
                if (!fwd || rname != mid) break;
                SVRemapStruct& c = st.IS[static_cast<size_t>(idx)];
                const int64_t nw = static_cast<int64_t>(P) + c.offL;
                const int64_t d = (nw - c.pos2) * c.orient;
                if (d < 0 || d > MaxSVSize) break;
                if (!twoPileups) {
                    if (d < static_cast<int64_t>(c.offL) + c.pos1 - c.pos2) c.pos1 = static_cast<int32_t>(nw);
                    break;
                }
                const std::vector<float> cov = window(st, nw, c.contig);
                const float r = coverageRatio(cov);
                if (r < c.ratio1) {
                    c.pos1 = static_cast<int32_t>(nw);
                    c.ratio1 = r;
                    (c.orient == -1 ? c.cov1 : c.cov2) = cov;
                }
                break;
            }
            case ID: {
                if (static_cast<size_t>(idx) >= st.ID.size()) throw bad("index outside its list");
                SVRemapStruct& c = st.ID[static_cast<size_t>(idx)];
                const bool left = mid == "L";
                const int64_t len = static_cast<int64_t>(left ? c.seq.size() : c.seqR.size());
                const int64_t off = left ? c.offL : c.offR;
                const int32_t nw = static_cast<int32_t>(fwd ? P + off : P + len - off);
                const std::vector<float> cov = window(st, nw, rname);
                if (left && twoPileups) {
                    if (idx != t.idLast) {
                        t.coverage.clear();
                        t.bestSum = c.ratio1 + c.ratio2;
                    }
                    auto it = t.coverage.find(rname);
                    if (it == t.coverage.end())
                        it = t.coverage
                                 .emplace(rname,
                                          std::array<std::pair<std::vector<float>, int32_t>, 2>{
                                              std::make_pair(c.cov1, kNone), std::make_pair(c.cov1, kNone)})
                                 .first;
                    auto& slot = it->second[strand];
                    if (coverageRatio(cov) < coverageRatio(slot.first)) slot = {cov, nw};
                    t.idLast = idx;
                } else if (left) {
                    if (idx != t.idLast) t.positions.clear();
                    t.positions[rname][strand].push_back(nw);
                    t.idLast = idx;
                } else if (twoPileups) {
                    RefinePairByCoverage(c, t, cov, nw, strand, rname);
                } else {
                    RefinePairByDistance(c, t, nw, strand, rname, st);
                }
                break;
            }
            case DD: {
                if (static_cast<size_t>(idx) >= st.DD.size()) throw bad("index outside its list");
                SVRemapStruct& c = st.DD[static_cast<size_t>(idx)];
                if (mid == "L") {
                    const int32_t p = fwd ? P + static_cast<int32_t>(c.seq.size()) : P;
                    if (idx != t.ddLast) t.positions.clear();
                    t.positions[rname][strand].push_back(p);
                    t.ddLast = idx;
                } else {
                    const int32_t p = fwd ? P : P + static_cast<int32_t>(c.seqR.size());
                    RefinePairByDistance(c, t, p, strand, rname, st);
                }
                break;
            }
            default: break;
        }
    }
    if (in.bad()) throw RuntimeError(err_msg("Failed to read file %s: %s", path.c_str(), strerror(errno)));
}

void WriteInversionCalls(const std::vector<SVRemapStruct>& list, FILE* out, SVDetectState& st,
                         int32_t minSvSize, int64_t maxSvSize) {
    for (const SVRemapStruct& c : list) {
        const int64_t lo = std::min(c.pos1, c.pos2), hi = std::max(c.pos1, c.pos2);
        if (minSvSize <= hi - lo + 1 && hi - lo + 1 <= maxSvSize && (st.types & SVType::INV))
            writeImprecise(out, st, "INV", c.contig, lo, hi, c.refBase);
    }
}

void WriteDelDupCalls(const std::vector<SVRemapStruct>& list, FILE* out, SVDetectState& st, int32_t minSvSize,
                      int64_t maxSvSize) {
    for (const SVRemapStruct& x : list) {
        int64_t c = x.pos1, d = x.pos2;
        if (x.orient != 1) std::swap(c, d);
        const int64_t e = d - x.offL + 1, s = std::llabs(e - c);
        if (minSvSize <= s && s <= maxSvSize) {
            const bool del = c < d;
            if (st.types & (del ? SVType::DEL : SVType::DUP))
                writeImprecise(out, st, del ? "DEL" : "DUP", x.contig, std::min(c, e), std::max(c, e) - 1,
                               x.refBase);
        }
    }
}

void MergeClipHits(const RSMap& rs, const RSHitMap& hits, FILE* out, SVDetectState& st, int32_t minSvSize,
                   int64_t maxSvSize) {
    for (const auto& kv : rs) {
        auto hl = hits.find(kv.first);
        if (hl == hits.end()) {
            std::cerr << "Unable to find hit record for " << kv.first << "\n";
            continue;
        }
        for (size_t i = 0; i < kv.second.size() && i < hl->second.size(); ++i) {
            PointMtStruct& r = *kv.second[i];
            const RemapHitStruct& h = hl->second[i];
            if (!IsEnabled(r, st.groups) || h.pos == kNone) continue;
            const int64_t P = r.pos;
            int64_t W = h.pos, Q;
            const std::string head = decodeHead(r);
            const char refBase = head.empty() ? 'N' : head[0];
            if (h.contig != kv.first) {
                Q = r.orient == 'R' ? P + r.headLen : P;
                if ((st.types & SVType::FUS) && h.contig != "=") {
                    // A call joining two contigs: the imprecise writer logs
                    // it with the hit's contig and writes no line.
                    std::string line = impreciseLine("FUS", kv.first, std::min(W, Q), std::max(W, Q) - 1,
                                                     refBase, st.normalColumn, st.impreciseCount);
                    line.insert(kv.first.size(), "\t" + h.contig);
                    std::cerr << line;
                }
            } else {
                if (r.orient == 'R') {
                    Q = P;
                } else {
                    Q = W + r.headLen;
                    W = P;
                }
                const int64_t s = std::llabs(W - Q);
                // Written whichever types are enabled: the clip hits are the
                // remapping's own calls.
                if (minSvSize <= s && s <= maxSvSize)
                    writeImprecise(out, st, Q < W - 1 ? "DEL" : "DUP", kv.first, std::min(W, Q),
                                   std::max(W, Q) - 1, refBase);
            }
            st.junctions.emplace_back(decodeTail(r) + head, static_cast<int32_t>(r.tailLen));
            SwitchOff(r, st.groups);
        }
    }
}

void runMapper(const std::string& command, const std::string& reference, const std::string& fastq,
               const std::string& sam, const std::string& errPath) {
    const int in = open(fastq.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw RuntimeError(err_msg("Failed to open file %s: %s", fastq.c_str(), strerror(errno)));
    const int out = open(sam.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const int err = errPath.empty() ? -1 : open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    struct Fds {
        int a, b, c;
        ~Fds() {
            for (int fd : {a, b, c})
                if (fd >= 0) close(fd);
        }
    } fds{in, out, err};
    if (out < 0 || (!errPath.empty() && err < 0))
        throw RuntimeError(
            err_msg("Failed to open file %s: %s", (out < 0 ? sam : errPath).c_str(), strerror(errno)));
    // Only the user's command is shell text; the reference path is one
    // argument of the shell, never pasted into the line.
    const std::string script = command + " \"$1\"";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), "sh", reference.c_str(), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw RuntimeError(
            err_msg("Mapping command %s could not start: %s", command.c_str(), strerror(errno)));
    const MapperStart start{argv, in, out, err, report[1], getpid()};
    const pid_t pid = fork();
    if (pid == 0) superviseMapper(start);
    const int forkErr = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        throw RuntimeError(
            err_msg("Mapping command %s could not start: %s", command.c_str(), strerror(forkErr)));
    }
    // Set from both sides, so that the group exists before the parent may
    // signal it.
    setpgid(pid, pid);
    ExitCleanup::watchChild(-static_cast<long>(pid), true);
    // The report pipe closes at the shell's exec; an error number in it
    // means the shell never started.
    int execErr = 0;
    ssize_t got;
    while ((got = read(report[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {}
    close(report[0]);
    int status = 0;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    ExitCleanup::watchChild(-static_cast<long>(pid), false);
    if (got == static_cast<ssize_t>(sizeof execErr))
        throw RuntimeError(
            err_msg("Mapping command %s could not start: %s", command.c_str(), strerror(execErr)));
    std::string what;
    if (w < 0)
        what = std::string("wait failed: ") + strerror(errno);
    else if (WIFSIGNALED(status))
        what = "killed by signal " + std::to_string(WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        // The shell reports a command killed by a signal as 128 + signal.
        what =
            "exit status " + std::to_string(WEXITSTATUS(status)) +
            (WEXITSTATUS(status) > 128 ? " (signal " + std::to_string(WEXITSTATUS(status) - 128) + ")" : "");
    if (what.empty()) return;
    const std::string t = errPath.empty() ? std::string() : tail(errPath, 1000);
    throw RuntimeError(err_msg("Mapping command failed (%s): %s%s%s", what.c_str(), command.c_str(),
                               t.empty() ? "" : "; its standard error ends: ", t.c_str()));
}

void remapPass(FILE* out, SVDetectState& st, const RemapSettings& s) {
    const std::string base = s.scratch.empty() ? Algo::tempfile(s.tempDir, "sv_map_tmp", 0) : s.scratch;
    const std::string fq = base + ".fq", sam = base + ".sam", err = s.debug ? "" : base + ".err";
    // Every scratch file and the scratch name itself go, whatever happens.
    struct Remove {
        std::vector<std::string> paths;
        ~Remove() {
            for (const std::string& p : paths) {
                unlink(p.c_str());
                ExitCleanup::watchFile(p, false);
            }
        }
    } remove{{base}};
    ExitCleanup::watchFile(base, true);
    for (const std::string& p : {fq, sam, err}) {
        if (p.empty()) continue;
        createPrivate(p);
        remove.paths.push_back(p);
    }
    RSMap rs = selectClipCandidates(st);
    RSHitMap hits;
    {
        FILE* f = fopen(fq.c_str(), "w");
        if (!f) throw RuntimeError(err_msg("Failed to open file %s: %s", fq.c_str(), strerror(errno)));
        std::string text = WriteJunctionFastq(st.IS, "IS") + WriteJunctionPairFastq(st.ID, "ID") +
                           WriteJunctionFastq(st.DS, "DS") + WriteJunctionPairFastq(st.DD, "DD");
        for (const auto& kv : rs) text += WriteClipFastq(kv.second, kv.first, st, hits[kv.first], s);
        const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
        if (fclose(f) != 0 || !ok)
            throw RuntimeError(
                err_msg("Failed to close file %s: %s", fq.c_str(), strerror(errno ? errno : EIO)));
    }
    runMapper(s.command, s.reference, fq, sam, err);
    ParseRemapSam(sam, st, hits, rs, s.MaxSVSize);
    WriteInversionCalls(st.IS, out, st, s.minSvSize, s.maxSvSize);
    WriteInversionCalls(st.ID, out, st, s.minSvSize, s.maxSvSize);
    WriteDelDupCalls(st.DS, out, st, s.minSvSize, s.maxSvSize);
    WriteDelDupCalls(st.DD, out, st, s.minSvSize, s.maxSvSize);
    MergeClipHits(rs, hits, out, st, s.minSvSize, s.maxSvSize);
}

} // namespace quiravel
