// Per-thread objects in thread_local storage, which POSIX systems destroy in good order.
#include "core/platform/Platform.h"

#include <atomic>
#include <utility>
#include <vector>

namespace platform {

// The objects of one thread, each at its slot's index with that slot, destroyed when the thread
// ends.
struct TThreadObjects
{
    std::vector<std::pair<const TThreadSlot*, void*>> objects;

    TThreadObjects() = default;
    TThreadObjects(const TThreadObjects&) = delete;
    TThreadObjects& operator=(const TThreadObjects&) = delete;
    ~TThreadObjects()
    {
        for (const auto& [slot, object] : objects) {
            if (object != nullptr) {
                slot->destroy_(object);
            }
        }
    }
};

namespace {

thread_local TThreadObjects threadObjects;

} // namespace

TThreadSlot::TThreadSlot(void* (*make)(), void (*destroy)(void*)) : make_(make), destroy_(destroy)
{
    static std::atomic<uint32_t> slots{0};
    index_ = slots.fetch_add(1);
}

void* TThreadSlot::Get()
{
    std::vector<std::pair<const TThreadSlot*, void*>>& objects = threadObjects.objects;
    if (objects.size() <= index_) {
        objects.resize(static_cast<size_t>(index_) + 1, {nullptr, nullptr});
    }
    auto& [slot, object] = objects[index_];
    if (object == nullptr) {
        object = make_();
        slot = this;
    }
    return object;
}

} // namespace platform
