#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The two preferences that outlive projects: mute persistence and the engine-order lock.

    They live in a JUCE properties file in XML, "Kalmor.settings" in a folder "Kalmor"
    directly under the per-user application-data folder (on Linux ~/.config/Kalmor; JUCE's
    own Linux default would be ~/.Kalmor, so the file is always given explicitly). Each
    call opens and closes its own file object: instances running at the same time do not
    see each other's changes until they are constructed again.

    Threads: message thread only (the processor's constructor and the control surface);
    the file is never touched from the audio thread.
*/
class KalmorSettings
{
public:
    static constexpr const char* mutePersistenceKey = "mutePersistenceLock";
    static constexpr const char* orderLockKey = "engineOrderLock";

    struct Values
    {
        bool mutePersistence = true;
        bool orderLock = true;
    };

    /** The settings file, or a default File when the application-data folder cannot be
        resolved to an absolute folder (for example with an empty or relative HOME): then
        nothing is read or written. */
    static juce::File getSettingsFile();

    /** The options the file is opened with; saving is delayed by 3000 ms unless asked for. */
    static juce::PropertiesFile::Options getOptions();

    /** Reads the file over the given values: a key that is present decides by its text read
        as an integer (non-zero is on); an absent key, a missing or unreadable file leave
        the value as it was. Never writes. */
    static Values load (Values defaults);
    static Values load();

    /** Stores both values and writes the file at once when either differs from what the
        file held. Returns false only when a needed write failed; the file is then as it was. */
    static bool save (const Values& values);

    /** The same against an explicit file; used by the two above and by tests. */
    static Values loadFrom (const juce::File& file, Values defaults);
    static bool saveTo (const juce::File& file, const Values& values);
};
