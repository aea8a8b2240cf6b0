// Immediate-mode draws kept by a replay and drawn again, against the same
// draws made plainly.
#include "kit/engine_internal.h"
#include "kit_scene.h"
#include "rk/rk.h"
#include "rk/rkim3dreplay.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

float uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

// A camera with colour and depth rasters of its own, on the scene's frame.
struct World {
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkCamera* camera = nullptr;

    World(const KitScene& scene, int width, int height) {
        raster = RkRasterCreate(width, height, 32, rkRASTERTYPECAMERA);
        zRaster = RkRasterCreate(width, height, 32, rkRASTERTYPEZBUFFER);
        camera = RkCameraCreate();
        RkCameraSetRaster(camera, raster);
        RkCameraSetZRaster(camera, zRaster);
        RkCameraSetFrame(camera, scene.frame);
        RkCameraSetViewWindow(camera, RkCameraGetViewWindow(scene.camera));
        RkCameraSetNearClipPlane(camera, 0.05f);
        RkCameraSetFarClipPlane(camera, 10000.0f);
    }
    ~World() {
        RkCameraDestroy(camera);
        RkRasterDestroy(raster);
        RkRasterDestroy(zRaster);
    }

    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> out;
        for (RkRaster* r : {raster, zRaster}) {
            const uint8_t* p = RkRasterGetPixels(r);
            out.insert(out.end(), p, p + size_t(r->stride) * size_t(r->height));
        }
        return out;
    }
};

RkRaster* randomTexture(std::mt19937& rng, int w, int h) {
    RkRaster* r = RkRasterCreate(w, h, 32, rkRASTERTYPETEXTURE);
    auto* p = reinterpret_cast<uint32_t*>(RkRasterGetPixels(r));
    for (int k = 0; k < w * h; ++k) {
        const uint32_t a = rng() % 3 == 0 ? 0u : rng() % 3 == 0 ? 255u : rng() & 0xFF;
        p[k] = (rng() & 0x00FFFFFFu) | a << 24;
    }
    return r;
}

// Texture choices besides the shared ones.
constexpr int kNoTexture = -1, kOwnRaster = -2, kCanvas = -3;

// Something drawn as a few quads: a line of glyph-like cells side by side,
// turned and scaled quads, or quads over each other; one list (drawn at
// once or in two draws), or one strip per quad.
struct Piece {
    RkIm3DReplay* replay = nullptr;  // the replayed world's
    std::vector<RkIm3DVertex> vertices;
    bool strip = false;
    bool split = false;  // a list drawn as two draws from one transform
    bool hasWorld = false;
    RkMatrix world{};
    int texture = kNoTexture;
    intptr_t filter = 1, address = 1, srcBlend = 5, dstBlend = 6, cull = 1;
    bool zTest = true, zWrite = true;
    // The vertices given in the replay's last scope that gave any, and the
    // replay's scopes then.
    std::vector<RkIm3DVertex> given;
    uint64_t givenScope = 0;
    int quads() const { return int(vertices.size() / 4); }
};

void states(std::mt19937& rng, Piece& p, int textures) {
    static const intptr_t blends[][2] = {{5, 6}, {5, 6}, {5, 2}, {2, 1}, {9, 11}, {2, 2}};
    const auto& b = blends[rng() % 6];
    p.srcBlend = b[0];
    p.dstBlend = b[1];
    p.filter = rng() % 3 ? 2 : 1;
    p.address = intptr_t(1 + rng() % 4);
    p.cull = intptr_t(1 + rng() % 3);
    p.zTest = rng() % 4 != 0;
    p.zWrite = rng() % 4 != 0;
    const int pick = int(rng() % unsigned(textures + 3));
    p.texture = pick < textures ? pick : pick == textures ? kNoTexture : pick == textures + 1 ? kOwnRaster : kCanvas;
}

void placement(std::mt19937& rng, Piece& p) {
    p.hasWorld = rng() % 3 == 0;
    RkMatrixSetIdentity(&p.world);
    if (!p.hasWorld) return;
    const RkV3d axis{0, 0, 1}, scale{uniform(rng, 0.5f, 2.0f), uniform(rng, 0.5f, 2.0f), 1.0f};
    const RkV3d move{uniform(rng, -40.0f, 40.0f), uniform(rng, -30.0f, 30.0f), 0.0f};
    RkMatrixScale(&p.world, &scale, rkCOMBINEPOSTCONCAT);
    RkMatrixRotate(&p.world, &axis, uniform(rng, -40.0f, 40.0f), rkCOMBINEPOSTCONCAT);
    RkMatrixTranslate(&p.world, &move, rkCOMBINEPOSTCONCAT);
}

RkIm3DVertex corner(float x, float y, float z, float u, float v, uint32_t color) {
    RkIm3DVertex c{};
    c.x = x;
    c.y = y;
    c.z = z;
    c.u = u;
    c.v = v;
    c.color = color;
    return c;
}

Piece makePiece(std::mt19937& rng, int textures) {
    Piece p;
    p.strip = rng() % 4 == 0;
    p.split = !p.strip && rng() % 3 == 0;
    states(rng, p, textures);
    placement(rng, p);
    const float z = rng() % 4 == 0 ? 10.0f * float(1 + rng() % 3) : 0.0f;  // layers at 0, 10, 20 and 30
    const uint32_t color = rng() % 2 ? 0xFFFFFFFFu : uint32_t(rng());
    const int kind = int(rng() % 3);
    float x = float(int(rng() % 460)) + (rng() % 2 ? 0.5f : uniform(rng, 0.0f, 1.0f));
    const float y = float(int(rng() % 260)) + (rng() % 2 ? 0.5f : uniform(rng, 0.0f, 1.0f));
    const int count = int(1 + rng() % 8);
    for (int n = 0; n < count; ++n) {
        float x0, y0, x1, y1, u0 = 0, v0 = 0, u1 = 1, v1 = 1;
        if (kind == 0) {  // cells side by side, a texel a pixel
            const float w = float(3 + rng() % 6), h = 9.0f;
            x0 = x, y0 = y, x1 = x + w, y1 = y + h;
            u0 = float(rng() % 24) / 32.0f + 0.5f / 32.0f, u1 = u0 + w / 32.0f;
            v0 = 0.5f / 16.0f, v1 = v0 + h / 16.0f;
            x = x1;
        } else if (kind == 1) {  // anywhere, any size
            x0 = uniform(rng, -20.0f, 470.0f), y0 = uniform(rng, -20.0f, 260.0f);
            x1 = x0 + uniform(rng, 1.0f, 40.0f), y1 = y0 + uniform(rng, 1.0f, 60.0f);
            u0 = uniform(rng, -0.5f, 1.0f), v0 = uniform(rng, -0.5f, 1.0f);
            u1 = u0 + uniform(rng, -1.0f, 2.0f), v1 = v0 + uniform(rng, -1.0f, 2.0f);
        } else {  // over each other
            x0 = x + uniform(rng, -20.0f, 20.0f), y0 = y + uniform(rng, -20.0f, 20.0f);
            x1 = x0 + uniform(rng, 10.0f, 120.0f), y1 = y0 + uniform(rng, 10.0f, 60.0f);
            u0 = uniform(rng, -0.5f, 1.0f), v0 = uniform(rng, -0.5f, 1.0f);
            u1 = u0 + uniform(rng, -1.0f, 2.0f), v1 = v0 + uniform(rng, -1.0f, 2.0f);
        }
        const uint32_t top = rng() % 4 == 0 ? uint32_t(rng()) : color;
        p.vertices.push_back(corner(x0, y0, z, u0, v1, color));
        p.vertices.push_back(corner(x1, y0, z, u1, v1, color));
        p.vertices.push_back(corner(x1, y1, z, u1, v0, top));
        p.vertices.push_back(corner(x0, y1, z, u0, v0, top));
    }
    return p;
}

void set(RkRenderState s, intptr_t v) { RkRenderStateSet(s, reinterpret_cast<void*>(v)); }

// The piece's draws into the current update, from `own` when it draws from
// its world's raster. `again`: a list's transform, when the piece gives the
// vertices it gave in its replay's last scope, is asked of the replay first
// (counted in `agains` when it gives them).
void drawPiece(const Piece& p, const std::vector<RkRaster*>& textures, RkRaster* own, RkRaster* canvas,
               bool again = false, long* agains = nullptr) {
    RkRaster* texture = p.texture >= 0 ? textures[size_t(p.texture)]
                        : p.texture == kOwnRaster ? own
                        : p.texture == kCanvas ? canvas
                                               : nullptr;
    set(rkRENDERSTATETEXTURERASTER, reinterpret_cast<intptr_t>(texture));
    set(rkRENDERSTATETEXTUREFILTER, p.filter);
    set(rkRENDERSTATETEXTUREADDRESS, p.address);
    set(rkRENDERSTATESRCBLEND, p.srcBlend);
    set(rkRENDERSTATEDESTBLEND, p.dstBlend);
    set(rkRENDERSTATECULLMODE, p.cull);
    set(rkRENDERSTATEZTESTENABLE, p.zTest);
    set(rkRENDERSTATEZWRITEENABLE, p.zWrite);
    const RkUInt32 flags = texture ? rkIM3D_VERTEXUV : 0;
    std::vector<RkIm3DVertex> v = p.vertices;  // the kit may write into what it transforms
    const RkMatrix* world = p.hasWorld ? &p.world : nullptr;
    if (p.strip) {
        static const RkUInt16 strip[4] = {0, 1, 3, 2};
        for (int q = 0; q < p.quads(); ++q) {
            ASSERT_TRUE(RkIm3DTransform(&v[size_t(4 * q)], 4, world, flags));
            RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, strip, 4);
            RkIm3DEnd();
        }
        return;
    }
    std::vector<RkUInt16> list;
    for (int q = 0; q < p.quads(); ++q)
        for (int k : {0, 1, 2, 0, 2, 3}) list.push_back(RkUInt16(4 * q + k));
    if (again && RkIm3DTransformAgain(int(v.size()), world, flags)) ++*agains;
    else ASSERT_TRUE(RkIm3DTransform(v.data(), int(v.size()), world, flags));
    const int first = p.split ? 6 * (p.quads() / 2) : int(list.size());
    RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list.data(), first);
    if (first < int(list.size())) RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list.data() + first, int(list.size()) - first);
    RkIm3DEnd();
}

void setFromNoise(std::mt19937& rng, RkRaster* r) {
    RkImage* image = RkImageCreate(r->width, r->height, 32);
    RkImageAllocatePixels(image);
    for (int k = 0; k < r->width * r->height; ++k) reinterpret_cast<uint32_t*>(image->pixels)[k] = uint32_t(rng());
    RkRasterSetFromImage(r, image);
    RkImageDestroy(image);
}

class Replays : public ::testing::Test, protected KitScene {
protected:
    void SetUp() override { ASSERT_TRUE(open()); }
    void TearDown() override {
        RkIm3DReplaySetEnabled(TRUE);
        rkinternal::setLazyClear(true);
        rkinternal::setDepthCeilings(true);
        close();
    }

    std::vector<uint8_t> pixels() const {
        const uint8_t* px = RkRasterGetPixels(raster);
        return std::vector<uint8_t>(px, px + size_t(raster->stride) * size_t(raster->height));
    }

    // A frame of the piece drawn through its replay after a clear; its pixels.
    std::vector<uint8_t> replayedFrame(const Piece& p, const std::vector<RkRaster*>& textures) {
        const RkRGBA clear{10, 20, 30, 255};
        RkCameraClear(camera, &clear, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
        EXPECT_TRUE(RkCameraBeginUpdate(camera));
        RkIm3DReplayBegin(p.replay);
        drawPiece(p, textures, nullptr, nullptr);
        RkIm3DReplayEnd(p.replay);
        RkCameraEndUpdate(camera);
        return pixels();
    }
};

// Random frames of pieces drawn through replays in one world and plainly
// in another (clears filled at once, every depth tested), from the same
// start: both leave every colour and depth bit equal after every frame.
// Between frames pieces stay as they were (mostly) or change: moved,
// turned, recoloured, new render states, a texture set from an image,
// written through its pixels or made anew, the camera moved; a piece drawn
// twice in a frame at two places; lists drawn in two draws from one
// transform; pieces drawn from their world's own raster or from a canvas
// another camera draws into every frame; a list whose vertices are those
// it gave in its replay's last scope transformed from what the replay kept
// of them. Within a frame: the pieces the
// first drawing after a clear of a new colour held back, or drawn over
// sprites that wrote some rows of it; the depth or colour pixels handed out
// (nearer or farther depths, a band of colour written through them) before
// a piece; sprites behind, tying with and in front of the pieces after them.
TEST_F(Replays, FramesAsDrawnPlainly) {
    World replayed(*this, 480, 272), plain(*this, 480, 272), canvasWorld(*this, 64, 32);
    const long replayedBefore = rkinternal::replayedDraws();
    long draws = 0, overHeld = 0, afterHandedOut = 0, agains = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        std::vector<RkRaster*> textures = {randomTexture(rng, 32, 16), randomTexture(rng, 32, 16),
                                           randomTexture(rng, 5, 7)};
        std::vector<Piece> pieces;
        for (int n = 0; n < 10; ++n) {
            pieces.push_back(makePiece(rng, int(textures.size())));
            pieces.back().replay = RkIm3DReplayCreate();
            ASSERT_NE(pieces.back().replay, nullptr);
        }
        int frames = 0;
        for (int step = 0; step < 60; ++step) {
            // What changes before this frame, the same for both worlds.
            for (Piece& p : pieces) {
                switch (rng() % 100) {
                case 0: for (RkIm3DVertex& v : p.vertices) v.x += 0.25f; break;
                case 1: placement(rng, p); break;
                case 2: for (RkIm3DVertex& v : p.vertices) v.color ^= uint32_t(rng()) & 0xC0808080u; break;
                case 3: states(rng, p, int(textures.size())); break;
                case 4: if (p.texture >= 0) setFromNoise(rng, textures[size_t(p.texture)]); break;
                case 5:
                    if (p.texture >= 0) reinterpret_cast<uint32_t*>(RkRasterGetPixels(textures[size_t(p.texture)]))[3] ^= 0x80FF00FFu;
                    break;
                case 6:
                    if (p.texture >= 0) {  // likely at the same address
                        RkRaster*& t = textures[size_t(p.texture)];
                        const int w = t->width, h = t->height;
                        RkRasterDestroy(t);
                        t = randomTexture(rng, w, h);
                    }
                    break;
                case 7: p.vertices.resize(p.vertices.size() > 4 ? p.vertices.size() - 4 : 4); break;
                default: break;
                }
            }
            if (step % 20 == 14) {
                const RkV3d move{uniform(rng, -3.0f, 3.0f), uniform(rng, -3.0f, 3.0f), 0.0f};
                RkFrameTranslate(frame, &move, rkCOMBINEPOSTCONCAT);
            }
            const int twice = int(rng() % pieces.size());
            const unsigned sceneSeed = unsigned(rng());
            const RkRGBA clear{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            const bool clearDepth = step % 3 != 2;
            const bool beneath = rng() % 3 != 0;
            // Before piece `handAt`: 1 the depths handed out (a band nearer
            // or farther than the pieces written), 2 the colours (a band
            // written).
            const int handOut = rng() % 4 == 0 ? int(1 + rng() % 2) : 0;
            const size_t handAt = rng() % pieces.size();
            const int bandTop = int(rng() % 240);
            const float bandDepth = rng() % 2 ? 1.0f / 200.0f : 1.0f / 400.0f;
            const bool above = rng() % 2;
            std::vector<size_t> kept;  // pieces the replayed world drew from what they kept
            float ceiling = 0;         // the replayed world's depth ceiling after the pieces
            // The canvas: drawn into by its own camera every frame.
            {
                RkCameraClear(canvasWorld.camera, &clear, rkCAMERACLEARIMAGE);
                ASSERT_TRUE(RkCameraBeginUpdate(canvasWorld.camera));
                Piece dots = makePiece(rng, int(textures.size()));
                dots.texture = 0;
                drawPiece(dots, textures, nullptr, nullptr);
                RkCameraEndUpdate(canvasWorld.camera);
            }
            for (World* w : {&replayed, &plain}) {
                // The plain world fills its clears at once and tests every depth.
                rkinternal::setLazyClear(w == &replayed);
                rkinternal::setDepthCeilings(w == &replayed);
                RkCameraClear(w->camera, &clear, rkCAMERACLEARIMAGE | (clearDepth ? rkCAMERACLEARZ : 0));
                ASSERT_TRUE(RkCameraBeginUpdate(w->camera));
                // Sprites beneath, drawn plainly in both.
                std::mt19937 scene(sceneSeed);
                for (int k = 0; k < 3 && beneath; ++k) {
                    Piece under = makePiece(scene, int(textures.size()));
                    if (under.texture < 0) under.texture = 1;
                    drawPiece(under, textures, nullptr, nullptr);
                }
                const long replaysBefore = rkinternal::replayedDraws();
                long replaysHandedOut = 0;
                for (size_t n = 0; n < pieces.size(); ++n) {
                    Piece& p = pieces[n];
                    if (handOut && n == handAt) {
                        replaysHandedOut = rkinternal::replayedDraws();
                        RkRaster* r = handOut == 1 ? w->zRaster : w->raster;
                        auto* words = reinterpret_cast<uint32_t*>(RkRasterGetPixels(r));
                        uint32_t word = 0xFF3366CCu;
                        if (handOut == 1) std::memcpy(&word, &bandDepth, 4);
                        std::fill_n(words + size_t(bandTop) * size_t(r->stride / 4), size_t(30 * r->stride / 4), word);
                    }
                    const int times = int(n) == twice ? 2 : 1;
                    for (int t = 0; t < times; ++t) {
                        if (t == 1)
                            for (RkIm3DVertex& v : p.vertices) v.y += 17.0f;
                        const bool open = w == &replayed && RkIm3DReplayBegin(p.replay);
                        const bool again = open && p.givenScope + 1 == RkIm3DReplayScopes(p.replay) &&
                                           p.given.size() == p.vertices.size() &&
                                           std::memcmp(p.given.data(), p.vertices.data(),
                                                       sizeof p.vertices[0] * p.vertices.size()) == 0;
                        const long before = rkinternal::replayedDraws();
                        drawPiece(p, textures, w->raster, canvasWorld.raster, again, &agains);
                        if (open) {
                            p.given = p.vertices;
                            p.givenScope = RkIm3DReplayScopes(p.replay);
                        }
                        if (w == &replayed && t == 0 && rkinternal::replayedDraws() > before) kept.push_back(n);
                        if (w == &replayed) draws += p.strip ? p.quads() : p.split && p.quads() > 1 ? 2 : 1;
                        if (w == &replayed) {
                            EXPECT_EQ(RkIm3DReplayEnd(p.replay), p.replay);
                        }
                        if (t == 1)
                            for (RkIm3DVertex& v : p.vertices) v.y -= 17.0f;
                    }
                }
                // What the pieces leave as the depth ceiling is not below
                // what they leave drawn plainly.
                if (w == &replayed) ceiling = w->zRaster->depthCeiling;
                else EXPECT_GE(ceiling, w->zRaster->depthCeiling) << "seed " << seed << " frame " << step;
                if (w == &replayed && !beneath && !handOut) overHeld += rkinternal::replayedDraws() - replaysBefore;
                if (w == &replayed && handOut) afterHandedOut += rkinternal::replayedDraws() - replaysHandedOut;
                // Sprites after the pieces, behind, tying with and in front
                // of them, drawn plainly in both: the first over the place of
                // the nearest piece drawn from what it kept (not culled,
                // writing its depths), the others over another piece's or
                // anywhere.
                size_t nearest = pieces.size();
                for (size_t n : kept)
                    if (pieces[n].cull == 1 && pieces[n].zWrite &&
                        (nearest == pieces.size() || pieces[n].vertices[0].z > pieces[nearest].vertices[0].z))
                        nearest = n;
                for (int k = 0; k < 3 && above; ++k) {
                    Piece over = makePiece(scene, int(textures.size()));
                    const Piece& under = pieces[k == 0 && nearest < pieces.size() ? nearest : scene() % pieces.size()];
                    if (k == 0 || scene() % 2) {
                        over.vertices = under.vertices;
                        over.hasWorld = under.hasWorld;
                        over.world = under.world;
                    }
                    const float dz = k == 0 ? -5.0f + 5.0f * float(scene() % 3)
                                            : std::array<float, 5>{-20.0f, -5.0f, 0.0f, 5.0f, 20.0f}[scene() % 5];
                    for (RkIm3DVertex& v : over.vertices) v.z += dz;
                    over.zTest = true;
                    drawPiece(over, textures, nullptr, nullptr);
                }
                RkCameraEndUpdate(w->camera);
            }
            rkinternal::setLazyClear(true);
            rkinternal::setDepthCeilings(true);
            ASSERT_TRUE(replayed.pixels() == plain.pixels()) << "seed " << seed << " frame " << step;
            ++frames;
        }
        for (Piece& p : pieces) EXPECT_TRUE(RkIm3DReplayDestroy(p.replay));
        for (RkRaster* t : textures) RkRasterDestroy(t);
        EXPECT_EQ(frames, 60);
    }
    // Many of the draws came from what they kept (not those from a camera's
    // raster, nor sparse ones over each other, nor the first of each).
    const long replays = rkinternal::replayedDraws() - replayedBefore;
    EXPECT_GT(replays, draws / 10) << replays << " of " << draws;
    // Some were the first drawing of rows held back, some came after pixels
    // were handed out.
    EXPECT_GT(overHeld, 20);
    EXPECT_GT(afterHandedOut, 10);
    // Many lists were transformed from what the replay kept of their
    // vertices, given no more.
    EXPECT_GT(agains, draws / 10) << agains << " of " << draws;
}

// A kept draw is drawn from what it computed: a texture changed behind the
// kit's back (not through its calls) is not seen, one changed through them
// is; with replays off every draw is drawn afresh.
TEST_F(Replays, KeptDrawsComeFromWhatTheyComputed) {
    std::mt19937 rng(7);
    std::vector<RkRaster*> textures = {randomTexture(rng, 32, 16)};
    Piece p = makePiece(rng, 0);
    p.texture = 0;
    p.srcBlend = 5;
    p.dstBlend = 6;
    p.cull = 1;
    p.vertices = {corner(100, 100, 0, 0, 1, 0xFFFFFFFFu), corner(164, 100, 0, 1, 1, 0xFFFFFFFFu),
                  corner(164, 132, 0, 1, 0, 0xFFFFFFFFu), corner(100, 132, 0, 0, 0, 0xFFFFFFFFu)};
    p.hasWorld = false;
    p.replay = RkIm3DReplayCreate();
    auto drawFrame = [&] { return replayedFrame(p, textures); };
    const std::vector<uint8_t> first = drawFrame();
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(drawFrame() == first);
    // Behind the kit's back.
    for (int k = 0; k < 32 * 16; ++k) reinterpret_cast<uint32_t*>(textures[0]->pixels)[k] = 0xFF0000FFu;
    EXPECT_TRUE(drawFrame() == first);
    RkIm3DReplaySetEnabled(FALSE);
    const std::vector<uint8_t> red = drawFrame();
    EXPECT_FALSE(red == first);
    RkIm3DReplaySetEnabled(TRUE);
    EXPECT_TRUE(drawFrame() == first);  // kept while replays were off
    // Through the kit: seen at once.
    reinterpret_cast<uint32_t*>(RkRasterGetPixels(textures[0]))[0] = 0xFF0000FFu;
    EXPECT_TRUE(drawFrame() == red);
    EXPECT_TRUE(drawFrame() == red);
    RkIm3DReplayDestroy(p.replay);
    RkRasterDestroy(textures[0]);
}

// A list transformed from what its replay kept and drawn after the scope
// closed (ended, the replay destroyed, or its scope begun again) draws the
// vertices the transform gave, as a plain draw does.
TEST_F(Replays, BatchOutlivesItsScope) {
    std::mt19937 rng(11);
    std::vector<RkRaster*> textures = {randomTexture(rng, 32, 16)};
    Piece p = makePiece(rng, 1);
    p.strip = p.split = false;
    p.texture = 0;
    std::vector<RkUInt16> list;
    for (int q = 0; q < p.quads(); ++q)
        for (int k : {0, 1, 2, 0, 2, 3}) list.push_back(RkUInt16(4 * q + k));
    const RkRGBA clear{10, 20, 30, 255};
    const RkMatrix* world = p.hasWorld ? &p.world : nullptr;
    for (int closing = 0; closing < 3; ++closing) {
        p.replay = RkIm3DReplayCreate();
        for (int frame = 0; frame < 3; ++frame) replayedFrame(p, textures);
        const std::vector<uint8_t> drawn = replayedFrame(p, textures);
        RkCameraClear(camera, &clear, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
        drawPiece(p, textures, nullptr, nullptr);  // the states
        RkCameraClear(camera, &clear, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
        RkIm3DReplayBegin(p.replay);
        ASSERT_TRUE(RkIm3DTransformAgain(int(p.vertices.size()), world, rkIM3D_VERTEXUV));
        if (closing == 0) RkIm3DReplayEnd(p.replay);
        if (closing == 1) RkIm3DReplayDestroy(p.replay);
        if (closing == 2) RkIm3DReplayBegin(p.replay);
        EXPECT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, list.data(), int(list.size())));
        RkIm3DEnd();
        if (closing == 2) RkIm3DReplayEnd(p.replay);
        RkCameraEndUpdate(camera);
        EXPECT_TRUE(pixels() == drawn) << "closing " << closing;
        if (closing != 1) RkIm3DReplayDestroy(p.replay);
    }
    RkRasterDestroy(textures[0]);
}

}  // namespace
