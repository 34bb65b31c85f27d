#pragma once
// A helper thread for the plug-in's upkeep that must not wait for the host: many hosts never send the
// idle call (it is deprecated in VST 2.4), and zones that finished voices gave back would pile up.
// Every period it runs its work, which must be cheap when there is nothing to do; it never touches
// the audio thread's state. Started by the constructor, stopped by `stop` or the destructor.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brondel {

class Housekeeper {
public:
    // User-interface thread. When no thread can be made the work is simply not done here (the host's
    // idle and the program changes still do it).
    Housekeeper(std::function<void()> work, int periodMs);
    ~Housekeeper();
    Housekeeper(const Housekeeper&) = delete;
    Housekeeper& operator=(const Housekeeper&) = delete;

    // Ends the thread after its current pass and waits for it. User-interface thread.
    void stop();

private:
    void run();

    std::function<void()> work_;
    int periodMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace brondel
