/*
 * Replaces the global allocation operators so that allocations can be counted while a probe is
 * alive. The plain, nothrow and aligned forms of new end in two helpers, which add to one shared
 * counter only while the number of live probes is above zero. A probe remembers the counter at its
 * start and reports the growth since, so probes may overlap without resetting one another.
 */
#include "AllocationProbe.h"

#include <cstdlib>
#include <new>

namespace
{
std::atomic<int> activeProbes { 0 };
std::atomic<long> allocationCount { 0 };

void* countedAllocate (std::size_t size)
{
    if (activeProbes.load (std::memory_order_relaxed) > 0)
        allocationCount.fetch_add (1, std::memory_order_relaxed);

    // malloc may return null for zero bytes, but operator new has to return a real pointer, so an
    // empty request asks for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* countedAlignedAllocate (std::size_t size, std::align_val_t alignment)
{
    if (activeProbes.load (std::memory_order_relaxed) > 0)
        allocationCount.fetch_add (1, std::memory_order_relaxed);

    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64
    // = 128, and 0 bytes become 64.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAllocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return countedAllocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAllocate (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAllocate (size, a); }
// Memory from malloc and from aligned_alloc both goes back through free, so the forms of delete
// can share it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace kalmor::test
{
AllocationProbe::AllocationProbe()
{
    startCount = allocationCount.load();
    activeProbes.fetch_add (1);
}

AllocationProbe::~AllocationProbe() { activeProbes.fetch_sub (1); }

long AllocationProbe::count() const { return allocationCount.load() - startCount; }
} // namespace kalmor::test
