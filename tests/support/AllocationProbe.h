#pragma once

#include <atomic>

namespace kalmor::test
{
/** Counts heap allocations made on any thread while at least one probe is alive.

    The counting operator new lives in AllocationProbe.cpp and replaces the global
    one for the whole test executable, so a probe around a call shows whether that
    call (or anything it reaches) allocated.
*/
class AllocationProbe
{
public:
    AllocationProbe();
    ~AllocationProbe();

    AllocationProbe (const AllocationProbe&) = delete;
    AllocationProbe& operator= (const AllocationProbe&) = delete;

    /** Allocations seen since this probe was created. */
    long count() const;

private:
    long startCount = 0;
};
} // namespace kalmor::test
