// The worker's side of a batch (vellumtrack-cli worker): converts the files its parent hands it,
// one at a time, with the very same converter as an in-process run, and answers in the lines of
// WorkerProtocol.h. LAME's decoder keeps its output in one buffer shared by every handle, so
// parallel conversions need processes of their own; a crash inside LAME then ends this process
// only, not the parent's run.
#pragma once

#include <string>
#include <vector>

// Runs a worker on this process's standard input and output. words are its command line after
// the command's name (WorkerCommandLine.h). Returns the exit status: 0 when the input ended, 2
// when the command line, LAME or a request was not sound (said first in a "fatal" line).
int ServeWorker(const std::vector<std::string>& words);
