// Feeds arbitrary bytes to the archive reader: the strict ValueTree reader, then the
// Archive and Remnant readers, exactly as the store reads a file.
//
// Besides the sanitizers, three properties are checked, each a finding when broken:
// - what the strict reader accepts is byte for byte what JUCE writes for the tree it became;
// - every Remnant read lies within its ranges;
// - an Archive written back from what was read reads again to the same Remnants.

#include "archive/ArchiveTree.h"
#include "archive/EngineOrder.h"
#include "archive/RemnantSeal.h"
#include "archive/StrictValueTreeReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

bool inPercentRange (float value) { return value >= 0.0f && value <= 100.0f; }

void checkRanges (const Remnant& remnant)
{
    require (remnant.fragment.valid);
    require (std::all_of (remnant.fragment.values.begin(), remnant.fragment.values.end(), inPercentRange));
    require (inPercentRange (remnant.maxMix));

    auto order = remnant.engineOrder;
    sanitiseEngineOrder (order);
    require (order == remnant.engineOrder);

    require (remnantStableKey (remnant).isNotEmpty());
    require (remnantMergeKey (remnant).contains (computeRemnantSeal (remnant)));
}

bool sameRemnant (const Remnant& a, const Remnant& b)
{
    return std::memcmp (a.fragment.values.data(), b.fragment.values.data(), sizeof (a.fragment.values)) == 0
           && a.name == b.name && a.date == b.date && a.time == b.time
           && a.collection == b.collection && a.origin == b.origin && a.fate == b.fate
           && a.morphSourceKey == b.morphSourceKey && a.morphSourceName == b.morphSourceName
           && a.hiddenByMerge == b.hiddenByMerge && a.mergedSourceKeys == b.mergedSourceKeys
           && std::memcmp (&a.maxMix, &b.maxMix, sizeof (a.maxMix)) == 0
           && a.favourite == b.favourite && a.engineMuted == b.engineMuted
           && a.engineOrder == b.engineOrder && a.invalid == b.invalid && a.storedSeal == b.storedSeal;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto tree = StrictValueTreeReader::read (data, size);

    if (! tree.isValid())
        return 0;

    juce::MemoryOutputStream written;
    tree.writeToStream (written);
    require (written.getDataSize() == size && std::memcmp (written.getData(), data, size) == 0);

    const auto contents = readArchiveTree (tree);

    if (! contents.has_value())
        return 0;

    for (const auto& remnant : contents->remnants)
        checkRanges (remnant);

    juce::MemoryOutputStream rewritten;
    createArchiveTree (contents->remnants).writeToStream (rewritten);
    const auto reread = readArchiveData (rewritten.getData(), rewritten.getDataSize());

    require (reread.has_value() && ! reread->hadLegacyCeiling);
    require (reread->remnants.size() == contents->remnants.size());

    for (size_t i = 0; i < reread->remnants.size(); ++i)
        require (sameRemnant (reread->remnants[i], contents->remnants[i]));

    return 0;
}
