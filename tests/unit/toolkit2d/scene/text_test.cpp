// Text: measuring, bitmap batches, pixels, gradients and flowing into a box.
#include <functional>

#include "rk/rkim3dreplay.h"
#include "scene_env.h"

using namespace tk2d;

using namespace scenetest;

namespace {

// text.met: A width 1, B 0.5, space 0.5, C 0; height 10, baseline 0.2.
struct ShowCall {
    // One recorded call. The text is copied at that moment, as Tk2dFontFlow cuts the string in
    // place and restores it afterwards.
    std::string text;
    RkV2d anchor;
};
// Global because the font's show hook is a plain function with no context argument. It keeps
// growing until cleared, so each use must clear it first.
std::vector<ShowCall> gShows;

// Stands in for the font's show call and records without drawing. It returns the font, which
// counts as success, leaves the anchor alone and ignores the brush, so the flow tests can pass a
// null one. Text is read up to the first zero byte, which in 16-bit Latin text comes after one
// character.
Tk2dFont* spyShow(Tk2dFont* font, const RkChar* string, RkReal, RkV2d* anchor, Tk2dBrush*) {
    gShows.push_back({string, *anchor});
    return font;
}

Tk2dBrush* solidBrush(RkRGBA c) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    Tk2dBrushSetRGBA(brush, &c, &c, &c, &c);
    return brush;
}

}  // namespace

TEST_F(SceneTest, StringWidthAndHeight) {
    Tk2dFont* font = Tk2dFontRead("text");
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(Tk2dFontGetStringWidth(font, "", 20), 0.0f);
    EXPECT_FLOAT_EQ(Tk2dFontGetStringWidth(font, "AB", 20), 30.0f);
    EXPECT_FLOAT_EQ(Tk2dFontGetStringWidth(font, "A\nZB", 20), 30.0f) << "codes without glyph take no room";
    Tk2dFontSetIntergapSpacing(font, 0.25f);
    EXPECT_FLOAT_EQ(Tk2dFontGetStringWidth(font, "AB", 20), (1.0f + 0.25f + 0.5f + 0.25f) * 20);
    RkReal width = 0;
    RkInt32 count = 0;
    _tk2dFontGetStringInfo(font, "AZB", &width, &count);
    // Without a height the width is in font units. Z has no glyph, so it adds neither width, gap
    // nor count: 1 + 0.25 + 0.5 + 0.25 = 2 for two glyphs.
    EXPECT_FLOAT_EQ(width, 2.0f);
    EXPECT_EQ(count, 2);
    // One device pixel per unit: a texel row covers a pixel at the font's own height.
    EXPECT_NEAR(Tk2dFontGetHeight(font), 10.0f, 1e-3f);

    Tk2dBrush* brush = Tk2dBrushCreate();
    RkV2d anchor = {5, 7};
    draw([&] { Tk2dFontShow(font, "AB", 20, &anchor, brush); });
    EXPECT_FLOAT_EQ(anchor.x, 5 + Tk2dFontGetStringWidth(font, "AB", 20));
    EXPECT_FLOAT_EQ(anchor.y, 7);
    Tk2dBrushDestroy(brush);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, LongStringDrawsInBatchesOf64Quads) {
    Tk2dFont* font = Tk2dFontRead("text");
    ASSERT_NE(font, nullptr);
    Tk2dBrush* brush = Tk2dBrushCreate();
    std::string text(130, 'A');
    RkV2d anchor = {0, 0};
    auto batches = capture([&] { Tk2dFontShow(font, text.c_str(), 10, &anchor, brush); });
    ASSERT_EQ(batches.size(), 3u);
    const size_t quads[3] = {64, 64, 2};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(batches[i].vertices.size(), quads[i] * 4) << i;
        EXPECT_EQ(batches[i].indices.size(), quads[i] * 6) << i;
        EXPECT_EQ(batches[i].flags, 5u);
        EXPECT_EQ(batches[i].raster, RkTextureGetRaster(font->textures[0]));
    }
    // Vertices 0 and 1 are the glyph's left edge, 2 and 3 its right. The two triangles share the
    // diagonal from 0 to 3.
    const RkUInt16 firstQuad[6] = {0, 2, 3, 0, 3, 1};
    for (int i = 0; i < 6; i++) EXPECT_EQ(batches[0].indices[i], firstQuad[i]);
    // The second batch starts at the 65th glyph's pen position.
    EXPECT_FLOAT_EQ(batches[1].vertices[0].x, 64.0f);
    // Captured vertices are in font units: the pen stands at 64 after 64 glyphs of width 1, and
    // the top of the cell is at 1, whatever the height of 10.
    EXPECT_FLOAT_EQ(batches[0].vertices[1].y, 1.0f);
    Tk2dBrushDestroy(brush);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, SolidGlyphPaintsRedPixelsOnlyWhereItIs) {
    Tk2dFont* font = Tk2dFontRead("text");
    ASSERT_NE(font, nullptr);
    Tk2dBrush* red = solidBrush({255, 0, 0, 255});
    clear();
    RkV2d anchor = {100, 100};
    draw([&] { Tk2dFontShow(font, "A", 13, &anchor, red); });
    // The cell spans x 100..113 and y 100 - 0.2*13 .. 100 + 0.8*13.
    const RkRGBA kRed = {255, 0, 0, 255};
    // At height 13 the cell runs from y 97.4 to 110.4. These points sit just inside its edges and
    // most of the next set just outside, so an error of two pixels in place or size shows.
    for (auto [x, y] : {std::pair{100, 98}, {112, 98}, {106, 104}, {100, 109}, {112, 109}}) {
        EXPECT_TRUE(same(pixel(x, y), kRed)) << x << "," << y << " " << str(pixel(x, y));
    }
    for (auto [x, y] : {std::pair{99, 104}, {114, 104}, {106, 96}, {106, 111}, {200, 200}}) {
        EXPECT_TRUE(same(pixel(x, y), kBlack)) << x << "," << y << " " << str(pixel(x, y));
    }
    Tk2dBrushDestroy(red);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, GradientRunsAlongTheWholeString) {
    Tk2dFont* font = Tk2dFontRead("text");
    ASSERT_NE(font, nullptr);
    Tk2dBrush* brush = Tk2dBrushCreate();
    RkRGBA c0 = {0, 0, 0, 255}, c1 = {200, 0, 0, 255}, c2 = {0, 200, 0, 255}, c3 = {0, 0, 100, 255};
    Tk2dBrushSetRGBA(brush, &c0, &c1, &c2, &c3);
    RkV2d anchor = {0, 0};
    auto batches = capture([&] { Tk2dFontShow(font, "AA", 10, &anchor, brush); });
    ASSERT_EQ(batches.size(), 1u);
    const auto& v = batches[0].vertices;
    ASSERT_EQ(v.size(), 8u);
    EXPECT_TRUE(same(unpack(v[0].color), c0));
    EXPECT_TRUE(same(unpack(v[1].color), c3));
    // The string is two glyphs wide, so the first one's right edge is halfway: half of c1's 200 is
    // 100. Were the gradient run per glyph, this vertex would already have the full 200.
    EXPECT_TRUE(same(unpack(v[2].color), (RkRGBA{100, 0, 0, 255}))) << str(unpack(v[2].color));
    EXPECT_TRUE(same(unpack(v[6].color), c1));
    EXPECT_TRUE(same(unpack(v[7].color), c2));

    // A string without width puts every vertex at the start of the gradient.
    anchor = {0, 0};
    batches = capture([&] { Tk2dFontShow(font, "C", 10, &anchor, brush); });
    ASSERT_EQ(batches.size(), 1u);
    // C is 0 wide, so there is no length to divide the pen position by. Vertices 2 and 3, at the
    // right edge, get the start colours.
    EXPECT_TRUE(same(unpack(batches[0].vertices[2].color), c0));
    EXPECT_TRUE(same(unpack(batches[0].vertices[3].color), c3));
    Tk2dBrushDestroy(brush);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, OutlineFontStrokesGlyphPaths) {
    Tk2dFont* font = Tk2dFontRead("m3");
    ASSERT_NE(font, nullptr);
    Tk2dBrush* brush = Tk2dBrushCreate();
    brush->halfWidth = 0.05f;
    RkV2d anchor = {10, 20};
    auto batches = capture([&] { Tk2dFontShow(font, "AB", 100, &anchor, brush); });
    ASSERT_EQ(batches.size(), 1u) << "B has no path";
    EXPECT_EQ(batches[0].vertices.size(), 10u);
    EXPECT_FLOAT_EQ(anchor.x, 10.0f) << "the outline show leaves the anchor";
    Tk2dBrushDestroy(brush);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, FlowBreaksAlignsAndStops) {
    Tk2dFont* font = Tk2dFontRead("text");
    ASSERT_NE(font, nullptr);
    // With the spy in place of the bitmap show nothing is drawn, so the calls need no draw()
    // around them and the null brush goes unused.
    font->show = spyShow;
    // Lines fill the box from the top with y growing upwards: in a box 20 high, at height 10, the
    // first line has y 10 and the second 0. Formats 0, 1 and 2 align left, centred and right.
    struct Case {
        const char* name;
        const char* text;
        Tk2dBBox box;
        // At height 10 A is 10 wide and B 5, so AB is 15. In a width of 40, centring leaves (40 -
        // 15) / 2 = 12.5 before it and right alignment 25.
        RkInt32 format;
        RkReal height;
        // False when flow returns null: the text did not fit, or the height is not above zero. A
        // trailing line feed asks for one more line, so AB with a line feed fails in a box one
        // line high and passes with two, where the second line is empty.
        bool ok;
        // A line breaks at the last space that fits, and that space is dropped. A with three
        // spaces is 25 wide, so the line keeps two of them, 20 wide, and right alignment in 25
        // starts it at 5. A word too wide has no space to break at: both lines show empty text
        // until the box is full.
        std::vector<ShowCall> shows;
    } cases[] = {
        {"centred", "AB", {0, 0, 40, 10}, 1, 10, true, {{"AB", {12.5f, 0}}}},
        {"right", "AB", {0, 0, 40, 10}, 2, 10, true, {{"AB", {25, 0}}}},
        {"unknown format aligns left", "AB", {3, 0, 40, 10}, 5, 10, true, {{"AB", {3, 0}}}},
        {"three spaces break at the third", "A   A", {0, 0, 25, 20}, 2, 10, true,
         {{"A  ", {5, 10}}, {"A", {15, 0}}}},
        {"trailing line feed on the last line", "AB\n", {0, 0, 40, 10}, 0, 10, false, {{"AB\n", {0, 0}}}},
        {"trailing line feed with room", "AB\n", {0, 0, 40, 20}, 0, 10, true, {{"AB\n", {0, 10}}, {"", {0, 0}}}},
        {"word wider than the box", "AAAAA", {0, 0, 30, 20}, 0, 10, false, {{"", {0, 10}}, {"", {0, 0}}}},
        {"break after a word", "AA AA", {0, 0, 30, 20}, 0, 10, true, {{"AA", {0, 10}}, {"AA", {0, 0}}}},
        {"empty", "", {0, 0, 40, 10}, 0, 10, true, {{"", {0, 0}}}},
        {"no height", "AB", {0, 0, 40, 10}, 0, 0, false, {}},
        {"negative height", "AB", {0, 0, 40, 10}, 0, -5, false, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        gShows.clear();
        // Flow needs a writable buffer, since it ends lines inside the string; the literal behind
        // c.text must not be written.
        std::string text = c.text;
        Tk2dFont* result = Tk2dFontFlow(font, text.data(), c.height, &c.box, c.format, nullptr);
        EXPECT_EQ(result != nullptr, c.ok);
        EXPECT_EQ(text, c.text) << "the string is restored";
        ASSERT_EQ(gShows.size(), c.shows.size());
        for (size_t i = 0; i < gShows.size(); i++) {
            EXPECT_EQ(gShows[i].text, c.shows[i].text) << i;
            EXPECT_FLOAT_EQ(gShows[i].anchor.x, c.shows[i].anchor.x) << i;
            EXPECT_FLOAT_EQ(gShows[i].anchor.y, c.shows[i].anchor.y) << i;
        }
    }
    font->show = tk2dFontShowBitmap;
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, FlowOfSixteenBitText) {
    Tk2dFont* font = Tk2dFontRead("m2");
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(Tk2dFontIsUnicode(font));
    font->show = spyShow;
    gShows.clear();
    // "A\u00e9\nA" as 16-bit units; each glyph is 7/13 wide.
    RkChar text[] = {'A', 0, char(0xE9), 0, '\n', 0, 'A', 0, 0, 0};
    Tk2dBBox box = {0, 0, 100, 26};
    ASSERT_NE(Tk2dFontFlow(font, text, 13, &box, 0, nullptr), nullptr);
    ASSERT_EQ(gShows.size(), 2u);
    EXPECT_EQ(gShows[0].anchor.y, 13);
    EXPECT_EQ(gShows[1].anchor.y, 0);
    // Index 6 is the low byte of the second A, right after the line feed, where the first line was
    // cut.
    EXPECT_EQ(text[6], 'A') << "restored";
    EXPECT_NEAR(Tk2dFontGetStringWidth(font, text, 13), 21.0f, 1e-4f);
    font->show = tk2dFontShowBitmap;
    Tk2dFontDestroy(font);
}

// A matrix hook of the view, as the caller of Tk2dTextViewAgain tells it.
bool gHooked = false;

// A string left out below the screen, then one change of its view: whether
// it is left out again (the camera's view number, then the toolkit's check)
// is the same told by change numbers as by comparing the state bit by bit,
// and no change here leaves the view as it was.
TEST_F(SceneTest, StringLeftOutAgainFollowsEveryChangeOfItsView) {
    Tk2dFont* font = Tk2dFontRead("text");
    ASSERT_NE(font, nullptr);
    Tk2dBrush* brush = solidBrush({255, 255, 255, 255});
    RkIm3DReplay* replay = RkIm3DReplayCreate();
    RkFrame* otherFrame = nullptr;
    RkCamera* other = makeCamera(rkPERSPECTIVE, &otherFrame);
    const RkV3d across = {0.0f, 150.0f, 0.0f};
    RkFrameTranslate(otherFrame, &across, rkCOMBINEPOSTCONCAT);
    RkRaster* small = RkRasterCreate(320, 200, 32, rkRASTERTYPECAMERA);
    RkMatrix shifted;
    RkMatrixSetIdentity(&shifted);
    RkMatrixTranslate(&shifted, &across, rkCOMBINEREPLACE);
    const RkMatrix home = *RkFrameGetMatrix(frame);
    const RkV2d window = *RkCameraGetViewWindow(camera);
    const RkV2d wider = {window.x * 2.0f, window.y * 2.0f};
    const RkV3d zAxis = {0.0f, 0.0f, 1.0f}, twice = {2.0f, 2.0f, 1.0f};
    auto nothing = [] {};
    auto push = [] { Tk2dCTMPush(); };
    auto pop = [] { Tk2dCTMPop(); };
    auto homeFrame = [&] { RkFrameTransform(frame, &home, rkCOMBINEREPLACE); };
    auto mainCamera = [&] { Tk2dDeviceSetCamera(camera); };
    // before sets up what the change needs and runs ahead of the first draw; change is the step
    // under test; after undoes both, so that each case starts from the same view.
    struct Case {
        const char* name;
        std::function<void()> before, change, after;
    };
    const Case cases[] = {
        {"frame translated", nothing, [&] { RkFrameTranslate(frame, &across, rkCOMBINEPOSTCONCAT); }, homeFrame},
        {"frame turned", nothing, [&] { RkFrameRotate(frame, &zAxis, 90.0f, rkCOMBINEPRECONCAT); }, homeFrame},
        {"frame scaled", nothing, [&] { RkFrameScale(frame, &twice, rkCOMBINEPRECONCAT); }, homeFrame},
        {"frame transformed", nothing, [&] { RkFrameTransform(frame, &shifted, rkCOMBINEPOSTCONCAT); }, homeFrame},
        {"frame set to identity", nothing, [&] { RkFrameSetIdentity(frame); }, homeFrame},
        {"frame matrix written", nothing, [&] { RkFrameGetMatrix(frame)->pos.y += 150.0f; }, homeFrame},
        {"view window", nothing, [&] { RkCameraSetViewWindow(camera, &wider); },
         [&] { RkCameraSetViewWindow(camera, &window); }},
        {"near plane", nothing, [&] { RkCameraSetNearClipPlane(camera, 0.5f); },
         [&] { RkCameraSetNearClipPlane(camera, 0.05f); }},
        {"far plane", nothing, [&] { RkCameraSetFarClipPlane(camera, 100.0f); },
         [&] { RkCameraSetFarClipPlane(camera, 10000.0f); }},
        {"projection", nothing, [&] { RkCameraSetProjection(camera, rkPARALLEL); },
         [&] { RkCameraSetProjection(camera, rkPERSPECTIVE); }},
        {"camera frame", nothing, [&] { RkCameraSetFrame(camera, otherFrame); },
         [&] { RkCameraSetFrame(camera, frame); }},
        {"camera raster", nothing, [&] { RkCameraSetRaster(camera, small); },
         [&] { RkCameraSetRaster(camera, raster); }},
        {"transform translated", push, [] { Tk2dCTMTranslate(0.0f, 1000.0f); }, pop},
        {"transform scaled", push, [] { Tk2dCTMScale(0.5f, 0.5f); }, pop},
        {"transform turned", push, [] { Tk2dCTMRotate(90.0f); }, pop},
        {"transform set to identity", [] { Tk2dCTMPush();
            Tk2dCTMTranslate(0.0f, 1000.0f); },
         [] { Tk2dCTMSetIdentity(); }, pop},
        {"transform popped", [] { Tk2dCTMPush();
            Tk2dCTMTranslate(0.0f, 1000.0f); }, pop, nothing},
        {"matrix pushed", nothing, [&] { _tk2dCTMPush(&shifted); }, pop},
        {"matrix set", nothing, [&] { _tk2dCTMSet(&shifted); }, pop},
        {"device metric", nothing, [] { Tk2dDeviceSetMetric(0.0f, 0.0f, 240.0f, 136.0f); },
         [] { Tk2dDeviceSetMetric(0.0f, 0.0f, 480.0f, 272.0f); }},
        {"device camera", nothing, [&] { Tk2dDeviceSetCamera(other); }, mainCamera},
        {"no device camera", nothing, [] { Tk2dDeviceSetCamera(nullptr); }, mainCamera},
        {"boxes not tested", nothing, [] { RkIm3DSetCulling(FALSE); }, [] { RkIm3DSetCulling(TRUE); }},
        {"capture begun", nothing, [] { RkIm3DCaptureBegin(); }, [] { RkIm3DCaptureEnd(); }},
        {"engine stopped", nothing, [] { RkEngineStop(); }, [] { RkEngineStart(); }},
        {"changes not trusted, frame written in place", nothing,
         [&] {
             RkSetChangesTrusted(FALSE);
             // Written straight into the member, with no frame call to count the change. That is
             // why trust in the counts is switched off first.
             const_cast<RkFrame*>(frame)->modelling.pos.y += 150.0f;
         },
         [&] {
             RkSetChangesTrusted(TRUE);
             homeFrame();
         }},
    };
    // Left out again: what a label's render asks before any update begins,
    // told by the change count (`counted`) or by comparing the state.
    auto leftOutAgain = [&](Tk2dTextReach& reach, bool counted) {
        // Must be the position used for the first draw below, or a false answer could come from
        // the text and not the view.
        RkV2d at = {240.0f, -60.0f};
        if (counted) {
            // Zero means there is no view number to go by. Otherwise it must equal the number
            // noted when the string was left out, before the text's own check is asked.
            const uint64_t view = Tk2dTextViewAgain(camera, [] { return !gHooked; });
            return view != 0 && view == reach.place.outsideView &&
                   Tk2dFontShowSeenAgain(font, 13.0f, &at, brush, &reach, view, TRUE);
        }
        // One case runs this with trust already off, so the old setting is saved and put back, not
        // simply set to TRUE.
        const bool trusted = RkChangesTrusted();
        RkSetChangesTrusted(FALSE);
        const uint64_t view = RkCameraViewSerial(camera);
        // This path does not go through Tk2dTextViewAgain, so the hook and the current camera are
        // checked here by hand.
        const bool again = view != 0 && view == reach.place.outsideView && !gHooked &&
                           RkCameraGetCurrentCamera() == nullptr &&
                           Tk2dFontShowSeenAgain(font, 13.0f, &at, brush, &reach, view);
        RkSetChangesTrusted(trusted);
        return again;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        Tk2dTextReach reach{};
        RkV2d at = {240.0f, -60.0f};
        // At -60 with height 13 the cell runs from y -62.6 to -49.6, wholly below 0, so the string
        // is left out and its view number noted.
        draw([&] { Tk2dFontShowSeen(font, "AB", 13.0f, &at, brush, &reach, replay); });
        ASSERT_NE(reach.place.outsideView, 0u) << "the string is left out";
        ASSERT_TRUE(leftOutAgain(reach, true)) << "and left out again while nothing changes";
        ASSERT_TRUE(leftOutAgain(reach, true)) << "told by the count alone";
        c.change();
        // Told by the count first: the bit compare keeps the numbers it met.
        const bool counted = leftOutAgain(reach, true);
        EXPECT_EQ(counted, leftOutAgain(reach, false));
        // Both ways must say no. Agreement alone would also hold if both missed the change.
        EXPECT_FALSE(counted) << "the change moves the view";
        c.after();
    }
    // By now the after steps have put the main camera, its frame and its raster back, so these can
    // go.
    RkCameraDestroy(other);
    RkFrameDestroy(otherFrame);
    RkRasterDestroy(small);
    RkIm3DReplayDestroy(replay);
    Tk2dBrushDestroy(brush);
    Tk2dFontDestroy(font);
}
