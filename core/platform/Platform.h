// The operating-system boundary: files, folders, times, libraries, processes and path rules.
// Everything above this header is portable. Each system family implements it in a folder of its own
// beside it (posix/, win32/); the files of this folder serve both. Nothing here names a type of one
// system: a handle travels as TSystemHandle, and a child process keeps its system's part to itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The system's own handle of an open file or folder: a file descriptor on POSIX systems, a HANDLE
// on Windows. Only the system's implementation looks inside; -1, which is also the value of
// Windows' INVALID_HANDLE_VALUE, stands for none.
using TSystemHandle = intptr_t;
inline constexpr TSystemHandle NoSystemHandle = -1;

// ---- Path rules -------------------------------------------------------------------------------

// The delimiter the program writes into paths it builds ('/' here, '\\' on Windows).
char PathDelimiter();
// True for every character that separates path segments on this OS ('/' only on Linux).
[[nodiscard]] bool IsPathDelimiter(char c);
// True where "X:" names a drive, so that a colon ends a path segment (Windows); false on Linux,
// where a colon is an ordinary character of a file name.
[[nodiscard]] bool PathsHaveDriveLetters();
// True where the file system ignores ASCII letter case (Windows, macOS); false on Linux.
[[nodiscard]] bool PathsCaseInsensitive();
// The key under which a path is compared and stored: ASCII letters folded only where the
// file system folds them, every other byte unchanged.
[[nodiscard]] std::string PathKey(std::string_view path);
// The current working folder, without a trailing delimiter.
[[nodiscard]] std::string CurrentDirectory();
// The system's text for the error of the last failed call on this thread.
[[nodiscard]] std::string LastErrorText();

// ---- File status ------------------------------------------------------------------------------

// Size and last-write time of the file at path, following links. Times are signed milliseconds
// since 1970-01-01 00:00 UTC, floored. False (outputs untouched) when the status cannot be read or
// the time does not fit in 64-bit milliseconds.
[[nodiscard]] bool FileSizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs);
// Sets the last-write time only; the access time is left as it is.
[[nodiscard]] bool SetFileTime(const std::string& path, int64_t mtimeMs);
// A regular file (following links) exists at path.
[[nodiscard]] bool FileExists(const std::string& path);
// A folder (following links) exists at path.
[[nodiscard]] bool DirectoryExists(const std::string& path);
// Device and inode of the file at path (following links); false when it cannot be read.
[[nodiscard]] bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode);
// Device and inode of whatever stands at path itself (a link is not followed); false when nothing
// does.
[[nodiscard]] bool EntryIdentity(const std::string& path, uint64_t& device, uint64_t& inode);
// Something (a file, a folder, a link, even a dangling one) stands at path.
[[nodiscard]] bool EntryExists(const std::string& path);
// path itself is a symbolic link.
[[nodiscard]] bool IsSymbolicLink(const std::string& path);
// The last part of path is no longer than a name may be in its folder's file system.
[[nodiscard]] bool FileNameFits(const std::string& path);

// What the converter must know of a song before it may replace it.
struct TFileFacts
{
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 1;           // names of the file (hard links)
    bool writableByAnyone = true; // some write permission bit is set (owner, group or others)
};
// The facts of the file at path, following links; false with errorText when they cannot be read.
[[nodiscard]] bool ReadFileFacts(const std::string& path, TFileFacts& facts,
                                 std::string* errorText = nullptr);
// The path with every link and "."/".." resolved (realpath); false with errorText on failure.
[[nodiscard]] bool ResolvePath(const std::string& path, std::string& resolved,
                               std::string* errorText = nullptr);
// The text that the symbolic link at path holds (relative to the link's folder unless absolute),
// whether or not anything stands where it points; false with errorText when path is no link.
[[nodiscard]] bool ReadSymbolicLink(const std::string& path, std::string& target,
                                    std::string* errorText = nullptr);

// FileSizeAndTime for many files in turn, with the same answers, but each file looked up within
// its folder: the folder of the last call stays open while the following files lie in it too, so
// a long path is walked once per folder instead of once per file. (A folder renamed while its
// files are being read keeps answering for them, as an open folder does.)
class TFileStatusReader
{
public:
    TFileStatusReader() = default;
    ~TFileStatusReader();
    TFileStatusReader(const TFileStatusReader&) = delete;
    TFileStatusReader& operator=(const TFileStatusReader&) = delete;

    [[nodiscard]] bool SizeAndTime(const std::string& path, int64_t& size, int64_t& mtimeMs);

private:
    std::string folder_;
    // The folder open for lookups within it, where the system has such lookups (POSIX systems);
    // elsewhere each file is looked up by its whole path and this stays NoSystemHandle.
    TSystemHandle folderHandle_ = NoSystemHandle;
};

// ---- File operations --------------------------------------------------------------------------

// Renames from to to and never replaces an existing file; errorText receives the system's reason
// on failure. On Linux: renameat2(RENAME_NOREPLACE); where the file system refuses that, link +
// unlink; where it has no hard links either (FAT through FUSE, some network shares), the name is
// looked up and the file renamed only when nothing stands there. That last way leaves a moment in
// which another program's new file at to would be replaced: callers that rename a song hold its
// lock (TFile::TryLock), so no run of this program is that other program. On Windows: MoveFileExW
// without MOVEFILE_REPLACE_EXISTING, which never replaces on any file system.
[[nodiscard]] bool RenameNoReplace(const std::string& from, const std::string& to,
                                   std::string* errorText = nullptr);
// Replaces to with from atomically (rename(2)). For the program's own files only (cache,
// configuration), never for the user's songs.
[[nodiscard]] bool ReplaceFile(const std::string& from, const std::string& to,
                               std::string* errorText = nullptr);
// Swaps the files at a and b in one step (renameat2 RENAME_EXCHANGE): each name always names a
// whole file. False with errorText where the file system cannot.
[[nodiscard]] bool ExchangeFiles(const std::string& a, const std::string& b,
                                 std::string* errorText = nullptr);
[[nodiscard]] bool DeleteFile(const std::string& path);
// Creates path and every missing parent folder; true when the folder exists afterwards, else
// errorText names the level that failed and the system's reason.
[[nodiscard]] bool CreateDirectories(const std::string& path, std::string* errorText = nullptr);
// Flushes a folder's entries (after renames) to disk.
[[nodiscard]] bool SyncDirectory(const std::string& path);
// Gives to the owner, group and permission bits of from. Where to cannot get them (only root may
// give a file away), it is still fine when they already match (file systems without owners);
// otherwise false with "cannot keep the owner of <from>: <reason>" or the failed step in errorText.
[[nodiscard]] bool CopyOwnerAndMode(const std::string& from, const std::string& to,
                                    std::string* errorText = nullptr);
// Copies the extended attributes of from, access control lists included, onto to. Attributes of
// the system's own namespaces that this process may not set (security.*, trusted.*) are skipped;
// any other that cannot be copied (an ACL above all) makes it false with errorText. A file system
// without extended attributes has none to copy.
[[nodiscard]] bool CopyExtendedAttributes(const std::string& from, const std::string& to,
                                          std::string* errorText = nullptr);
// Gives the file at existing (a symbolic link followed) newPath as a second name (a hard link);
// fails when
// newPath exists or the two lie on different file systems, with errorText.
[[nodiscard]] bool CreateHardLink(const std::string& existing, const std::string& newPath,
                                  std::string* errorText = nullptr);
// Removes the folder at path when it is empty; false when it holds anything or cannot go.
[[nodiscard]] bool RemoveEmptyDirectory(const std::string& path);
// A probe file can be created, written and deleted in folder.
[[nodiscard]] bool IsDirectoryWritable(const std::string& folder);

// An open file; closes itself. Every failure leaves a readable reason in LastError(), which names
// the file. Writes loop over partial writes; a failed write, flush, sync or close is an error.
class TFile
{
public:
    TFile() = default;
    ~TFile();
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    TFile(TFile&& other) noexcept;
    TFile& operator=(TFile&& other) noexcept;

    // Opens an existing regular file for reading without blocking (a FIFO or device fails with
    // "not a regular file").
    [[nodiscard]] bool OpenRead(const std::string& path);
    // Removes whatever stands at path, then creates a fresh file that refuses anything standing at
    // the name (O_CREAT|O_EXCL|O_NOFOLLOW, CREATE_NEW), so that a link planted at the name is
    // never written through.
    [[nodiscard]] bool CreateNew(const std::string& path, unsigned mode = 0644);
    // Opens an existing regular file for writing (no truncation).
    [[nodiscard]] bool OpenWrite(const std::string& path);
    // Creates a new file folder + prefix + 8 random letters and digits + suffix (folder ends in a
    // delimiter or is empty) as CreateNew creates one, drawing another random part while the name
    // is taken; nothing that stands anywhere is removed. Path() then names the file.
    [[nodiscard]] bool CreateUnique(const std::string& folder, std::string_view prefix,
                                    std::string_view suffix, unsigned mode = 0644);

    enum TLockResult : int32_t
    {
        lrLocked,     // this open file holds the exclusive lock until it is closed
        lrBusy,       // another open file (of any process) holds it
        lrUnsupported // the file system keeps no locks
    };
    // Takes an exclusive lock on the file without waiting: flock on POSIX systems; on Windows,
    // whose locks bar reads and writes, a lock of one byte beyond the end of any song.
    [[nodiscard]] TLockResult TryLock();
    // Device and inode of the open file.
    [[nodiscard]] bool Identity(uint64_t& device, uint64_t& inode);
    // Makes this (empty, writable) file share the data of source without copying it (a reflink,
    // FICLONE); false where the file system cannot, and the caller copies the bytes instead.
    [[nodiscard]] bool CloneFrom(const TFile& source);

    [[nodiscard]] bool IsOpen() const { return handle_ != NoSystemHandle; }
    [[nodiscard]] int64_t Size(); // -1 on failure
    // Reads up to count bytes at the current position; returns the bytes read, 0 at the end,
    // -1 on failure. An interrupted read is retried.
    [[nodiscard]] int64_t Read(void* buffer, size_t count);
    // Reads up to count bytes at offset without moving the position; loops until count bytes,
    // the end of the file or an error. Returns the bytes read or -1.
    [[nodiscard]] int64_t ReadAt(void* buffer, size_t count, int64_t offset);
    [[nodiscard]] bool Write(const void* buffer, size_t count); // all bytes or false
    [[nodiscard]] bool WriteAt(const void* buffer, size_t count, int64_t offset);
    [[nodiscard]] bool Seek(int64_t offset);     // absolute position
    [[nodiscard]] int64_t Position();            // -1 on failure
    [[nodiscard]] bool Sync();                   // to the disk (fsync, FlushFileBuffers)
    [[nodiscard]] bool SetTime(int64_t mtimeMs); // last-write time only
    [[nodiscard]] bool Close();                  // false when close reports an error
    const std::string& LastError() const { return error_; }
    const std::string& Path() const { return path_; }

private:
    bool Fail(const char* what);
    bool OpenExisting(const std::string& path, bool forWriting);
    // Closes the file if one is open, reporting nothing (each system its own call).
    void Drop();
    // Creates path_ anew, refusing whatever stands at the name, a link included; on failure,
    // taken tells that the name was in use (each system its own call).
    bool CreateExclusive(unsigned mode, bool& taken);
    TSystemHandle handle_ = NoSystemHandle;
    std::string path_;
    std::string error_;
};

// Reads a whole (small) file. False with errorText on failure.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& content,
                                 std::string* errorText = nullptr);
// Writes content to path through a working file of a unique name beside it (path + "." + random
// + ".tmp"): created fresh, written, synced, closed, then renamed over path (ReplaceFile) and the
// folder synced. A failed step removes that file and leaves path untouched. Two processes saving
// at once each put a whole file in place; the last rename wins. For the program's own files.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, std::string_view content,
                                       std::string* errorText = nullptr);

// ---- Folders ----------------------------------------------------------------------------------

enum TDirEntryKind : int32_t
{
    dkFile,      // a regular file, or a link to one
    dkDirectory, // a real folder
    dkDirLink,   // a symbolic link to a folder: never entered
    dkOther      // FIFO, device, socket, dangling link, ...
};

// Calls visit for each entry of folder except "." and "..", in the file system's order. Entry
// kinds come from d_type, with lstat/stat where the file system gives none. visit returns false to
// end the listing. The folder handle is always closed. False when the folder cannot be opened or
// read, with "cannot read folder <folder>: <reason>" in errorText.
[[nodiscard]] bool
ListDirectory(const std::string& folder,
              const std::function<bool(std::string_view name, TDirEntryKind kind)>& visit,
              std::string* errorText = nullptr);

// ---- Memory -----------------------------------------------------------------------------------

// Grows the heap once by bytes, mapped with large pages where the system grants them, and keeps it
// from shrinking: a run that builds tens of thousands of small blocks then takes a handful of page
// faults instead of thousands. For short command-line runs; does nothing where unsupported.
void GrowHeapInLargePages(size_t bytes);

// ---- Per-thread objects -----------------------------------------------------------------------

// One object per thread, made on the thread's first Get and destroyed when the thread ends. For
// objects with destructors in place of thread_local: the Windows run-time (mingw's emulated
// thread-local storage) frees a thread_local's storage before its destructor runs, which then
// frees whatever it finds there. POSIX systems keep the objects in thread_local storage; Windows
// in fiber-local storage, whose cleanup is handed each object itself. The slot lives as long as
// the program (a function's static).
class TThreadSlot
{
public:
    TThreadSlot(void* (*make)(), void (*destroy)(void*));
    TThreadSlot(const TThreadSlot&) = delete;
    TThreadSlot& operator=(const TThreadSlot&) = delete;
    // The calling thread's object, made now when it has none yet.
    [[nodiscard]] void* Get();

private:
    friend struct TThreadObjects;
    void* (*make_)();
    void (*destroy_)(void*);
    // The slot's index: its place in each thread's table, or the system's fiber-local index.
    uint32_t index_ = 0;
};

template <typename T> class TPerThread
{
public:
    TPerThread() : slot_(&Make, &Destroy) {}
    [[nodiscard]] T& Get() { return *static_cast<T*>(slot_.Get()); }

private:
    static void* Make() { return new T(); }
    static void Destroy(void* object) { delete static_cast<T*>(object); }
    TThreadSlot slot_;
};

// ---- Time -------------------------------------------------------------------------------------

// Monotonic milliseconds.
[[nodiscard]] uint64_t TickMs();
// Wall clock, milliseconds since 1970 UTC.
[[nodiscard]] int64_t NowMs();

struct TCalendarTime
{
    int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// The local calendar time of a UTC instant, with the zone rules in force at that date.
// False when the conversion fails (out of range).
[[nodiscard]] bool UtcMsToLocal(int64_t ms, TCalendarTime& out);
// The UTC calendar time of an instant.
[[nodiscard]] bool UtcMsToUtc(int64_t ms, TCalendarTime& out);

// ---- Program and user folders -----------------------------------------------------------------

// The program's command-line arguments in UTF-8: argv itself on POSIX systems; on Windows they
// are read again from the wide-character command line, since argv there holds the ANSI code
// page, which cannot carry every file name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Makes a console show the program's UTF-8 output as such: Windows consoles read bytes in the
// code page of the console (437, 1252, ...), so this one is set to UTF-8 while the program runs
// and put back at its exit. Nothing to do where terminals take UTF-8 (POSIX systems), nor for
// output into a pipe or a file.
void UseUtf8Console();
// Full path of the running executable.
[[nodiscard]] std::string ExecutablePath();
// The user's home folder: $HOME when absolute, else the user database's entry; empty if unknown.
[[nodiscard]] std::string HomeDirectory();
// The per-user configuration root: $XDG_CONFIG_HOME, else ~/.config, with a trailing delimiter.
[[nodiscard]] std::string UserConfigRoot();
// The file version in the running program's version resource: major, minor, release and build.
// False when the program carries none, as executables on Linux never do.
[[nodiscard]] bool ProgramFileVersion(std::array<uint16_t, 4>& version);
// A folder where the system installs programs for every user (below /usr or /opt, or /bin): no
// one user's settings belong beside a program there, even when the user may write to it.
[[nodiscard]] bool IsSharedProgramFolder(const std::string& folder);

// ---- Shared libraries -------------------------------------------------------------------------

// The file names under which the system's builds of library name with interface version version
// are found, the usual one first: "libNAME.so.VERSION" and "libNAME.so" on POSIX systems;
// "libNAME.dll", "libNAME-VERSION.dll" and "NAME.dll" on Windows.
[[nodiscard]] std::vector<std::string> SharedLibraryFileNames(std::string_view name,
                                                              int32_t version);
// Loads the library at path with every symbol bound now (dlopen RTLD_NOW | RTLD_LOCAL,
// LoadLibraryExW); a bare name goes through the system's search. Null with errorText on failure.
[[nodiscard]] void* LoadSharedLibrary(const std::string& path, std::string* errorText = nullptr);
[[nodiscard]] void* LibrarySymbol(void* library, const char* name);
void FreeSharedLibrary(void* library);

// ---- Child processes --------------------------------------------------------------------------

// The full path of the program called name in the folder of the running program.
[[nodiscard]] std::string SiblingProgramPath(const std::string& name);
// The number of processors online now (at least 1).
[[nodiscard]] int32_t OnlineProcessorCount();
// Writing to a pipe whose reader is gone fails with an error instead of ending this process.
void IgnoreBrokenPipe();
// With leave set, the calling thread no longer takes Ctrl+C, SIGTERM or SIGHUP: the system hands
// them to another thread of the process, one free to run a handler while this one waits in a
// read the system does not interrupt (a folder on a share that does not answer). With leave
// clear, it takes them again, and one that came meanwhile is handled then. Nothing on Windows,
// where a console's Ctrl+C comes on a thread of its own.
void LeaveStopSignalsToOtherThreads(bool leave);
// Opens the null device on each of this process's standard input, output and error that was
// started closed. Otherwise the next file or pipe the program opens takes that number, and what
// the program writes to its output would land in it (a worker's pipe, a song). Called first thing
// in main, before anything else opens a file.
void OpenMissingStandardStreams();

// How a child process ended: its exit code, or the signal that ended it.
struct TChildExit
{
    bool exited = false;
    int32_t code = 0;
    int32_t signal = 0;
};

// A child process whose standard input, output and error are pipes of ours. It runs in a process
// group of its own, so a Ctrl+C at the terminal reaches only us and we decide how it stops.
// Ending this object without Finish kills the child.
class TChildProcess
{
public:
    TChildProcess();
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts program with arguments (argv[0] is program). False with the reason otherwise.
    [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& arguments,
                             std::string& errorText);
    [[nodiscard]] bool Started() const;
    // The system's process id of the running child; -1 when none runs.
    [[nodiscard]] int64_t Id() const;
    // Writes all of text to the child's standard input; false when it no longer reads.
    [[nodiscard]] bool Send(std::string_view text);
    // Bytes of the child's standard output and error read by WaitForChildren, not yet taken.
    std::string& Output() { return output_; }
    std::string& Errors() { return errors_; }
    // The child closed its standard output (it ended, or is about to).
    [[nodiscard]] bool OutputEnded() const;
    // Kills the child, and on POSIX systems every process of its group.
    void Kill();
    // Closes the child's input (which asks a well-behaved child to end), waits up to timeoutMs
    // for it to end, kills it after that, and reaps it.
    [[nodiscard]] TChildExit Finish(int32_t timeoutMs);

private:
    friend void WaitForChildren(const std::vector<TChildProcess*>& children, int32_t timeoutMs);
    // The process and its pipes as the system holds them (each system its own).
    struct TSystemPart;
    std::unique_ptr<TSystemPart> system_;
    std::string output_;
    std::string errors_;
};

// Waits up to timeoutMs (-1: as long as it takes) until one of children has written something or
// closed its output, then reads what is available from all of them into their buffers. The wait is
// the system's own (poll; WaitForMultipleObjects over overlapped reads), which ends when a child
// writes rather than at the next look.
void WaitForChildren(const std::vector<TChildProcess*>& children, int32_t timeoutMs);

enum TInputState : int32_t
{
    inData,    // bytes were appended
    inNothing, // nothing arrived within the time
    inEnded    // the input reached its end or failed
};
// Appends what arrives on this process's standard input within timeoutMs (-1: wait as long as
// it takes) to buffer. (On Windows, where a pipe cannot be waited on with a time limit, a thread
// of its own reads standard input from the first call on.)
[[nodiscard]] TInputState ReadStandardInput(std::string& buffer, int32_t timeoutMs);
// Writes all of text to this process's standard output; false when nobody reads it any more.
[[nodiscard]] bool WriteStandardOutput(std::string_view text);
// This process's standard error is a terminal (where a progress line may be rewritten in place).
[[nodiscard]] bool StandardErrorIsTerminal();

// ---- Fault injection --------------------------------------------------------------------------

// Tests reach failure paths the file system cannot easily produce (the tests run as root) through
// this seam. When set, it is asked before each operation; a non-zero errno makes the operation fail
// with that error. path is the file operated on (for a rename, the file being renamed).
// Operations: "open", "create", "read", "write", "sync", "close", "rename", "replace", "delete",
// "mkdir", "settime", "stat", "chown", "xattr", "exchange", "lock", "link", "rmdir", "clone".
using TFaultHook = std::function<int(std::string_view operation, const std::string& path)>;
void SetFaultHook(TFaultHook hook);

} // namespace platform
