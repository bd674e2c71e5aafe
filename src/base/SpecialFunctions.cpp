/*
 * Evaluates digamma and the inverse of erfc from fixed Chebyshev tables: the argument picks a
 * range, is mapped onto [-1, 1] for that range's table, and chebyshevEval sums the series. How
 * many coefficients of a table are used is worked out once, at the first call, and kept in
 * function-local statics, whose initialisation C++ makes thread-safe. Trouble goes through one
 * routine that prints to standard error; a fatal level ends the process there, while lower levels
 * let the caller carry on and return a value.
 */
#include "base/SpecialFunctions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>

#include "base/Exception.h"

namespace quiravel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Chebyshev coefficients derived at high precision by
// tests/base/special_functions_reference.py (run with "coefficients").
//
// kPsiSeries: psi(1 + y) for y in [0, 1), at 2y - 1.
// kPsiAsymptotic: psi(x) - ln x + 1/(2x) for |x| >= 10, at 2 (10/x)^2 - 1.
// kErfcInvS1..S4: erfcInv on its four ranges (see erfcInv below).
constexpr double kPsiSeries[42] = {
    -3.80570808352179215204e-2,  4.91415393029387127482e-1,   -5.68157478212447302429e-2,
    8.35782122591431313628e-3,   -1.33323285799434259981e-3,  2.20313287069308248929e-4,
    -3.70402381784568835929e-5,  6.28379365485498989337e-6,   -1.07126390850618498553e-6,
    1.83128394654841658057e-7,   -3.1353509361808509869e-8,   5.37280877620077662605e-9,
    -9.21168141597842757179e-10, 1.57981265214818227823e-10,  -2.70986461323804430654e-11,
    4.64872285990968348729e-12,  -7.97527256383036897265e-13, 1.36827238574769922493e-13,
    -2.34751560606589727173e-14, 4.02763071556035411079e-15,  -6.91025185311790378465e-16,
    1.18560471388633495529e-16,  -2.03416896162615593082e-17, 3.49007496864630438504e-18,
    -5.9880146934976711003e-19,  1.02738016280805882584e-19,  -1.76270494245610713684e-20,
    3.02432280181569204574e-21,  -5.18891683020923137741e-22, 8.90277303458457139127e-23,
    -1.52747428994267283922e-23, 2.6207314798962083062e-24,   -4.49646427382206982256e-25,
    7.71471295963450912389e-26,  -1.32363547618877025424e-26, 2.27099943624082188092e-27,
    -3.89641902153747737649e-28, 6.68519813888564467511e-29,  -1.14699866549129988001e-29,
    1.96793858865896476025e-30,  -3.37644881893549916512e-31, 5.79307031925627361985e-32,
};
constexpr double kPsiAsymptotic[16] = {
    -8.32710791069290760174e-4,  -4.16251842192739352822e-4,  1.03431560978741291174e-7,
    -1.21468184135904152987e-10, 3.11369431998356155521e-13,  -1.36461337193177041777e-15,
    9.02051751315416565131e-18,  -8.3154299742159146483e-20,  1.0122425707390725419e-21,
    -1.56270249435622507656e-23, 2.96542716808903896089e-25,  -6.74686886765701517708e-27,
    1.80345311697184861552e-28,  -5.56901618244851755318e-30, 1.95867922610751269784e-31,
    -7.75195892149800109172e-33,
};
constexpr double kErfcInvS1[26] = {
    1.9857707532378816463,      1.20467516143104486465e-1,  1.60781993420999447257e-2,
    2.68670443716231582796e-3,  4.99634730235726294717e-4,  9.88982185991204409911e-5,
    2.0391812763994433734e-5,   4.32727161773542187585e-6,  9.38081412859340675798e-7,
    2.06734720868342741144e-7,  4.61596991054300078188e-8,  1.04166797027146217197e-8,
    2.37150099959212215053e-9,  5.43928406847138970732e-10, 1.25548986409798719974e-10,
    2.91381803663201485207e-11, 6.79494218087971851956e-12, 1.59123433314692816439e-12,
    3.74025058524540315486e-13, 8.82087762420870076294e-14, 2.08650897724510689192e-14,
    4.94880410386582257546e-15, 1.17663947397469835293e-15, 2.80385572456515053457e-16,
    6.69506638418151709954e-17, 1.60165495391672822105e-17,
};
constexpr double kErfcInvS2[20] = {
    1.82431760683510754501,      -1.62662818676636963378e-2,  4.33556472949445466253e-4,
    2.14438570074459231225e-4,   2.62575107576481184857e-6,   -3.02109105010379754729e-6,
    -1.24060618367571720555e-8,  6.24066092999917526819e-8,   -5.40124790095786271197e-10,
    -1.42320789753159096993e-9,  3.43840281955302386165e-11,  3.35848703900150568426e-11,
    -1.45842885165141054265e-12, -8.10217425882949067399e-13, 5.2532408588006017226e-14,
    1.97115408607668871685e-14,  -1.74943338208599905611e-15, -4.80059661960938432828e-16,
    5.57303000503789779281e-17,  1.16326064680066434401e-17,
};
constexpr double kErfcInvS3[28] = {
    1.91335941804098504695,      -2.31070043090649073203e-2,  -4.37423609750840854932e-3,
    -5.7650342265118553238e-4,   -1.09610223070923471422e-5,  2.51085470246443048577e-5,
    1.05623360679477595381e-5,   2.75441233003064077095e-6,   4.32484498328338058479e-7,
    -2.05303366552088560655e-8,  -4.38915366654317561891e-8,  -1.76840095080881997612e-8,
    -3.99128902804634318636e-9,  -1.86932412455919606561e-10, 2.72922739674609172369e-10,
    1.32817213156550400646e-10,  3.18342484482291400303e-11,  1.67006077519300787369e-12,
    -2.03646496115307246672e-12, -9.64846812795968281437e-13, -2.19567277812275422361e-13,
    -9.56898130099387911366e-15, 1.37032572235645492957e-14,  6.25385054209727057273e-15,
    1.45846152706458914136e-15,  1.07812399743150735221e-16,  -7.09229979426817747325e-17,
    -3.91411770574825975307e-17,
};
constexpr double kErfcInvS4[16] = {
    1.97739660764634203849,      1.09243712928770253251e-2,   -1.80559421544176339845e-3,
    2.43590096344434612433e-5,   1.66336387589165104174e-5,   -5.71490792122459788206e-7,
    -4.07529352888623829456e-8,  1.30927254906087412868e-9,   -2.05735998675135660164e-10,
    -1.37416413858229983812e-11, 4.14717760000405655648e-13,  -8.36688471679346293068e-14,
    -1.09632877221031211115e-14, -4.84743589760321600065e-16, -9.59135333689969083732e-17,
    -1.49809901805517050272e-17,
};

// The last erfcInv range runs from q = 5e-16 down to the smallest subnormal,
// mapped onto [-1, 1] by s = A - B / sqrt(t).
constexpr double kErfcInvS4A = 2.732850068438589944;
constexpr double kErfcInvS4B = 9.0493478730380933167;

// Takes the table as a reference to an array, so the length comes from its type and cannot drift
// from the table; a plain pointer does not compile here.
template <size_t N>
constexpr int count(const double (&)[N]) {
    return static_cast<int>(N);
}

// ---- error reports -------------------------------------------------------

struct ReportItem {
    const char* name;
    // Chooses which of the two values below is printed; the other is left at 0.
    bool integer;
    long ivalue;
    double dvalue;
};

ReportItem intItem(const char* name, long v) {
    return {name, true, v, 0.0};
}
ReportItem realItem(const char* name, double v) {
    return {name, false, 0, v};
}

std::mutex gReportMutex;
int gLastReportLevel = -1;
long gLastReportNumber = 0;

// Level 0, which the series routines pass, prints like kWarning and returns; only a level of at
// least kFatal ends the process.
constexpr int kWarning = 1;
constexpr int kFatal = 2;

// Prints one framed report; a fatal one ends the process with a failure
// status (the answer would be meaningless, and a run must not look as if it
// succeeded).
void report(const char* routine, long number, int level, std::initializer_list<const char*> lines,
            std::initializer_list<ReportItem> items) {
    {
        std::lock_guard<std::mutex> lock(gReportMutex);
        gLastReportLevel = level;
        gLastReportNumber = number;
    }
    fprintf(stderr,
            " \n$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n"
            " SUBPROGRAM %s REPORTS ERROR NO. %4ld\n",
            routine, number);
    for (const char* line : lines) {
        if (level >= kFatal)
            fprintf(stderr, err_fmt("%s \n"), line);
        else
            fprintf(stderr, "%s \n", line);
    }
    for (const ReportItem& it : items) {
        if (it.integer) {
            if (level >= kFatal)
                fprintf(stderr, err_fmt("%s = %5ld\n"), it.name, it.ivalue);
            else
                fprintf(stderr, "\t%s = %5ld\n", it.name, it.ivalue);
        } else {
            if (level >= kFatal)
                fprintf(stderr, err_fmt("%s\t = %g \n"), it.name, it.dvalue);
            else
                fprintf(stderr, "%s\t = %g \n", it.name, it.dvalue);
        }
    }
    fprintf(stderr, "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n \n");
    // quick_exit need not write out buffered stdio text, so standard error is flushed first, or
    // the report could be lost.
    if (level >= kFatal) {
        fflush(stderr);
        // Other threads may still be running: end without static destructors.
        std::quick_exit(EXIT_FAILURE);
    }
}

// ---- digamma -------------------------------------------------------------

struct PsiState {
    int psiTerms;
    int asymptoticTerms;
    double xbig;
    double eps;
    // 2^-26, about 1.5e-8: the estimated relative error above which DPSI warns.
    double tol;
};

const PsiState& psiState() {
    static const PsiState state = [] {
        PsiState s;
        const double eta = 1.1102230246251566e-17; // a tenth of 2^-53
        // Summed from the end, the first table passes eta at its 23rd coefficient (about 2.0e-17
        // on top of a tail of about 4e-18), so 23 of its 42 terms are used. The asymptotic table
        // stops at its 6th of 16.
        s.psiTerms = chebyshevTerms(kPsiSeries, count(kPsiSeries), eta);
        s.asymptoticTerms = chebyshevTerms(kPsiAsymptotic, count(kPsiAsymptotic), eta);
        s.xbig = 94906265.62425154; // beyond it the asymptotic correction is below rounding
        s.eps = std::ldexp(1.0, -52);
        s.tol = std::ldexp(1.0, -26);
        return s;
    }();
    return state;
}

// Also true for minus infinity and for doubles at or below -2^52, which have no fractional part;
// DPSI treats them as poles and ends the process.
bool isNegativeInteger(double x) {
    return x < 0 && x == std::floor(x);
}
// True for whole numbers as well, so DPSI asks only once negative integers are ruled out. What is
// left is values such as -2.5, where cot(pi x) is 0.
bool isHalfInteger(double x) {
    return 2 * x == std::floor(2 * x);
}

[[noreturn]] void psiDomainError(double x) {
    // For 0 this report does not return, so the second one is reached only by negative integers.
    if (x == 0) report("DPSI", 1, kFatal, {"X is 0.0"}, {});
    report("DPSI", 2, kFatal, {"X is a negative integer"}, {realItem("X", x)});
    std::abort(); // not reached: a fatal report ends the process
}

// ---- inverse complementary error function ----------------------------------

constexpr double kErfcInvCut = 5.551115123125783e-17; // 2^-54

struct ErfcInvTerms {
    int s1, s2, s3, s4;
};

// Cuts at the first single coefficient below 2^-54, going from the front, where chebyshevTerms
// sums from the back. The sizes do not fall steadily (kErfcInvS3 goes from 1.67e-12 back up to
// 2.04e-12), but in each of the four tables only the last entry is below the cut, giving 25, 19,
// 27 and 15 terms. A new table with an early tiny coefficient would lose everything after it.
int termsAboveCut(const double* c, int n) {
    for (int i = 0; i < n; ++i)
        if (std::fabs(c[i]) < kErfcInvCut) return i;
    return n;
}

const ErfcInvTerms& erfcInvTerms() {
    static const ErfcInvTerms t = {
        termsAboveCut(kErfcInvS1, count(kErfcInvS1)), termsAboveCut(kErfcInvS2, count(kErfcInvS2)),
        termsAboveCut(kErfcInvS3, count(kErfcInvS3)), termsAboveCut(kErfcInvS4, count(kErfcInvS4))};
    return t;
}

} // namespace

double chebyshevEval(double x, const double* c, int n) {
    if (n < 1) {
        report("DCSEVL", 1, 0, {"NUMBER OF TERMS .LE. 0"}, {realItem("ARG", x)});
        return 0;
    }
    if (n > 1000) {
        report("DCSEVL", 2, 0, {"NUMBER OF TERMS .GT. 1000"}, {realItem("ARG", x)});
        return 0;
    }
    const double twox = 2 * x;
    double b0 = 0, b1 = 0, b2 = 0;
    // b2 must take the old b1 before b1 takes the old b0. With n = 2 the passes give b0 = c[1],
    // then b0 = 2x c[1] + c[0] with b2 = 0, and half of b0 - b2 is c[0]/2 + c[1] x.
    for (int k = n - 1; k >= 0; --k) {
        b2 = b1;
        b1 = b0;
        b0 = twox * b1 - b2 + c[k];
    }
    return (b0 - b2) * 0.5;
}

int chebyshevTerms(const double* c, int n, double eta) {
    if (n < 1) {
        report("DINITS", 1, 0, {"Number of coefficients < 1"}, {intItem("NOS", n)});
        return 0;
    }
    double err = 0;
    int i = n;
    // Since |T_k(x)| <= 1 on [-1, 1], the summed sizes of the dropped terms bound the error of
    // leaving them out. The term that takes the sum over eta is kept.
    for (; i >= 1; --i) {
        err += std::fabs(c[i - 1]);
        if (err > eta) break;
    }
    if (i < 1) return 1;
    if (i == n) report("DINITS", 2, 0, {"Requested accuracy ETA is too small."}, {realItem("ETA", eta)});
    return i;
}

double DPSI(double x) {
    if (std::isnan(x)) return x;
    const PsiState& st = psiState();
    const double ax = std::fabs(x);
    double r;
    // Holds pi cot(pi x), set only on the paths that reach the error estimate at the end.
    double c;
    if (ax <= 10) {
        if (x == 0 || isNegativeInteger(x)) psiDomainError(x);
        const double fl = std::floor(x);
        // The cast cannot overflow, as |x| is at most 10 here.
        const int n = static_cast<int>(fl);
        const double y = x - fl;
        r = chebyshevEval(2 * y - 1, kPsiSeries, st.psiTerms); // psi(y + 1)
        if (n == 1) return r;
        // Steps from psi(1 + y) to psi(x) by psi(z + 1) = psi(z) + 1/z. For x = 3.5, n is 3 and y
        // is 0.5: 1/1.5 and 1/2.5 are added to psi(1.5). For x = -1.3, n is -2 and y is 0.7:
        // 1/(-1.3), 1/(-0.3) and 1/0.7 are subtracted from psi(1.7).
        if (n >= 2) {
            for (int i = 1; i < n; ++i) r += 1 / (y + i);
        } else {
            for (int i = 0; i <= -n; ++i) r -= 1 / (x + i);
        }
        // These values need no error estimate; at a negative half-integer the cotangent is 0 and
        // the estimate would be just eps.
        if (x >= -0.5 || isHalfInteger(x)) return r;
        c = kPi / std::tan(kPi * x);
    } else {
        if (isNegativeInteger(x)) psiDomainError(x);
        // t is below 1, so the series argument 2t^2 - 1 stays within [-1, 1); x = 20 gives t = 0.5
        // and the argument -0.5.
        const double t = 10 / ax;
        const double a =
            ax < st.xbig ? chebyshevEval(2 * t * t - 1, kPsiAsymptotic, st.asymptoticTerms) : 0.0;
        if (x > 0) return std::log(x) - 0.5 / x + a;
        // Below -10 the reflection psi(x) = psi(1 - x) - pi cot(pi x) is used. Here psi(1 - x) is
        // ln|x| + 1/(2|x|) + a, and because x is negative, -0.5 / x is that positive middle term.
        // Half-integers get an exact 0, which tan of a rounded pi * x would not give.
        c = isHalfInteger(x) ? 0.0 : kPi / std::tan(kPi * x);
        r = std::log(ax) - 0.5 / x + a - c;
    }
    // Negative x: the reflection term magnifies rounding near the poles.
    const double err = std::fmax(st.eps, std::fabs(x * st.eps * c * c / r));
    // At a distance d from a negative integer, c and r are both about 1/d in size, so the estimate
    // is about |x| * 2^-52 / d. For x = -3 + 1e-8 that is about 6.7e-8 and the warning is printed;
    // at a distance of 1e-6 it is not. The value is returned either way.
    if (err > st.tol) {
        report("DPSI", -3, kWarning,
               {"Desired precision not achieved because X is too near a negative integer",
                "or a zero of PSI(x)"},
               {realItem("TOL", st.tol), realItem("ERR", err), realItem("X", x)});
    }
    return r;
}

double erfcInv(double y) {
    if (y == 1) return 0;
    const ErfcInvTerms& terms = erfcInvTerms();
    const double b = 1 - y;
    // 3.125 is 2 / 0.8^2, so b^2 from 0 to 0.64 fills [-1, 1]. The factor b outside the series
    // makes the result odd in b and keeps its relative accuracy near y = 1, where it goes to 0.
    if (std::fabs(b) <= 0.8) return b * chebyshevEval(3.125 * b * b - 1, kErfcInvS1, terms.s1);
    // The distance to the nearer end of (0, 2) picks the range, so y and 2 - y share a table; the
    // sign is put back on return.
    const double q = y < 1 ? y : 2 - y;
    // The product equals 1 - b^2 but is formed from y, because for tiny y the difference 1 - y
    // rounds to 1 and 1 - b^2 would be 0. For y = 1e-20 the product is 2e-20 and t is about 6.73.
    const double t = std::sqrt(-std::log(y * (2 - y)));
    // Each map sends the ends of its range to 1 and -1: q = 0.2 gives t of about 1.011 and the
    // argument 1, q = 0.0025 gives t of about 2.302 and the argument -1. Limits, maps and tables
    // therefore belong together, and moving a limit alone would take a series outside [-1, 1].
    double r;
    if (q >= 0.0025)
        r = t * chebyshevEval(-1.5488130423732616 * t + 2.565490123147816, kErfcInvS2, terms.s2);
    else if (q >= 5e-16)
        r = t * chebyshevEval(-0.5594576313298323 * t + 2.2879157162633574, kErfcInvS3, terms.s3);
    else
        r = t * chebyshevEval(kErfcInvS4A - kErfcInvS4B / std::sqrt(t), kErfcInvS4, terms.s4);
    return b > 0 ? r : -r;
}

} // namespace quiravel
