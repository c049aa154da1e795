#pragma once
// A blocking call (a network exchange, a print job) run so that the window
// stays alive while it waits.
//
// Run() hands the call to a thread of its own and, until it ends, runs an
// event loop on the GUI thread: the window repaints, timers tick and the
// window system's pings are answered. For that time user input is dropped,
// not queued (a click, key, wheel turn or shortcut made while waiting would
// otherwise start another exchange once this one ends, or even inside it),
// and the window's close button does nothing; a busy cursor says why. What
// the call throws is thrown again by Run() on the GUI thread, so the caller
// sees the same failure at the same place as when it blocked.
//
// The call runs alone: whatever it uses (a client object, say) must not be
// touched by the GUI thread until Run() returns. Running() tells handlers
// that may fire during the wait (a timer tick) to leave such objects alone.
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

class BlockingCall
{
public:
    BlockingCall() = default;
    // Waits for a call still running, should its owner go first.
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // Runs f on a thread of its own and returns what it returns (or throws
    // what it throws) once it has ended. GUI thread only; not re-entrant.
    template <class F>
    auto Run(F f) -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            run([&f] { f(); });
        } else {
            std::optional<R> result;
            run([&f, &result] { result.emplace(f()); });
            return std::move(*result);
        }
    }

    // True while any Run() waits on the GUI thread.
    static bool Running();

private:
    void run(const std::function<void()>& work);

    std::thread worker_;
};
