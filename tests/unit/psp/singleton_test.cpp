/*
 * Checks the singleton registry first, then the small number and string helpers. The singleton
 * tests create, replace and destroy objects, and compare two records: the log that the destructors
 * write and the list of destroy functions held by the registry. The random tests run the engine's
 * generator in step with the C library's, so both sides must be seeded alike and draw equally
 * often. The remaining tests compare helper results with fixed values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "psp/Singleton.h"
#include "psp/Utils.h"

namespace {

using tn::util::Singleton;
using tn::util::SingletonManager;

// Shared by the singleton tests and filled in order of destruction. A test that checks its
// contents clears it first, since entries from earlier tests remain.
std::vector<std::string> g_destroyed;

// Each number makes a separate type with its own instance and its own destroyInstance, so the
// tests don't share objects unless they use the same number.
template <int N>
struct Service : Singleton<Service<N>> {
    ~Service() override { g_destroyed.push_back("service" + std::to_string(N)); }
};

template <class T>
int registrations()
{
    // A type is recognised in the list by the address of its destroyInstance, so a double
    // registration would count as 2.
    auto list = SingletonManager::registeredDestructors();
    return static_cast<int>(std::count(list.begin(), list.end(), &T::destroyInstance));
}

TEST(Singleton, GetInstanceCreatesOnceAndRegistersOnce)
{
    using S = Service<1>;
    S* a = S::getInstance();
    S* b = S::getInstance();
    EXPECT_EQ(a, b);
    EXPECT_EQ(registrations<S>(), 1);
    S::destroyInstance();
    EXPECT_EQ(registrations<S>(), 0);
}

TEST(Singleton, SetInstanceReplacesAndKeepsOneRegistration)
{
    using S = Service<2>;
    g_destroyed.clear();
    S::setInstance(nullptr);  // nothing there: nothing happens
    EXPECT_TRUE(g_destroyed.empty());
    EXPECT_EQ(registrations<S>(), 0);

    S* first = S::getInstance();
    S* second = new S();
    S::setInstance(second);
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"service2"});
    EXPECT_EQ(S::getInstance(), second);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(registrations<S>(), 1);

    // Passing the current object must not destroy it: the log stays at 1 entry. Setting null then
    // makes it 2, and destroying the last object 3.
    S::setInstance(S::getInstance());  // the same object stays alive
    EXPECT_EQ(g_destroyed.size(), 1u);

    S::setInstance(nullptr);
    EXPECT_EQ(g_destroyed.size(), 2u);
    EXPECT_EQ(registrations<S>(), 0);

    S::setInstance(new S());  // from nothing: registers
    EXPECT_EQ(registrations<S>(), 1);
    S::destroyInstance();
    S::destroyInstance();  // nothing left: only stays null
    EXPECT_EQ(registrations<S>(), 0);
    EXPECT_EQ(g_destroyed.size(), 3u);
}

void notRegistered() {}

TEST(Singleton, DestroyAllInReverseOrderOfCreation)
{
    g_destroyed.clear();
    auto before = SingletonManager::registeredDestructors();
    SingletonManager::unregisterSingletonDestructor(&notRegistered);  // changes nothing
    EXPECT_EQ(SingletonManager::registeredDestructors(), before);

    Service<3>::getInstance();
    Service<4>::getInstance();
    Service<5>::getInstance();
    // This empties the whole registry, not just the three services created here.
    SingletonManager::destroyAllSingletons();
    std::vector<std::string> expected = {"service5", "service4", "service3"};
    EXPECT_EQ(g_destroyed, expected);
    EXPECT_TRUE(SingletonManager::registeredDestructors().empty());
    // A new first use creates again.
    EXPECT_NE(Service<3>::getInstance(), nullptr);
    Service<3>::destroyInstance();
}

TEST(Utils, RandomStaysBelowOne)
{
    EXPECT_EQ(vantor::randomFromRand(0), 0.0f);
    // With RAND_MAX at 2147483647, floats just below 2^31 are 128 apart. RAND_MAX - 63 lies
    // halfway and rounds up to 2^31, while RAND_MAX - 64 rounds down, so a plain division could
    // give 1.0 for the first three values.
    for (int v : {RAND_MAX, RAND_MAX - 1, RAND_MAX - 63, RAND_MAX - 64, RAND_MAX / 2}) {
        float r = vantor::randomFromRand(v);
        EXPECT_GE(r, 0.0f) << v;
        EXPECT_LT(r, 1.0f) << v;
    }
    vantor::srand(7);
    for (int i = 0; i < 100000; ++i) {
        float r = vantor::random();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
    }
}

// The engine's stream gives the C library's rand() numbers after each seed
// (0 included), one at a time or in batches.
TEST(Utils, RandGivesTheLibrarysNumbers)
{
    for (unsigned seed : {0u, 1u, 2u, 42u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        vantor::srand(seed);
        std::srand(seed);
        for (int i = 0; i < 400; ++i) {
            ASSERT_EQ(vantor::rand(), std::rand()) << "seed " << seed << " at " << i;
        }
        // Batches of several lengths (past the state's 31 words and round
        // it again), each taking up the stream where the last left it.
        for (int n : {37, 1, 5, 31, 300, 2}) {
            // Holds the longest batch in the list above; a longer one needs a larger array.
            float batch[300];
            vantor::randoms(batch, n);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(batch[i], vantor::randomFromRand(std::rand())) << "seed " << seed << ", " << n << " at " << i;
            }
            // One more draw from both sides shows that the batch used up exactly n numbers.
            ASSERT_EQ(vantor::rand(), std::rand()) << "seed " << seed << " after " << n;
        }
        ASSERT_EQ(vantor::random(), vantor::randomFromRand(std::rand())) << "seed " << seed;
    }
}

TEST(Utils, PrefixAndSuffix)
{
    // The rows include parts longer than the text, which never match, and a pair differing only in
    // case.
    struct Case {
        const char* text;
        const char* part;
        bool starts;
        bool ends;
    } cases[] = {
        {"", "", true, true},
        {"abc", "", true, true},
        {"abc", "a", true, false},
        {"abc", "c", false, true},
        {"abc", "abc", true, true},
        {"abc", "abcd", false, false},
        {"ab", "xab", false, false},
        {"Data/x.PNG", "data", false, false},
        {"Data/x.PNG", ".PNG", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vantor::startsWith(c.text, c.part), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(vantor::endsWith(c.text, c.part), c.ends) << c.text << " / " << c.part;
    }
}

TEST(Utils, LowerString)
{
    std::string name = "StringOSD";
    EXPECT_EQ(vantor::lowerString(name), "stringosd");
    EXPECT_EQ(name, "stringosd");

    std::string longer = "XXXXXXXXXXXX";
    // Nine letters overwrite the start of twelve, so the last three X stay.
    EXPECT_EQ(vantor::lowerString(std::string("MediaBank"), longer), "mediabankXXX");

    std::string shorter = "ab";  // grown, never written past its end
    EXPECT_EQ(vantor::lowerString(std::string("OPTIONS"), shorter), "options");

    std::string empty;
    EXPECT_EQ(vantor::lowerString(std::string(""), empty), "");
}

TEST(Utils, TabSize)
{
    int values[7] = {};
    // Counts elements, not bytes.
    EXPECT_EQ(vantor::getTabSize(values), 7u);
}

TEST(Utils, LargestAvailableBlock)
{
    int size = vantor::getLargestAvailableMemoryBlock();
    EXPECT_GT(size, 0);
    EXPECT_LT(size, 0x2000000);
}

}  // namespace
