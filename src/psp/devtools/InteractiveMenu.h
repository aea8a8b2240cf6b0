// A one-key text menu for development kits: reads keys from the kit's
// console "tty1:" and runs test and diagnostic actions.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace vantor {

class InteractiveMenu {
public:
    static InteractiveMenu* getInstance();

    virtual void run() = 0;
    virtual ~InteractiveMenu() {}
};

class InteractiveMenuImpl : public InteractiveMenu {
public:
    InteractiveMenuImpl();
    void run() override;

    typedef void (InteractiveMenuImpl::*Action)();
    typedef std::map<std::string, std::pair<Action, std::string>> CommandTable;
    const CommandTable& commands() const { return table; }

    // Reads one key; false at the end of the input (or on a read error).
    static bool readKey(int console, char& key);

private:
    void doRunKorvale();
    void doIoTest();
    void doPspTest();
    void doPythonRegression();
    void doNativeTests();
    void doPythonTests();
    void doReloadModules();
    void doToggleMemLog();
    void doIncVerbosity();
    void doDecVerbosity();
    void doMalloc();
    void doStressTest1();
    void doStressTest2();
    void doBadAlign();
    void doTestStat();
    void doChdir();
    void doListFileDesc();
    void doCloseFileDesc();
    void doOpenSomeFileDesc();
    void doToggleCacheUse();
    void doExit();

    void mallocStressTest(int count);
    void badAlignTest();

    CommandTable table;
    bool quit;
};

}  // namespace vantor
