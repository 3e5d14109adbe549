// vellumtrack-cli: the program's core without windows, for scripts, servers and benchmarks.
#include "cli/CommandLine.h"
#include "core/platform/Platform.h"

int main(int argc, char** argv)
{
    // Before any file is opened: a closed standard stream would hand its number to the next one.
    platform::OpenMissingStandardStreams();
    // Arguments in UTF-8 on every system, so that any file name can be passed, and shown as
    // such on a Windows console too.
    platform::UseUtf8Console();
    return RunCommandLine(platform::Utf8Arguments(argc, argv));
}
