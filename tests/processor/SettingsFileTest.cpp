/*
 * Checks how the two locks travel between the settings file, KalmorSettings and the processor,
 * with damaged files and unusable homes among the cases. The expected path is worked out here from
 * the home folder, independently of KalmorSettings. Tests can therefore write a file by hand and
 * see what load or a new processor makes of it. The fixture removes the settings folder before and
 * after each test, so a test that needs a file must create the folder first.
 */
#include "ProcessorTestSupport.h"
#include "processor/KalmorSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Access = KalmorProcessorTestAccess;

namespace
{
juce::File settingsFile()
{
    // Worked out on every call, because JUCE on Linux takes the home folder from HOME, which
    // changes from test to test.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/Kalmor/Kalmor.settings");
}

/** Each test starts without a settings file. */
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override { settingsFile().getParentDirectory().deleteRecursively(); }
    void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }

    // An empty text leaves its key out of the file. A failed ASSERT returns from this helper only,
    // so the calling test carries on, already marked as failed.
    static void writeStored (const juce::String& mutePersistenceText, const juce::String& orderLockText)
    {
        juce::String xml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n");

        if (mutePersistenceText.isNotEmpty())
            xml << "  <VALUE name=\"mutePersistenceLock\" val=\"" << mutePersistenceText << "\"/>\n";

        if (orderLockText.isNotEmpty())
            xml << "  <VALUE name=\"engineOrderLock\" val=\"" << orderLockText << "\"/>\n";

        xml << "</PROPERTIES>\n";
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (xml));
    }
};

/** Sets HOME for the scope of a test and puts the old value back. */
struct ScopedHome
{
    // The old value is copied into a juce::String before setenv runs, since the pointer from
    // getenv may not survive a change to the environment.
    explicit ScopedHome (const char* value)
        : previous (std::getenv ("HOME"))
    {
        ::setenv ("HOME", value, 1);
    }

    ~ScopedHome() { ::setenv ("HOME", previous.toRawUTF8(), 1); }

    juce::String previous;
};
} // namespace

TEST_F (SettingsFile, LivesInItsOwnFolderUnderTheApplicationDataFolder)
{
    EXPECT_EQ (KalmorSettings::getSettingsFile(), settingsFile());
    EXPECT_NE (KalmorSettings::getSettingsFile().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tovin Audio/Kalmor"));
}

TEST_F (SettingsFile, MissingFileGivesBothLocksOnAndWritesNothing)
{
    KalmorAudioProcessor p;

    EXPECT_TRUE (uiState (p).mutePersistence);
    EXPECT_TRUE (uiState (p).orderLock);
    // Checked while the processor is still alive, so it shows that construction alone creates no
    // file.
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (SettingsFile, StoredTextReadAsAnInteger)
{
    struct Case
    {
        const char* stored; // empty: key absent
        bool expected;
    };

    // The expected values follow from reading a leading integer and comparing it with zero: "-2"
    // gives -2 and so true, "0.9" stops at the point with 0 and so false, and "true" has no digits
    // and counts as 0.
    const Case cases[] = {
        { "", true }, // absent keeps the default
        { "1", true },
        { "0", false },
        { "7 apples", true }, // a leading non-zero integer
        { "-2", true },
        { "true", false }, // not an integer at all
        { "on", false },
        { "0.9", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        // Both keys get the same text, so the two locks are held to one rule. The absent case
        // still writes a well-formed file, unlike the test with no file at all.
        writeStored (c.stored, c.stored);

        const auto values = KalmorSettings::load();
        EXPECT_EQ (values.mutePersistence, c.expected);
        EXPECT_EQ (values.orderLock, c.expected);
    }
}

TEST_F (SettingsFile, UnreadableFileLeavesTheDefaults)
{
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());

    for (const char* garbage : { "not xml at all", "<PROPERTIES><VALUE name=", "\x01\x02\x03\xff" })
    {
        SCOPED_TRACE (garbage);
        ASSERT_TRUE (settingsFile().replaceWithText (garbage));
        const auto values = KalmorSettings::load();
        EXPECT_TRUE (values.mutePersistence);
        EXPECT_TRUE (values.orderLock);
    }

    // A folder where the file should be.
    settingsFile().deleteFile();
    // The file left by the loop has to be deleted first, as a folder cannot be created under a
    // name already taken by a file.
    ASSERT_TRUE (settingsFile().createDirectory());
    const auto values = KalmorSettings::load();
    EXPECT_TRUE (values.mutePersistence);
    EXPECT_TRUE (values.orderLock);
    // Both values differ from the defaults just loaded, so save has a real change to write and
    // cannot succeed by finding nothing to do.
    EXPECT_FALSE (KalmorSettings::save ({ false, false }));
    EXPECT_TRUE (settingsFile().isDirectory());
}

TEST_F (SettingsFile, StoredLocksReachTheNextInstanceAndTheParameterDefault)
{
    writeStored ("0", "0");
    KalmorAudioProcessor p;

    EXPECT_FALSE (uiState (p).mutePersistence);
    EXPECT_FALSE (uiState (p).orderLock);

    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->getParameterID() == "mutePersistence")
        {
            // The default follows the stored lock too, so resetting the parameter to its default
            // keeps the stored choice.
            EXPECT_EQ (parameter->getDefaultValue(), 0.0f);
            EXPECT_EQ (parameter->getValue(), 0.0f);
        }
}

TEST_F (SettingsFile, WritesAtOnceAndOnlyWhenAValueChanges)
{
    // Stored by hand in a layout of its own: a rewrite would not keep the marker comment.
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    const juce::String handWritten ("<?xml version=\"1.0\"?>\n<!-- by hand -->\n<PROPERTIES>"
                                    "<VALUE name=\"mutePersistenceLock\" val=\"1\"/>"
                                    "<VALUE name=\"engineOrderLock\" val=\"1\"/></PROPERTIES>\n");
    ASSERT_TRUE (settingsFile().replaceWithText (handWritten));
    // Read back rather than taken from handWritten, so the later comparisons set one file read
    // against another.
    const auto stored = settingsFile().loadFileAsString();

    EXPECT_TRUE (KalmorSettings::save ({ true, true }));
    EXPECT_EQ (settingsFile().loadFileAsString(), stored) << "an unchanged value must not rewrite the file";

    // Changing one lock is enough to cause a write, and the file must be up to date when save
    // returns, because the next lines read it straight back.
    EXPECT_TRUE (KalmorSettings::save ({ true, false }));
    EXPECT_NE (settingsFile().loadFileAsString(), stored);
    EXPECT_FALSE (KalmorSettings::load().orderLock);
    EXPECT_TRUE (KalmorSettings::load().mutePersistence);

    EXPECT_TRUE (KalmorSettings::save ({ true, true }));
    EXPECT_TRUE (KalmorSettings::load().orderLock);

    // What JUCE wrote is its properties XML with the values as 1 and 0.
    const auto xml = juce::parseXML (settingsFile());
    // Stops the test here on a parse failure, before xml is dereferenced.
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
}

TEST_F (SettingsFile, FirstSaveCreatesTheFolderAndTheProcessorSavesItsMembers)
{
    {
        // The inner scope ends this processor before the next is built, and the file check inside
        // it shows that saving does not wait for destruction. The two locks get different values,
        // so a mix-up between them would show.
        KalmorAudioProcessor p;
        Access::saveSettingsWith (p, false, true);
        EXPECT_TRUE (settingsFile().existsAsFile());
    }

    KalmorAudioProcessor next;
    EXPECT_FALSE (uiState (next).mutePersistence);
    EXPECT_TRUE (uiState (next).orderLock);
}

TEST_F (SettingsFile, UnusableHomeReadsDefaultsAndWritesNothing)
{
    for (const char* home : { "", "relative/home", "/" })
    {
        SCOPED_TRACE (home);
        // Restores HOME at the end of each pass. TearDown finds its folder through HOME, so a
        // leftover value would point its deletion at the wrong place.
        const ScopedHome scoped (home);

        EXPECT_EQ (KalmorSettings::getSettingsFile(), juce::File());
        EXPECT_TRUE (KalmorSettings::load().orderLock);
        EXPECT_FALSE (KalmorSettings::save ({ false, false }));
    }

    // This is where a home of "/" would have put the file.
    EXPECT_FALSE (juce::File ("/.config/Kalmor/Kalmor.settings").exists());
}
