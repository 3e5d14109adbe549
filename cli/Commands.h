// The sub-commands of vellumtrack-cli. Each returns the process exit status:
// 0 success, 1 some work failed, 2 usage error.
#pragma once

int RunAnalyze(int argc, char** argv); // vellumtrack-cli analyze [--json] FILE...
int RunScan(int argc, char** argv);    // vellumtrack-cli scan [options] FOLDER
int RunConvert(int argc, char** argv); // vellumtrack-cli convert [options] FILE...
// vellumtrack-cli worker --protocol N [--lame PATH]: converts the files a parent sends on its
// standard input (WorkerProtocol.h); never started by hand.
int RunWorker(int argc, char** argv);
int RunRestore(int argc, char** argv); // vellumtrack-cli restore FILE...
