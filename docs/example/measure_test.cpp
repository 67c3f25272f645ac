// The ordering, containment, nearness and false checks of docs/authoring.md, on a small piece of
// code under test. Every test passes; the failures are shown through TR_CHECK_FAILS_WITH.

#include <string>
#include <vector>

#include "testrun/testrun.hpp"

namespace measure {

// The code under test: readings of a sensor, with their mean and a label.
struct Readings {
    std::vector<double> values;

    double mean() const {
        double sum = 0;
        for (double value : values) {
            sum += value;
        }
        return values.empty() ? 0 : sum / static_cast<double>(values.size());
    }
    std::string label() const { return "sensor: " + std::to_string(values.size()) + " readings"; }
};

}  // namespace measure

TR_SUITE("measure::readings") {
    TR_TEST(the_mean_is_near_the_middle) {
        const measure::Readings readings{{0.1, 0.2, 0.3}};
        TR_CHECK_NEAR(readings.mean(), 0.2, 1e-12);
        TR_CHECK_NEAR_RELATIVE(readings.mean() * 1000, 200.0, 1e-9);
        TR_CHECK_GT(readings.mean(), 0.1);
        TR_CHECK_LE(readings.values.size(), 3);  // size_t and int compare by value
    }

    TR_TEST(the_label_names_the_count) {
        const measure::Readings readings{{1.0, 2.0}};
        TR_CHECK_CONTAINS(readings.label(), "2 readings");
        TR_CHECK_CONTAINS(readings.values, 2.0);
        TR_CHECK_FALSE(readings.values.empty());
    }

    TR_TEST(what_the_checks_report) {
        TR_CHECK_FAILS_WITH(TR_CHECK_LT(3, 2u), "assertion `left < right` failed\n  left: 3");
        TR_CHECK_FAILS_WITH(TR_CHECK_CONTAINS("sensor", "x"), "`left contains right`");
        TR_CHECK_FAILS_WITH(TR_CHECK_NEAR(1.0, 1.5, 0.25), "difference: 0.5");
        TR_CHECK_FAILS_WITH(TR_CHECK_FALSE(1 < 2), "assertion failed: !(1 < 2)");
    }
}
