// Profile saves killed at random moments: a process that saves over and
// over (through the script function writeToMS, or GameProfile::save) is
// ended by SIGKILL; the file on the stick is always the whole old or the
// whole new profile, never empty or cut.
#include <Python.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "GameProfile.h"
#include "VantorModuleTables.h"
#include "lib/PythonHost.h"
#include "lib/VantorModule.h"
#include "lib/graphics/RenderKit.h"
#include "memstick_env.h"

namespace {

namespace fs = std::filesystem;

class ProfileKill : public testsupport::MemStickTest {
protected:
    static void SetUpTestSuite()
    {
        if (Py_IsInitialized()) {
            return;
        }
        static const fs::path data = fs::temp_directory_path() / ("vantor-kill-" + std::to_string(::getpid()));
        fs::create_directories(data);
        vantor::RenderKit::getInstance().init();
        ASSERT_EQ(vantor::registerVantorModule(vantor::vantorModuleTables()), 0);
        ASSERT_EQ(vantor::initPython(data.string()), 0);
        ASSERT_EQ(vantor::initvantor(), 0);
        fs::remove_all(data);
    }

    std::string file(const std::string& rel)
    {
        std::ifstream in(dir + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs `save(k)` for k = 0, 1, 2 ... in a child process killed after a
    // random pause, `kills` times. Each time the file must be one of the
    // images the saves write; returns the images found.
    std::set<std::string> killWhileSaving(int kills, const std::string& rel, const std::function<void(int)>& save,
                                          const std::set<std::string>& images)
    {
        std::mt19937 rng(1234);
        std::set<std::string> seen;
        for (int i = 0; i < kills; ++i) {
            pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (int k = 0;; ++k) {
                    save(k);
                }
            }
            EXPECT_GT(child, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            std::string now = file(rel);
            EXPECT_EQ(images.count(now), 1u) << "kill " << i << ": " << now.size() << " bytes";
            seen.insert(now);
        }
        return seen;
    }
};

TEST_F(ProfileKill, ScriptWritesAreWholeAfterAnyKill)
{
    const std::string a(40000, 'a');
    const std::string b(60000, 'b');
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    PyObject* images = Py_BuildValue("(y#y#)", a.data(), static_cast<Py_ssize_t>(a.size()), b.data(),
                                     static_cast<Py_ssize_t>(b.size()));
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(PyDict_SetItemString(globals, "images", images), 0);
    Py_DECREF(images);
    ASSERT_EQ(PyRun_SimpleString("import vantor\nvantor.writeToMS('ms0:/profile.bin', images[0])\n"), 0);
    auto save = [&](int k) {
        std::string code = "vantor.writeToMS('ms0:/profile.bin', images[" + std::to_string(k % 2) + "])\n";
        PyRun_SimpleString(code.c_str());
    };
    std::set<std::string> seen = killWhileSaving(120, "profile.bin", save, {a, b});
    // The children saved: both images were found on the stick.
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ProfileKill, ProfileSavesAreWholeAfterAnyKill)
{
    vantor::GameProfile p, q;
    q.dollars.value = 7;
    for (int i = 0; i < 2000; ++i) {
        q.CognitiveHistory.value.push_back(static_cast<float>(i));
    }
    ASSERT_EQ(p.save("ms0:/profile.bin"), 0);
    const std::string first = file("profile.bin");
    ASSERT_EQ(q.save("ms0:/profile.bin"), 0);
    const std::string second = file("profile.bin");
    auto save = [&](int k) { (k % 2 ? p : q).save("ms0:/profile.bin"); };
    std::set<std::string> seen = killWhileSaving(60, "profile.bin", save, {first, second});
    EXPECT_EQ(seen.size(), 2u);
    vantor::GameProfile back;
    EXPECT_EQ(back.load("ms0:/profile.bin"), 0);
}

}  // namespace
