#pragma once

#include "Fragment.h"

#include <initializer_list>

/** The four engine intensities: how strongly each engine acts under a Fragment's other
    values, on the 0..100 scale. They feed the level display, the state messages and the
    seal; no engine reads them.

    All arithmetic is single precision and every sum runs in the order its terms are
    listed, so the results (and the seals over them) are the same on every machine.
    Every result lies within 0..100 whatever the input, NaN and infinities included.
*/
struct IntensityTerm
{
    float value; // 0..100 (limited before use)
    float weight; // relative weight, any sign
};

/** Weighted mean of the terms' values, scaled by mix / 100 and limited to 0..100.
    0 when there are no terms, when the weights sum to 0 or less, or when mix <= 0. */
float weightedIntensity (std::initializer_list<IntensityTerm> terms, float mix) noexcept;

float erosionIntensity (const Fragment& fragment) noexcept;
float scatterIntensity (const Fragment& fragment) noexcept;
float veilIntensity (const Fragment& fragment) noexcept;
float mirrorIntensity (const Fragment& fragment) noexcept;

/** Overwrites values 0..3 ("erosion", "scatter", "rupture", "mirror") from the others. */
void computeEngineIntensities (Fragment& fragment) noexcept;
