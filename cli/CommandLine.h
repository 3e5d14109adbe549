// The command line of vellumtrack-cli: its commands and options, their help, and the checks of
// their values, before the chosen command runs.
#pragma once

#include <string>
#include <vector>

// Reads the arguments (UTF-8, the program's own name first) and runs the command they name.
// Returns the process exit status: a usage error is 2, --help and --version are 0.
int RunCommandLine(const std::vector<std::string>& arguments);
