#pragma once
// Named kernel objects shared between processes of one logon session: a mutex whose
// existence is a lock, and events that one process owns and others signal. Names look
// like "Local\ZarvoSetupRunning". On the twin they live under <sim root>/objects.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/io_error.hpp"

namespace zarvo::os {

// Creates the named mutex. True only when this call created it; false when it existed
// already or could not be created. The handle is never closed, so the mutex stays
// held until this process ends, however it ends.
bool acquire_named_mutex(std::string_view name);

// True while a mutex of that name exists, that is while some process holds it. Looking
// opens the mutex for a moment, as any opener does on Windows, and takes nothing from
// its holder.
bool named_mutex_exists(std::string_view name);

// A named auto-reset event created and owned by this process; move-only. Destroying it
// closes (on the twin: removes) the event.
class NamedEvent {
public:
    // Creates the event, not signalled. An event of that name that another process
    // still owns gives ERROR_ALREADY_EXISTS.
    static IoResult<NamedEvent> create(std::string_view name);

    NamedEvent() = default;
    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    ~NamedEvent();

    // Waits until the event is signalled or the timeout passes; true when it was
    // signalled (and consumes the signal).
    bool wait(std::chrono::milliseconds timeout);

private:
    void close();

    std::intptr_t m_handle = -1;
    std::string m_path;  // the twin's FIFO that stands for the event, removed on close
};

// Opens an existing event with the right to set it and sets it. True when it was set;
// false when there is no such event or it could not be set.
bool signal_named_event(std::string_view name);

}  // namespace zarvo::os
