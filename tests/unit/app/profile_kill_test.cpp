// Profile saves killed at random moments: a process that saves over and
// over (through the script function writeToMS, or GameProfile::save) is
// ended by SIGKILL; the file on the stick is always the whole old or the
// whole new profile, never empty or cut, and after one more save it is the
// only file there: what the killed saves left went with it.
#include <Python.h>

#include <gtest/gtest.h>
#include <poll.h>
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
#include <string>
#include <thread>
#include <vector>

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

    // `kills` times: a child process saves the two images in turn, the one
    // not on the stick first, and is killed at a random moment after its
    // first save. Each time the file must be one of the two images; then one
    // save here must leave it alone on the stick. Returns how many kills left
    // another image than the one before.
    int killWhileSaving(int kills, const std::string& rel, const std::function<void(int)>& save,
                        const std::string (&images)[2])
    {
        std::mt19937 rng(1234);
        int changes = 0;
        for (int i = 0; i < kills; ++i) {
            const std::string before = file(rel);
            const int on = before == images[1] ? 1 : 0;
            int done[2];
            EXPECT_EQ(pipe(done), 0);
            pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                close(done[0]);
                for (int k = on + 1;; ++k) {
                    save(k % 2);
                    (void)!write(done[1], "s", 1);
                }
            }
            close(done[1]);
            EXPECT_GT(child, 0);
            pollfd first{done[0], POLLIN, 0};
            EXPECT_EQ(poll(&first, 1, 20000), 1) << "kill " << i << ": the child never saved";
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            close(done[0]);
            const std::string now = file(rel);
            EXPECT_TRUE(now == images[0] || now == images[1]) << "kill " << i << ": " << now.size() << " bytes";
            changes += now != before;
        }
        save(0);
        EXPECT_EQ(names(""), std::vector<std::string>{rel});
        return changes;
    }
};

TEST_F(ProfileKill, ScriptWritesAreWholeAfterAnyKill)
{
    const std::string images[2] = {std::string(40000, 'a'), std::string(60000, 'b')};
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    PyObject* bytes = Py_BuildValue("(y#y#)", images[0].data(), static_cast<Py_ssize_t>(images[0].size()),
                                    images[1].data(), static_cast<Py_ssize_t>(images[1].size()));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(PyDict_SetItemString(globals, "images", bytes), 0);
    Py_DECREF(bytes);
    ASSERT_EQ(PyRun_SimpleString("import vantor\nvantor.writeToMS('ms0:/profile.bin', images[0])\n"), 0);
    auto save = [&](int image) {
        std::string code = "vantor.writeToMS('ms0:/profile.bin', images[" + std::to_string(image) + "])\n";
        PyRun_SimpleString(code.c_str());
    };
    // Some kills come after an odd number of saves: the children saved.
    EXPECT_GT(killWhileSaving(120, "profile.bin", save, images), 0);
}

TEST_F(ProfileKill, ProfileSavesAreWholeAfterAnyKill)
{
    vantor::GameProfile profiles[2];
    profiles[1].dollars.value = 7;
    for (int i = 0; i < 2000; ++i) {
        profiles[1].CognitiveHistory.value.push_back(static_cast<float>(i));
    }
    std::string images[2];
    for (int i : {1, 0}) {
        ASSERT_EQ(profiles[i].save("ms0:/profile.bin"), 0);
        images[i] = file("profile.bin");
    }
    auto save = [&](int image) { profiles[image].save("ms0:/profile.bin"); };
    EXPECT_GT(killWhileSaving(60, "profile.bin", save, images), 0);
    vantor::GameProfile back;
    EXPECT_EQ(back.load("ms0:/profile.bin"), 0);
}

}  // namespace
