/*
 * Limits a Fragment's values in place, leaving its valid flag untouched.
 */
#include "Fragment.h"

#include "SafeClamp.h"

void Fragment::clampParameters() noexcept
{
    for (auto& v : values)
        v = kalmor::clampPercent (v);
}
