// vellumtrack-cli's command line as its users meet it: help and version on standard output with
// exit status 0, usage errors with the program's own words and exit status 2, the scan's progress
// line on a terminal only, and the bash completion.
#include "CliFixture.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using clitest::Cli;
using TRun = clitest::TCliRun;

std::string Joined(const std::vector<std::string>& args)
{
    std::string joined;
    for (const std::string& arg : args) {
        joined += (joined.empty() ? "" : " ") + arg;
    }
    return joined;
}

// Quoted for sh: inside single quotes nothing is special but the quote itself.
std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

enum TStream
{
    sOut,
    sErr
};

struct TCase
{
    std::vector<std::string> args;
    int status;
    TStream stream;                 // where the texts appear; the other stream stays empty
    std::vector<std::string> texts; // each must appear there
};

// Runs of blanks and line breaks as one blank: help is wrapped to the terminal's width.
std::string Collapsed(const std::string& text)
{
    std::string collapsed;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank) {
            collapsed += c;
        } else if (!collapsed.empty() && collapsed.back() != ' ') {
            collapsed += ' ';
        }
    }
    return collapsed;
}

void Check(const std::vector<TCase>& cases)
{
    for (const TCase& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const TRun run = Cli(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        // Help is read with its lines joined; errors exactly as printed.
        const std::string shown = c.stream == sOut ? Collapsed(run.out) : run.err;
        EXPECT_EQ(c.stream == sOut ? run.err : run.out, "");
        for (const std::string& text : c.texts) {
            EXPECT_NE(shown.find(c.stream == sOut ? Collapsed(text) : text), std::string::npos)
                << "no \"" << text << "\" in:\n"
                << shown;
        }
    }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput)
{
    const std::string usage = "usage: vellumtrack-cli ";
    Check({
        {{"--help"}, 0, sOut, {usage + "analyze", "Commands:", "scan", "convert", "restore"}},
        {{"-h"},
         0,
         sOut,
         {usage + "analyze", "vellumtrack-cli convert [options] FILE...", "--version"}},
        {{"analyze", "--help"},
         0,
         sOut,
         {usage + "analyze [--json] FILE...", "--json", "one JSON object per line"}},
        {{"scan", "-h"},
         0,
         sOut,
         {usage + "scan", "--force", "ignoring the cache", "--no-recursive", "subfolders",
          "--config FILE", "FILE.cache.ndjson", "--min-bitrate N", "at least N kbps", "--json",
          "standard error"}},
        {{"convert", "--help"},
         0,
         sOut,
         {usage + "convert [--vbr Q | --abr KBPS]",
          "--vbr Q",
          "0 (best) to 9 (smallest)",
          "--abr KBPS",
          "32 to 320",
          "--quality Q",
          "algorithm quality",
          "--output-folder DIR",
          "originals untouched",
          "--base FOLDER",
          "--flat",
          "without subfolders",
          "--overwrite",
          "already at a result's place",
          "--backup",
          "NAME.bak",
          "--min-saving P",
          "0 to 90",
          "--no-preserve-date",
          "--lame PATH",
          "--jobs N",
          "1 to 64",
          "worker process"}},
        {{"restore", "--help"}, 0, sOut, {usage + "restore [--report FILE] [FILE...]", "NAME.bak"}},
        // Help wins over what else is on the line, as GNU programs do.
        {{"convert", "--vbr", "3", "--help"}, 0, sOut, {usage + "convert"}},
        {{"--version"}, 0, sOut, {"vellumtrack-cli " VT_VERSION "\nLAME "}},
    });
}

// Every option of every command has a text saying what it does.
TEST(CommandLine, HelpDescribesEveryOption)
{
    for (const char* command : {"analyze", "scan", "plan", "convert", "restore"}) {
        SCOPED_TRACE(command);
        const TRun run = Cli({command, "--help"});
        std::istringstream lines(run.out);
        int options = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("  -")) {
                ++options;
                EXPECT_TRUE(std::regex_match(line, std::regex(R"(  -\S.*\S {2,}[A-Z]\S.*)")))
                    << line;
            }
        }
        EXPECT_GE(options, 1);
    }
    const TRun top = Cli({"--help"});
    EXPECT_EQ(top.out.find("worker"), std::string::npos) << "the parent's helper is not listed";
}

TEST(CommandLine, UsageErrorsKeepTheirWordsAndExitWithTwo)
{
    Check({
        {{}, 2, sErr, {"usage: vellumtrack-cli analyze"}},
        {{"frob"}, 2, sErr, {"vellumtrack-cli: unknown command: frob\nusage: "}},
        {{"--bogus"}, 2, sErr, {"vellumtrack-cli: unknown option: --bogus\nusage: "}},
        {{"analyze"}, 2, sErr, {"vellumtrack-cli analyze: no file given\nusage: "}},
        {{"analyze", "--fast", "a.mp3"},
         2,
         sErr,
         {"vellumtrack-cli analyze: unknown option --fast\nusage: vellumtrack-cli analyze"}},
        {{"analyze", "--json=x", "a.mp3"},
         2,
         sErr,
         {"vellumtrack-cli analyze: --json takes no value: x\nusage: "}},
        {{"scan", "--config"}, 2, sErr, {"--config needs a value\nusage: vellumtrack-cli scan"}},
        // The candidate threshold takes the range the configuration's own is clamped to.
        {{"scan", "--min-bitrate", "1e3", "x"},
         2,
         sErr,
         {"--min-bitrate needs a whole number from 32 to 320: 1e3\nusage: vellumtrack-cli scan"}},
        {{"scan", "--min-bitrate", "99999", "x"},
         2,
         sErr,
         {"--min-bitrate needs a whole number from 32 to 320: 99999\n"}},
        {{"scan", "--min-bitrate", "-5", "x"},
         2,
         sErr,
         {"--min-bitrate needs a whole number from 32 to 320: -5\n"}},
        {{"scan", "--min-bitrate=31", "x"},
         2,
         sErr,
         {"--min-bitrate needs a whole number from 32 to 320: 31\n"}},
        // At the bounds the line is taken, and the scan finds no such folder.
        {{"scan", "--min-bitrate", "32", "/no/such/folder"},
         2,
         sErr,
         {"Folder does not exist: /no/such/folder"}},
        {{"scan", "--min-bitrate", "320", "/no/such/folder"},
         2,
         sErr,
         {"Folder does not exist: /no/such/folder"}},
        {{"convert", "--vbr=10", "a.mp3"},
         2,
         sErr,
         {"--vbr needs a whole number from 0 to 9: 10\nusage: vellumtrack-cli convert"}},
        {{"convert", "--jobs", "0", "a.mp3"},
         2,
         sErr,
         {"--jobs needs a whole number from 1 to 64: 0"}},
        {{"convert", "--min-saving", "-1", "a.mp3"},
         2,
         sErr,
         {"--min-saving needs a whole number from 0 to 90: -1"}},
        // The first bad value on the line is the one named.
        {{"convert", "--abr", "31", "--quality", "10", "a.mp3"},
         2,
         sErr,
         {"--abr needs a whole number from 32 to 320: 31\n"}},
        {{"convert", "--abr"}, 2, sErr, {"--abr needs a value\n"}},
        {{"convert", "a.mp3", "--jobs="}, 2, sErr, {"--jobs needs a value\n"}},
        {{"scan", "x", "--config"}, 2, sErr, {"--config needs a value\n"}},
        // A flag never takes a value, not even one that reads as true or false.
        {{"convert", "--flat=yes", "a.mp3"}, 2, sErr, {"--flat takes no value: yes\n"}},
        {{"convert", "--backup=false", "a.mp3"}, 2, sErr, {"--backup takes no value: false\n"}},
        {{"scan", "--force=1", "x"}, 2, sErr, {"--force takes no value: 1\nusage: "}},
        {{"convert", "--vbr", "2", "--abr", "128", "a.mp3"},
         2,
         sErr,
         {"--vbr and --abr exclude each other\n"}},
        {{"convert", "--abr", "128", "--output-folder", "o", "--vbr", "2", "a.mp3"},
         2,
         sErr,
         {"--vbr and --abr exclude each other\n"}},
        {{"convert", "--output-folder", "", "a.mp3"},
         2,
         sErr,
         {"--output-folder needs a folder\n"}},
        {{"convert", "--vbr", "2"}, 2, sErr, {"no files given\nusage: vellumtrack-cli convert"}},
        {{"restore"},
         2,
         sErr,
         {"no files given\nusage: vellumtrack-cli restore [--report FILE] [FILE...]"}},
        {{"restore", "--all"}, 2, sErr, {"unknown option: --all\nusage: vellumtrack-cli restore"}},
        // The helper answers its parent in the protocol's words, on standard output.
        {{"worker", "--protocol"}, 2, sOut, {"--protocol needs a value"}},
        {{"worker", "--protocol", "1", "--bogus"}, 2, sOut, {"unknown option: --bogus"}},
        {{"worker", "--protocol", "x"}, 2, sOut, {"--protocol cannot take x"}},
        {{"worker", "--protocol", "1"}, 2, sOut, {"speaks protocol version", ", not 1"}},
    });
}

// Names that look like commands or options are files where files are expected.
TEST(CommandLine, ArgumentsAreFilesWhereFilesBelong)
{
    TTempDir dir;
    const std::string song = dir.WriteFile("-x.mp3", mp3fix::Frames(mp3fix::THeaderFields{}, 4));
    std::string out;
    const std::string script = "cd \"$1\" && exec \"$0\" analyze scan -- -x.mp3 --json";
    ASSERT_EQ(mp3fix::RunCommand({"sh", "-c", script, VT_CLI_PATH, dir.path()}, &out), 0) << out;
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 3u) << out;
    EXPECT_TRUE(got[0].starts_with("scan: ")) << got[0];
    EXPECT_TRUE(got[1].starts_with("-x.mp3: MPEG-1 CBR 128 kbps")) << got[1];
    EXPECT_TRUE(got[2].starts_with("--json: ")) << got[2];
}

class ScanProgress : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            dir.WriteFile("m/" + std::to_string(i) + ".mp3",
                          mp3fix::Frames(mp3fix::THeaderFields{.bitrate = 320}, 4));
        }
        config = dir.WriteFile("vt.cfg", "{}");
    }

    TTempDir dir;
    std::string config;
};

// On a terminal the scan shows where it is, on a line rewritten in place, as convert does; the
// line is gone before each log line. The folder being listed is named, so that one on a share
// that holds the listing up is seen.
TEST_F(ScanProgress, ShownOnATerminal)
{
    const std::string command = ShellQuoted(VT_CLI_PATH) + " scan --config " + ShellQuoted(config) +
                                " " + ShellQuoted(dir / "m");
    std::string screen;
    const int status = mp3fix::RunCommand({"script", "-qec", command, "/dev/null"}, &screen);
    ASSERT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("\r\033[KListing... 0 files in " + (dir / "m")), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\r\033[KScanning 1 / 3"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\033[K3 MP3 files: 3 read, 0 from cache"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("3 candidates ("), std::string::npos) << screen;
}

TEST_F(ScanProgress, NeverInAPipe)
{
    const TRun run = Cli({"scan", "--config", config, dir / "m"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Scanning 1 / 3"), std::string::npos) << run.out;
}

// True once process pid waits in a write to the pipe read at readEnd. Where the system does not
// tell what a process waits in, a pipe all but full and no longer filling is taken instead.
bool WaitsInAPipeWrite(pid_t pid, int readEnd)
{
    int queued = 0, lastQueued = -1, stillFor = 0;
    for (int tries = 0; tries < 3000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream wchanFile("/proc/" + std::to_string(pid) + "/wchan");
        std::string wchan;
        std::getline(wchanFile, wchan);
        if (wchan.find("pipe_write") != std::string::npos) {
            return true;
        }
        if (ioctl(readEnd, FIONREAD, &queued) != 0) {
            return false;
        }
        stillFor = queued == lastQueued ? stillFor + 1 : 0;
        lastQueued = queued;
        if ((wchan.empty() || wchan == "0") && queued >= 65536 - 8192 && stillFor >= 100) {
            return true;
        }
    }
    return false;
}

// A scan whose thread waits in a system call (here, writing its entries to a pipe nobody reads;
// on a share, a folder read that does not return): the first Ctrl+C asks it to stop, which it
// does once the call returns, and a second one ends it at once. Nothing was changed but the cache.
TEST_F(ScanProgress, ASecondCtrlCEndsAScanHeldUpInASystemCall)
{
    for (int i = 3; i < 1000; ++i) {
        dir.WriteFile("m/" + std::to_string(i) + ".mp3",
                      mp3fix::Frames(mp3fix::THeaderFields{.bitrate = 320}, 4));
    }
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "twice" : "once");
        std::remove((dir / "vt.cache.ndjson").c_str());
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // As from a terminal: no signal blocked, none ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const std::string folder = dir / "m";
        std::vector<std::string> args = {VT_CLI_PATH, "scan", "--json", "--config", config, folder};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, VT_CLI_PATH, &actions, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);

        // The pipe holds 64 KiB, far less than the entries: the scan comes to wait in a write.
        // A pipe that is merely all but full is not enough: the last writes may still fit.
        ASSERT_TRUE(WaitsInAPipeWrite(pid, out[0])) << "the scan never waited in a write";

        ASSERT_EQ(kill(pid, SIGINT), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first Ctrl+C ended the scan";
        if (twice) {
            ASSERT_EQ(kill(pid, SIGINT), 0);
            pid_t ended = 0;
            for (int tries = 0; tries < 1000 && ended == 0; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ended = waitpid(pid, &status, WNOHANG);
            }
            if (ended == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the second Ctrl+C did not end the scan";
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
            }
        } else {
            // Read on: the scan stops at the next file, saves what it analysed and says so.
            std::string lines;
            char buffer[65536];
            for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
                lines.append(buffer, static_cast<size_t>(got));
            }
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_LT(clitest::Lines(lines).size(), 1000u);
            EXPECT_TRUE(std::filesystem::exists(dir / "vt.cache.ndjson"));
        }
        close(out[0]);
    }
}

// What the completion offers for the words typed so far, run in the folder given.
std::string Completions(const std::string& folder, const std::vector<std::string>& words)
{
    std::string array;
    for (const std::string& word : words) {
        array += ShellQuoted(word) + " ";
    }
    const std::string script = "cd \"$2\" && source \"$1\" && COMP_WORDS=(vellumtrack-cli " +
                               array + ") && COMP_CWORD=" + std::to_string(words.size()) +
                               " && _vellumtrack_cli && printf '%s|' \"${COMPREPLY[@]}\"";
    std::string out;
    EXPECT_EQ(mp3fix::RunCommand({"bash", "-c", script, "bash",
                                  VT_SOURCE_DIR "/data/completion/vellumtrack-cli", folder},
                                 &out),
              0)
        << out;
    // In the order bash would sort them.
    std::vector<std::string> items;
    std::istringstream in(out);
    for (std::string item; std::getline(in, item, '|');) {
        items.push_back(item);
    }
    std::sort(items.begin(), items.end());
    std::string sorted;
    for (const std::string& item : items) {
        sorted += item + "|";
    }
    return sorted;
}

TEST(Completion, ParsesAndOffersCommandsOptionsAndFiles)
{
    const std::string file = VT_SOURCE_DIR "/data/completion/vellumtrack-cli";
    EXPECT_EQ(mp3fix::RunCommand({"bash", "-n", file}), 0);

    TTempDir dir;
    dir.WriteFile("Song one.mp3", "x");
    dir.WriteFile("loud.MP3", "x");
    dir.WriteFile("notes.txt", "x");
    dir.WriteFile("Album/a.mp3", "x");
    struct
    {
        std::vector<std::string> words;
        std::string offered;
    } cases[] = {
        {{""}, "--help|--version|analyze|convert|mirror|plan|restore|scan|"},
        {{"s"}, "scan|"},
        {{"convert", "--o"}, "--output-folder|--overwrite|"},
        {{"scan", "--"}, "--config|--force|--help|--json|--min-bitrate|--no-recursive|"},
        {{"convert", "--vbr", ""}, "0|1|2|3|4|5|6|7|8|9|"},
        {{"convert", ""}, "Album|Song one.mp3|loud.MP3|"},
        {{"scan", ""}, "Album|"},
        {{"plan", ""}, "Album|"},
        {{"convert", "--output-folder", ""}, "Album|"},
        {{"restore", "--", "n"}, "notes.txt|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.words));
        EXPECT_EQ(Completions(dir.path(), c.words), c.offered);
    }
}

// The long options named in text: "--vbr", "--no-preserve-date"; the man page's "\-\-vbr" too.
std::set<std::string> OptionsIn(std::string text)
{
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    std::set<std::string> options;
    const std::regex option(R"((^|[^\w-])(--[a-z][a-z-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert((*it)[2]);
    }
    return options;
}

// The lines of text from the first that starts with begin up to (without) the first after it
// that starts with one of ends.
std::string Between(const std::string& text, const std::string& begin,
                    const std::vector<std::string>& ends)
{
    std::istringstream lines(text);
    std::string part;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // An empty end stands for an empty line.
        const auto ends_here = [&](const std::string& end) {
            return end.empty() ? line.empty() : line.starts_with(end);
        };
        if (inside && std::any_of(ends.begin(), ends.end(), ends_here)) {
            break;
        }
        inside = inside || line.starts_with(begin);
        if (inside) {
            part += line + "\n";
        }
    }
    return part;
}

std::string SourceFile(const char* path)
{
    return ReadFileBytes(std::string(VT_SOURCE_DIR "/") + path);
}

// Each command's options as its help lists them are the ones its usage, the README's usage, the
// man page's synopsis and its section, and the bash completion offer.
TEST(CommandLine, HelpUsageReadmeManPageAndCompletionNameTheSameOptions)
{
    const std::string readme = SourceFile("README.md");
    const std::string man = SourceFile("data/man/vellumtrack-cli.1");
    TTempDir dir;
    for (const std::string command : {"analyze", "scan", "plan", "convert", "restore"}) {
        SCOPED_TRACE(command);
        const TRun help = Cli({command, "--help"});
        std::set<std::string> listed;
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("  -")) {
                const std::set<std::string> named = OptionsIn(line.substr(0, line.find(' ', 2)));
                listed.insert(named.begin(), named.end());
            }
        }
        std::set<std::string> usage = OptionsIn(help.out.substr(0, help.out.find("\n\n")));
        usage.insert("--help");
        EXPECT_EQ(usage, listed) << "usage";

        std::set<std::string> inReadme = OptionsIn(
            Between(readme, "    vellumtrack-cli " + command, {"    vellumtrack-cli ", ""}));
        inReadme.insert("--help");
        EXPECT_EQ(inReadme, listed) << "README";

        std::set<std::string> synopsis =
            OptionsIn(Between(man, ".B vellumtrack-cli " + command, {".br"}));
        synopsis.insert("--help");
        EXPECT_EQ(synopsis, listed) << "man page synopsis";
        std::set<std::string> described =
            OptionsIn(Between(man, ".SS " + command, {".SS", ".SH", ".PP"}));
        described.insert("--help");
        EXPECT_EQ(described, listed) << "man page options";

        std::set<std::string> offered;
        std::istringstream items(Completions(dir.path(), {command, "--"}));
        for (std::string item; std::getline(items, item, '|');) {
            offered.insert(item);
        }
        EXPECT_EQ(offered, listed) << "completion";
    }
}

} // namespace
