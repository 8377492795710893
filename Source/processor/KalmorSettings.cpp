#include "KalmorSettings.h"

#include "archive/UserDataFolder.h"

namespace
{
constexpr int saveDelayMs = 3000; // a change is written at once anyway; this only bounds a missed save

bool readFlag (const juce::PropertiesFile& file, const char* key, bool fallback)
{
    if (! file.containsKey (key))
        return fallback;

    // Leading integer of the stored text: "1", "7 apples" are on; "0", "true", "" are off.
    return file.getValue (key).getIntValue() != 0;
}
} // namespace

juce::File KalmorSettings::getSettingsFile()
{
    const auto appData = kalmor::getUserApplicationDataFolder();

    if (appData == juce::File())
        return {};

    const auto options = getOptions();
    return appData.getChildFile (options.applicationName).getChildFile (options.applicationName + options.filenameSuffix);
}

juce::PropertiesFile::Options KalmorSettings::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Kalmor";
    options.filenameSuffix = ".settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = saveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

KalmorSettings::Values KalmorSettings::load (Values defaults)
{
    return loadFrom (getSettingsFile(), defaults);
}

KalmorSettings::Values KalmorSettings::load()
{
    return load (Values {});
}

bool KalmorSettings::save (const Values& values)
{
    return saveTo (getSettingsFile(), values);
}

KalmorSettings::Values KalmorSettings::loadFrom (const juce::File& file, Values defaults)
{
    if (file == juce::File())
        return defaults;

    // A missing or unreadable file loads as empty; nothing is set, so closing writes nothing.
    const juce::PropertiesFile properties (file, getOptions());

    Values values;
    values.mutePersistence = readFlag (properties, mutePersistenceKey, defaults.mutePersistence);
    values.orderLock = readFlag (properties, orderLockKey, defaults.orderLock);
    return values;
}

bool KalmorSettings::saveTo (const juce::File& file, const Values& values)
{
    if (file == juce::File())
        return false;

    juce::PropertiesFile properties (file, getOptions());

    // setValue marks the file for writing only when the stored text changes.
    properties.setValue (mutePersistenceKey, values.mutePersistence);
    properties.setValue (orderLockKey, values.orderLock);

    if (properties.saveIfNeeded())
        return true;

    // Nothing more to try: drop the pending write, so that closing the object does not
    // attempt it a second time.
    properties.setNeedsToBeSaved (false);
    return false;
}
