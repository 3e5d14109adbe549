// Runs a function when the scope ends, also when an exception passes: the final steps of the
// window's long operations live in one of these.
#pragma once

#include <utility>

template <typename F> class TScopeExit
{
public:
    explicit TScopeExit(F f) : f_(std::move(f)) {}
    ~TScopeExit() { f_(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F f_;
};
