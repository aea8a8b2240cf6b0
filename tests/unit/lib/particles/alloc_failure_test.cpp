// Allocation failures while a particle system is built, cloned or given its
// grid: MemoryError and an unbuilt (or unchanged) system, never an escaping
// std::bad_alloc. This program's operator new fails on request.
#include <Python.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "../strategies/strategy_env.h"

namespace {

// Allocations left before one fails; -1: none fails.
long allocationsLeft = -1;

void* allocate(std::size_t n)
{
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) {
        --allocationsLeft;
    }
    if (void* p = std::malloc(n != 0 ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n)
{
    return allocate(n);
}

void* operator new[](std::size_t n)
{
    return allocate(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept
{
    return operator new(n, tag);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

using strategytest::StrategyTest;

class AllocationFailure : public StrategyTest {
protected:
    // Runs the statement with allocation number `n` failing; "" when it ran
    // through, else the exception as "Type: text" (cleared). `failed` tells
    // whether the failure was reached.
    static std::string runFailing(const std::string& code, long n, bool& failed)
    {
        allocationsLeft = n;
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, ns, ns);
        failed = allocationsLeft < 0;
        allocationsLeft = -1;
        if (r != nullptr) {
            Py_DECREF(r);
            return "";
        }
        return error();
    }
};

// Every allocation of a construction fails in turn, for each kind of system.
TEST_F(AllocationFailure, ConstructionRaisesMemoryErrorAndLeavesTheSystemUnbuilt)
{
    const char* kinds[] = {
        "p.__init__(8, particlesSize=2.0)",
        "p.__init__(8, properties=[ParticlesStrategySize])",
    };
    for (const char* init : kinds) {
        ASSERT_TRUE(run("p = Particles.__new__(Particles)"));
        bool failed = true;
        long n = 0;
        for (; failed && n < 1000; ++n) {
            const std::string result = runFailing(init, n, failed);
            if (!failed) {
                EXPECT_EQ(result, "") << init << " with nothing failing";
                break;
            }
            EXPECT_EQ(result.substr(0, 12), "MemoryError:") << init << ", allocation " << n << ": " << result;
            EXPECT_EQ(system()->physicProfile, nullptr) << init << ", allocation " << n;
            EXPECT_EQ(system()->maxParticlesCount, 0);
            EXPECT_FALSE(run("p.update()"));
            PyErr_Clear();
        }
        EXPECT_GT(n, 3) << init << ": the construction allocates";
        EXPECT_TRUE(run("p.update()")) << init;
    }
}

TEST_F(AllocationFailure, GridAndCloneRaiseMemoryError)
{
    ASSERT_TRUE(run("p = Particles(8)\np.addParticles(8)"));
    bool failed = false;
    EXPECT_EQ(runFailing("p.gridActivated = True", 0, failed), "MemoryError: ");
    EXPECT_TRUE(failed);
    EXPECT_EQ(system()->gridActivated, 0);
    EXPECT_TRUE(run("p.gridActivated = True\np.update()"));
    EXPECT_EQ(system()->gridActivated, 1);

    for (long n = 0; n < 1000; ++n) {
        allocationsLeft = n;
        PyObject* copy = system()->clone();
        const bool reached = allocationsLeft < 0;
        allocationsLeft = -1;
        if (!reached) {
            EXPECT_NE(copy, nullptr);
            EXPECT_GT(n, 3);
            Py_XDECREF(copy);
            break;
        }
        EXPECT_EQ(copy, nullptr) << "allocation " << n;
        EXPECT_EQ(error().substr(0, 12), "MemoryError:") << "allocation " << n;
        Py_XDECREF(copy);
    }
}

}  // namespace
