// The listing of a folder and the size and time of every file found, on a thread of its own, so
// that a window stays responsive and can stop at once while a slow folder (a network share) is
// read. The thread owns what it works on: a stop never waits for a folder that does not answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TCheckedFile
{
    int64_t size = 0;
    int64_t mtime = 0;
    // The index of the known file whose path has the same hash, or -1: a hint that the caller
    // confirms by comparing the paths.
    int32_t known = -1;
    // The index of the file's "cannot read" line in the check's errors, or -1 when it was read.
    int32_t error = -1;
};

class TFolderCheck
{
public:
    struct TProgress
    {
        int32_t found = 0;   // files listed so far
        std::string folder;  // the folder being read while listing
        bool listed = false; // the listing is done; the files are being checked
        int32_t checked = 0; // files whose size and time are known
        int32_t total = 0;   // files listed, once listed
        bool done = false;   // the thread has finished (the whole folder, or up to a stop)
    };

    // knownHashes[i]: the hash (std::hash<std::string_view>) of the path of the caller's known
    // file i, so that each file found can name the known file it may be. Listing as ListFiles.
    TFolderCheck(std::string folder, bool recursive, bool listHidden,
                 std::vector<uint64_t> knownHashes);
    // Stops the thread; one still waiting on the system is left to end by itself.
    ~TFolderCheck();
    TFolderCheck(const TFolderCheck&) = delete;
    TFolderCheck& operator=(const TFolderCheck&) = delete;

    // Waits at most waitMs for the thread to finish, then gives the progress and appends the log
    // lines of the listing made since the last call to lines.
    TProgress Poll(int waitMs, std::vector<std::string>& lines);
    void Stop();

    // Once Poll said done: the files listed, in the listing's order, and what was found of each
    // (checked may be shorter than files after a stop), with the "cannot read" lines.
    std::vector<std::string>& Files();
    const std::vector<TCheckedFile>& Checked() const;
    const std::vector<std::string>& Errors() const;
    // Once done: throws what ended the thread early, if anything did.
    void RethrowFailure() const;

private:
    struct TState;
    std::shared_ptr<TState> state_;
};

// The hash TFolderCheck expects of a known path.
uint64_t CheckPathHash(const std::string& path);
