#include "UserDataFolder.h"

#include <cstdlib>

namespace kalmor
{
bool isUsableFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    return path.isNotEmpty()
           && juce::File::isAbsolutePath (path)
           && folder.getParentDirectory() != folder
           && folder.getParentDirectory().getFullPathName().isNotEmpty();
}

juce::File getUserApplicationDataFolder()
{
#if ! JUCE_WINDOWS
    // JUCE builds the data folder from HOME: an empty HOME would give a folder at the top
    // of the disk, a relative one a folder under the working directory, and "~" recurses.
    if (const auto* home = std::getenv ("HOME"))
        if (! juce::String (home).startsWithChar ('/') || ! isUsableFolder (juce::File (home)))
            return {};
#endif

    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    return isUsableFolder (appData) ? appData : juce::File();
}
} // namespace kalmor
