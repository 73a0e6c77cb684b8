#pragma once
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace tessary::ui {

// Delayed calls on the caller's (GUI) thread: the shell's save debounce, its
// demonstration delays and its quit after a quick run. Injected so tests move
// time on by hand instead of sleeping.
class StandaloneTimers {
public:
    using Handle = std::uint64_t;
    virtual ~StandaloneTimers() = default;
    // Calls `call` once, `delay` from now, unless cancelled first.
    virtual Handle schedule(std::chrono::milliseconds delay, std::function<void()> call) = 0;
    // Does nothing for a call that has run or was cancelled already.
    virtual void cancel(Handle handle) = 0;
};

// Single-shot QTimers on the thread that owns this object.
class QtStandaloneTimers final : public QObject, public StandaloneTimers {
    Q_OBJECT
public:
    explicit QtStandaloneTimers(QObject* parent = nullptr);
    ~QtStandaloneTimers() override;
    Handle schedule(std::chrono::milliseconds delay, std::function<void()> call) override;
    void cancel(Handle handle) override;

private:
    Handle next_ = 0;
    std::map<Handle, std::unique_ptr<QTimer>> timers_;
};

} // namespace tessary::ui
