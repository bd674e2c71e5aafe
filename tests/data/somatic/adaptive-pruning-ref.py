#!/usr/bin/python3
"""Adaptive chain pruning of a read-threading k-mer graph, transcribed to
Python independently of the C++ code, as a check of the assembler's
debug dumps.

  adaptive-pruning-ref.py TRACE [MAX_VARIANTS INIT_ERR MIN_LOD MIN_SEED_LOD]

TRACE holds the dumps a debugged region writes (the raw graph, then the
pruned one, per k-mer size). For every raw graph it prunes a copy with the
model and prints one line:

  <dump name> k=<k> raw=<edges> model=<edges left> dumped=<edges left> \
      e1=<estimated error rate> equal|differ

"equal" when the model leaves exactly the edges (by vertex ids) of the
pruned dump that follows. Defaults: 100 0.001 1.0 4.0.
"""
import heapq
import math
import re
import sys

from scipy.special import digamma, gammaln

EDGE = re.compile(r'\s*MV_(\d+)_(\w+) -> MV_(\d+)_(\w+) \[label="(\d+)/(\d+)"\]')
REF_EDGE = re.compile(r'\s*MV_(\d+)_\w+ -> MV_(\d+)_\w+ \[color=red\]')
VERTEX = re.compile(r'\s*MV_(\d+)_(\w+) \[label')


def branch_log_odds(others, own, eps):
    r = math.exp(digamma(others + 1) - digamma(own + 1))
    g = (1 - eps) / (1 - (1 - r) * eps)
    t = g * (1 - g)
    return 0.4342944819032518 * (own * g * (math.log1p(-eps) - math.log(eps)) + gammaln(others + 1) +
                                 gammaln(own + 1) - gammaln(others + own + 2) +
                                 own * t * (11 + 33 * t) / (2 + 20 * t))


def quantised(eps):
    if eps == 0:
        return 0.0
    q = math.floor(0.5 - 10 * math.log10(eps))
    return math.exp(-q * math.log(10) * 0.1)


class Graph:
    def __init__(self, lines):
        self.edges = []  # [source, target, multiplicity], in dump order
        self.ref = set()  # indexes of reference edges
        self.kmer = {}
        for line in lines:
            m = EDGE.match(line)
            if m:
                a, ka, b, kb, mult, _ = m.groups()
                self.edges.append((int(a), int(b), int(mult)))
                self.kmer[int(a)], self.kmer[int(b)] = ka, kb
                continue
            if REF_EDGE.match(line):
                self.ref.add(len(self.edges) - 1)
                continue
            m = VERTEX.match(line)
            if m:
                self.kmer[int(m.group(1))] = m.group(2)
        self.outs = {v: [] for v in self.kmer}
        self.ins = {v: [] for v in self.kmer}
        for i, (a, b, _) in enumerate(self.edges):
            self.outs[a].append(i)
            self.ins[b].append(i)

    def chains(self):
        """Maximal unbranched paths, from the vertices without in-edges on."""
        queue = [v for v in sorted(self.kmer) if not self.ins[v]]
        seen = set(queue)
        out = []
        i = 0
        while i < len(queue):
            v = queue[i]
            i += 1
            for e in self.outs[v]:
                chain = [e]
                cur = self.edges[e][1]
                while len(self.ins[cur]) <= 1 and len(self.outs[cur]) == 1 and cur != v and \
                        len(chain) <= len(self.edges):
                    chain.append(self.outs[cur][0])
                    cur = self.edges[chain[-1]][1]
                if cur not in seen:
                    seen.add(cur)
                    queue.append(cur)
                out.append(chain)
        return out

    def scores(self, chain, eps):
        """The chain's left and right log-odds at the quantised error rate
        eps, with (own, all) multiplicities at its first vertex's out-edges
        and its last vertex's in-edges."""
        mult = lambda e: self.edges[e][2]
        f, l = self.edges[chain[0]][0], self.edges[chain[-1]][1]
        out_all, in_all = sum(mult(x) for x in self.outs[f]), sum(mult(x) for x in self.ins[l])
        own_first, own_last = mult(chain[0]), mult(chain[-1])
        left = branch_log_odds(out_all - own_first, own_first, eps) if self.ins[f] else 0.0
        right = branch_log_odds(in_all - own_last, own_last, eps) if self.outs[l] else 0.0
        return left, right, (own_first, out_all), (own_last, in_all)

    def unsupported(self, chains, max_variants, eps, min_lod, min_seed):
        eps = quantised(eps)
        mult = lambda e: self.edges[e][2]
        first = lambda c: self.edges[c[0]][0]
        last = lambda c: self.edges[c[-1]][1]
        by_first, by_last, seeds = {}, {}, {}
        for i, c in enumerate(chains):
            f, l = first(c), last(c)
            left, right, _, _ = self.scores(c, eps)
            if left >= min_lod:
                by_first.setdefault(f, []).append((i, left))
            if right >= min_lod:
                by_last.setdefault(l, []).append((i, right))
            if left >= min_seed and right >= min_seed:
                seeds[f] = seeds.get(f, 0) + 1
                seeds[l] = seeds.get(l, 0) + 1
        if not chains:
            return []
        # The seed: greatest multiplicity, then more edges, then the greater
        # first k-mer.
        seed = max(range(len(chains)),
                   key=lambda i: (max(mult(x) for x in chains[i]), len(chains[i]), self.kmer[first(chains[i])]))
        heap = [(-float('inf'), '', seed)]
        accepted, starts, expanded = set(), set(), set()

        def queue_at(v):
            for i, s in by_first.get(v, []) + by_last.get(v, []):
                heapq.heappush(heap, (-s, self.kmer[first(chains[i])], i))

        for v in sorted(seeds):
            if seeds[v] > 2:
                queue_at(v)
                expanded.add(v)
        variants = 0
        while max_variants >= 0 and heap and variants <= max_variants:
            _, _, i = heapq.heappop(heap)
            if i in accepted:
                continue
            accepted.add(i)
            f, l = first(chains[i]), last(chains[i])
            if f in starts:
                variants += 1
            else:
                starts.add(f)
            for v in (f, l):
                if v not in expanded:
                    expanded.add(v)
                    queue_at(v)
        return [i for i in range(len(chains)) if i not in accepted]

    def prune(self, max_variants, init_err, min_lod, min_seed):
        """The edges (source, target) left, and the estimated error rate."""
        chains = self.chains()
        u1 = self.unsupported(chains, max_variants, init_err, min_lod, min_seed)
        weak = sum(self.edges[chains[i][-1]][2] for i in u1)
        total = sum(self.edges[e][2] for c in chains for e in c)
        e1 = weak / max(1, total) if chains else 0.0
        u2 = self.unsupported(chains, max_variants, e1, min_lod, min_seed)
        doomed = set()
        for i in u2:
            if not any(e in self.ref for e in chains[i]):
                doomed.update(chains[i])
        return {(a, b) for j, (a, b, _) in enumerate(self.edges) if j not in doomed}, e1, chains


def dumps(lines):
    """(name, body lines) of every dot dump."""
    out = []
    i = 0
    while i < len(lines):
        if lines[i].startswith('C ') and lines[i].endswith('.dot') and i + 1 < len(lines) and \
                lines[i + 1].startswith('digraph'):
            j = i + 2
            while j < len(lines) and not lines[j].startswith('}'):
                j += 1
            out.append((lines[i][2:], lines[i + 2:j]))
            i = j
        i += 1
    return out


def main():
    lines = open(sys.argv[1]).read().split('\n')
    args = [float(x) for x in sys.argv[2:6]] if len(sys.argv) >= 6 else [100, 0.001, 1.0, 4.0]
    found = dumps(lines)
    for n, (name, body) in enumerate(found):
        if not name.endswith('.0.0.raw_readthreading_graph.dot'):
            continue
        prefix = name[:-len('raw_readthreading_graph.dot')]
        pruned = next((b for nm, b in found[n + 1:] if nm == prefix + 'pruneLowWeightChains.dot'), None)
        if pruned is None:
            continue
        g = Graph(body)
        kept, e1, _ = g.prune(int(args[0]), args[1], args[2], args[3])
        dumped = {(a, b) for a, b, _ in Graph(pruned).edges}
        k = len(next(iter(g.kmer.values()))) if g.kmer else 0
        print('%s k=%d raw=%d model=%d dumped=%d e1=%.5f %s' %
              (name, k, len(g.edges), len(kept), len(dumped), e1, 'equal' if kept == dumped else 'differ'))


if __name__ == '__main__':
    main()
