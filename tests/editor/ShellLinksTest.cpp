/*
 * Checks how web addresses become an xdg-open command and when that command runs. The first test
 * compares commandFor with what openInShellAsync hands to a capturing launcher, and the second
 * lets a real process start and reads back the arguments it received. The last covers the
 * standalone options hook, which is also called through the message queue. Nothing is delivered
 * until drainMessageQueue runs, so each test looks at results only after that call.
 */
#include "editor/KalmorShellLinks.h"
#include "processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
// The lambda holds `this`, so an object must stay where it was built. `commands` is declared
// before the launcher so that it exists first and is destroyed last.
struct Captured
{
    std::vector<juce::StringArray> commands;
    KalmorShellLinks::ScopedLauncher launcher { [this] (const juce::StringArray& command)
                                                { commands.push_back (command); } };
};
} // namespace

TEST (ShellLinks, AddressesAcceptedAndRefused)
{
    struct Case
    {
        juce::String url;
        bool accepted;
    };

    // The refused rows are near misses of the two lower-case prefixes, other schemes, and control
    // characters: line breaks, tab, 0x7f and 0x85.
    const Case cases[] = {
        { "https://example.org/manual", true },
        { "http://example.org", true },
        { "https://example.org/a b?c=d&e=f#g", true }, // passed on unchanged, blanks included
        { "https://example.org/$(touch x);`id`|cat", true }, // harmless as one argument
        { juce::String::fromUTF8 ("https://example.org/\xc3\xa9t\xc3\xa9"), true },
        { "HTTPS://example.org", false },
        { "Http://example.org", false },
        { " https://example.org", false },
        { "https:/example.org", false },
        { "ftp://example.org", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "-https://example.org", false },
        { "", false },
        { "https://example.org/\nsecond", false },
        { "https://example.org/\rsecond", false },
        { "https://example.org/\tx", false },
        { "https://example.org/" + juce::String::charToString (0x7f), false },
        { "https://example.org/" + juce::String::charToString (0x85), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url.toStdString());
        const auto command = KalmorShellLinks::commandFor (c.url);

        if (c.accepted)
            EXPECT_EQ (command, juce::StringArray ("xdg-open", c.url));
        else
            EXPECT_TRUE (command.isEmpty());

        // Built afresh for each address, so the counts below belong to this one alone.
        Captured captured;
        openInShellAsync (c.url);
        EXPECT_TRUE (captured.commands.empty()) << "opening waits for a later turn of the message loop";

        drainMessageQueue();

        if (c.accepted)
        {
            // Must stop the test on failure, because the next line indexes the first command.
            ASSERT_EQ (captured.commands.size(), 1u);
            EXPECT_EQ (captured.commands[0], command);
        }
        else
        {
            EXPECT_TRUE (captured.commands.empty());
        }
    }
}

TEST (ShellLinks, RunsTheOpenerDirectlyWithTheAddressAsOneArgument)
{
    // A stand-in opener on PATH that records its arguments, one per line.
    const auto folder = juce::File::createTempFile ("kalmor-opener");
    ASSERT_TRUE (folder.createDirectory());
    const auto record = folder.getChildFile ("arguments.txt");
    const auto marker = folder.getChildFile ("injected");
    // Must carry the exact name the command uses, since it is found through PATH.
    const auto opener = folder.getChildFile ("xdg-open");
    // Writes the argument count, then each argument, to a side file and renames it, so the record
    // appears only once complete. PATH holds just this folder when the opener starts, hence the
    // full path to mv. Line endings are given as "\n" because JUCE's default "\r\n" would spoil
    // the interpreter line.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record.getFullPathName() + ".part\"\n"
                                                                                                                     "/bin/mv \""
                                             + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
                                         false,
                                         false,
                                         "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    // Copied into a String before setenv, which may invalidate the pointer getenv returned.
    const juce::String previousPath (std::getenv ("PATH"));
    ::setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);

    // A shell would run the touch and create the marker, and splitting at blanks would raise the
    // argument count above 1.
    const auto url = "https://example.org/a b;$(touch " + marker.getFullPathName() + ")";
    openInShellAsync (url);
    drainMessageQueue();

    ::setenv ("PATH", previousPath.toRawUTF8(), 1);

    // The opener is a separate process that draining the queue does not wait for, so its record is
    // polled for up to 5 seconds.
    for (int waited = 0; waited < 5000 && ! record.existsAsFile(); waited += 10)
        juce::Thread::sleep (10);

    ASSERT_TRUE (record.existsAsFile());
    juce::StringArray lines;
    lines.addLines (record.loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ (lines, juce::StringArray ("1", url));
    EXPECT_FALSE (marker.exists()) << "the address must never reach a shell";

    folder.deleteRecursively();
}

// The hook is shared state: it has to be empty on entry, and the test leaves it empty.
TEST (StandaloneOptions, PostsOnlyWhenTheHookIsSetAndCallsItLater)
{
    ASSERT_FALSE (standaloneOptionsCallback) << "nothing in the plug-in sets the hook";
    EXPECT_FALSE (requestStandaloneOptions());
    drainMessageQueue();

    int calls = 0;
    standaloneOptionsCallback = [&calls]
    { ++calls; };

    EXPECT_TRUE (requestStandaloneOptions());
    EXPECT_EQ (calls, 0);
    drainMessageQueue();
    EXPECT_EQ (calls, 1);

    // A hook cleared before delivery is not called.
    EXPECT_TRUE (requestStandaloneOptions());
    // The request just made is still queued, so the count staying at 1 shows that the hook is
    // looked at again on delivery. Clearing it also drops the reference to the local `calls`.
    standaloneOptionsCallback = nullptr;
    drainMessageQueue();
    EXPECT_EQ (calls, 1);
}
