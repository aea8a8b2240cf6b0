#include "psp/Singleton.h"

#include <algorithm>

namespace tn {
namespace util {

bool SingletonManager::isDestroyingAllSingletons = false;

// The registry and its lock are never destroyed: a thread still running at
// the process's exit may register or unregister while the exit runs the
// destructors of statics.
std::recursive_mutex& SingletonManager::registryMutex()
{
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::list<SingletonManager::DestroyFunction>& SingletonManager::destructors()
{
    static auto* list = new std::list<DestroyFunction>;
    return *list;
}

void SingletonManager::registerSingletonDestructor(DestroyFunction f)
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    destructors().push_front(f);
}

void SingletonManager::unregisterSingletonDestructor(DestroyFunction f)
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    if (isDestroyingAllSingletons) {
        return;
    }
    auto it = std::find(destructors().begin(), destructors().end(), f);
    if (it != destructors().end()) {
        destructors().erase(it);
    }
}

void SingletonManager::destroyAllSingletons()
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    isDestroyingAllSingletons = true;
    // A destroy function may create another singleton (which registers at
    // the front): walk until the list is empty.
    while (!destructors().empty()) {
        DestroyFunction f = destructors().front();
        destructors().pop_front();
        f();
    }
    isDestroyingAllSingletons = false;
}

std::list<SingletonManager::DestroyFunction> SingletonManager::registeredDestructors()
{
    std::lock_guard<std::recursive_mutex> guard(registryMutex());
    return destructors();
}

}  // namespace util
}  // namespace tn
