// vellumtrack-cli: the program's core without windows, for scripts, servers and benchmarks.
#include "cli/CommandLine.h"
#include "core/platform/Platform.h"

int main(int argc, char** argv)
{
    // Arguments in UTF-8 on every system, so that any file name can be passed.
    return RunCommandLine(platform::Utf8Arguments(argc, argv));
}
