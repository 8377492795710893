#include "VeltharFiles.h"

bool VeltharFiles::isAudioFile (const juce::File& file)
{
    return file.hasFileExtension (audioExtensions);
}

juce::File VeltharFiles::defaultExportFolder()
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File VeltharFiles::defaultExportFile (const juce::String& loadedName, int mode)
{
    const auto withoutExtension = loadedName.containsChar ('.') ? loadedName.upToLastOccurrenceOf (".", false, false) : loadedName;
    auto base = juce::File::createLegalFileName (withoutExtension);

    // Nothing loaded, or a name with nothing left once its extension and the characters a
    // file name may not hold are gone.
    if (base.isEmpty())
        base = "Kalmor_Velthar";

    const auto suffix = mode == 1 ? "_kalmor_delta.wav" : "_kalmor_fullmix.wav";
    return defaultExportFolder().getChildFile (base + suffix);
}
