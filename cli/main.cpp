// vellumtrack-cli: the program's core without windows, for scripts, servers and benchmarks.
#include "cli/Commands.h"
#include "core/platform/Platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fputs("usage: vellumtrack-cli analyze [--json] FILE...\n"
               "       vellumtrack-cli scan [--force] [--no-recursive] [--config FILE]"
               " [--min-bitrate N] [--json] FOLDER\n"
               "       vellumtrack-cli convert [options] FILE...   (see: convert --help)\n"
               "       vellumtrack-cli restore FILE...\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** rawArgv)
{
    // Arguments in UTF-8 on every system, so that any file name can be passed.
    std::vector<std::string> arguments = platform::Utf8Arguments(argc, rawArgv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    char** argv = pointers.data();
    if (argc < 2) {
        return Usage();
    }
    // Each command sees its own name as argv[0].
    if (std::strcmp(argv[1], "analyze") == 0) {
        return RunAnalyze(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "scan") == 0) {
        return RunScan(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "convert") == 0) {
        return RunConvert(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "worker") == 0) {
        return RunWorker(argc - 1, argv + 1);
    }
    if (std::strcmp(argv[1], "restore") == 0) {
        return RunRestore(argc - 1, argv + 1);
    }
    return Usage();
}
