#pragma once

#include <vector>

/** What the X server shows under a window: the process ids (_NET_WM_PID) that windows in its
    subtree carry, the window itself included. Empty when there is no display. Xlib stays in
    its own file: its macros clash with JUCE's names. */
std::vector<long> processIdsOfWindowsUnder (unsigned long window);
