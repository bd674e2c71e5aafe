// The regularised incomplete beta function, its complement and its inverse
// for the allelic copy-number code, under a policy that reports a domain or
// evaluation problem as a NaN (or the nearest limit) instead of throwing: a
// site or a draw at the edge of the range must not end a run.
#pragma once

#include <boost/math/special_functions/beta.hpp>

namespace quiravel {

namespace beta_detail {
using namespace boost::math::policies;
typedef policy<domain_error<ignore_error>, pole_error<ignore_error>, overflow_error<ignore_error>,
               underflow_error<ignore_error>, evaluation_error<ignore_error>, rounding_error<ignore_error>>
    NoThrow;
} // namespace beta_detail

// I_x(a, b).
inline double incompleteBeta(double a, double b, double x) {
    return boost::math::ibeta(a, b, x, beta_detail::NoThrow());
}
// 1 - I_x(a, b), accurate where I_x(a, b) is close to 1.
inline double incompleteBetaComplement(double a, double b, double x) {
    return boost::math::ibetac(a, b, x, beta_detail::NoThrow());
}
// The x with I_x(a, b) = p.
inline double incompleteBetaInverse(double a, double b, double p) {
    return boost::math::ibeta_inv(a, b, p, beta_detail::NoThrow());
}

} // namespace quiravel
