// Brushes: corner records, flags, references and the colour transform.
#include "tk2d_test.h"

#include <algorithm>
#include <cstring>
#include <random>

using namespace tk2d;

using namespace tk2dtest;

namespace {

// Picks out only the colour of a corner record, as the type the transform takes.
RkRGBAReal colourOf(const Tk2dShade& s) {
    return RkRGBAReal{s.red, s.green, s.blue, s.alpha};
}

// Transforms a brush's colours from copies of its own records.
void transform(Tk2dBrush* brush, RkRGBAReal mult, RkRGBAReal offset) {
    RkRGBAReal r0 = colourOf(brush->shade[0]), r1 = colourOf(brush->shade[1]);
    RkRGBAReal r2 = colourOf(brush->shade[2]), r3 = colourOf(brush->shade[3]);
    // The arguments are the bottom edge's start and difference (records 2 and 3), then the top
    // edge's difference before its start (records 1 and 0). Swapping the last two would still
    // compile.
    _tk2dBrushTransformRGBARealDirect(brush, &r2, &r3, &r1, &r0, &mult, &offset);
}

// Corner colour i (0 bottom-left .. 3 top-left) from the records.
RkRGBAReal corner(const Tk2dBrush* b, int i) {
    // Even records hold the colour at an edge's left end and odd ones the difference to its right
    // end. With 240 at corner 3 and 10 at corner 2, record 0 holds 240 and record 1 holds -230,
    // and their sum gives back 10.
    const Tk2dShade& o = b->shade[i == 0 || i == 1 ? 2 : 0];
    const Tk2dShade& d = b->shade[i == 0 || i == 1 ? 3 : 1];
    bool along = i == 1 || i == 2;
    return RkRGBAReal{o.red + (along ? d.red : 0), o.green + (along ? d.green : 0), o.blue + (along ? d.blue : 0),
                      o.alpha + (along ? d.alpha : 0)};
}

}  // namespace

TEST_F(Tk2dTest, NewBrushAndFlags) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->flags, 0u);
    EXPECT_TRUE(sameRGBA(brush->flat, RkRGBA{255, 255, 255, 255}));
    EXPECT_EQ(brush->halfWidth, 0.5f);
    EXPECT_EQ(brush->refCount, 1);
    EXPECT_EQ(brush->texture, nullptr);
    EXPECT_EQ(brush->material, nullptr);

    RkRGBA grey = {9, 9, 9, 9}, blue = {0, 0, 255, 255};
    Tk2dBrushSetRGBA(brush, &grey, &grey, &grey, &grey);
    // Bit 1 says that the corner colours differ, so four equal colours leave it clear, whatever
    // the colour is.
    EXPECT_EQ(brush->flags & 1u, 0u);
    EXPECT_TRUE(sameRGBA(brush->flat, grey));
    Tk2dBrushSetRGBA(brush, &grey, &grey, &blue, &grey);
    EXPECT_EQ(brush->flags & 1u, 1u);
    // The flat colour follows the fourth argument, so the blue third corner does not change it.
    EXPECT_TRUE(sameRGBA(brush->flat, grey));

    // Only differences along the edges count for the texture bit.
    RkV2d a = {0, 0}, b = {0, 1}, c = {1, 1};
    // Both ends of each edge have the same coordinates here. The two edges differ from each other,
    // which does not set the bit.
    Tk2dBrushSetUV(brush, &a, &a, &b, &b);
    EXPECT_EQ(brush->flags & 2u, 0u);
    Tk2dBrushSetUV(brush, &a, &b, &c, &b);
    EXPECT_EQ(brush->flags & 2u, 2u);
    // The bit is worked out anew on each call, so the coordinates from before set it back to 0.
    Tk2dBrushSetUV(brush, &a, &a, &b, &b);
    EXPECT_EQ(brush->flags & 2u, 0u);

    RkTexture* texture = RkTextureCreate(RkRasterCreate(4, 4, 32, rkRASTERTYPETEXTURE));
    Tk2dBrushSetTexture(brush, texture);
    // A texture sets the bit on its own, although the coordinates in place had just cleared it.
    EXPECT_EQ(brush->flags & 2u, 2u);
    Tk2dBrushSetTexture(brush, texture);  // its own texture again
    // One reference is the creator's and one is the brush's. Setting the same texture again must
    // not add another or lose one.
    EXPECT_EQ(RkTextureGetRefCount(texture), 2);
    // Stands for a second owner. The first destroy then only drops the count and returns false,
    // and the brush keeps its texture. The second frees the brush and releases the texture.
    brush->refCount++;
    EXPECT_FALSE(Tk2dBrushDestroy(brush));
    EXPECT_EQ(RkTextureGetRefCount(texture), 2);
    EXPECT_TRUE(Tk2dBrushDestroy(brush));
    EXPECT_EQ(RkTextureGetRefCount(texture), 1);
    RkTextureDestroy(texture);
    EXPECT_FALSE(Tk2dBrushDestroy(nullptr));
}

TEST_F(Tk2dTest, ColourTransformActsOnCorners) {
    // The first case clamps at the corners: 255 + 300 stays at 255 and 255 - 10 gives 245. In the
    // falling gradient the bottom edge goes from 200 to 50, so its difference record is -150.
    // Clamping that record instead of the corner sums would turn it into 0 and lose the gradient,
    // even with the identity transform.
    struct Case {
        const char* name;
        RkRGBA c0, c1, c2, c3;
        RkRGBAReal mult, offset;
        RkRGBAReal expect[4];  // corners 0..3
        RkRGBA flat;
    };
    const RkRGBA white = {255, 255, 255, 255};
    const Case cases[] = {
        {"white shifted",
         white, white, white, white,
         {1, 1, 1, 1}, {300, 0, -10, 0},
         {{255, 255, 245, 255}, {255, 255, 245, 255}, {255, 255, 245, 255}, {255, 255, 245, 255}},
         {255, 255, 245, 255}},
        {"falling gradient, identity",
         {200, 0, 0, 255}, {50, 0, 0, 255}, {10, 0, 0, 255}, {240, 0, 0, 255},
         {1, 1, 1, 1}, {0, 0, 0, 0},
         {{200, 0, 0, 255}, {50, 0, 0, 255}, {10, 0, 0, 255}, {240, 0, 0, 255}},
         {240, 0, 0, 255}},
        {"halved gradient",
         {200, 100, 0, 255}, {50, 0, 0, 255}, {10, 0, 0, 255}, {240, 0, 0, 255},
         {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0},
         {{100, 50, 0, 255}, {25, 0, 0, 255}, {5, 0, 0, 255}, {120, 0, 0, 255}},
         {120, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dBrush* brush = Tk2dBrushCreate();
        Tk2dBrushSetRGBA(brush, &c.c0, &c.c1, &c.c2, &c.c3);
        RkUInt32 flags = brush->flags;
        transform(brush, c.mult, c.offset);
        for (int i = 0; i < 4; i++) {
            RkRGBAReal got = corner(brush, i);
            EXPECT_FLOAT_EQ(got.red, c.expect[i].red) << "corner " << i;
            EXPECT_FLOAT_EQ(got.green, c.expect[i].green) << "corner " << i;
            EXPECT_FLOAT_EQ(got.blue, c.expect[i].blue) << "corner " << i;
            EXPECT_FLOAT_EQ(got.alpha, c.expect[i].alpha) << "corner " << i;
        }
        EXPECT_TRUE(sameRGBA(brush->flat, c.flat));
        // Flags set by the colours before the transform must survive it, in the gradient cases as
        // well as in the white one.
        EXPECT_EQ(brush->flags, flags);
        Tk2dBrushDestroy(brush);
    }
}

// Where the transform is said to keep the brush's colours (shapes then skip
// it), applying it leaves every record and the flat colour bit for bit;
// random records of one colour or four, in and out of 0..255, zeros of
// both signs, and transforms that are the identity or nearly.
TEST_F(Tk2dTest, ColourTransformKeepsWhatItIsSaidToKeep) {
    // The fixed seed gives the same 4000 brushes on each run, so the brush number in a failure
    // message can be found again.
    std::mt19937 rng(3);
    const float values[] = {0.0f, -0.0f, 255.0f, 255.5f, 128.0f, 1e-3f, -1.0f, 17.25f};
    int kept = 0;
    for (int n = 0; n < 4000; ++n) {
        Tk2dBrush* brush = Tk2dBrushCreate();
        const RkRGBA white = {255, 255, 255, 255};
        Tk2dBrushSetRGBA(brush, &white, &white, &white, &white);
        auto pick = [&] { return values[rng() % 8]; };
        // Channels are reached by index from red, which needs red, green, blue and alpha to be
        // four floats in a row. Differences are mostly zero and both edges mostly start alike, so
        // many brushes have a single colour, the kind a transform can leave as it is.
        for (int ch = 0; ch < 4; ++ch) {
            const float origin = rng() % 4 ? float(rng() % 256) : pick();
            (&brush->shade[0].red)[ch] = origin;
            (&brush->shade[2].red)[ch] = rng() % 8 ? origin : pick();
            (&brush->shade[1].red)[ch] = rng() % 6 ? 0.0f : pick();
            (&brush->shade[3].red)[ch] = rng() % 6 ? 0.0f : pick();
        }
        // A byte of each channel (the records may lie outside 0..255).
        const auto byte = [](float v) { return RkUInt8(std::clamp(v, 0.0f, 255.0f)); };
        brush->flat = RkRGBA{byte(brush->shade[0].red), byte(brush->shade[0].green), byte(brush->shade[0].blue),
                             byte(brush->shade[0].alpha)};
        // Now and then the flat colour disagrees with the records. A transform that works it out
        // again would change it, so the brush must not be said to be kept.
        if (rng() % 10 == 0) brush->flat.red ^= 1;
        // The nearly identical scale touches only blue, so it has no effect where blue is zero.
        const RkRGBAReal mult = rng() % 5 ? RkRGBAReal{1, 1, 1, 1} : RkRGBAReal{1, 1, 0.999f, 1};
        // The sign of a zero offset matters: -0.0 + 0.0 is +0.0, while adding -0.0 leaves either
        // zero as it was.
        const RkRGBAReal offset = rng() % 5 ? RkRGBAReal{0, 0, 0, 0} : RkRGBAReal{0, -0.0f, 0, 0};
        // Only a positive answer is tested. A wrong refusal costs speed but changes no colours, so
        // it goes unnoticed in this loop.
        if (_tk2dBrushTransformKeeps(brush, &mult, &offset)) {
            ++kept;
            Tk2dShade before[4];
            std::memcpy(before, brush->shade, sizeof before);
            const RkRGBA flat = brush->flat;
            transform(brush, mult, offset);
            // Compares bytes because == would take 0.0 and -0.0 as equal.
            ASSERT_EQ(std::memcmp(before, brush->shade, sizeof before), 0) << "brush " << n;
            ASSERT_TRUE(sameRGBA(flat, brush->flat)) << "brush " << n;
        }
        Tk2dBrushDestroy(brush);
    }
    // Makes sure the positive answer came often enough for the checks in the loop to mean
    // something.
    EXPECT_GT(kept, 200);
}

TEST_F(Tk2dTest, BrushKeepsItsOwnMaterialReference) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    RkTexture* texture = RkTextureCreate(RkRasterCreate(4, 4, 32, rkRASTERTYPETEXTURE));
    Tk2dBrushSetTexture(brush, texture);
    Tk2dPath* path = Tk2dPathRect(Tk2dPathCreate(), 0, 0, 10, 5);
    path->next = path;  // a ring of one

    // In the second round the brush already has its material, so the count must come back to 1
    // with a reused material too.
    for (int round = 0; round < 2; round++) {
        RkGeometry* geometry = RkGeometryCreate(5, 2, 0x6f);
        RkInt32 vb = 0, tb = 0;
        ASSERT_EQ(_tk2dPathFillCreateGeometry(path, brush, geometry, &vb, &tb), path);
        ASSERT_NE(brush->material, nullptr);
        EXPECT_EQ(RkMaterialGetTexture(brush->material), texture);
        // The geometry holds references of its own while it exists. Destroying it must leave
        // exactly the brush's one.
        EXPECT_GT(RkMaterialGetRefCount(brush->material), 1);
        RkGeometryDestroy(geometry);
        EXPECT_EQ(RkMaterialGetRefCount(brush->material), 1);
    }
    // Opens the ring again before the path is destroyed, so that its next pointer no longer leads
    // back to itself.
    path->next = nullptr;
    Tk2dPathDestroy(path);
    EXPECT_TRUE(Tk2dBrushDestroy(brush));
    // Back to the creator's reference alone, which shows that both the brush and its material have
    // let go of the texture.
    EXPECT_EQ(RkTextureGetRefCount(texture), 1);
    RkTextureDestroy(texture);
}
