#pragma once

#include <string>
#include <vector>

/** What a test sees of the processes this one started: the web host of an editor, the
    standalone program and whatever they leave behind. Read from /proc. */
namespace kalmor::test
{
/** Our child processes, zombies included, by id in ascending order. */
std::vector<int> childProcesses();

/** The command line of a process, its arguments separated by blanks; empty once it is gone. */
std::string commandLineOf (int id);

/** Command line and state of a process, for failure messages. */
std::string describeProcess (int id);
} // namespace kalmor::test
