#include "ChildProcesses.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace kalmor::test
{
namespace
{
std::string readProcessFile (int id, const char* name)
{
    std::ifstream in ("/proc/" + std::to_string (id) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

/** The parent's id from /proc/<id>/stat ("pid (comm) state ppid ..."), or -1. The name may
    hold blanks and brackets, so the fields are read after the last ')'. */
int parentOf (int id)
{
    const auto stat = readProcessFile (id, "stat");
    const auto nameEnd = stat.rfind (')');

    if (nameEnd == std::string::npos)
        return -1;

    std::istringstream fields (stat.substr (nameEnd + 1));
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return fields ? parent : -1;
}
} // namespace

std::vector<int> childProcesses()
{
    std::vector<int> children;
    const auto self = static_cast<int> (::getpid());

    if (auto* folder = ::opendir ("/proc"))
    {
        while (const auto* entry = ::readdir (folder))
        {
            char* end = nullptr;
            const auto id = std::strtol (entry->d_name, &end, 10);

            if (end != entry->d_name && *end == '\0' && parentOf (static_cast<int> (id)) == self)
                children.push_back (static_cast<int> (id));
        }

        ::closedir (folder);
    }

    // In id order, so that two readings compare equal when the same processes are there.
    std::sort (children.begin(), children.end());
    return children;
}

std::string commandLineOf (int id)
{
    auto line = readProcessFile (id, "cmdline");
    std::replace (line.begin(), line.end(), '\0', ' ');
    return line;
}

std::string describeProcess (int id)
{
    return commandLineOf (id) + " / " + readProcessFile (id, "stat");
}
} // namespace kalmor::test
