// Ends the program when a test overruns its deadline: a hang, which no
// assertion can report from a thread that never returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testsupport {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds deadline)
        : thread([this, deadline] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!cond.wait_for(lock, deadline, [this] { return done; })) {
                  std::fprintf(stderr, "watchdog: test did not finish in time\n");
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
        }
        cond.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    std::thread thread;
};

}  // namespace testsupport
