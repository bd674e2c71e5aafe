#include "algo/tnmodel/VariantExpression.h"

#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

#include <boost/spirit/include/qi.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

namespace quiravel {

namespace {

enum Op : int32_t { NEG = 0, ADD = 1, SUB = 2, MUL = 3, DIV = 4, MOD = 5, CONST = 6, VAR = 7, END = 8 };

// One distinct field reference of the texts.
struct Variable {
    std::string name;
    bool hasSample = false;
    uint32_t sample = 0;
    bool hasElement = false;
    uint32_t element = 0;

    // Plain fields before per-sample ones, then by sample, name, element.
    bool operator<(const Variable& o) const {
        return std::make_tuple(hasSample, sample, name, hasElement, element) <
               std::make_tuple(o.hasSample, o.sample, o.name, o.hasElement, o.element);
    }
};

// Recursive descent over one text, emitting code as it goes. Whitespace is
// skipped before every token. Numbers are read with the spirit real parser
// (signs, "nan", "inf" and exponents as it reads them), tried before names.
class Parser {
public:
    Parser(const std::string& text, std::vector<int32_t>& code, std::vector<double>& constants,
           std::map<Variable, int>& slots)
        : p_(text.data()), end_(text.data() + text.size()), code_(code), constants_(constants),
          slots_(slots) {}

    // False when the text does not parse whole; the caller raises the error.
    bool parse() {
        if (!expression()) return false;
        skip();
        if (p_ != end_) return false;
        code_.push_back(END);
        return true;
    }

private:
    // A failure after a point where the grammar expects more: no other
    // alternative is tried.
    struct Expected {};

    void skip() {
        while (p_ != end_ && (*p_ == ' ' || (*p_ >= '\t' && *p_ <= '\r'))) ++p_;
    }
    bool literal(char c) {
        skip();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void expect(bool ok) {
        if (!ok) throw Expected{};
    }
    void push(int n) {
        height_ += n;
        if (height_ > VariantExpression::kStackSize) throw Expected{};
        if (height_ > maxHeight_) maxHeight_ = height_;
    }
    struct Nest {
        explicit Nest(Parser& p) : p(p) {
            if (++p.depth_ > VariantExpression::kMaxNesting) throw Expected{};
        }
        ~Nest() { --p.depth_; }
        Parser& p;
    };

    bool expression() {
        if (!multiplicative()) return false;
        for (;;) {
            int32_t op;
            if (literal('+'))
                op = ADD;
            else if (literal('-'))
                op = SUB;
            else
                return true;
            expect(multiplicative());
            code_.push_back(op);
            push(-1);
        }
    }
    bool multiplicative() {
        if (!unary()) return false;
        for (;;) {
            int32_t op;
            if (literal('*'))
                op = MUL;
            else if (literal('/'))
                op = DIV;
            else if (literal('%'))
                op = MOD;
            else
                return true;
            expect(unary());
            code_.push_back(op);
            push(-1);
        }
    }
    bool unary() {
        if (primary()) return true;
        bool minus;
        if (literal('+'))
            minus = false;
        else if (literal('-'))
            minus = true;
        else
            return false;
        Nest nest(*this);
        expect(unary());
        if (minus) code_.push_back(NEG);
        return true;
    }
    bool primary() {
        skip();
        const char* it = p_;
        double d;
        if (boost::spirit::qi::parse(it, end_, boost::spirit::qi::double_, d)) {
            p_ = it;
            code_.push_back(CONST);
            code_.push_back((int32_t)constants_.size());
            constants_.push_back(d);
            push(1);
            return true;
        }
        if (variable()) return true;
        if (literal('(')) {
            Nest nest(*this);
            expect(expression());
            expect(literal(')'));
            return true;
        }
        return false;
    }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    uint32_t unsignedNumber() {
        skip();
        uint32_t v = 0;
        const char* it = p_;
        expect(boost::spirit::qi::parse(it, end_, boost::spirit::qi::uint_parser<uint32_t>(), v));
        p_ = it;
        return v;
    }
    bool variable() {
        if (p_ == end_ || !isLetter(*p_)) return false;
        const char* s = p_;
        while (p_ != end_ && (isLetter(*p_) || isDigit(*p_))) ++p_;
        Variable v;
        v.name.assign(s, p_);
        if (literal('<')) {
            v.hasSample = true;
            v.sample = unsignedNumber();
            expect(literal('>'));
        }
        if (literal('[')) {
            v.hasElement = true;
            v.element = unsignedNumber();
            expect(literal(']'));
        }
        auto it = slots_.emplace(v, (int)slots_.size()).first;
        code_.push_back(VAR);
        code_.push_back(it->second);
        push(1);
        return true;
    }

public:
    // Returns false for any failure, expected or not.
    bool run() {
        try {
            return parse();
        } catch (const Expected&) {
            return false;
        }
    }
    int maxHeight() const { return maxHeight_; }

private:
    const char* p_;
    const char* end_;
    std::vector<int32_t>& code_;
    std::vector<double>& constants_;
    std::map<Variable, int>& slots_;
    int height_ = 0;
    int maxHeight_ = 0;
    int depth_ = 0;

    friend struct Nest;
};

// Where one field's values go: a slot, and the element it takes (-1: the
// sum of all).
struct Target {
    int slot;
    int64_t element;
};
using Targets = std::vector<Target>;
using FieldMap = std::map<std::string, Targets, std::less<>>;

// Feeds one field's comma-separated value text to its targets. Each piece is
// copied before conversion so strtod cannot read past it.
void feedValues(std::string_view text, const Targets& targets, double* values) {
    if (text.empty()) return;
    for (const Target& t : targets)
        if (t.element < 0) values[t.slot] = 0;
    int64_t index = 0;
    size_t start = 0;
    char small[64];
    std::string big;
    for (;;) {
        size_t comma = text.find(',', start);
        size_t stop = comma == std::string_view::npos ? text.size() : comma;
        size_t n = stop - start;
        const char* piece;
        if (n < sizeof small) {
            memcpy(small, text.data() + start, n);
            small[n] = '\0';
            piece = small;
        } else {
            big.assign(text.data() + start, n);
            piece = big.c_str();
        }
        double v = strtod(piece, nullptr);
        for (const Target& t : targets) {
            if (t.element < 0)
                values[t.slot] += v;
            else if (t.element == index)
                values[t.slot] = v;
        }
        ++index;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

class BoostSpiritEvaluator : public VariantExpression::Evaluator {
public:
    explicit BoostSpiritEvaluator(const VCFHeader& header) : header(header) {}

    bool evaluate(const VCFCache::Event& line, std::vector<double>& out) const override {
        std::vector<double> values(slotCount, NAN);
        if (!qualSlots.empty()) {
            double q = strtod(line.column(VCFCache::Event::QUAL), nullptr);
            for (int s : qualSlots) values[s] = q;
        }
        if (!info.empty()) {
            for (VCFCache::FieldIterator it(line, -1); !it.done(); it.next()) {
                if (!it.value || it.valueLength == 0) continue;
                auto f = info.find(std::string_view(it.key, (size_t)it.keyLength));
                if (f != info.end())
                    feedValues(std::string_view(it.value, (size_t)it.valueLength), f->second, values.data());
            }
        }
        for (size_t n = 0; n < format.size(); ++n) {
            if (format[n].empty()) continue;
            for (VCFCache::FieldIterator it(line, (int)n); !it.done(); it.next()) {
                auto f = format[n].find(std::string_view(it.key, (size_t)it.keyLength));
                if (f != format[n].end())
                    feedValues(std::string_view(it.value, (size_t)it.valueLength), f->second, values.data());
            }
        }
        run(values, out);
        return true;
    }

    bool evaluateRecord(const VariantContext& record, std::vector<double>& out) const override {
        std::vector<double> values(slotCount, NAN);
        for (int s : qualSlots) values[s] = record.qual;
        std::string joined;
        auto feedList = [&](const ValueList& list, const Targets& targets) {
            joined.clear();
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) joined += ',';
                joined += list[i];
            }
            feedValues(joined, targets, values.data());
        };
        for (const auto& [key, targets] : info) {
            auto f = record.info.find(key);
            if (f != record.info.end()) feedList(f->second, targets);
        }
        for (size_t n = 0; n < format.size(); ++n) {
            if (format[n].empty()) continue;
            auto s = record.format.find(header.samples[n]);
            if (s == record.format.end()) continue;
            for (const auto& [key, targets] : format[n]) {
                auto f = s->second.find(key);
                if (f != s->second.end()) feedList(f->second, targets);
            }
        }
        run(values, out);
        return true;
    }

    void run(const std::vector<double>& values, std::vector<double>& out) const {
        out.clear();
        std::vector<double> stack((size_t)maxHeight + 1, 0.0);
        for (int32_t entry : entries) {
            int top = -1;
            for (size_t pc = (size_t)entry; pc < code.size();) {
                int32_t op = code[pc++];
                if (op == END) break;
                switch (op) {
                    case NEG: stack[top] = -stack[top]; break;
                    case CONST: stack[++top] = constants[(size_t)code[pc++]]; break;
                    case VAR: stack[++top] = values[(size_t)code[pc++]]; break;
                    default: {
                        double b = stack[top--];
                        double& a = stack[top];
                        if (op == ADD)
                            a = a + b;
                        else if (op == SUB)
                            a = a - b;
                        else if (op == MUL)
                            a = a * b;
                        else if (op == DIV)
                            a = b == 0 ? 0.5 : a / b;
                        else
                            a = b == 0 ? 0.5 : std::fmod(a, b);
                    }
                }
            }
            out.push_back(top >= 0 ? stack[top] : 0.0);
        }
    }

    const VCFHeader& header;
    std::vector<int32_t> code;
    std::vector<double> constants;
    std::vector<int32_t> entries;
    size_t slotCount = 0;
    int maxHeight = 0;
    std::vector<int> qualSlots;
    FieldMap info;
    std::vector<FieldMap> format; // per sample index
};

} // namespace

VariantExpression::VariantExpression(const VCFHeader& header, const std::vector<std::string>& expressions) {
    auto ev = std::make_unique<BoostSpiritEvaluator>(header);
    std::map<Variable, int> slots;
    for (const std::string& text : expressions) {
        ev->entries.push_back((int32_t)ev->code.size());
        Parser parser(text, ev->code, ev->constants, slots);
        if (!parser.run()) throw RuntimeError(err_msg("Failed to parse expression %s", text.c_str()));
        ev->maxHeight = std::max(ev->maxHeight, parser.maxHeight());
    }
    ev->slotCount = slots.size();
    for (const auto& [v, slot] : slots) {
        const char *number, *type, *description;
        const char* name = v.name.c_str();
        if (v.hasSample) {
            if (!header.getFormatDef(name, number, type, description))
                throw RuntimeError(err_msg("Unknown genotype field %s", name));
            if (v.sample >= header.samples.size())
                throw RuntimeError(err_msg("Invalid sample index %u", (unsigned)v.sample));
        } else if (v.name == "QUAL") {
            ev->qualSlots.push_back(slot);
            continue;
        } else if (!header.getInfoDef(name, number, type, description)) {
            throw RuntimeError(err_msg("Unknown info field %s", name));
        }
        if (!type || (strcmp(type, "Integer") != 0 && strcmp(type, "Float") != 0))
            throw RuntimeError(err_msg("Non-numeric field %s", name));
        if (v.hasElement && number) {
            if (strcmp(number, "1") == 0) throw RuntimeError(err_msg("Subscript for scalar field %s", name));
            if (isdigit((unsigned char)number[0]) && v.element >= strtoull(number, nullptr, 10))
                throw RuntimeError(err_msg("Subscript out of bound for array field %s", name));
        }
        Target t{slot, v.hasElement ? (int64_t)v.element : -1};
        if (v.hasSample) {
            if (ev->format.size() <= v.sample) ev->format.resize(v.sample + 1);
            ev->format[v.sample][v.name].push_back(t);
        } else {
            ev->info[v.name].push_back(t);
        }
    }
    evaluator = std::move(ev);
}

VariantExpression::~VariantExpression() = default;

} // namespace quiravel
