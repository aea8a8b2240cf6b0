// Test environment for kit tests that touch files: a temporary "host0:" folder,
// the file-system manager with its default file system, the PNG format, and a
// current texture dictionary.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pspcontrol/control.h"
#include "rk/rk.h"

class KitFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantor-kit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        psp::control::setSetting("VANTOR_HOST0_DIR", root_);
        ASSERT_TRUE(RkFSManagerOpen(-1));
        ASSERT_TRUE(RkImageRegisterImageFormat("png", RkPNGImageRead, RkPNGImageWrite));
        RkImageSetPath("");
        dict_ = RkTexDictionaryCreate();
        RkTexDictionarySetCurrent(dict_);
    }

    void TearDown() override {
        RkTexDictionaryDestroy(dict_);
        RkTexDictionarySetCurrent(nullptr);
        RkImageSetPath("");
        RkImageUnregisterAllFormats();
        RkFSManagerClose();
        psp::control::clearSetting("VANTOR_HOST0_DIR");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Host path of a file under the temporary folder.
    std::string host(const std::string& rel) const { return root_ + "/" + rel; }

    void writeFile(const std::string& rel, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
        std::ofstream(host(rel), std::ios::binary) << bytes;
    }

    std::string readFile(const std::string& rel) const {
        std::ifstream in(host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string root_;
    RkTexDictionary* dict_ = nullptr;
};
