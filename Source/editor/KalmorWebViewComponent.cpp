/*
 * Places the page's X11 window inside a JUCE component and relays traffic between the editor and
 * the WebViewPort that runs the page. URLs and scripts go straight to the port; the window id,
 * page events and the loss of the view come back from it. Embedding needs both a window id and a
 * visible component, in whichever order they arrive, so both paths end in updateEmbedding(). The
 * forwarding calls do nothing when the factory gave no port.
 */
#include "KalmorWebViewComponent.h"

#include "WebHostProcess.h"

namespace
{
KalmorWebViewComponent::PortFactory& portFactory()
{
    static KalmorWebViewComponent::PortFactory factory;
    return factory;
}

std::unique_ptr<WebViewPort> makePort (const KalmorWebViewComponent::Options& options)
{
    if (auto& factory = portFactory())
        return factory (options);

    return std::make_unique<WebHostProcess> (WebHostProcess::findBesideModule(), options.userDataFolder);
}
} // namespace

// Keeps the factory it replaces, so nested scopes must end in reverse order to restore the right
// one.
KalmorWebViewComponent::ScopedPortFactory::ScopedPortFactory (PortFactory replacement)
    : previous (std::exchange (portFactory(), std::move (replacement)))
{
}

KalmorWebViewComponent::ScopedPortFactory::~ScopedPortFactory()
{
    portFactory() = std::move (previous);
}

KalmorWebViewComponent::KalmorWebViewComponent (Options optionsToUse)
    : options (std::move (optionsToUse))
    , port (makePort (options))
{
    setOpaque (true);

    // WebHostProcess reports a failed start asynchronously, so a listener attached only now still
    // hears webViewLost().
    if (port != nullptr)
        port->setListener (this);
}

KalmorWebViewComponent::~KalmorWebViewComponent()
{
    // The embedded window goes back to the root before its process is told to end.
    embedded.reset();

    // Detached first, so that nothing the port does while shutting down calls into a
    // half-destroyed component.
    if (port != nullptr)
        port->setListener (nullptr);

    port.reset();
}

void KalmorWebViewComponent::goToURL (const juce::String& fileUrl)
{
    if (port != nullptr)
        port->goToURL (fileUrl);
}

void KalmorWebViewComponent::showMissingPage()
{
    if (port != nullptr)
        port->showMissingPage();
}

void KalmorWebViewComponent::evaluateJavascript (const juce::String& script)
{
    if (port != nullptr)
        port->evaluateJavascript (script);
}

bool KalmorWebViewComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    return onFileDragInterest != nullptr && onFileDragInterest (files);
}

void KalmorWebViewComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (onFilesDropped != nullptr)
        onFilesDropped (files, x, y);
}

void KalmorWebViewComponent::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void KalmorWebViewComponent::visibilityChanged()
{
    updateEmbedding();
}

void KalmorWebViewComponent::paint (juce::Graphics& g)
{
    // Shown only for the moment between becoming visible and the page window arriving.
    g.fillAll (juce::Colour (0xff080808));
}

void KalmorWebViewComponent::webWindowReady (unsigned long windowId)
{
    // The first id holds until webViewLost() clears it; a second one would no longer match the
    // embedded window.
    if (pageWindowId != 0)
        return;

    pageWindowId = windowId;
    updateEmbedding();
}

void KalmorWebViewComponent::webPageEvent (const juce::String& eventId, const juce::var& payload)
{
    if (eventId == options.eventName && options.eventListener != nullptr)
        options.eventListener (payload);
}

void KalmorWebViewComponent::webViewLost()
{
    embedded.reset();
    // With the id at 0, a later visibilityChanged() cannot embed a window that is gone.
    pageWindowId = 0;

    if (onViewLost != nullptr)
        onViewLost();
}

void KalmorWebViewComponent::updateEmbedding()
{
    if (embedded != nullptr || pageWindowId == 0 || ! isVisible())
        return;

    // The page may take keyboard focus (true) but may not resize this component (false), whose
    // bounds decide the page's size.
    embedded = std::make_unique<juce::XEmbedComponent> (pageWindowId, true, false);
    addAndMakeVisible (*embedded);
    embedded->setBounds (getLocalBounds());
}
