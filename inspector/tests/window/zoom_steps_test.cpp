// The zoom's steps, bounds and the text its factor is saved as.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "window/zoom_steps.hpp"

namespace brimly {
namespace {

TEST(ZoomSteps, FollowChromesPresetsWithinTheBounds) {
    EXPECT_DOUBLE_EQ(zoomed_in(1.0), 1.1);
    EXPECT_DOUBLE_EQ(zoomed_in(1.1), 1.25);
    EXPECT_DOUBLE_EQ(zoomed_out(1.0), 0.9);
    EXPECT_DOUBLE_EQ(zoomed_out(0.5), 1.0 / 3.0);
    // Between presets: the nearest preset in the direction asked.
    EXPECT_DOUBLE_EQ(zoomed_in(1.2), 1.25);
    EXPECT_DOUBLE_EQ(zoomed_out(1.2), 1.1);
    // A preset read back from text rounded steps on, never to itself.
    EXPECT_DOUBLE_EQ(zoomed_in(0.3333333), 0.5);
    EXPECT_DOUBLE_EQ(zoomed_out(0.6666667), 0.5);
    // At and beyond the bounds.
    EXPECT_DOUBLE_EQ(zoomed_in(5.0), MAX_ZOOM);
    EXPECT_DOUBLE_EQ(zoomed_out(0.25), MIN_ZOOM);
    EXPECT_DOUBLE_EQ(zoomed_in(9.0), MAX_ZOOM);
    EXPECT_DOUBLE_EQ(zoomed_out(0.1), MIN_ZOOM);
    // From 100 % up to the top and down again walks every preset once each way.
    int steps = 0;
    for (double z = 1.0; z < MAX_ZOOM; z = zoomed_in(z)) ++steps;
    EXPECT_EQ(steps, 9);
    EXPECT_DOUBLE_EQ(bounded_zoom(0.1), MIN_ZOOM);
    EXPECT_DOUBLE_EQ(bounded_zoom(7), MAX_ZOOM);
    EXPECT_DOUBLE_EQ(bounded_zoom(1.5), 1.5);
}

TEST(ZoomSteps, SavedFactorReadsBackAndOtherTextIsRefused) {
    for (double factor = MIN_ZOOM; factor < MAX_ZOOM; factor = zoomed_in(factor)) {
        EXPECT_EQ(parse_zoom(zoom_text(factor)), factor) << zoom_text(factor);
    }
    EXPECT_EQ(parse_zoom("1.25"), 1.25);
    EXPECT_EQ(parse_zoom("1.25\n"), 1.25);
    EXPECT_EQ(parse_zoom("1.25\r\n"), 1.25);
    for (const char* text : {"", "\n", "abc", "1.25x", "0.1", "6", "nan", "inf", "-1", "1,5"}) {
        EXPECT_EQ(parse_zoom(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace brimly
