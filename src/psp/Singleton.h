#pragma once

#include <atomic>
#include <list>
#include <mutex>

namespace tn {
namespace util {

// Registry of singleton destroy functions, the last registered first.
class SingletonManager {
public:
    typedef void (*DestroyFunction)();

    static void registerSingletonDestructor(DestroyFunction f);
    static void unregisterSingletonDestructor(DestroyFunction f);
    static void destroyAllSingletons();

    // For tests: the registered functions, front first.
    static std::list<DestroyFunction> registeredDestructors();

private:
    static std::recursive_mutex& registryMutex();
    static std::list<DestroyFunction>& destructors();
    static bool isDestroyingAllSingletons;
};

template <class T>
struct DefaultCreationPolicy {
    static T* createInstance() { return new T(); }
};

// Base of every engine-wide service. The instance is created on first use
// through the policy; the first creation is serialised so that two threads
// asking at once get the same instance.
template <class T, class CreationPolicy = DefaultCreationPolicy<T>>
class Singleton {
public:
    virtual ~Singleton() {}

    static T* getInstance()
    {
        T* p = instance_.load(std::memory_order_acquire);
        if (p == nullptr) {
            std::lock_guard<std::recursive_mutex> guard(creationMutex());
            p = instance_.load(std::memory_order_relaxed);
            if (p == nullptr) {
                p = CreationPolicy::createInstance();
                instance_.store(p, std::memory_order_release);
                SingletonManager::registerSingletonDestructor(&destroyInstance);
            }
        }
        return p;
    }

    static void destroyInstance()
    {
        std::lock_guard<std::recursive_mutex> guard(creationMutex());
        T* old = instance_.exchange(nullptr);
        if (old != nullptr) {
            delete old;
            SingletonManager::unregisterSingletonDestructor(&destroyInstance);
        }
    }

    static void setInstance(T* p)
    {
        std::lock_guard<std::recursive_mutex> guard(creationMutex());
        T* old = instance_.load();
        if (old != nullptr) {
            if (old != p) {
                delete old;
            }
            if (p == nullptr) {
                SingletonManager::unregisterSingletonDestructor(&destroyInstance);
            }
        } else if (p != nullptr) {
            SingletonManager::registerSingletonDestructor(&destroyInstance);
        }
        instance_.store(p, std::memory_order_release);
    }

protected:
    Singleton() {}

private:
    // Never destroyed, as the registry's lock.
    static std::recursive_mutex& creationMutex()
    {
        static auto* m = new std::recursive_mutex;
        return *m;
    }

    static inline std::atomic<T*> instance_{nullptr};
};

}  // namespace util
}  // namespace tn
