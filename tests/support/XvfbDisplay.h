#pragma once

/** Makes sure an X11 display exists for tests that open windows or start the web host:
    when DISPLAY is not set, starts a private Xvfb for the rest of the process and points
    DISPLAY at it, its screen `screen` ("<width>x<height>x<depth>"). True when a display is
    available. */
bool ensureXDisplay (const char* screen = "1280x1024x24");
