// The sine of the content tools, from + - * / alone, so that pictures and
// sound come out the same bit for bit on every machine and compiler (built
// with -ffp-contract=off).
#pragma once

namespace brimvale::data {

// sin x for x in [-pi/2, pi/2]: x (1 - x^2/(2*3) (1 - x^2/(4*5) (1 - ...))),
// nested from the term in x^top (top odd) inwards.
inline double sine_series(double x, int top) {
    const double x2 = x * x;
    double t = x2 / ((top - 1.0) * top);
    for (int k = top - 2; k >= 3; k -= 2) t = x2 / ((k - 1.0) * k) * (1.0 - t);
    return x * (1.0 - t);
}

}  // namespace brimvale::data
