// The rendering service: start-up values, restart, camera position, script
// cameras across restarts, the frame's temporary references, drawing under
// the main camera.
#include "lib/graphics/Camera.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/RenderKit.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_display.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Packs red into the lowest byte and alpha into the highest: rgba(255, 0, 0) is 0xFF0000FF.
// Nothing is masked, so each component must lie in 0 to 255.
uint32_t rgba(int r, int g, int b, int a = 255) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// The interpreter is shared by all tests of the suite, while the kit is stopped after each one,
// also when an ASSERT left the test early. Tests may stop the kit themselves, since a further
// shutdown does nothing.
class Service : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) Py_InitializeEx(0);
    }
    static void TearDownTestSuite() {
        if (Py_IsInitialized()) Py_FinalizeEx();
    }
    void TearDown() override { vantor::RenderKit::getInstance().shutdown(); }
};

TEST_F(Service, StartUpValuesAndRestart) {
    vantor::RenderKit& rk = vantor::RenderKit::getInstance();
    EXPECT_EQ(rk.getCameraPos(), nullptr);
    rk.shutdown();  // nothing to stop
    // The second round shows that a restarted kit comes up with the same values as the first
    // start.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rk.init();
        ASSERT_TRUE(rk.isInitialized());
        ASSERT_NE(rk.camera, nullptr);
        RkCamera* first = rk.camera;
        rk.init();  // a second init does nothing
        EXPECT_EQ(rk.camera, first);
        const RkV2d* w = RkCameraGetViewWindow(rk.camera);
        EXPECT_FLOAT_EQ(w->x, 1.0f);
        // This is 136 / 240, half the screen height over the camera distance. With x at 1.0 the
        // view at distance 240 spans 480 x 272 units, one for each pixel.
        EXPECT_FLOAT_EQ(w->y, 0.56666666f);
        EXPECT_FLOAT_EQ(rk.distance, 240.0f);
        const RkV3d* d = rk.getCameraDefaultPos();
        // The default position is the middle of the 480 x 272 screen, moved back by the camera
        // distance.
        EXPECT_FLOAT_EQ(d->x, 240.0f);
        EXPECT_FLOAT_EQ(d->y, 136.0f);
        EXPECT_FLOAT_EQ(d->z, 240.0f);
        const RkV3d* p = rk.getCameraPos();
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->x, 240.0f, 1e-4);
        EXPECT_NEAR(p->z, 240.0f, 1e-4);
        EXPECT_FLOAT_EQ(RkCameraGetNearClipPlane(rk.camera), 0.05f);
        EXPECT_FLOAT_EQ(RkCameraGetFarClipPlane(rk.camera), 10000.0f);
        rk.shutdown();
        EXPECT_FALSE(rk.isInitialized());
        // Nothing points at the destroyed objects: the frame calls fail.
        EXPECT_EQ(rk.camera, nullptr);
        EXPECT_EQ(rk.cameraRaster, nullptr);
        EXPECT_EQ(rk.getCameraPos(), nullptr);
        RkRGBA black{0, 0, 0, 0};
        EXPECT_EQ(RkCameraClear(rk.camera, &black, 3), nullptr);
        EXPECT_EQ(RkCameraBeginUpdate(rk.camera), nullptr);
        EXPECT_EQ(RkCameraShowRaster(rk.camera, rk.displayId, 1), nullptr);
    }
}

// A script camera draws only with the kit it was made with, also where the
// next kit's rasters were given the addresses of the stopped kit's ones.
TEST_F(Service, ScriptCameraOfAStoppedKitIsRefused) {
    vantor::RenderKit& rk = vantor::RenderKit::getInstance();
    // The static type is used without importing its module, so it has to be made ready here before
    // it can be called.
    ASSERT_EQ(PyType_Ready(&vantor::vantor_camera_type), 0);
    rk.init();
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&vantor::vantor_camera_type));
    ASSERT_NE(object, nullptr);
    vantor::Camera* camera = reinterpret_cast<vantor::Camera*>(object);
    EXPECT_EQ(camera->usableCamera(), camera->camera);
    rk.shutdown();
    rk.init();
    // Handing over the new kit's rasters imitates reused addresses: comparing raster pointers
    // alone would accept this camera, so the refusal must rest on something else.
    RkCameraSetRaster(camera->camera, rk.cameraRaster);
    RkCameraSetZRaster(camera->camera, rk.zRaster);
    EXPECT_EQ(camera->usableCamera(), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    PyErr_Clear();
    Py_DECREF(object);
}

TEST_F(Service, MainCameraDrawsWorldUnitsAsPixels) {
    vantor::RenderKit& rk = vantor::RenderKit::getInstance();
    rk.init();
    // Move the camera away, then back to its default position.
    RkV3d moved{0, 0, 500};
    rk.setCameraPos(&moved);
    // The pixel positions checked below hold only from the default position, so this call must
    // fully undo the move before it.
    rk.setCameraPos(rk.getCameraDefaultPos());
    RkRGBA black{0, 0, 0, 0};
    ASSERT_TRUE(RkCameraClear(rk.camera, &black, 3));
    ASSERT_TRUE(RkCameraBeginUpdate(rk.camera));
    // Zeroed vertices leave z at 0, so the quad lies 240 units from the camera, the distance at
    // which a world unit covers one pixel.
    RkIm3DVertex v[4] = {};
    const float c[4][2] = {{100, 50}, {140, 50}, {140, 90}, {100, 90}};
    for (int i = 0; i < 4; ++i) {
        v[i].x = c[i][0];
        v[i].y = c[i][1];
        v[i].color = rgba(255, 0, 0);
    }
    const RkUInt16 idx[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, 0));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, idx, 6));
    RkIm3DEnd();
    RkCameraEndUpdate(rk.camera);
    ASSERT_TRUE(RkCameraShowRaster(rk.camera, rk.displayId, 1));
    psp::control::Frame f = psp::control::shownFrame();
    // World y runs upwards and frame rows downwards, so y 90 becomes row 272 - 90 = 182 and y 50
    // becomes the edge at 222. The quad fills columns 100 to 139 and rows 182 to 221.
    EXPECT_EQ(f.at(100, 182), rgba(255, 0, 0));
    EXPECT_EQ(f.at(139, 221), rgba(255, 0, 0));
    // These pixels lie just outside the four edges. They read alpha 255 although the clear colour
    // has alpha 0.
    for (auto [x, y] : {std::pair{99, 182}, {140, 182}, {100, 181}, {100, 222}}) EXPECT_EQ(f.at(x, y), rgba(0, 0, 0));
}

TEST_F(Service, TemporaryReferencesLiveUntilTheFrameIsShown) {
    vantor::RenderKit& rk = vantor::RenderKit::getInstance();
    PyObject* globals = PyDict_New();
    // A class statement looks up its build function in the builtins, so the globals need them. The
    // dictionary takes its own reference to the borrowed one.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* r = PyRun_String("class Drawn: pass\n", Py_file_input, globals, globals);
    ASSERT_TRUE(r) << "class";
    Py_DECREF(r);
    // This reference is borrowed from `globals`, which therefore has to stay until the last use of
    // the type.
    PyObject* type = PyDict_GetItemString(globals, "Drawn");
    for (bool showFails : {false, true}) {
        SCOPED_TRACE(showFails);
        rk.init();
        PyObject* obj = PyObject_CallNoArgs(type);
        ASSERT_TRUE(obj);
        // The weak reference tells whether the object is alive without keeping it so; it yields
        // None once the object is gone. Instances of a class written in Python allow this, plain
        // `object` instances do not.
        PyObject* weak = PyWeakref_NewRef(obj, nullptr);
        rk.addTemporaryRef(obj);
        Py_DECREF(obj);  // the script drops its last reference in the frame
        EXPECT_NE(PyWeakref_GetObject(weak), Py_None);
        // Stopping the kit leaves a null camera, which makes the show fail. The references must be
        // gone after the clear in that case too, or a failed frame would leak its objects.
        if (showFails) rk.shutdown();
        RkCamera* shown = RkCameraShowRaster(rk.camera, rk.displayId, 1);
        EXPECT_EQ(shown == nullptr, showFails);
        rk.clearTemporaryRefs();
        EXPECT_EQ(PyWeakref_GetObject(weak), Py_None);
        Py_DECREF(weak);
        rk.shutdown();
    }
    rk.clearTemporaryRefs();  // an empty list: nothing happens
    Py_DECREF(globals);
}

// What a finaliser run by the release draws belongs to the next frame: it
// lives until that frame is shown, then goes too.
PyObject* drawAgain(PyObject*, PyObject* object) {
    // The argument is only borrowed from the caller, so the kit has to take its own reference to
    // keep it beyond this call.
    vantor::RenderKit::getInstance().addTemporaryRef(object);
    Py_RETURN_NONE;
}

TEST_F(Service, WhatAReleaseDrawsLivesUntilTheNextFrameIsShown) {
    vantor::RenderKit& rk = vantor::RenderKit::getInstance();
    // The function object keeps a pointer to this definition instead of a copy, so the definition
    // must outlive it.
    static PyMethodDef draw = {"draw", drawAgain, METH_O, nullptr};
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* function = PyCFunction_New(&draw, nullptr);
    PyDict_SetItemString(globals, "draw", function);
    Py_DECREF(function);
    PyObject* r = PyRun_String("class Drawn: pass\n"
                               "class Drawing:\n"
                               "    def __init__(self, other): self.other = other\n"
                               "    def __del__(self): draw(self.other)\n",
                               Py_file_input, globals, globals);
    ASSERT_TRUE(r);
    Py_DECREF(r);
    PyObject* drawn = PyObject_CallNoArgs(PyDict_GetItemString(globals, "Drawn"));
    ASSERT_TRUE(drawn);
    PyObject* weak = PyWeakref_NewRef(drawn, nullptr);
    // A few drawings, each drawing the other object from its finaliser.
    for (int k = 0; k < 3; ++k) {
        PyObject* drawing = PyObject_CallOneArg(PyDict_GetItemString(globals, "Drawing"), drawn);
        ASSERT_TRUE(drawing);
        rk.addTemporaryRef(drawing);
        // From here the kit's list is the only owner of the drawing, so clearing the list runs its
        // finaliser.
        Py_DECREF(drawing);
    }
    // `drawn` now lives only through the `other` attribute of the three drawings.
    Py_DECREF(drawn);
    // Releasing the drawings runs `__del__`, which adds `drawn` to the list three times while that
    // list is being emptied. These additions must survive this pass, and the next clear drops all
    // three.
    rk.clearTemporaryRefs();
    EXPECT_NE(PyWeakref_GetObject(weak), Py_None);
    rk.clearTemporaryRefs();
    EXPECT_EQ(PyWeakref_GetObject(weak), Py_None);
    Py_DECREF(weak);
    Py_DECREF(globals);
}

TEST_F(Service, GrabScreenWritesTheFrameByExtension) {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/vantor-grab-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Paths starting with "host0:" now lead into the temporary directory, where the test looks for
    // the files.
    psp::control::setSetting("VANTOR_HOST0_DIR", dir);
    vantor::RenderKit& rk = vantor::RenderKit::getInstance();
    rk.init();
    RkRGBA colour{10, 20, 30, 255};
    ASSERT_TRUE(RkCameraClear(rk.camera, &colour, 3));
    // The -1 values make it visible if a field is left unwritten.
    int size[3] = {-1, -1, -1};
    char raw[] = "host0:shot.raw";
    // No frame was shown since the clear, so the grab has to deliver what was drawn and not wait
    // for a show.
    rk.grabScreen(raw, size);
    EXPECT_EQ(size[0], 480);
    EXPECT_EQ(size[1], 272);
    EXPECT_EQ(size[2], 32);
    std::ifstream in(dir + "/shot.raw", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The raw file is pixels alone, without a header: 480 * 272 pixels of 4 bytes are 522240
    // bytes.
    ASSERT_EQ(bytes.size(), 480u * 4 * 272);
    // The last pixel is the clear colour in the byte order red, green, blue, alpha: 10, 20, 30,
    // 255.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x0a\x14\x1e\xff"));

    // The upper-case extension must still select PNG, and a null size is accepted when the caller
    // does not want the dimensions.
    char png[] = "host0:shot.PNG";
    rk.grabScreen(png, nullptr);
    RkImage* back = RkPNGImageRead(png);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 480);
    EXPECT_EQ(back->height, 272);
    // Byte 2 of pixel 300 in the first row is its blue component, 30 in the clear colour.
    EXPECT_EQ(back->pixels[4 * 300 + 2], 30);
    RkImageDestroy(back);

    // Without a camera nothing is written.
    rk.shutdown();
    char none[] = "host0:none.raw";
    rk.grabScreen(none, size);
    // `size` still held 480 and 272 from the first grab, so the zeros prove that the failed grab
    // writes them.
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 0);
    EXPECT_EQ(size[2], 32);
    EXPECT_FALSE(std::filesystem::exists(dir + "/none.raw"));
    // The setting reaches beyond this test, so it is cleared before its directory is removed.
    psp::control::clearSetting("VANTOR_HOST0_DIR");
    std::filesystem::remove_all(dir);
}

}  // namespace
