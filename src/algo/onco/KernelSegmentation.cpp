#include "algo/onco/KernelSegmentation.h"

#include "base/Exception.h"
#include "base/Lapack.h"

namespace quiravel {

namespace {

// Owns the arrays of one decomposition.
class Svd {
public:
    Svd(int d, char jobu, char jobvt) : d_(d) {
        const size_t n = static_cast<size_t>(d) * static_cast<size_t>(d);
        singular.assign(static_cast<size_t>(d), 0.0);
        if (!sizeFor(jobu, n, left) || !sizeFor(jobvt, n, rightT))
            throw RuntimeError("Could not perfrom on reduced Kernel matrix.");
        jobu_ = jobu;
        jobvt_ = jobvt;
    }
    virtual ~Svd() {}

    void run(std::vector<double>& a) {
        int info = 0, lwork = -1;
        double query = 0;
        const int ld = d_ > 0 ? d_ : 1;
        dgesvd_(&jobu_, &jobvt_, &d_, &d_, a.data(), &ld, singular.data(), left.data(), &ld, rightT.data(),
                &ld, &query, &lwork, &info, 1, 1);
        if (info != 0) throw RuntimeError("Could not perfrom on reduced Kernel matrix.");
        lwork = static_cast<int>(query);
        if (lwork < 1) lwork = 1;
        std::vector<double> work(static_cast<size_t>(lwork));
        dgesvd_(&jobu_, &jobvt_, &d_, &d_, a.data(), &ld, singular.data(), left.data(), &ld, rightT.data(),
                &ld, work.data(), &lwork, &info, 1, 1);
        if (info != 0) throw RuntimeError("Could not perfrom on reduced Kernel matrix.");
    }

    std::vector<double> singular, left, rightT;

private:
    static bool sizeFor(char job, size_t n, std::vector<double>& v) {
        if (job == 'S') {
            v.assign(n, 0.0);
            return true;
        }
        if (job == 'N') {
            v.assign(1, 0.0);
            return true;
        }
        return false;
    }
    int d_;
    char jobu_ = 'S', jobvt_ = 'S';
};

} // namespace

void decomposeKernelMatrix(int d, std::vector<double>& matrix, std::vector<double>& singular,
                           std::vector<double>& left) {
    Svd svd(d, 'S', 'S');
    svd.run(matrix);
    singular = std::move(svd.singular);
    left = std::move(svd.left);
}

} // namespace quiravel
