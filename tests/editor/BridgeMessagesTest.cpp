/*
 * Checks the text that passes between the web page and the editor, in both directions. A line from
 * the web host becomes a typed message or is refused with a reason, and the values in the page's
 * payload are then read as plain C++ numbers, flags and texts. State and meter messages go the
 * other way: they are built from values set by hand, and the state message is parsed back with
 * JUCE. The tests share no state and open no editor, so their order does not matter.
 */
#include "editor/ActionPayload.h"
#include "editor/KalmorStateMessage.h"
#include "editor/WebHostProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// A payload field can hold a number outside int's range or a value of another type. A plain cast
// of such a double to int is undefined behaviour in C++, so the reader has to clamp before it
// converts.
TEST (ActionPayload, NumbersSaturateAndNonNumbersAreZero)
{
    struct Case
    {
        const char* json;
        int expected;
    };

    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. 2147483648 is one more
    // than the largest 32-bit int and is held at that largest value instead of wrapping to a
    // negative one. The text "7" and true are expected to give 0, where juce::var's own conversion
    // to int would give 7 and 1. The last row has no "v" at all.
    const Case cases[] = {
        { "{\"v\":3}", 3 },
        { "{\"v\":-2}", -2 },
        { "{\"v\":2.9}", 2 },
        { "{\"v\":-2.9}", -2 },
        { "{\"v\":1e20}", std::numeric_limits<int>::max() },
        { "{\"v\":-1e20}", std::numeric_limits<int>::min() },
        { "{\"v\":2147483648}", std::numeric_limits<int>::max() },
        { "{\"v\":\"7\"}", 0 },
        { "{\"v\":true}", 0 },
        { "{\"v\":null}", 0 },
        { "{\"v\":[4]}", 0 },
        { "{\"v\":{}}", 0 },
        { "{}", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ActionPayload::readInt (ActionPayload::field (juce::JSON::parse (c.json), "v")), c.expected) << c.json;

    // JSON has no way to write NaN, so it is passed in directly instead of through the table.
    EXPECT_EQ (ActionPayload::readInt (std::numeric_limits<double>::quiet_NaN()), 0);
    // List items follow the same rule as single numbers. The text "x" turns into 0 and is not
    // dropped, so the item after it keeps its position.
    EXPECT_EQ (ActionPayload::readIntList (juce::JSON::parse ("[1, 1e30, \"x\", -4.5]")), (std::vector<int> { 1, std::numeric_limits<int>::max(), 0, -4 }));
    EXPECT_TRUE (ActionPayload::readIntList (juce::JSON::parse ("{\"0\":1}")).empty());
    EXPECT_TRUE (ActionPayload::readBool (juce::var(), true));
    EXPECT_FALSE (ActionPayload::readBool (juce::var (false), true));
    EXPECT_TRUE (ActionPayload::readBool (juce::var (1), true)); // not a boolean: the default
    EXPECT_EQ (ActionPayload::readText (juce::var (5)), juce::String());
    // 1e300 fits a double but not a float, so it is held at the largest float.
    EXPECT_FLOAT_EQ (ActionPayload::readFloat (juce::var (1e300)), std::numeric_limits<float>::max());
}

TEST (WebHostProtocol, ReadsOnlyWellFormedLines)
{
    using Type = WebHostProtocol::HostMessage::Type;

    const auto window = WebHostProtocol::parseHostLine ("{\"type\":\"window\",\"id\":4194307}");
    EXPECT_EQ (window.type, Type::window);
    EXPECT_EQ (window.windowId, 4194307ul);

    const auto event = WebHostProtocol::parseHostLine (R"({"type":"event","json":"{\"id\":\"kalmorAction\",\"payload\":{\"action\":\"offer\",\"t\":\"\u00e9\\\"\"}}"})");
    ASSERT_EQ (event.type, Type::event);
    EXPECT_EQ (event.eventId, "kalmorAction");
    EXPECT_EQ (event.payload["action"].toString(), "offer");
    EXPECT_EQ (event.payload["t"].toString(), juce::String::fromUTF8 ("\xc3\xa9\""));

    // A page can hand the web host any text: deep nesting would make JUCE's parser recurse.
    juce::String deep;

    for (int i = 0; i < 100000; ++i)
        deep << "[";

    const auto deepLine = "{\"type\":\"event\",\"json\":" + juce::JSON::toString ("{\"id\":\"kalmorAction\",\"payload\":" + deep + "}") + "}";

    const std::string refused[] = {
        "",
        "not json",
        "[1,2]",
        "{\"type\":\"window\",\"id\":-5}",
        "{\"type\":\"window\",\"id\":\"12\"}",
        "{\"type\":\"window\",\"id\":1e300}",
        "{\"type\":\"event\",\"json\":\"{\\\"payload\\\":1}\"}", // no id
        "{\"type\":\"event\",\"json\":\"{\\\"id\\\":7}\"}", // id not a text
        "{\"type\":\"event\",\"json\":\"[\"}",
        "{\"type\":\"unknown\"}",
        "{\"type\":{\"nested\":{\"deeper\":1}}}",
        deepLine.toStdString(),
    };

    for (const auto& line : refused)
        EXPECT_EQ (WebHostProtocol::parseHostLine (line).type, Type::none) << line.substr (0, 80);

    // Commands are single lines whatever the script holds, and carry it unchanged.
    const char* const scripts[] = {
        "a\nb\r\"\xe2\x80\xa8</script>",
        "tab\there \\ back\\\\slashes \\\"quoted\\\"",
        "\x01\x08\x0b\x0c\x1f\x7f controls",
        "\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x9c\x82 outside ASCII",
        "",
    };

    for (const auto* utf8 : scripts)
    {
        const auto script = juce::String::fromUTF8 (utf8);
        const auto command = WebHostProtocol::evalCommand (script);
        // The one newline ends the command; a second would split it in two for a reader that works
        // line by line.
        EXPECT_EQ (std::count (command.begin(), command.end(), '\n'), 1) << utf8;
        EXPECT_EQ (command.back(), '\n');
        // The cast matters: where char is signed, the bytes of a non-ASCII letter are negative and
        // would fail the comparison with 0x20. As unsigned values they are 0x80 or more and pass,
        // so UTF-8 may stand unescaped.
        EXPECT_TRUE (std::all_of (command.begin(), command.end() - 1, [] (char c)
                                  { return static_cast<unsigned char> (c) >= 0x20 && c != 0x7f; }))
            << utf8;
        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (command.data(), static_cast<int> (command.size())));
        EXPECT_EQ (parsed["cmd"].toString(), "eval");
        EXPECT_EQ (parsed["script"].toString(), script) << utf8;
    }

    EXPECT_EQ (juce::JSON::parse (juce::String (WebHostProtocol::loadCommand ("file:///tmp/a%20b.html")))["url"].toString(), "file:///tmp/a%20b.html");
    EXPECT_EQ (WebHostProtocol::showMissingCommand(), "{\"cmd\":\"showMissing\"}\n");
}

TEST (WebHostProtocol, RefusesHostileLinesUnparsed)
{
    using Fault = WebHostProtocol::LineFault;
    using Type = WebHostProtocol::HostMessage::Type;

    // As the web host writes an event: the page's JSON in a string, raw UTF-8 kept.
    const auto eventLine = [] (const std::string& pageJson)
    {
        // Quotes and backslashes are the characters escaped here, which is enough because the page
        // texts below hold no control characters. The text {"a":1} becomes {\"a\":1}.
        std::string line = "{\"type\":\"event\",\"json\":\"";

        for (const auto c : pageJson)
        {
            if (c == '"' || c == '\\')
                line += '\\';

            line += c;
        }

        return line + "\"}";
    };

    const auto nested = [] (int depth)
    { return std::string (static_cast<size_t> (depth), '[') + std::string (static_cast<size_t> (depth), ']'); };

    // The closing brackets first, inside a single-quoted string (JUCE's parser takes those
    // too), then 10,000 opening ones: JUCE recursed once per bracket.
    const auto closedInSingleQuotes = "{\"id\":\"kalmorAction\",\"x\":'" + std::string (10000, ']') + "',\"payload\":" + std::string (10000, '[') + "}";
    // A counter that let closers subtract freely would fall to -100 and be back at 0 after the
    // openers, so the depth of 100 would go unseen. Held at zero, it counts the openers from
    // there.
    const auto strayClosersFirst = "{\"id\":\"a\",\"payload\":1}" + std::string (100, ']') + std::string (100, '[');

    std::string overLong = "{\"type\":\"error\",\"message\":\"";
    // The filler brings the line to exactly maxLineBytes, and the closing quote and brace take it
    // two bytes past. The JSON is complete, so its length is what has to be reported.
    overLong.resize (WebHostProtocol::maxLineBytes, 'a');
    overLong += "\"}";

    // The fault is compared as well as the type, since a refused line has type none whichever
    // check stopped it.
    struct Case
    {
        const char* what;
        std::string line;
        Fault fault;
        Type type;
    };

    // The page's outer object is a level too, so nested (maxNestingDepth) inside it is one too
    // many. The valid row has two objects around maxNestingDepth - 2 brackets and meets the cap
    // exactly; its apostrophe and its ]] lie inside a double-quoted string and must not affect the
    // count. In the byte rows, C0 AF spells the slash 2F in two bytes, ED A0 80 is U+D800 and F4
    // 90 80 80 is U+110000, one past the last code point.
    const Case cases[] = {
        { "nesting closed inside a single-quoted string", eventLine (closedInSingleQuotes), Fault::tooDeep, Type::none },
        { "stray closers never count below zero", eventLine (strayClosersFirst), Fault::tooDeep, Type::none },
        { "one level past the cap", eventLine ("{\"id\":\"a\",\"payload\":" + nested (WebHostProtocol::maxNestingDepth) + "}"), Fault::tooDeep, Type::none },
        { "a lead byte F8 at the end", "{\"type\":\"error\",\"message\":\"x\xf8", Fault::notUtf8, Type::none },
        { "a lead byte FF at the end", "{\"type\":\"error\",\"message\":\"x\xff", Fault::notUtf8, Type::none },
        { "a four-byte sequence cut by the end", "{\"type\":\"error\",\"message\":\"x\xf0\x9f\x9c", Fault::notUtf8, Type::none },
        { "a sequence cut inside the line", "{\"type\":\"error\",\"message\":\"\xe2\x80\"}", Fault::notUtf8, Type::none },
        { "an overlong slash", "{\"type\":\"error\",\"message\":\"\xc0\xaf\"}", Fault::notUtf8, Type::none },
        { "an encoded surrogate", "{\"type\":\"error\",\"message\":\"\xed\xa0\x80\"}", Fault::notUtf8, Type::none },
        { "past U+10FFFF", "{\"type\":\"error\",\"message\":\"\xf4\x90\x80\x80\"}", Fault::notUtf8, Type::none },
        { "longer than the cap", overLong, Fault::tooLong, Type::none },
        { "valid: quotes, brackets and non-ASCII in strings, nested to the cap",
          eventLine ("{\"id\":\"kalmorAction\",\"payload\":{\"name\":\"it's ]] \xc3\xa9 \xf0\x9f\x9c\x82\",\"n\":"
                     + nested (WebHostProtocol::maxNestingDepth - 2) + "}}"),
          Fault::none,
          Type::event },
    };

    for (const auto& c : cases)
    {
        const auto message = WebHostProtocol::parseHostLine (c.line);
        EXPECT_EQ (message.fault, c.fault) << c.what;
        EXPECT_EQ (message.type, c.type) << c.what;
    }

    // The valid row is found by its position, so it has to stay last in the table.
    const auto valid = WebHostProtocol::parseHostLine (cases[std::size (cases) - 1].line);
    EXPECT_EQ (valid.payload["name"].toString(), juce::String::fromUTF8 ("it's ]] \xc3\xa9 \xf0\x9f\x9c\x82"));
}

TEST (StateMessage, LevelScale)
{
    struct Case
    {
        float value;
        const char* name;
    };

    // A level includes its lower bound: 10 is already LOW, while 9.999 is still TRACE. Zero and
    // below are NULL, but even 0.001 is TRACE. NaN compares false with every number and is
    // expected at the top level, not at NULL.
    const Case cases[] = {
        { 0.0f, "NULL" },
        { -5.0f, "NULL" },
        { 0.001f, "TRACE" },
        { 9.999f, "TRACE" },
        { 10.0f, "LOW" },
        { 29.5f, "LOW" },
        { 30.0f, "MEDIUM" },
        { 50.0f, "HIGH" },
        { 70.0f, "EXTREME" },
        { 90.0f, "VOID" },
        { 99.99f, "VOID" },
        { 100.0f, "SINGULARITY" },
        { std::numeric_limits<float>::quiet_NaN(), "SINGULARITY" },
    };

    for (const auto& c : cases)
    {
        const auto level = KalmorStateMessage::levelObject (c.value);
        EXPECT_EQ (level["name"].toString(), c.name) << c.value;
        EXPECT_EQ (level["cls"].toString(), "lv-" + juce::String (c.name).toLowerCase());
    }

    // The argument is an index, not an intensity. The table above has eight names, so 8 is the
    // first index past the last one, and an index off either end falls back to NULL.
    EXPECT_EQ (KalmorStateMessage::levelName (8), "NULL");
    EXPECT_EQ (KalmorStateMessage::levelName (-1), "NULL");
}

TEST (StateMessage, WaveDataDependsOnThePositionOnly)
{
    const auto first = KalmorStateMessage::waveDataFor (0);
    const auto second = KalmorStateMessage::waveDataFor (1);
    EXPECT_EQ ((std::vector<int> (first.begin(), first.begin() + 5)), (std::vector<int> { 29, 21, 5, 21, 29 }));
    EXPECT_EQ ((std::vector<int> (second.begin(), second.begin() + 5)), (std::vector<int> { 11, 25, 29, 21, 5 }));

    for (int position : { 0, 1, 17, 999 })
        for (auto v : KalmorStateMessage::waveDataFor (position))
            EXPECT_TRUE (v >= 5 && v <= 29);
}

TEST (StateMessage, ShapeParsedBack)
{
    ProcessorUiSnapshot snapshot;
    snapshot.keeperState = 7;
    snapshot.fragment[Fragment::erosionIntensity] = 12.5f;
    snapshot.fragment[Fragment::mirrorIntensity] = 95.3f;
    snapshot.stereoCorrelation = std::numeric_limits<float>::quiet_NaN();
    snapshot.player.audioOutput = false;

    // The empty braces are a default Result, which leaves "result" out of the message. hasRemnants
    // is still at its default too, so the list is absent.
    const auto partial = juce::JSON::parse (KalmorStateMessage::buildStateJson (snapshot, {}));
    ASSERT_TRUE (partial.isObject());

    const juce::StringArray expectedKeys { "state", "isVelthar", "hostBypassed", "canOffer", "fromArchive", "currentRemnantIndex", "remnantName", "morphMode", "morphFragmentActive", "keeperBias", "mutePersistence", "orderLock", "deltaMode", "globalMix", "globalMixCeiling", "stereoCorrelation", "soloIndex", "soloStates", "livePerformanceMode", "livePressure", "liveMidiNotes", "liveMidiCcs", "velthar", "engineOrder", "muted", "fragment", "archiveWarning" };
    juce::StringArray keys;

    // JUCE keeps an object's properties in the order they were read, so comparing the arrays
    // checks the order of the keys as well as their names.
    for (const auto& property : partial.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys, expectedKeys); // no "remnants", no "result"

    const juce::StringArray expectedPlayerKeys { "loaded", "playing", "looping", "exporting", "position", "length", "name", "status", "warning", "audioOutput" };
    juce::StringArray playerKeys;

    for (const auto& property : partial["velthar"].getDynamicObject()->getProperties())
        playerKeys.add (property.name.toString());

    EXPECT_EQ (playerKeys, expectedPlayerKeys);
    EXPECT_EQ (partial["velthar"]["audioOutput"], juce::var (false));
    EXPECT_EQ (partial["state"].toString(), "idle");
    EXPECT_TRUE (partial["stereoCorrelation"].isVoid()); // null in the text
    EXPECT_FALSE (partial["fragment"]["valid"]);
    // Both names carry mirrorIntensity. The float 95.3f is about 95.300003 as a double, so
    // matching it as a double shows that the number was not rounded to one decimal on the way.
    EXPECT_DOUBLE_EQ (static_cast<double> (partial["fragment"]["veil"]), static_cast<double> (95.3f));
    EXPECT_DOUBLE_EQ (static_cast<double> (partial["fragment"]["mirror"]), static_cast<double> (95.3f));
    EXPECT_EQ (partial["fragment"]["levels"]["veil"]["name"].toString(), "VOID");
    EXPECT_EQ (partial["fragment"]["levels"]["erosion"]["name"].toString(), "LOW");

    Remnant remnant;
    remnant.name = "a \"quoted\" </script> name\n";
    remnant.fragment[Fragment::mirrorIntensity] = 40.0f;
    remnant.fragment[Fragment::ruptureIntensity] = 60.0f;
    remnant.mergedSourceKeys = { "a", "b" };
    snapshot.hasRemnants = true;
    snapshot.remnants = { remnant, remnant };
    snapshot.keeperState = 2;

    const auto full = juce::JSON::parse (KalmorStateMessage::buildStateJson (snapshot, { 3, true }));
    ASSERT_TRUE (full["remnants"].isArray());
    ASSERT_EQ (full["remnants"].size(), 2);
    // Both entries are copies of the same Remnant, so what differs comes from their place in the
    // list: index 1, and a wave starting at 11 where position 0 starts at 29.
    const auto& second = full["remnants"][1];
    EXPECT_EQ (static_cast<int> (second["index"]), 1);
    EXPECT_EQ (second["name"].toString(), remnant.name);
    EXPECT_EQ (static_cast<int> (second["mergedSourceCount"]), 2);
    EXPECT_EQ (second["veil"], second["mirror"]);
    EXPECT_EQ (second["levels"]["rupture"]["name"].toString(), "HIGH");
    EXPECT_EQ (second["waveData"].size(), 28);
    EXPECT_EQ (static_cast<int> (second["waveData"][0]), 11);
    EXPECT_EQ (full["state"].toString(), "liminal");
    EXPECT_EQ (static_cast<int> (full["result"]["id"]), 3);
    EXPECT_TRUE (static_cast<bool> (full["result"]["preserved"]));

    // An empty list is still sent as an array while hasRemnants is set, so it can be told from a
    // message that carries no list.
    snapshot.remnants.clear();
    EXPECT_TRUE (juce::JSON::parse (KalmorStateMessage::buildStateJson (snapshot, {}))["remnants"].isArray());
}

TEST (StateMessage, WrittenExactlyAsJuceWritesJson)
{
    // The message is written directly, not through JUCE's JSON objects: JUCE reading it back
    // and writing it again must give the same text, for every kind of value it carries.
    ProcessorUiSnapshot snapshot;
    snapshot.remnantName = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \xf0\x9f\x9c\x82 \"q\" \\ \t\x01\x07\x7f\xe2\x80\xa8");
    snapshot.globalMix = 37.0f;
    snapshot.globalMixCeiling = 12.345678f;
    snapshot.stereoCorrelation = -0.25f;
    snapshot.livePressure = 1.0e-6f;
    snapshot.player.position = 3.0e7;
    snapshot.player.length = -0.0;
    snapshot.player.name = "</script>";
    snapshot.keeperBias = -3;
    snapshot.fragment[Fragment::scatterIntensity] = 100.0f;
    snapshot.fragment[Fragment::ruptureIntensity] = std::numeric_limits<float>::quiet_NaN();

    // JUCE's reader leaves a surrogate pair as two halves (the page's reader joins them), so
    // the Remnant's name, read back below, stays inside the basic plane.
    Remnant remnant;
    remnant.name = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \"q\" \\ \t\x01\x7f\xe2\x80\xa8 \xe2\x80\x94");
    remnant.maxMix = 99.99f;
    remnant.fragment[Fragment::erosionIntensity] = 0.001f;
    remnant.engineMuted = { true, false, true, false };
    remnant.engineOrder = { 3, 1, 0, 2 };
    snapshot.hasRemnants = true;
    snapshot.remnants = { remnant, Remnant() };

    for (const KalmorStateMessage::Result result : { KalmorStateMessage::Result {}, KalmorStateMessage::Result { 12, false } })
    {
        const auto text = KalmorStateMessage::buildStateJson (snapshot, result);
        const auto parsed = juce::JSON::parse (text);
        ASSERT_TRUE (parsed.isObject()) << text;
        // The arguments ask JUCE for a single line and up to 15 decimal places. Text is compared,
        // so a different space, escape or number format fails even where the values agree.
        EXPECT_EQ (juce::JSON::toString (parsed, true, 15), text);
        EXPECT_EQ (parsed["remnants"][0]["name"].toString(), remnant.name);
        EXPECT_TRUE (parsed["fragment"]["rupture"].isVoid()); // NaN goes out as null
        EXPECT_EQ (parsed["fragment"]["levels"]["rupture"]["cls"].toString(), "lv-singularity");
    }
}

TEST (StateMessage, MetersScriptAndThreshold)
{
    // The && guard makes the script do nothing on a page that has not defined the function. The
    // number has four decimals, so 1 is written as 1.0000.
    EXPECT_EQ (KalmorStateMessage::metersScript (1.0f), "window.kalmorReceiveMeters && window.kalmorReceiveMeters({\"stereoCorrelation\":1.0000});");
    EXPECT_TRUE (KalmorStateMessage::metersScript (-0.5f).contains (":-0.5000}"));
    EXPECT_TRUE (KalmorStateMessage::metersScript (std::numeric_limits<float>::quiet_NaN()).contains (":null}"));

    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        float value, lastSent;
        bool send;
    };

    // A step of 0.002 is too small to send and one of 0.004 is enough in either direction, so the
    // limit lies between them. A plain difference check cannot handle NaN, because a greater-than
    // comparison with it is false: the change to NaN and the change back both have to be
    // recognised separately.
    const Case cases[] = {
        { 0.0f, 999.0f, true },
        { 0.502f, 0.5f, false },
        { 0.504f, 0.5f, true },
        { 0.496f, 0.5f, true },
        { nan, 0.5f, true }, // once, as null
        { nan, nan, false }, // and not again
        { 0.5f, nan, true },
        { std::numeric_limits<float>::infinity(), 0.5f, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KalmorStateMessage::shouldSendMeter (c.value, c.lastSent), c.send) << c.value << " after " << c.lastSent;
}
