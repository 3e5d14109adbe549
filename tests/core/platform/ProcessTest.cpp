// Child processes with pipes of ours, on both sides: the parent's TChildProcess and
// WaitForChildren, and the child's ReadStandardInput and WriteStandardOutput, in a real child
// (vt_test_child, beside the test programs).
#include "core/platform/Platform.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string ChildProgram()
{
    return platform::SiblingProgramPath("vt_test_child");
}

void Start(platform::TChildProcess& child, const std::vector<std::string>& roleAndArguments)
{
    std::vector<std::string> arguments = {ChildProgram()};
    arguments.insert(arguments.end(), roleAndArguments.begin(), roleAndArguments.end());
    std::string error;
    ASSERT_TRUE(child.Start(ChildProgram(), arguments, error)) << error;
    ASSERT_TRUE(child.Started());
    EXPECT_GT(child.Id(), 0);
}

// Waits for the children (each wait as long as a minute) until done says so; false when a wait
// ran out first. A wait that does not end when a child writes makes this fail, not hang.
bool WaitUntil(const std::vector<platform::TChildProcess*>& children,
               const std::function<bool()>& done)
{
    const uint64_t deadline = platform::TickMs() + 120000;
    while (!done()) {
        if (platform::TickMs() >= deadline) {
            return false;
        }
        platform::WaitForChildren(children, 60000);
    }
    return true;
}

// What a child writes on either pipe comes to us, standard error included; a closed output ends
// the waiting; the exit code is the child's.
TEST(ChildProcess, OutputErrorsAndExitCodeComeBack)
{
    platform::TChildProcess child;
    Start(child, {"echo"});
    ASSERT_TRUE(child.Send("one\ntwo\n"));
    ASSERT_TRUE(WaitUntil({&child}, [&] { return child.Output() == "one\ntwo\n"; }))
        << child.Output();
    ASSERT_TRUE(child.Send("exit 7\n"));
    ASSERT_TRUE(WaitUntil({&child}, [&] { return child.OutputEnded(); }));
    EXPECT_EQ(child.Output(), "one\ntwo\n");
    // Whatever the child wrote on its error before its output closed is ours by then.
    EXPECT_EQ(child.Errors(), "err: one\nerr: two\n");
    const platform::TChildExit exit = child.Finish(-1);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 7);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.Id(), -1);
}

// A wait ends at its time limit when no child writes, and as soon as one does; on the child's
// side a read with a time limit comes back empty when nothing arrives, and with the line when
// it does.
TEST(ChildProcess, WaitsEndAtTheirLimitOrWithTheFirstBytes)
{
    platform::TChildProcess child;
    Start(child, {"idle"});
    // "idle" comes only after one of the child's own timed reads found nothing.
    ASSERT_TRUE(WaitUntil({&child}, [&] { return child.Output() == "idle\n"; })) << child.Output();
    platform::WaitForChildren({&child}, 0);
    platform::WaitForChildren({&child}, 50);
    EXPECT_EQ(child.Output(), "idle\n");
    EXPECT_FALSE(child.OutputEnded());

    ASSERT_TRUE(child.Send("hello\n"));
    ASSERT_TRUE(WaitUntil({&child}, [&] { return child.OutputEnded(); }));
    EXPECT_EQ(child.Output(), "idle\ngot hello\n");
    const platform::TChildExit exit = child.Finish(-1);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
}

// One wait watches every child: each one's lines land in its own buffers, in any order of
// arrival, and each one's end is its own.
TEST(ChildProcess, OneWaitServesManyChildren)
{
    constexpr int Count = 6;
    std::vector<std::unique_ptr<platform::TChildProcess>> owned;
    std::vector<platform::TChildProcess*> children;
    for (int i = 0; i < Count; ++i) {
        owned.push_back(std::make_unique<platform::TChildProcess>());
        children.push_back(owned.back().get());
        Start(*children.back(), {"echo"});
    }
    // The last child first, so that the wait cannot just follow the order of the list.
    for (int i = Count - 1; i >= 0; --i) {
        ASSERT_TRUE(children[i]->Send("child " + std::to_string(i) + "\n"));
    }
    ASSERT_TRUE(WaitUntil(children, [&] {
        for (int i = 0; i < Count; ++i) {
            if (children[i]->Output() != "child " + std::to_string(i) + "\n") {
                return false;
            }
        }
        return true;
    }));
    for (int i = 0; i < Count; ++i) {
        ASSERT_TRUE(children[i]->Send("exit " + std::to_string(10 + i) + "\n"));
    }
    ASSERT_TRUE(WaitUntil(children, [&] {
        for (const platform::TChildProcess* child : children) {
            if (!child->OutputEnded()) {
                return false;
            }
        }
        return true;
    }));
    for (int i = 0; i < Count; ++i) {
        SCOPED_TRACE("child " + std::to_string(i));
        EXPECT_EQ(children[i]->Errors(), "err: child " + std::to_string(i) + "\n");
        const platform::TChildExit exit = children[i]->Finish(-1);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.code, 10 + i);
    }
}

// Output far beyond a pipe's buffer comes through whole and in order.
TEST(ChildProcess, LargeOutputArrivesWhole)
{
    constexpr int64_t Bytes = 3 * 1024 * 1024 + 17;
    platform::TChildProcess child;
    Start(child, {"flood", std::to_string(Bytes)});
    ASSERT_TRUE(WaitUntil({&child}, [&] { return child.OutputEnded(); }));
    const std::string& output = child.Output();
    ASSERT_EQ(static_cast<int64_t>(output.size()), Bytes);
    for (size_t at = 0; at < output.size(); at += 4000) {
        ASSERT_EQ(output.substr(at, 26), std::string("abcdefghijklmnopqrstuvwxyz")
                                             .substr(0, std::min<size_t>(26, output.size() - at)))
            << "at " << at;
    }
    EXPECT_TRUE(child.Finish(-1).exited);
}

// A child that does not end when its input closes is killed at the end of Finish's time; one
// left running is killed with its object.
TEST(ChildProcess, ChildThatDoesNotEndIsKilled)
{
    platform::TChildProcess child;
    Start(child, {"stay"});
    const platform::TChildExit exit = child.Finish(100);
    EXPECT_FALSE(exit.exited);
    EXPECT_NE(exit.signal, 0);

    auto left = std::make_unique<platform::TChildProcess>();
    Start(*left, {"stay"});
    left.reset(); // must not wait for a child that never ends
}

TEST(ChildProcess, ProgramThatDoesNotExistIsNotStarted)
{
    const std::string program = platform::SiblingProgramPath("no-such-program");
    platform::TChildProcess child;
    std::string error;
    EXPECT_FALSE(child.Start(program, {program}, error));
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(error.rfind("cannot start " + program + ": ", 0), 0u) << error;
    EXPECT_TRUE(child.OutputEnded());
    EXPECT_FALSE(child.Send("nobody reads this\n"));
}

} // namespace
