// vellumtrack-cli worker: the worker's side of a batch, which lives with its parent in
// core/worker so that both read one command line and one protocol.
#include "cli/Commands.h"
#include "core/worker/WorkerServe.h"

int RunWorker(const std::vector<std::string>& words)
{
    return ServeWorker(words);
}
