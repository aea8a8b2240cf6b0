// Fixture of the data tests: temporary device folders served as the
// development host, a captured kernel console, and a fresh cache, loader
// and libc bridge for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/cache/Cache.h"
#include "lib/cache/CacheFacade.h"
#include "lib/cache/CacheObject.h"
#include "lib/cache/Loader.h"
#include "life_env.h"
#include "psp/CallbackHandler.h"
#include "psp/BridgeSource.h"
#include "psp/LibcBridge.h"

namespace datatest {

class DataTest : public lifetest::LifeTest {
protected:
    void SetUp() override
    {
        lifetest::LifeTest::SetUp();
        vantor::CallbackHandler::setInstance(new vantor::CallbackHandler());
        vantor::Cache::destroyInstance();
        vantor::Loader::setInstance(new vantor::Loader());
        vantor::LibcBridge::setInstance(new vantor::LibcBridge());
        vantor::setBridgeSource(&vantor::CacheFacade::kBridgeSource);
        initUmd(vantor::PspUmdManager::IO_MODE_HOST);
    }

    void TearDown() override
    {
        vantor::setBridgeSource(nullptr);
        vantor::LibcBridge::setInstance(new vantor::LibcBridge());
        vantor::Loader::setInstance(new vantor::Loader());
        vantor::Cache::destroyInstance();
        vantor::CallbackHandler::setInstance(new vantor::CallbackHandler());
        lifetest::LifeTest::TearDown();
    }

    // A file of the game folder (the host device).
    void hostFile(const std::string& rel, const std::string& bytes) { write(host / rel, bytes); }

    // Publishes a copy of the bytes under the path.
    static int cache(const std::string& url, const std::string& bytes, bool fat = false)
    {
        return vantor::CacheFacade::getInstance()->addObjectFromBuffer(
            url, const_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size()), fat,
            vantor::CacheFacade::OWNERSHIP_COPY);
    }

    // The cached bytes of a path, read through openBuffer/closeBuffer.
    static std::string cached(const std::string& url);

    static std::string console() { return psp::control::takeConsole(); }
};

// Container bytes laid out as the writer does, with a valid checksum.
struct Member {
    std::string name;
    std::string bytes;
};
std::string makeContainer(const std::vector<Member>& members, uint32_t version = 1);
// Recomputes the checksum of a container in place.
void reseal(std::string& container);
uint32_t le32(const std::string& bytes, size_t offset);
void put32(std::string& bytes, size_t offset, uint32_t value);

} // namespace datatest
