#include "editor/PushScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
/** One step the editor may take: mark dirty (partial or full), or push (asking for the
    Remnants or not); `full` is what that push must carry. */
struct Step
{
    enum Kind
    {
        markPartial,
        markFull,
        pushPartial,
        pushFull
    } kind;
    bool full = false; // pushes only: whether the push carries the Remnants
    bool pendingAfter = false;
};
} // namespace

TEST (PushScheduler, WhichPushesCarryTheRemnants)
{
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };

    const Case cases[] = {
        { "the first push carries them though not asked", { { Step::pushPartial, true, false }, { Step::pushPartial, false, false } } },
        { "a partial mark owes a partial push", { { Step::pushFull, true, false }, { Step::markPartial, false, true }, { Step::pushPartial, false, false } } },
        { "a full mark makes the next push full, once", { { Step::pushFull, true, false }, { Step::markFull, false, true }, { Step::pushPartial, true, false }, { Step::pushPartial, false, false } } },
        { "a later partial mark keeps a full one owed", { { Step::pushPartial, true, false }, { Step::markFull, false, true }, { Step::markPartial, false, true }, { Step::pushPartial, true, false } } },
        { "a push asked full settles a partial mark", { { Step::pushPartial, true, false }, { Step::markPartial, false, true }, { Step::pushFull, true, false } } },
    };

    for (const auto& c : cases)
    {
        PushScheduler pushes;
        EXPECT_TRUE (pushes.hasPending()) << c.what; // a new page needs everything

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];

            switch (step.kind)
            {
                case Step::markPartial:
                    pushes.markDirty (false);
                    break;
                case Step::markFull:
                    pushes.markDirty (true);
                    break;
                case Step::pushPartial:
                case Step::pushFull:
                    EXPECT_EQ (pushes.beginPush (step.kind == Step::pushFull), step.full) << c.what << ", step " << i;
                    break;
            }

            EXPECT_EQ (pushes.hasPending(), step.pendingAfter) << c.what << ", step " << i;
        }
    }
}

TEST (PushScheduler, ListVersionsAskForTheWholeListOnlyWhenTheyChange)
{
    PushScheduler pushes;
    EXPECT_FALSE (pushes.takeListVersion (0)); // as a new editor starts
    EXPECT_TRUE (pushes.takeListVersion (7));
    EXPECT_FALSE (pushes.takeListVersion (7));
    EXPECT_TRUE (pushes.takeListVersion (3)); // any change, not only growth
}

TEST (PushScheduler, MetersGoOutWhenTheyMoveOrChangeKind)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        float value;
        bool sent;
    };

    // One sequence: each value is judged against the last one sent, not the last one seen.
    const Case cases[] = {
        { 0.5f, true },
        { 0.502f, false },
        { 0.504f, true }, // 0.002 from the value seen before it, 0.004 from the one sent
        { nan, true },
        { nan, false },
        { 0.504f, true },
        { -1.0f, true },
    };

    PushScheduler pushes;

    for (const auto& c : cases)
        EXPECT_EQ (pushes.takeMeter (c.value), c.sent) << c.value;
}
