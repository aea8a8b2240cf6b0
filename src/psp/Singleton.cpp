#include "psp/Singleton.h"

#include <algorithm>

namespace tn {
namespace util {

std::list<SingletonManager::DestroyFunction> SingletonManager::destructorsStack;
bool SingletonManager::isDestroyingAllSingletons = false;

std::recursive_mutex& SingletonManager::registryMutex()
{
    static std::recursive_mutex m;
    return m;
}

void SingletonManager::registerSingletonDestructor(DestroyFunction f)
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    destructorsStack.push_front(f);
}

void SingletonManager::unregisterSingletonDestructor(DestroyFunction f)
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    if (isDestroyingAllSingletons) {
        return;
    }
    auto it = std::find(destructorsStack.begin(), destructorsStack.end(), f);
    if (it != destructorsStack.end()) {
        destructorsStack.erase(it);
    }
}

void SingletonManager::destroyAllSingletons()
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    isDestroyingAllSingletons = true;
    // A destroy function may create another singleton (which registers at
    // the front): walk until the list is empty.
    while (!destructorsStack.empty()) {
        DestroyFunction f = destructorsStack.front();
        destructorsStack.pop_front();
        f();
    }
    isDestroyingAllSingletons = false;
}

std::list<SingletonManager::DestroyFunction> SingletonManager::registeredDestructors()
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    return destructorsStack;
}

}  // namespace util
}  // namespace tn
