// Per-thread objects in fiber-local storage: its cleanup, run when a thread ends, is handed the
// object itself, where mingw's thread_local storage would be freed before its destructors run.
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"

#include <stdexcept>

namespace platform {

namespace {

// What one thread keeps in a slot: its object, and how to destroy it.
struct TSlotEntry
{
    void* object;
    void (*destroy)(void*);

    static void WINAPI Release(void* data)
    {
        if (const auto* entry = static_cast<TSlotEntry*>(data); entry != nullptr) {
            entry->destroy(entry->object);
            delete entry;
        }
    }
};

} // namespace

TThreadSlot::TThreadSlot(void* (*make)(), void (*destroy)(void*)) : make_(make), destroy_(destroy)
{
    const DWORD index = ::FlsAlloc(&TSlotEntry::Release);
    if (index == FLS_OUT_OF_INDEXES) {
        throw std::runtime_error("no fiber-local storage left: " +
                                 win32::ReasonText(::GetLastError()));
    }
    index_ = index;
}

void* TThreadSlot::Get()
{
    auto* entry = static_cast<TSlotEntry*>(::FlsGetValue(index_));
    if (entry == nullptr) {
        entry = new TSlotEntry{make_(), destroy_};
        ::FlsSetValue(index_, entry);
    }
    return entry->object;
}

} // namespace platform
