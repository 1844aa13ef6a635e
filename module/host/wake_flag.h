// Wakes a sleeper (a thread waiting on an event, a window with its timer stopped) from another
// thread, at the cost of one atomic load while it is awake. The sleeper raises the flag, looks
// once more for news, and only then sleeps; Wake signals it once per Sleeping.
#pragma once

#include <atomic>
#include <functional>

namespace vmod {

class WakeFlag {
public:
    explicit WakeFlag(std::function<void()> signal) : signal_(std::move(signal)) {}
    WakeFlag(const WakeFlag&) = delete;
    WakeFlag& operator=(const WakeFlag&) = delete;

    void Sleeping() { asleep_.store(true); }
    void Awake() { asleep_.store(false); }
    void Wake()
    {
        if (asleep_.load() && asleep_.exchange(false))
            signal_();
    }

private:
    std::function<void()> signal_;
    std::atomic<bool> asleep_{false};
};

}  // namespace vmod
