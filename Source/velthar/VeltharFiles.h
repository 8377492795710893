#pragma once

#include <juce_core/juce_core.h>

/** The rules the editor's file choosers and drops follow for Kalmor Velthar: which files
    the player accepts, and where the export proposes to write.

    Threads: any; nothing here holds state.
*/
class VeltharFiles
{
public:
    /** The extensions the player accepts, as File::hasFileExtension takes them. */
    static constexpr const char* audioExtensions = "wav;aif;aiff;flac;mp3;ogg";

    static constexpr const char* loadDialogTitle = "Choose audio for Kalmor Velthar";
    static constexpr const char* loadDialogFilters = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg";
    static constexpr const char* exportDialogTitle = "Export Kalmor Velthar audio";
    static constexpr const char* exportDialogFilters = "*.wav;*.aif;*.aiff";
    static constexpr const char* exportErrorTitle = "Kalmor Velthar Export";

    /** True when the file has one of the accepted extensions (any case). */
    static bool isAudioFile (const juce::File& file);

    /** The desktop folder, or the home folder where there is no desktop folder (common on
        Linux without a desktop environment). */
    static juce::File defaultExportFolder();

    /** The export dialog's starting file for the loaded file's name (empty when nothing is
        known): "<name without its last extension>_kalmor_delta.wav" for the delta (mode 1),
        "..._kalmor_fullmix.wav" otherwise, made a legal file name, in defaultExportFolder. */
    static juce::File defaultExportFile (const juce::String& loadedName, int mode);
};
