// Brush and path chunks against bytes built from the record layouts.
#include "tk2d_test.h"

using namespace tk2d;

using namespace tk2dtest;
using testsupport::cat;

namespace {

// One record is six floats, 24 bytes: four colour channels, then u and v. Four of these follow the
// version word in a brush payload.
Bytes shade(float r, float g, float b, float a, float u, float v) {
    return cat({f32(r), f32(g), f32(b), f32(a), f32(u), f32(v)});
}

// A node takes 24 bytes: the type word, then the position, the normal and the distance along the
// path. The offsets in PathReadFailsCleanly count on this size.
Bytes node(int type, float x, float y, float nx, float ny, float d) {
    return cat({le32(type), f32(x), f32(y), f32(nx), f32(ny), f32(d)});
}

// Each corner has a colour and a UV of its own, so a record that is swapped or stored without its
// subtraction changes the bytes. The caller destroys the brush.
Tk2dBrush* gradientBrush() {
    Tk2dBrush* brush = Tk2dBrushCreate();
    RkRGBA c0 = {10, 20, 30, 40}, c1 = {50, 60, 70, 80}, c2 = {90, 100, 110, 120}, c3 = {130, 140, 150, 160};
    RkV2d uv0 = {0, 1}, uv1 = {1, 1}, uv2 = {1, 0}, uv3 = {0, 0};
    Tk2dBrushSetRGBA(brush, &c0, &c1, &c2, &c3);
    Tk2dBrushSetUV(brush, &uv0, &uv1, &uv2, &uv3);
    brush->halfWidth = 2.5f;
    return brush;
}

// Record 0 holds c3, record 1 c2 - c3, record 2 c0, record 3 c1 - c0.
Bytes gradientBrushChunk() {
    // The UVs follow the same scheme as the colours: record 1 holds uv2 - uv3 = (1, 0) and record
    // 3 uv1 - uv0 = (1, 0). With the version word at 0 and the records at 4 to 99, the flags are
    // at 100, the half width at 104 and the texture word at 108, which makes 112 bytes.
    Bytes payload = cat({le32(1), shade(130, 140, 150, 160, 0, 0), shade(-40, -40, -40, -40, 1, 0),
                         shade(10, 20, 30, 40, 0, 1), shade(40, 40, 40, 40, 1, 0), le32(3), f32(2.5f), le32(0)});
    return chunk(tk2dBRUSHCHUNK, payload);
}

Tk2dPath* twoSubPaths() {
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathRect(path, 0, 0, 10, 5);
    Tk2dPathMoveto(path, 20, 20);
    Tk2dPathLineto(path, 30, 20);
    return path;
}

// The closing node repeats the first corner at distance 30, the perimeter, so a 10 x 5 rectangle
// has five nodes. Corner normals keep a length of 1 on both axes instead of being normalized, so a
// band offset along them keeps its width on both sides.
Bytes rectNodes() {
    return cat({node(0, 0, 0, -1, -1, 0), node(1, 10, 0, 1, -1, 10), node(1, 10, 5, 1, 1, 15),
                node(1, 0, 5, -1, 1, 25), node(1, 0, 0, -1, -1, 30)});
}

// The second sub-path is a whole chunk inside the first one's payload, so the outer length covers
// it as well. Bit 2 of the flags announces it: the rectangle has 3 when alone and 7 here, while
// the open line has 2.
Bytes twoSubPathsChunk() {
    Bytes second = chunk(tk2dPATHCHUNK, cat({le32(1), le32(2), le32(2), f32(0), node(0, 20, 20, 0, -1, 0),
                                             node(1, 30, 20, 0, -1, 10)}));
    return chunk(tk2dPATHCHUNK, cat({le32(1), le32(5), le32(7), f32(0), rectNodes(), second}));
}

// Gives null both when the chunk isn't found and when the reader fails, so the truncation loops
// can cut anywhere, the header included. The memory block stays in scope until the stream is
// closed.
template <typename T, typename F>
T* readChunk(const Bytes& bytes, RkUInt32 type, F read) {
    RkMemory mem;
    RkStream* s = openRead(bytes, &mem);
    T* out = nullptr;
    if (RkStreamFindChunk(s, type, nullptr, nullptr)) out = read(s);
    RkStreamClose(s, nullptr);
    return out;
}

Tk2dBrush* readBrush(const Bytes& bytes) {
    return readChunk<Tk2dBrush>(bytes, tk2dBRUSHCHUNK, Tk2dBrushStreamRead);
}

Tk2dPath* readPath(const Bytes& bytes) {
    return readChunk<Tk2dPath>(bytes, tk2dPATHCHUNK, Tk2dPathStreamRead);
}

// Walks both lists in step and stops at the end of the shorter one; the two null checks after the
// loop then catch a difference in length. Nodes are compared bit by bit, so even 0 and -0 would
// differ. A failed ASSERT leaves only this function, not the calling test.
void expectSamePath(Tk2dPath* a, Tk2dPath* b) {
    for (; a && b; a = a->next, b = b->next) {
        ASSERT_EQ(_tk2dSubPathGetNumNodes(a), _tk2dSubPathGetNumNodes(b));
        EXPECT_EQ(std::memcmp(_tk2dSubPathGetNodes(a), _tk2dSubPathGetNodes(b),
                              sizeof(Tk2dPathNode) * _tk2dSubPathGetNumNodes(a)),
                  0);
        EXPECT_EQ(a->closed, b->closed);
        EXPECT_EQ(a->flat, b->flat);
        EXPECT_EQ(a->inset, b->inset);
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
}

}  // namespace

TEST_F(Tk2dTest, BrushChunkMatchesLayoutAndReadsBack) {
    Tk2dBrush* brush = gradientBrush();
    // 12 bytes of chunk header and 112 of payload.
    EXPECT_EQ(Tk2dBrushStreamGetSize(brush), 124);
    Bytes written = writeBytes([&](RkStream* s) { EXPECT_EQ(Tk2dBrushStreamWrite(brush, s), brush); });
    Bytes expected = gradientBrushChunk();
    // Spelled out as literals, so an error in the chunk() helper can't hide in both sides of the
    // comparison. The length field, 0x70 = 112, counts the payload without the header.
    const Bytes header = {0xA2, 0x01, 0, 0, 0x70, 0, 0, 0, 0x65, 0x00, 0x02, 0x1C};
    ASSERT_GE(written.size(), 12u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
    EXPECT_EQ(written, expected);

    Tk2dBrush* back = readBrush(expected);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back->shade, brush->shade, sizeof brush->shade), 0);
    EXPECT_EQ(back->flags, 3u);
    EXPECT_EQ(back->halfWidth, 2.5f);
    EXPECT_TRUE(sameRGBA(back->flat, RkRGBA{130, 140, 150, 160}));
    EXPECT_EQ(back->texture, nullptr);
    EXPECT_EQ(back->refCount, 1);
    Tk2dBrushDestroy(back);
    Tk2dBrushDestroy(brush);
}

TEST_F(Tk2dTest, BrushReadRecomputesColourBitAndRejectsBadRecords) {
    // Equal colours stored with bit 0 set: the bit is recomputed.
    Bytes flat = chunk(tk2dBRUSHCHUNK, cat({le32(1), shade(1, 2, 3, 4, 0, 0), shade(0, 0, 0, 0, 0, 0),
                                            shade(1, 2, 3, 4, 0, 0), shade(0, 0, 0, 0, 0, 0), le32(1 | 8),
                                            f32(0.5f), le32(0)}));
    Tk2dBrush* brush = readBrush(flat);
    ASSERT_NE(brush, nullptr);
    // Both difference records are zero, so bit 0 is cleared although the chunk stores it; bit 3 is
    // kept, and 9 comes back as 8.
    EXPECT_EQ(brush->flags, 8u);
    Tk2dBrushDestroy(brush);

    Bytes v2 = gradientBrushChunk();
    // Byte 12 is the low byte of the version word, the first one after the chunk header.
    v2[12] = 2;
    EXPECT_EQ(readBrush(v2), nullptr);

    Bytes missingTexture = gradientBrushChunk();
    // Sets the texture word while no texture chunk follows, so the read has to fail as a whole
    // instead of giving a brush without a texture.
    missingTexture[12 + 108] = 1;
    EXPECT_EQ(readBrush(missingTexture), nullptr);

    const Bytes full = gradientBrushChunk();
    // Covers each length from 0 to 123 bytes; the full 124 are left out because they read
    // successfully.
    for (size_t n = 0; n < full.size(); n++) {
        Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_EQ(readBrush(prefix), nullptr) << n;
    }
}

TEST_F(Tk2dTest, PathChunksMatchLayoutAndReadBack) {
    Tk2dPath* rect = Tk2dPathRect(Tk2dPathCreate(), 0, 0, 10, 5);
    Bytes one = writeBytes([&](RkStream* s) { Tk2dPathStreamWrite(rect, s); });
    // Four words and five nodes: 16 + 5 * 24 = 136 bytes of payload.
    EXPECT_EQ(one, chunk(tk2dPATHCHUNK, cat({le32(1), le32(5), le32(3), f32(0), rectNodes()})));
    ASSERT_EQ(one.size(), 12u + 136u);
    EXPECT_EQ(Tk2dPathStreamGetSize(rect), 148);

    Tk2dPath* path = twoSubPaths();
    Bytes written = writeBytes([&](RkStream* s) { EXPECT_EQ(Tk2dPathStreamWrite(path, s), path); });
    Bytes expected = twoSubPathsChunk();
    EXPECT_EQ(written, expected);
    EXPECT_EQ(Tk2dPathStreamGetSize(path), static_cast<RkInt32>(expected.size()));

    Tk2dPath* back = readPath(expected);
    ASSERT_NE(back, nullptr);
    EXPECT_GE(back->count, 0);  // compact
    ASSERT_NE(back->next, nullptr);
    // In a list of two, the second sub-path's tail points back to the head.
    EXPECT_EQ(back->next->tail, back);
    expectSamePath(back, path);

    // Written again after reading, the bytes are the same.
    EXPECT_EQ(writeBytes([&](RkStream* s) { Tk2dPathStreamWrite(back, s); }), expected);
    Tk2dPathDestroy(back);
    Tk2dPathDestroy(path);
    Tk2dPathDestroy(rect);
}

TEST_F(Tk2dTest, PathReadFailsCleanly) {
    const Bytes full = twoSubPathsChunk();
    // Cuts past byte 148 fall into the second sub-path, when the first one has been read in full;
    // the result must still be null and not half a path.
    for (size_t n = 0; n < full.size(); n++) {
        Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_EQ(readPath(prefix), nullptr) << n;
    }
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // The second chunk starts at 12 + 16 + 5 * 24 = 148, so its version is at 160, its count at
    // 164 and its flags at 168. In the first chunk the same words are at 12, 16 and 20.
    const Case cases[] = {
        {"version 2", 12, 2},
        {"version 0 in the second sub-path", 12 + 16 + 5 * 24 + 12, 0},
        {"negative count", 16, 0xFFFFFFFFu},
        {"huge count", 16, 0x7FFFFFFFu},
        {"count past the end", 12 + 16 + 5 * 24 + 12 + 4, 1000},
        {"next bit without a next chunk", 12 + 16 + 5 * 24 + 12 + 8, 2 | 4},
    };
    for (const Case& c : cases) {
        Bytes bad = full;
        // Stores the value low byte first, the byte order of the chunk words.
        for (int i = 0; i < 4; i++) bad[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        Tk2dPath* read = readPath(bad);
        EXPECT_EQ(read, nullptr) << c.name;
        Tk2dPathDestroy(read);
    }

    // Reading into an existing path that fails leaves it empty and usable.
    Tk2dPath* path = twoSubPaths();
    Bytes bad = full;
    bad[12] = 9;
    RkMemory mem;
    RkStream* s = openRead(bad, &mem);
    // Only the version is damaged, so the chunk is still found and the failure comes from the read
    // itself.
    ASSERT_TRUE(RkStreamFindChunk(s, tk2dPATHCHUNK, nullptr, nullptr));
    EXPECT_EQ(_tk2dPathStreamReadTo(path, s), nullptr);
    RkStreamClose(s, nullptr);
    EXPECT_EQ(_tk2dSubPathGetNumNodes(path), 0);
    EXPECT_EQ(path->next, nullptr);
    Tk2dPathDestroy(path);
}

TEST_F(Tk2dTest, TexturedBrushChunk) {
    struct Case {
        const char* name;
        int width;
        RkTextureAddressMode address;
    };
    const Case cases[] = {{"npot100", 100, rkTEXTUREADDRESSCLAMP}, {"pot128", 128, rkTEXTUREADDRESSWRAP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RkTexture* texture = RkTextureCreate(RkRasterCreate(c.width, 64, 32, rkRASTERTYPETEXTURE));
        RkTextureSetName(texture, c.name);
        RkTexDictionaryAddTexture(RkTexDictionaryGetCurrent(), texture);
        Tk2dBrush* brush = Tk2dBrushCreate();
        Tk2dBrushSetTexture(brush, texture);
        // One reference from the creation and one from the brush; adding the texture to the
        // dictionary doesn't count.
        EXPECT_EQ(RkTextureGetRefCount(texture), 2);
        EXPECT_EQ(brush->flags, 2u);

        Bytes written = writeBytes([&](RkStream* s) { Tk2dBrushStreamWrite(brush, s); });
        RkUInt32 texSize = RkTextureStreamGetSize(texture);
        // The texture is nested after the 112 fixed bytes with a 12-byte header of its own, which
        // texSize leaves out.
        ASSERT_EQ(written.size(), 12u + 112u + 12u + texSize);
        EXPECT_EQ(Tk2dBrushStreamGetSize(brush), static_cast<RkInt32>(written.size()));
        Bytes lengthField(written.begin() + 4, written.begin() + 8);
        EXPECT_EQ(lengthField, le32(112 + 12 + texSize));
        EXPECT_EQ(Bytes(written.begin() + 12 + 108, written.begin() + 12 + 112), le32(1));
        EXPECT_EQ(Bytes(written.begin() + 124, written.begin() + 128), le32(rkID_TEXTURE));

        Tk2dBrush* back = readBrush(written);
        ASSERT_NE(back, nullptr);
        // Reading finds the texture already in the current dictionary instead of making a second
        // one, hence the third reference below.
        EXPECT_EQ(back->texture, texture);
        EXPECT_EQ(RkTextureGetRefCount(texture), 3);
        EXPECT_EQ(back->flags & 2u, 2u);
        // Width 100 is not a power of two and ends up clamped, while 128 wraps.
        EXPECT_EQ(RkTextureGetAddressingU(texture), c.address);
        EXPECT_EQ(RkTextureGetAddressingV(texture), c.address);
        EXPECT_EQ(RkTextureGetFilterMode(texture), rkFILTERNEAREST);

        EXPECT_TRUE(Tk2dBrushDestroy(back));
        EXPECT_TRUE(Tk2dBrushDestroy(brush));
        // Both brushes have given back their references, so the destroy below drops the last one.
        EXPECT_EQ(RkTextureGetRefCount(texture), 1);
        RkTextureDestroy(texture);
    }
}
