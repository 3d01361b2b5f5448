// The generators' own transcendentals against the library's, over the
// ranges the pictures use them in.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/data/pictures/maths.h"

using namespace brimvale::data;

TEST(Maths, OwnFunctionsMatchTheLibraryClosely) {
    struct Case {
        const char* name;
        double (*own)(double);
        double (*reference)(double);
        double lo, hi, tolerance;  // relative for exp, absolute for the rest
    };
    const Case cases[] = {
        {"sin", dsin, [](double x) { return std::sin(x); }, -40.0, 40.0, 1e-11},
        {"cos", dcos, [](double x) { return std::cos(x); }, -40.0, 40.0, 1e-11},
        {"exp", dexp, [](double x) { return std::exp(x); }, -60.0, 60.0, 1e-13},
        {"log", dlog, [](double x) { return std::log(x); }, 1e-9, 1e9, 1e-13},
        {"atan", datan, [](double x) { return std::atan(x); }, -1e4, 1e4, 1e-11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i <= 20000; ++i) {
            double x = c.lo + (c.hi - c.lo) * i / 20000.0;
            if (c.own == dlog) x = c.lo * std::pow(c.hi / c.lo, i / 20000.0);
            double want = c.reference(x), got = c.own(x);
            double err = c.own == dexp ? std::fabs(got - want) / want : std::fabs(got - want);
            ASSERT_LE(err, c.tolerance) << "x = " << x << " got " << got << " want " << want;
        }
    }
}

TEST(Maths, Atan2CoversEveryQuadrantAndTheAxes) {
    const double points[][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}, {0.3, -7}, {-5, 0.01}};
    for (const auto& p : points) {
        EXPECT_NEAR(datan2(p[0], p[1]), std::atan2(p[0], p[1]), 1e-11) << p[0] << ", " << p[1];
    }
}

TEST(Maths, PowMatchesForPositiveBases) {
    for (double a : {0.001, 0.5, 1.0, 2.0, 37.0}) {
        for (double b : {-3.0, 0.4, 5.0, 60.0}) {
            EXPECT_NEAR(dpow(a, b) / std::pow(a, b), 1.0, 1e-12) << a << "^" << b;
        }
    }
    EXPECT_EQ(dpow(0.0, 2.0), 0.0);
}
