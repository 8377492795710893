/*
 * Checks the name and folder offered for an export, and which files are accepted as audio. The
 * default name is built from the loaded file's name and the mode, the default folder from the home
 * folder the test runs with.
 */
#include "velthar/VeltharFiles.h"

#include <gtest/gtest.h>

TEST (VeltharFiles, TheDefaultExportFileIsNamedAfterTheLoadedFile)
{
    struct Case
    {
        const char* loaded;
        int mode;
        const char* expected;
    };

    // Only the last extension goes, and characters unfit for a file name are dropped, so "?.wav"
    // leaves nothing and gets the fallback name. Mode 2 is named like mode 0, as a full mix.
    const Case cases[] = {
        { "Take 3.final.wav", 1, "Take 3.final_kalmor_delta.wav" },
        { "Take 3.final.wav", 0, "Take 3.final_kalmor_fullmix.wav" },
        { "kick", 0, "kick_kalmor_fullmix.wav" },
        { "", 0, "Kalmor_Velthar_kalmor_fullmix.wav" },
        { "", 1, "Kalmor_Velthar_kalmor_delta.wav" },
        { "a:b?c.flac", 0, "abc_kalmor_fullmix.wav" },
        { "../../etc/passwd.mp3", 2, "....etcpasswd_kalmor_fullmix.wav" },
        { "?.wav", 1, "Kalmor_Velthar_kalmor_delta.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.loaded);
        const auto file = VeltharFiles::defaultExportFile (c.loaded, c.mode);
        EXPECT_EQ (file.getFileName(), c.expected);
        EXPECT_EQ (file.getParentDirectory(), VeltharFiles::defaultExportFolder());
    }
}

TEST (VeltharFiles, ExportsGoToTheDesktopOrTheHomeFolderWhenThereIsNone)
{
    // Each test has a fresh, empty HOME: no desktop folder yet.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (VeltharFiles::defaultExportFolder(), home);

    const auto desktop = home.getChildFile ("Desktop");
    ASSERT_TRUE (desktop.createDirectory());
    // The folder is looked up again on each call, so a desktop created in between is found.
    EXPECT_EQ (VeltharFiles::defaultExportFolder(), desktop);
    EXPECT_EQ (VeltharFiles::defaultExportFile ("x.wav", 0).getParentDirectory(), desktop);
}

TEST (VeltharFiles, OnlyTheSixAudioExtensionsAreAccepted)
{
    for (const auto* name : { "a.wav", "a.WAV", "a.aif", "a.aiff", "a.flac", "a.mp3", "a.Ogg" })
        EXPECT_TRUE (VeltharFiles::isAudioFile (juce::File ("/tmp").getChildFile (name))) << name;

    // The last extension counts, so "a.wav.txt" fails, and "wav" has no extension at all.
    for (const auto* name : { "a.txt", "a", "wav", "a.wav.txt", "a.m4a", "a.opus" })
        EXPECT_FALSE (VeltharFiles::isAudioFile (juce::File ("/tmp").getChildFile (name))) << name;
}
