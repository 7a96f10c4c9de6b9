/*
 * Decimal conversion of network text: read like atoi, but every number
 * beyond the int range clamps to its end, however many digits it has.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DecimalTest, ReadsLikeAtoiAndClamps) {
    const std::string many(40, '9'), minus_many = "-" + many;
    struct Row {
        const char *text;
        int value;
    };
    const Row rows[] = {
        {"42", 42},
        {" \t\n-17\"/>", -17},
        {"+8", 8},
        {"0012", 12},
        {"3.9", 3},
        {"", 0},
        {"-", 0},
        {"x12", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},
        {"-2147483649", INT_MIN},
        {many.c_str(), INT_MAX},
        {minus_many.c_str(), INT_MIN},
        {nullptr, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        EXPECT_EQ(rc_atoi(row.text), row.value);
    }
}

}  // namespace
