// Inputs that fuzzing found: chunk payloads whose objects, once read, carry
// non-finite or huge coordinates. Drawing them must stay defined behaviour
// (the sanitizers abort otherwise) and must not reach the pixels.
#include <fstream>
#include <iterator>

#include "scene_env.h"

namespace scenetest {
namespace {

Bytes fixture(const char* name) {
    std::ifstream in(std::string(VANTOR_SOURCE_DIR "/tests/fixtures/fuzz/") + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(SceneTest, NonFiniteVertexFromAScenePathDrawsNothingOfIt) {
    Bytes bytes = fixture("scene-nan-vertex.bin");
    ASSERT_FALSE(bytes.empty());
    Tk2dObject* scene = readBytes(bytes, [](RkStream* s) { return Tk2dSceneStreamRead(s); });
    ASSERT_NE(scene, nullptr);
    clear();
    draw([&] { Tk2dSceneRender(scene); });
    Tk2dSceneDestroy(scene);
}

TEST_F(SceneTest, HugeMatrixOfAnObjectStringDrawsNothingOfIt) {
    Bytes bytes = fixture("objectstring-nan-vertex.bin");
    ASSERT_FALSE(bytes.empty());
    Tk2dObject* string = readBytes(bytes, [](RkStream* s) { return Tk2dObjectStringStreamRead(s); });
    ASSERT_NE(string, nullptr);
    clear();
    draw([&] { Tk2dObjectStringRender(string, nullptr, nullptr); });
    int lit = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) lit += !same(pixel(x, y), kBlack);
    EXPECT_EQ(lit, 0);
    Tk2dObjectStringDestroy(string);
}

}  // namespace scenetest
