// Font dictionary (read once, image path kept) and the font chunk.
#include "scene_env.h"

using namespace tk2d;

using namespace scenetest;

namespace {

// Checks that the font dictionary reads a font once per name, and that font chunks match a layout
// built by hand. countingRead() stands in for the reader and passes the name on, so gReads tells
// how often the dictionary really read. m1Payload() builds the chunk payload of the "m1" font,
// without a chunk header, and its arguments or single patched bytes give the refused variants. The
// round trips write a font, strip the 12-byte header and read the payload back.
int gReads = 0;
Tk2dFont* countingRead(const RkChar* name) {
    gReads++;
    return FontDefaultRead(name);
}

// The table has 128 entries of 16 bits, 256 bytes in all. Code n is at byte 2 * n, and -1 marks a
// code without a glyph.
Bytes asciiMap(std::initializer_list<std::pair<int, int>> entries) {
    std::vector<int16_t> map(128, -1);
    for (auto [code, index] : entries) map[code] = static_cast<int16_t>(index);
    Bytes out;
    for (int16_t v : map) out = out + testsupport::le16(static_cast<uint16_t>(v));
    return out;
}

// Pads with zeros to 32 bytes. A name of 32 characters fills the field and leaves no terminator.
Bytes name32(const std::string& s) {
    Bytes out(s.begin(), s.end());
    out.resize(32, 0);
    return out;
}

// Payload of the bitmap chunk of the m1 font, built from the layout.
Bytes m1Payload(uint32_t version = 0x01000001, int32_t textures = 1, uint8_t page = 0) {
    // Nine 4-byte words come before the code table, so the table starts at 36 and the glyphs at 36
    // + 256 = 292. The tests below patch and slice the payload at these offsets.
    Bytes b = testsupport::cat({le32(version), le32(0), f32(20.0f), f32(0.2f), f32(0.0f), le32(0), le32(0), le32(1),
                                le32(0), asciiMap({{65, 0}})});
    // A bitmap glyph takes 21 bytes: four texture coordinates, the width ratio and one byte for
    // the page.
    b = b + testsupport::cat({f32(0.5f / 64), f32(0.5f / 64), f32(10.5f / 64), f32(20.5f / 64), f32(0.5f)});
    b.push_back(page);
    b = b + le32(static_cast<uint32_t>(textures));
    for (int i = 0; i < textures; i++) b = b + name32("m1page");
    return b;
}

}  // namespace

TEST_F(SceneTest, DictionaryReadsOnceAndKeepsImagePath) {
    Tk2dFontSetReadCallBack(countingRead);
    // The counter is global, so it is set back before the first lookup.
    gReads = 0;
    std::string longPath = "host0:" + std::string(150, 'p') + "/;host0:other/";
    RkImageSetPath(longPath.c_str());
    EXPECT_EQ(Tk2dFontGetFont("m1"), nullptr) << "never reads";
    EXPECT_EQ(gReads, 0);
    Tk2dFontDictNode* first = _tk2dFontDictionaryLookup("m1");
    ASSERT_NE(first, nullptr);
    // The lookup may not leave another image path behind; this one has over 150 characters, so a
    // copy cut to a short buffer would show.
    EXPECT_STREQ(RkImageGetPath(), longPath.c_str()) << "restored whole";
    Tk2dFontDictNode* second = _tk2dFontDictionaryLookup("m1");
    EXPECT_EQ(first, second);
    // The second lookup found the node of the first and did not call the reader.
    EXPECT_EQ(gReads, 1);
    EXPECT_EQ(Tk2dFontGetFont("m1"), first->font);
    // Names are case-sensitive in the dictionary (the file layer may still find the file).
    Tk2dFontDictNode* upper = _tk2dFontDictionaryLookup("M1");
    EXPECT_NE(upper, first);
    EXPECT_EQ(gReads, 2);
    EXPECT_EQ(_tk2dFontDictionaryLookup("missing"), nullptr);
    EXPECT_STREQ(RkImageGetPath(), longPath.c_str());
    EXPECT_EQ(Tk2dFontGetFont("missing"), nullptr);

    // The font is taken out of the node first, so that nothing after the removal has to go through
    // the node.
    Tk2dFont* font = first->font;
    EXPECT_EQ(_tk2dFontDictionaryRemoveFont(font), font);
    EXPECT_EQ(Tk2dFontGetFont("m1"), nullptr);
    // A font that is no longer in the dictionary gives null, so a second removal does no harm.
    EXPECT_EQ(_tk2dFontDictionaryRemoveFont(font), nullptr);
    // Puts the font back under another name, which gives the dictionary charge of it again; the
    // test must not destroy it itself.
    EXPECT_EQ(_tk2dFontDictionaryAddFont(font, "again"), font);
    EXPECT_EQ(Tk2dFontGetFont("again"), font);  // freed with the module at close
    EXPECT_EQ(Tk2dFontGetReadCallBack(), countingRead);
}

TEST_F(SceneTest, BitmapFontChunkMatchesLayoutAndReadsBack) {
    Tk2dFont* font = Tk2dFontRead("m1");
    ASSERT_NE(font, nullptr);
    const Bytes payload = m1Payload();
    // 292 bytes of header and table, one glyph of 21, the texture count of 4 and one name of 32
    // make 349.
    ASSERT_EQ(payload.size(), 292u + 21 + 4 + 32);
    EXPECT_EQ(Tk2dFontStreamGetSize(font), payload.size());
    Bytes written = writeBytes([&](RkStream* s) { EXPECT_EQ(Tk2dFontStreamWrite(font, s), font); });
    EXPECT_EQ(written, chunk(tk2dFONTCHUNK, payload));

    // The chunk holds only the texture's name, so the reader needs an image path under which to
    // find the page.
    RkImageSetPath("host0:fonts/");
    Tk2dFont* read = readBytes(payload, [](RkStream* s) { return Tk2dFontStreamRead(s); });
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->glyphCount, 1);
    EXPECT_FLOAT_EQ(read->height, 20.0f);
    EXPECT_EQ(read->show, tk2dFontShowBitmap);
    EXPECT_EQ(read->textures[0], font->textures[0]) << "shared through the font texture dictionary";
    const Tk2dGlyph* g = _tk2dFontGetGlyph(read, _tk2dFontGetGlyphIndex(read, 65));
    EXPECT_FLOAT_EQ(g->uRight, 10.5f / 64);
    EXPECT_EQ(g->texture, read->textures[0]);
    Tk2dFontDestroy(read);

    // Every strict prefix fails without leaving anything behind.
    for (size_t n = 0; n < payload.size(); n++) {
        Bytes prefix(payload.begin(), payload.begin() + static_cast<long>(n));
        EXPECT_EQ(readBytes(prefix, [](RkStream* s) { return Tk2dFontStreamRead(s); }), nullptr) << n;
    }
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, BadFontChunksAreRejected) {
    RkImageSetPath("host0:fonts/");
    std::string long32(32, 'q');
    writePage("fonts/" + long32 + ".png", 8, 8, {255, 255, 255, 255});
    Bytes exact = m1Payload();
    // Overwrites the name field at the end of the payload. The reader has to supply the terminator
    // itself, as the name check below compares all 32 characters.
    std::copy(long32.begin(), long32.end(), exact.end() - 32);  // 32 bytes, no terminator
    struct Case {
        const char* name;
        Bytes payload;
        bool ok;
    } cases[] = {
        {"version without top byte", m1Payload(0x00000001), false},
        {"five textures", m1Payload(0x01000001, 5), false},
        {"page 4", m1Payload(0x01000001, 1, 4), false},
        {"page without texture", m1Payload(0x01000001, 1, 1), false},
        {"32-byte name", exact, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tk2dFont* font = readBytes(c.payload, [](RkStream* s) { return Tk2dFontStreamRead(s); });
        EXPECT_EQ(font != nullptr, c.ok);
        if (font) {
            EXPECT_STREQ(RkTextureGetName(font->textures[0]), long32.c_str());
            Tk2dFontDestroy(font);
        }
    }
    // A map entry beyond the glyphs is refused.
    Bytes badMap = m1Payload();
    // Byte 36 + 2 * 65 = 166 is the low half of the entry for code 65. The high half is already 0,
    // so the entry becomes glyph 7 in a font that has one glyph.
    badMap[36 + 2 * 65] = 7;
    EXPECT_EQ(readBytes(badMap, [](RkStream* s) { return Tk2dFontStreamRead(s); }), nullptr);
}

// A chunk may map several codes to one glyph: the character set counts
// every code, so that a buffer of its count holds them all.
TEST_F(SceneTest, CodesSharingAGlyphAreEachInTheCharacterSet) {
    RkImageSetPath("host0:fonts/");
    Bytes shared = m1Payload();
    // Both halves have to be set, since an unmapped entry is 0xffff.
    shared[36 + 2 * 66] = 0;  // 'B' maps to the glyph of 'A'
    shared[36 + 2 * 66 + 1] = 0;
    Tk2dFont* font = readBytes(shared, [](RkStream* s) { return Tk2dFontStreamRead(s); });
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphCount, 1);
    ASSERT_EQ(_tk2dFontGetCharacterSetCount(font), 2);
    std::vector<RkInt32> codes(2);
    ASSERT_EQ(_tk2dFontGetCharacterSet(font, codes.data()), 2);
    EXPECT_EQ(codes, (std::vector<RkInt32>{65, 66}));
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, ThreePageFontRoundTrips) {
    for (const char* page : {"p0", "p1", "p2"}) {
        // Row markers 16 apart give one row, and the column markers at 0, 10 and 20 bound two
        // cells, one for each letter in the page's list.
        writePage(std::string("fonts/") + page + ".png", 64, 32, {255, 255, 255, 255},
                  {{0, 0}, {0, 16}, {10, 0}, {20, 0}, {21, 0}});
    }
    writeFile("fonts/three.met", "METRICS2\np0\n3\nAB\np1\n3\nCD\np2\n3\nEF\n");
    Tk2dFont* font = Tk2dFontRead("three");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->glyphCount, 6);
    EXPECT_EQ(font->textures[3], nullptr);
    Bytes written = writeBytes([&](RkStream* s) { Tk2dFontStreamWrite(font, s); });
    // Chunk header 12, header and table 292, six glyphs 126, texture count 4 and three names 96:
    // 530 bytes.
    ASSERT_EQ(written.size(), 12u + 292 + 21 * 6 + 4 + 32 * 3);
    Bytes payload(written.begin() + 12, written.end());
    Tk2dFont* read = readBytes(payload, [](RkStream* s) { return Tk2dFontStreamRead(s); });
    ASSERT_NE(read, nullptr);
    // The pointers themselves are equal, so the read font shares the loaded textures and does not
    // load its own.
    for (int t = 0; t < 3; t++) EXPECT_EQ(read->textures[t], font->textures[t]) << t;
    EXPECT_EQ(read->textures[3], nullptr);
    for (RkInt32 i = 0; i < 6; i++) {
        EXPECT_EQ(_tk2dFontGetGlyph(read, i)->page, _tk2dFontGetGlyph(font, i)->page) << i;
        // Two glyphs to a page: indexes 0 to 5 are on pages 0, 0, 1, 1, 2, 2.
        EXPECT_EQ(_tk2dFontGetGlyph(read, i)->page, i / 2) << i;
    }
    Tk2dFontDestroy(read);
    Tk2dFontDestroy(font);
}

TEST_F(SceneTest, OutlineFontChunkRoundTrips) {
    Tk2dFont* font = Tk2dFontRead("m3");
    ASSERT_NE(font, nullptr);
    const Tk2dGlyph* a = _tk2dFontGetGlyph(font, 0);
    const RkUInt32 pathBytes = static_cast<RkUInt32>(Tk2dPathStreamGetSize(a->path));
    // A chunk header of 12, 16 bytes of path header and 24 for each of the five nodes: 148 bytes.
    EXPECT_EQ(pathBytes, 12u + 16 + 24 * 5);
    // The glyph with a path takes five words, 20 bytes, around the 148 of the path chunk. The
    // glyph without one takes four words, so the total is 292 + 168 + 16 = 476.
    EXPECT_EQ(Tk2dFontStreamGetSize(font), 292u + (20 + pathBytes) + 16);
    Bytes written = writeBytes([&](RkStream* s) { Tk2dFontStreamWrite(font, s); });
    Bytes payload(written.begin() + 12, written.end());
    // Glyph records: {2, width, 5, path chunk, 6, 3} then {2, width, 6, 3}.
    Bytes tail(payload.end() - 16, payload.end());
    EXPECT_EQ(tail, testsupport::cat({le32(2), f32(0.0f), le32(6), le32(3)}));
    Bytes head(payload.begin() + 292, payload.begin() + 304);
    EXPECT_EQ(head, testsupport::cat({le32(2), f32(1.25f), le32(5)}));
    Tk2dFont* read = readBytes(payload, [](RkStream* s) { return Tk2dFontStreamRead(s); });
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->show, tk2dFontShowOutline);
    const Tk2dGlyph* ra = _tk2dFontGetGlyph(read, 0);
    ASSERT_NE(ra->path, nullptr);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(ra->path), 5);
    EXPECT_EQ(_tk2dFontGetGlyph(read, 1)->path, nullptr);
    Tk2dFontDestroy(read);
    // Outline records vary in length, so a cut can fall in a tag, a width or the nested path
    // chunk. Steps of 7 over 476 bytes try 68 prefixes, at all four offsets within a word.
    for (size_t n = 0; n < payload.size(); n += 7) {
        Bytes prefix(payload.begin(), payload.begin() + static_cast<long>(n));
        EXPECT_EQ(readBytes(prefix, [](RkStream* s) { return Tk2dFontStreamRead(s); }), nullptr) << n;
    }
    Tk2dFontDestroy(font);
}
