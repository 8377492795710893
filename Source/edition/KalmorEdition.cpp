#include "KalmorEdition.h"

#include <cstring>

// JucePlugin_Name is the edition's product name, defined by the edition's own target.
const char* KalmorEdition::productName() noexcept
{
    return JucePlugin_Name;
}

bool KalmorEdition::isVelthar() noexcept
{
    return std::strstr (JucePlugin_Name, "Velthar") != nullptr;
}
