// Ad-hoc test helpers: a port base of this test process, and consoles that
// record their control and matching events for waits with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pspcontrol/control.h"
#include "pspcontrol/control_adhoc.h"
#include "sce_net.h"

namespace testsupport {

// A port base of its own for each test process, so parallel runs never meet.
inline void useOwnAdhocPorts()
{
    int base = 20000 + static_cast<int>(getpid() % 2800) * 16;
    psp::control::setSetting("VANTOR_ADHOC_PORT", std::to_string(base));
}

inline const SceNetAdhocctlAdhocId& testProduct()
{
    static const SceNetAdhocctlAdhocId id = {0, {'T', 'Q', 'M', 'R', '5', '8', '2', '1', '3'}, {0, 0, 0}};
    return id;
}

struct AdhocEvent {
    int kind;   // 0 control, 1 matching
    int event;
    int error;  // control: the code; matching: unused
    psp::control::AdhocMac peer{};
    std::vector<std::uint8_t> opt;
};

// Events of every console, by the MAC of the console that received them.
class AdhocLog {
public:
    static AdhocLog& get()
    {
        static AdhocLog log;
        return log;
    }
    void add(const psp::control::AdhocMac& self, AdhocEvent e)
    {
        std::lock_guard g(m_);
        events_[self].push_back(std::move(e));
        cond_.notify_all();
    }
    std::vector<AdhocEvent> of(const psp::control::AdhocMac& self)
    {
        std::lock_guard g(m_);
        return events_[self];
    }
    void clear()
    {
        std::lock_guard g(m_);
        events_.clear();
    }
    // Waits until `pred(events of self)`; false after the deadline.
    template <class Pred>
    bool waitFor(const psp::control::AdhocMac& self, Pred pred,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_);
        return cond_.wait_for(lock, deadline, [&] { return pred(events_[self]); });
    }

private:
    std::mutex m_;
    std::condition_variable cond_;
    std::map<psp::control::AdhocMac, std::vector<AdhocEvent>> events_;
};

inline psp::control::AdhocMac selfMac()
{
    SceNetEtherAddr a;
    sceNetGetLocalEtherAddr(&a);
    psp::control::AdhocMac m;
    for (int i = 0; i < 6; ++i) m[i] = a.data[i];
    return m;
}

inline void recordControl(int event, int error, void*)
{
    AdhocLog::get().add(selfMac(), AdhocEvent{0, event, error, {}, {}});
}

inline void recordMatching(int, int event, SceNetEtherAddr* peer, int optlen, void* opt)
{
    AdhocEvent e{1, event, 0, {}, {}};
    for (int i = 0; i < 6; ++i) e.peer[i] = peer->data[i];
    if (optlen > 0) {
        auto p = static_cast<std::uint8_t*>(opt);
        e.opt.assign(p, p + optlen);
    }
    AdhocLog::get().add(selfMac(), std::move(e));
}

inline std::string describe(const std::vector<AdhocEvent>& events)
{
    std::ostringstream s;
    for (const auto& e : events) {
        s << (e.kind == 0 ? " ctl:" : " match:") << e.event;
        if (e.kind == 0 && e.error != 0) s << "/0x" << std::hex << static_cast<unsigned>(e.error) << std::dec;
    }
    return s.str();
}

inline auto has(int kind, int event, int error = 0, int count = 1)
{
    return [=](const std::vector<AdhocEvent>& v) {
        int n = 0;
        for (const auto& e : v) {
            if (e.kind == kind && e.event == event && (kind != 0 || e.error == error)) ++n;
        }
        return n >= count;
    };
}

inline int countOf(const std::vector<AdhocEvent>& v, int kind, int event)
{
    int n = 0;
    for (const auto& e : v) n += e.kind == kind && e.event == event;
    return n;
}

}  // namespace testsupport
