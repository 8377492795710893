/*
 * Pins how an engine order is repaired, read from text and written to text. A good order holds
 * each of 0 to 3 once, and parsing and formatting both end in the same repair, so their expected
 * values follow from it. Two table-driven suites cover repair and parsing, and the last test
 * parses back what the formatter wrote.
 */
#include "archive/EngineOrder.h"

#include <gtest/gtest.h>

namespace
{
struct SanitiseCase
{
    EngineOrder input;
    EngineOrder expected;
};

class SanitiseEngineOrder : public testing::TestWithParam<SanitiseCase>
{
};

TEST_P (SanitiseEngineOrder, GivesAPermutation)
{
    auto order = GetParam().input;
    sanitiseEngineOrder (order);
    EXPECT_EQ (order, GetParam().expected);
}

// Usable entries move to the front in their order, each number once, and the missing numbers
// follow in ascending order. { 2, 2, 0, 9 } keeps 2 and 0, then gains 1 and 3; in the last case
// only 1 survives, so 0, 2 and 3 follow it.
INSTANTIATE_TEST_SUITE_P (Cases,
                          SanitiseEngineOrder,
                          testing::Values (SanitiseCase { { 2, 2, 0, 9 }, { 2, 0, 1, 3 } },
                                           SanitiseCase { { 3, 1, 2, 3 }, { 3, 1, 2, 0 } },
                                           SanitiseCase { { -1, 0, 0, 0 }, { 0, 1, 2, 3 } },
                                           SanitiseCase { { 3, 2, 1, 0 }, { 3, 2, 1, 0 } },
                                           SanitiseCase { { std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 4, 1 }, { 1, 0, 2, 3 } }));

struct ParseCase
{
    const char* text;
    EngineOrder expected;
};

class ParseEngineOrder : public testing::TestWithParam<ParseCase>
{
};

TEST_P (ParseEngineOrder, ReadsTheTextForm)
{
    EXPECT_EQ (parseEngineOrder (juce::String::fromUTF8 (GetParam().text)), GetParam().expected) << GetParam().text;
}

// Up to four tokens overwrite the default 0, 1, 2, 3, and the result is then repaired. "3," reads
// as 3 and an empty token worth 0, giving 3, 0, 2, 3 and so 3, 0, 2, 1.
INSTANTIATE_TEST_SUITE_P (Cases,
                          ParseEngineOrder,
                          testing::Values (ParseCase { "3,1,0,2", { 3, 1, 0, 2 } },
                                           ParseCase { "3", { 3, 1, 2, 0 } }, // unread entries keep 1, 2, 3
                                           ParseCase { "", { 0, 1, 2, 3 } },
                                           ParseCase { "1,2,3,0,5", { 1, 2, 3, 0 } },
                                           ParseCase { "2, 3, 0, 1", { 2, 0, 3, 1 } }, // each blank ends an empty token
                                           ParseCase { "a,b,c,d", { 0, 1, 2, 3 } },
                                           ParseCase { "3,", { 3, 0, 2, 1 } },
                                           ParseCase { "+2,-1,1x,3", { 2, 1, 3, 0 } },
                                           ParseCase { "4294967298,2,1,0", { 2, 1, 0, 3 } }, // saturates, never wraps to 2
                                           ParseCase { "-4294967295,1,2,3", { 1, 2, 3, 0 } },
                                           ParseCase { "2\t1,0,3", { 2, 1, 0, 3 } }));

TEST (FormatEngineOrder, WritesASanitisedCopy)
{
    const EngineOrder repeated { 0, 0, 0, 0 };
    EXPECT_EQ (formatEngineOrder (repeated), "0,1,2,3");
    EXPECT_EQ (repeated, (EngineOrder { 0, 0, 0, 0 }));
    EXPECT_EQ (formatEngineOrder ({ 3, 2, 1, 0 }), "3,2,1,0");
    EXPECT_EQ (formatEngineOrder ({ 2, 0, 3, 1 }), "2,0,3,1");
}

TEST (ParseEngineOrder, ReadsEveryPermutationItWrites)
{
    // std::next_permutation returns false once it wraps round to ascending order, so this sorted
    // start is what makes the loop reach all 24 orders.
    EngineOrder order { 0, 1, 2, 3 };

    do
    {
        EXPECT_EQ (parseEngineOrder (formatEngineOrder (order)), order);
    } while (std::next_permutation (order.begin(), order.end()));
}
} // namespace
