#pragma once

#include <atomic>
#include <string>

namespace vantor {

// Abstract lock implemented by the kernel mutex and semaphore wrappers.
class LockObject {
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void create() = 0;
    virtual void release() = 0;
    virtual ~LockObject() {}
};

// Recursive kernel mutex. Failed kernel calls are logged, never thrown.
class PspMutex : public LockObject {
public:
    PspMutex(const std::string& name, bool createNow, bool verbose);
    ~PspMutex() override;

    void lock() override;
    void unlock() override;
    void create() override;
    void release() override;

    int getId() const { return id; }
    const std::string& getName() const { return name; }

private:
    PspMutex(const PspMutex&) = delete;
    PspMutex& operator=(const PspMutex&) = delete;

    std::string name;
    std::atomic<int> id;
    bool verbose;
};

// Counting kernel semaphore (initial and maximum count 1024).
class PspSemaphore : public LockObject {
public:
    explicit PspSemaphore(const std::string& name);
    ~PspSemaphore() override;

    void lock() override;
    void unlock() override;
    void create() override;
    void release() override;

    int getId() const { return id; }

private:
    PspSemaphore(const PspSemaphore&) = delete;
    PspSemaphore& operator=(const PspSemaphore&) = delete;

    std::string name;
    int id;
};

// Named kernel event flag; waits test for all given bits and clear nothing.
class PspEventFlag {
public:
    explicit PspEventFlag(const std::string& name);
    virtual ~PspEventFlag();

    void create();
    void release();
    void signalEvent(int bits);
    void clearEvent(int bits);
    void waitEvent(int bits);
    bool pollEvent(int bits);

    int getId() const { return id; }

private:
    PspEventFlag(const PspEventFlag&) = delete;
    PspEventFlag& operator=(const PspEventFlag&) = delete;

    std::string name;
    int id;
};

// Scoped guard; a null object makes it a no-op.
class Lock {
public:
    explicit Lock(LockObject* object) : object(object)
    {
        if (object != nullptr) {
            object->lock();
        }
    }
    ~Lock()
    {
        if (object != nullptr) {
            object->unlock();
        }
    }

private:
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    LockObject* object;
};

class PlatformFactory {
public:
    // A new mutex whose kernel object is made by the caller's create().
    static LockObject* createMutex(const std::string& name);
};

}  // namespace vantor
