// Images of cached files: an image of the very cached file a live image's
// texture was made from takes that texture without reading the file; bytes
// that left the cache, or a file read from elsewhere, are read again.
#include <Python.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data_env.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Image.h"
#include "lib/graphics/RenderKit.h"
#include "png_write.h"
#include "rk/rkfs.h"

// The interpreter keeps its own allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\n";
}

namespace {

const char* const kPath = "data/pic.png";

// Reads of the kit's "cache:" file system, counted.
int kitReads = 0;
RkFSFReadFn cacheRead = nullptr;

RkUInt32 countedRead(RkFile* file, void* buffer, RkUInt32 count)
{
    ++kitReads;
    return cacheRead(file, buffer, count);
}

// A width x height RGBA picture, every pixel `rgba` (R in the lowest byte).
std::string rgbaPng(int width, int height, uint32_t rgba)
{
    testsupport::PngSpec spec;
    spec.width = width;
    spec.height = height;
    for (int i = 0; i < width * height; ++i) {
        for (int c = 0; c < 4; ++c) {
            spec.rows.push_back(static_cast<uint8_t>(rgba >> (8 * c)));
        }
    }
    std::vector<uint8_t> bytes = testsupport::encodePng(spec);
    return std::string(bytes.begin(), bytes.end());
}

// A 4 x 4 palette picture of one grey.
std::string palettePng()
{
    testsupport::PngSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.colorType = 3;
    spec.rows.assign(16, 0);
    spec.palette = {90, 90, 90};
    std::vector<uint8_t> bytes = testsupport::encodePng(spec);
    return std::string(bytes.begin(), bytes.end());
}

class CachedImages : public datatest::DataTest {
protected:
    void SetUp() override
    {
        datatest::DataTest::SetUp();
        if (!Py_IsInitialized()) {
            Py_InitializeEx(0);
        }
        ASSERT_EQ(PyType_Ready(&vantor::vantor_image_type), 0);
        vantor::RenderKit::getInstance().init();
        RkFileSystem* fs = RkFSManagerGetFileSystemFromName("psp");
        ASSERT_NE(fs, nullptr);
        cacheRead = fs->fRead;
        fs->fRead = countedRead;
        kitReads = 0;
    }

    void TearDown() override
    {
        for (PyObject* image : images) {
            Py_DECREF(image);
        }
        if (PyErr_Occurred()) {
            PyErr_Print();
            ADD_FAILURE() << "an exception was left set";
        }
        vantor::RenderKit::getInstance().shutdown();
        datatest::DataTest::TearDown();
    }

    // A new image of the path (kept until the test ends); null when it raised.
    vantor::Image* image(const char* path = kPath)
    {
        PyObject* object =
            PyObject_CallFunction(reinterpret_cast<PyObject*>(&vantor::vantor_image_type), "s", path);
        if (object == nullptr) {
            PyErr_Print();
            return nullptr;
        }
        images.push_back(object);
        return reinterpret_cast<vantor::Image*>(object);
    }

    static uint32_t firstPixel(const vantor::Image* image)
    {
        uint32_t pixel = 0;
        std::memcpy(&pixel, RkTextureGetRaster(image->texture)->pixels, 4);
        return pixel;
    }

    std::vector<PyObject*> images;
};

TEST_F(CachedImages, ASecondImageOfACachedFileTakesTheTextureUnread)
{
    struct Case {
        const char* name;
        std::string png;
        float width, height;
        int depth;
        bool notPowerOfTwo;
    } cases[] = {
        {"rgba", rgbaPng(4, 8, 0xFF0000FFu), 4.0f, 8.0f, 32, false},
        {"palette", palettePng(), 4.0f, 4.0f, 8, false},
        {"3 x 5", rgbaPng(3, 5, 0x80402010u), 3.0f, 5.0f, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cache(kPath, c.png), 0);
        const vantor::Image* first = image();
        ASSERT_NE(first, nullptr);
        EXPECT_GT(kitReads, 0);
        const int reads = kitReads;
        console();
        const vantor::Image* second = image();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(kitReads, reads);
        EXPECT_EQ(second->texture, first->texture);
        // Held by each image (a brush of its own holds it too once the
        // image is drawn the plain way).
        EXPECT_EQ(RkTextureGetRefCount(first->texture), 2);
        EXPECT_EQ(second->width, c.width);
        EXPECT_EQ(second->originalHeight, c.height);
        EXPECT_EQ(second->depth, c.depth);
        EXPECT_EQ(console().find("TARNEL ERROR: image_textureFromImage: Raster from image 'data/pic.png' is not a "
                                 "power of two, and will be resized!! (unsafe RK code)") != std::string::npos,
                  c.notPowerOfTwo);
        for (PyObject* object : images) {
            Py_DECREF(object);
        }
        images.clear();
        ASSERT_EQ(vantor::CacheFacade::getInstance()->unload(kPath), 0);
    }
}

TEST_F(CachedImages, BytesThatLeftTheCacheAreReadAgain)
{
    const std::string red = rgbaPng(4, 4, 0xFF0000FFu);
    ASSERT_EQ(cache(kPath, red), 0);
    const vantor::Image* a = image();
    ASSERT_NE(a, nullptr);

    // Other bytes under the same path: read, a texture of their own.
    ASSERT_EQ(vantor::CacheFacade::getInstance()->unload(kPath), 0);
    ASSERT_EQ(cache(kPath, rgbaPng(4, 4, 0xFF00FF00u)), 0);
    int reads = kitReads;
    const vantor::Image* b = image();
    ASSERT_NE(b, nullptr);
    EXPECT_GT(kitReads, reads);
    EXPECT_NE(b->texture, a->texture);
    EXPECT_EQ(firstPixel(b), 0xFF00FF00u);
    EXPECT_EQ(firstPixel(a), 0xFF0000FFu);

    // The first bytes again, as a new object: read once, then the texture
    // of the same pixels is taken as it stands.
    ASSERT_EQ(vantor::CacheFacade::getInstance()->unload(kPath), 0);
    ASSERT_EQ(cache(kPath, red), 0);
    reads = kitReads;
    const vantor::Image* again = image();
    ASSERT_NE(again, nullptr);
    EXPECT_GT(kitReads, reads);
    EXPECT_EQ(again->texture, a->texture);
    reads = kitReads;
    EXPECT_EQ(image()->texture, a->texture);
    EXPECT_EQ(kitReads, reads);

    // Without the cache the kit reads the file system's copy, every time.
    hostFile(kPath, rgbaPng(4, 4, 0xFFFF0000u));
    vantor::LibcBridge::getInstance()->useCache = false;
    for (int round = 0; round < 2; ++round) {
        reads = kitReads;
        const vantor::Image* disk = image();
        ASSERT_NE(disk, nullptr);
        EXPECT_GT(kitReads, reads);
        EXPECT_EQ(firstPixel(disk), 0xFFFF0000u);
    }
    vantor::LibcBridge::getInstance()->useCache = true;
    for (PyObject* object : images) {
        Py_DECREF(object);
    }
    images.clear();
    vantor::CacheFacade::getInstance()->unload(kPath);
}

}  // namespace
