#include "QuietXErrors.h"

// JUCE's Xlib bindings, which load libX11 at run time: the handler goes into the same library.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
XErrorHandler juceErrorHandler = nullptr;

int quietErrorHandler (::Display* display, XErrorEvent* event)
{
    if (event->error_code == BadAtom || juceErrorHandler == nullptr)
        return 0;

    return juceErrorHandler (display, event);
}
} // namespace

void installQuietXErrorHandler()
{
    // The windowing system installs JUCE's handler when it starts; without an X display there
    // is no windowing system and nothing to install.
    auto* windowing = juce::XWindowSystem::getInstance();

    if (! windowing->isX11Available() || windowing->getDisplay() == nullptr)
        return;

    auto previous = juce::X11Symbols::getInstance()->xSetErrorHandler (quietErrorHandler);

    if (previous != quietErrorHandler)
        juceErrorHandler = previous;
}
