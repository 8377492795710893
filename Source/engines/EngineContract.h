#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <type_traits>
#include <utility>

/** What every effect engine offers the chain that drives it, checked at compile time.

    An engine is a plain class (no base class, no virtual calls) with:
    - a nested aggregate `Settings`: the engine's values, each on the 0..100 scale, mix last
      (the field `mix`);
    - `prepare (sampleRate, maximumBlockSize)`: the only call that may allocate;
    - `reset()`, `setParameters (const Settings&)`, `setTempo (bpm, positionInQuarterNotes)`,
      `setEnabled (bool)` and `process (buffer, sidechain)`, all noexcept, for the audio thread;
    - the queries `isActive()` (true when `process` would touch the buffer) and `getWet()`
      (the wet gain, 0..1, that the last settings gave).

    Usage: `static_assert (kalmor::isKalmorEngine<MyEngine>);` beside the engine.
*/
namespace kalmor
{
namespace detail
{
template <typename Engine>
using EngineShape = std::void_t<typename Engine::Settings,
                                decltype (std::declval<typename Engine::Settings&>().mix),
                                decltype (std::declval<Engine&>().prepare (0.0, 0)),
                                decltype (std::declval<Engine&>().reset()),
                                decltype (std::declval<Engine&>().setParameters (std::declval<const typename Engine::Settings&>())),
                                decltype (std::declval<Engine&>().setTempo (0.0, 0.0)),
                                decltype (std::declval<Engine&>().setEnabled (true)),
                                decltype (std::declval<Engine&>().process (std::declval<juce::AudioBuffer<float>&>(),
                                                                           std::declval<const juce::AudioBuffer<float>*>())),
                                decltype (std::declval<const Engine&>().isActive()),
                                decltype (std::declval<const Engine&>().getWet())>;

template <typename Engine, typename = void>
struct IsKalmorEngine : std::false_type
{
};

template <typename Engine>
struct IsKalmorEngine<Engine, EngineShape<Engine>>
    : std::bool_constant<std::is_aggregate_v<typename Engine::Settings> && std::is_same_v<decltype (std::declval<typename Engine::Settings&>().mix), float> && std::is_same_v<decltype (std::declval<const Engine&>().isActive()), bool> && std::is_same_v<decltype (std::declval<const Engine&>().getWet()), float>&& noexcept (std::declval<Engine&>().reset())&& noexcept (std::declval<Engine&>().setParameters (std::declval<const typename Engine::Settings&>()))&& noexcept (std::declval<Engine&>().setTempo (0.0, 0.0))&& noexcept (std::declval<Engine&>().setEnabled (true))&& noexcept (std::declval<Engine&>().process (std::declval<juce::AudioBuffer<float>&>(), std::declval<const juce::AudioBuffer<float>*>()))
                         && std::is_default_constructible_v<Engine>>
{
};
} // namespace detail

/** True when Engine offers the engine contract described above. */
template <typename Engine>
inline constexpr bool isKalmorEngine = detail::IsKalmorEngine<Engine>::value;
} // namespace kalmor
