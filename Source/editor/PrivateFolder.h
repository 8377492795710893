#pragma once

#include <juce_core/juce_core.h>

/** The per-user folder where the editor writes the page copy the web view loads (and the
    files dropped on the page): a folder this user owns and no one else can enter, so no
    other local user can place a page there that would run with the bridge attached, read
    ours, or keep the page from loading by taking the name first.

    Any thread; the fallback folder is made under a lock.
*/
namespace PrivateFolder
{
/** "kalmor-<uid>" in $XDG_RUNTIME_DIR when that is set and ours, else in the temporary
    directory; created 0700. When the name is taken by anything but a private directory of
    ours (another user's folder, a link, a file), a fresh private folder beside it instead,
    the same one for every later call while it stays ours. An empty File when neither can
    be made. */
juce::File forPageCopies();

/** True when the path is a directory (not a link) owned by this user that no one else can
    enter; with `tighten`, one of ours that others could enter is made private first. */
bool isOursAndPrivate (const juce::File& folder, bool tighten);
} // namespace PrivateFolder
