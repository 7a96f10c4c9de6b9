/*
 * UPnP time texts, seek targets typed by people, and the progress line.
 */
#include <gtest/gtest.h>

#include "progress_bar.h"
#include "time_text.h"

using namespace renderctl;

// Checks the conversions between time texts and milliseconds, and the progress line built from
// them. UPnP times are parsed strictly, while seek targets typed by a user may be shorter and are
// brought to the h:mm:ss form. The progress tests combine a position, a duration and a bar width,
// and treat a missing value as a case of its own.
TEST(TimeText, ParsesUpnpTimes) {
    // A fraction may be decimal or a quotient: 2.1/4 is 2 seconds and a quarter, 2250 ms. Hours
    // have no upper limit: 100:59:59 is 363599 seconds.
    const std::pair<const char *, long long> good[] = {
        {"0:00:00", 0},        {"0:01:30", 90000},    {"12:00:01", 43201000},   {"0:00:01.5", 1500},
        {"0:00:01.250", 1250}, {"0:00:02.1/4", 2250}, {"100:59:59", 363599000},
    };
    for (const auto &[text, ms] : good) EXPECT_EQ(parse_upnp_time_ms(text), ms) << text;
    for (const char *bad :
         {"", "NOT_IMPLEMENTED", "1:2:3", "0:60:00", "0:00:60", "0:00", "0:00:01.", "0:00:01.5/4",
          "0:00:01.1/0", "-0:00:01", "a:00:00", "0:00:00:00"})
        EXPECT_FALSE(parse_upnp_time_ms(bad).has_value()) << bad;
}

TEST(TimeText, SeekTargetsFromUserText) {
    // The leading field may exceed 59 and is carried over: 75:00 becomes 1:15:00, and 3661 seconds
    // become 1:01:01.
    const std::pair<const char *, const char *> good[] = {
        {"0", "0:00:00"},     {"90", "0:01:30"},      {"1:30", "0:01:30"},
        {"75:00", "1:15:00"}, {"1:02:03", "1:02:03"}, {"0:00:05.5", "0:00:05.5"},
        {"3661", "1:01:01"},
    };
    // A refused input becomes "-", which equals no expected target, so it fails the comparison
    // with its input shown.
    for (const auto &[in, out] : good)
        EXPECT_EQ(seek_target_from_user(in).value_or("-"), out) << in;
    for (const char *bad : {"", ":", "1:", "1:5", "1:60", "1:2:3:4", "x", "-1", "1.5.5", "1.",
                            "1:30.x", "9999999999999"})
        EXPECT_FALSE(seek_target_from_user(bad).has_value()) << bad;
}

TEST(TimeText, FormatsClock) {
    EXPECT_EQ(format_clock(0), "0:00:00");
    // 3723999 ms is cut down to 3723 whole seconds, not rounded up to 1:02:04.
    EXPECT_EQ(format_clock(3723999), "1:02:03");
    EXPECT_EQ(format_clock(-5), "0:00:00");
}

TEST(ProgressLine, BarPositionDurationPercent) {
    // 30 of 120 seconds is 25%, which fills 2 of the 8 cells.
    EXPECT_EQ(progress_line(30000, 120000, 8), "[##------]  0:00:30 / 0:02:00  25%");
    EXPECT_EQ(progress_line(0, 120000, 4), "[----]  0:00:00 / 0:02:00  0%");
    // Past the end (a renderer rounding up) is full, never over.
    EXPECT_EQ(progress_line(125000, 120000, 4), "[####]  0:02:00 / 0:02:00  100%");
    // Duration unknown or zero: no bar, no percentage.
    EXPECT_EQ(progress_line(5000, std::nullopt, 4), "[----]  0:00:05 / ?");
    EXPECT_EQ(progress_line(5000, 0, 4), "[----]  0:00:05 / ?");
    EXPECT_EQ(progress_line(std::nullopt, std::nullopt, 2), "[--]  ? / ?");
    EXPECT_EQ(progress_line(std::nullopt, 7000, 2), "[--]  ? / 0:00:07");
}

TEST(ProgressLine, FitsTheTerminalWidth) {
    EXPECT_EQ(progress_bar_width(0), 30u);  // not a terminal
    EXPECT_EQ(progress_bar_width(200), 30u);
    EXPECT_EQ(progress_bar_width(1), 5u);  // never under 5 cells
    for (unsigned columns : {40u, 50u, 61u, 62u, 80u}) {
        const unsigned w = progress_bar_width(columns);
        // This text takes 28 characters besides the cells, so the minimum bar of 5 makes 33 and
        // still fits 40 columns.
        const std::string longest =
            progress_line(36061000, 36181000, w);  // 10:01:01 / 10:03:01  99%
        // Strictly less, so at least one column stays free at the right edge.
        EXPECT_LT(longest.size(), columns) << columns << ": " << longest;
    }
}
