/*
 * Checks how textures are found, loaded, shared and released, using small PNG files that each test
 * writes itself. A test sets the image path, reads a texture by name and compares its raster with
 * the pixels it wrote; the last test takes the names from chunks in a memory stream instead. The
 * current dictionary is the shared state: a name already in it is answered with the same texture
 * and one more reference, so tests destroy what they read before they expect a fresh load. The
 * mip-mapping switches are global too, and the chunk reader must restore them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "kit_env.h"
#include "png_write.h"
#include "rk/rk.h"

using namespace testsupport;

namespace {

using KitTexture = KitFiles;

// Copies the raster row by row, 4 bytes a pixel. Rows start stride bytes apart, which may be more
// than width * 4, so the padding between them is left out and the result compares directly with
// the pixels given to the PNG writer.
std::vector<uint8_t> rasterBytes(const RkRaster* r) {
    std::vector<uint8_t> out;
    for (int y = 0; y < r->height; ++y) out.insert(out.end(), r->pixels + y * r->stride, r->pixels + y * r->stride + r->width * 4);
    return out;
}

// Bytes rise by 13 and wrap at 256: 17, 30, 43, 56 and so on. The first 256 are all different, so
// in a small picture swapped channels, rows or pixels cannot go unnoticed, and alpha varies as
// well.
std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(17 + i * 13);
    return px;
}

TEST_F(KitTexture, ReadByBareNameThroughThePathAndShare) {
    const std::vector<uint8_t> px = pattern(4, 2);
    std::filesystem::create_directories(host("tex"));
    ASSERT_TRUE(writeRgbaPng(host("tex/pic.png"), 4, 2, px));
    // The first entry names a directory that was not created, so the search has to carry on to the
    // second.
    RkImageSetPath("host0:nothere/;host0:tex/");

    RkTexture* t = RkTextureRead("pic", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(RkTextureGetRefCount(t), 1);
    EXPECT_STREQ(RkTextureGetName(t), "pic");
    EXPECT_EQ(RkTextureGetFilterAddressing(t), 0x1101u);
    RkRaster* r = RkTextureGetRaster(t);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 4);
    EXPECT_EQ(r->height, 2);
    EXPECT_EQ(rasterBytes(r), px);

    // The second read gives the same object with a count of 2 and adds no dictionary entry. Each
    // read therefore needs its own destroy: the first only lowers the count to 1, the second
    // removes the texture from the dictionary.
    RkTexture* again = RkTextureRead("pic", nullptr);
    EXPECT_EQ(again, t);
    EXPECT_EQ(RkTextureGetRefCount(t), 2);
    EXPECT_EQ(RkTexDictionaryGetNumTextures(dict_), 1);
    RkTextureDestroy(again);
    EXPECT_EQ(RkTexDictionaryFindNamedTexture(dict_, "pic"), t);
    RkTextureDestroy(t);
    EXPECT_EQ(RkTexDictionaryFindNamedTexture(dict_, "pic"), nullptr);
    EXPECT_EQ(RkTexDictionaryGetNumTextures(dict_), 0);
}

TEST_F(KitTexture, PathSearchCases) {
    std::filesystem::create_directories(host("a"));
    std::filesystem::create_directories(host("b"));
    // Both directories hold an x.png with different first bytes, 1 in b and 9 in a, so the byte
    // read back tells which file was chosen.
    ASSERT_TRUE(writeRgbaPng(host("b/x.png"), 1, 1, {1, 2, 3, 4}));
    ASSERT_TRUE(writeRgbaPng(host("a/x.png"), 1, 1, {9, 9, 9, 9}));
    ASSERT_TRUE(writeRgbaPng(host("b/only.png"), 1, 1, {5, 6, 7, 8}));
    ASSERT_TRUE(writeRgbaPng(host("b/dotted.v2.png"), 1, 1, {4, 3, 2, 1}));
    ASSERT_TRUE(writeRgbaPng(host("root.png"), 1, 1, {7, 7, 7, 7}));

    const struct {
        const char* path;
        const char* name;
        bool found;
        uint8_t firstByte;
    } cases[] = {
        {"host0:a/;host0:b/", "x", true, 9},            // first entry wins
        {"host0:b/;host0:a/", "x", true, 1},
        {"host0:a/;host0:b/", "only", true, 5},         // later entry
        {"host0:a/;host0:b/", "only.png", true, 5},     // name with a readable extension
        {"host0:b/", "dotted.v2", true, 4},             // unknown extension: formats appended
        {"host0:a/;", "host0:root", true, 7},           // empty last entry: the name alone
        {"", "host0:root", true, 7},
        {"host0:a/", "only", false, 0},
        {"host0:a/", "x.bmp", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " | " + c.name);
        RkImageSetPath(c.path);
        RkTexture* t = RkTextureRead(c.name, nullptr);
        EXPECT_EQ(t != nullptr, c.found);
        if (t) {
            EXPECT_EQ(RkTextureGetRaster(t)->pixels[0], c.firstByte);
            // Needed between rows: were x still in the dictionary, the second row would get the
            // shared texture with byte 9 instead of reading b/x.png with byte 1.
            RkTextureDestroy(t);
        }
    }
}

TEST_F(KitTexture, MaskGreyBecomesAlpha) {
    ASSERT_TRUE(writeRgbaPng(host("col.png"), 2, 1, {10, 20, 30, 255, 40, 50, 60, 255}));
    PngSpec grey;
    grey.width = 2;
    grey.height = 1;
    // PNG colour type 0 is greyscale, so rows holds one sample for each of the two pixels.
    grey.colorType = 0;
    grey.rows = {0, 200};
    ASSERT_TRUE(writePng(host("mcol.png"), grey));
    ASSERT_TRUE(writeRgbaPng(host("wide.png"), 3, 1, std::vector<uint8_t>(12, 255)));
    RkImageSetPath("host0:");

    RkTexture* t = RkTextureRead("col", "mcol");
    ASSERT_NE(t, nullptr);
    // The grey samples 0 and 200 replace the stored alpha of 255, while the colour bytes stay as
    // they were.
    EXPECT_EQ(rasterBytes(RkTextureGetRaster(t)), (std::vector<uint8_t>{10, 20, 30, 0, 40, 50, 60, 200}));
    EXPECT_STREQ(RkTextureGetMaskName(t), "mcol");
    EXPECT_TRUE(RkTextureGetRaster(t)->hasAlpha);
    RkTextureDestroy(t);

    // The first texture is already destroyed, so these reads cannot be answered from the
    // dictionary. A mask that fails must fail the whole read, and the colour picture must not stay
    // behind as an entry.
    EXPECT_EQ(RkTextureRead("col", "wide"), nullptr) << "mask of another size";
    EXPECT_EQ(RkTextureRead("col", "nomask"), nullptr) << "mask not found";
    EXPECT_EQ(RkTexDictionaryGetNumTextures(dict_), 0);
}

TEST_F(KitTexture, DictionaryOperations) {
    ASSERT_TRUE(writeRgbaPng(host("p1.png"), 1, 1, {1, 1, 1, 1}));
    ASSERT_TRUE(writeRgbaPng(host("p2.png"), 1, 1, {2, 2, 2, 2}));
    ASSERT_TRUE(writeRgbaPng(host("p3.png"), 1, 1, {3, 3, 3, 3}));
    RkImageSetPath("host0:");
    RkTexture* a = RkTextureRead("p1", nullptr);
    RkTexture* b = RkTextureRead("p2", nullptr);
    RkTexture* c = RkTextureRead("p3", nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(RkTexDictionaryGetNumTextures(dict_), 3);

    // Set the filter of every texture (as the font cache does); the callback may stop the walk.
    int visits = 0;
    RkTexDictionaryForAllTextures(
        dict_,
        [](RkTexture* t, void* n) -> RkTexture* {
            // A non-null return keeps the walk going, and RkTextureSetFilterMode supplies one.
            // Only the low byte of the word changes, from 0x1101 to 0x1102.
            ++*static_cast<int*>(n);
            return RkTextureSetFilterMode(t, rkFILTERLINEAR);
        },
        &visits);
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(RkTextureGetFilterAddressing(a), 0x1102u);
    visits = 0;
    // The callback returns null on its second call, so the third texture is not visited. Before
    // that it returns the counter's address, which serves only as a value that is not null.
    RkTexDictionaryForAllTextures(
        dict_, [](RkTexture*, void* n) -> RkTexture* { return ++*static_cast<int*>(n) == 2 ? nullptr : reinterpret_cast<RkTexture*>(n); },
        &visits);
    EXPECT_EQ(visits, 2);
    // A callback that destroys what it visits.
    RkTexDictionaryForAllTextures(dict_, [](RkTexture* t, void*) -> RkTexture* { return RkTextureDestroy(t) ? t : nullptr; }, nullptr);
    // The three textures had one reference each, so a, b and c are dangling from here on. The
    // count reaches 0 only if the walk can continue after the texture it just visited is gone.
    EXPECT_EQ(RkTexDictionaryGetNumTextures(dict_), 0);

    // Without a current dictionary nothing is shared or kept.
    RkTexDictionarySetCurrent(nullptr);
    RkTexture* loose1 = RkTextureRead("p1", nullptr);
    RkTexture* loose2 = RkTextureRead("p1", nullptr);
    ASSERT_TRUE(loose1 && loose2);
    EXPECT_NE(loose1, loose2);
    // Each of the two has its own single reference, so both need a destroy.
    RkTextureDestroy(loose1);
    RkTextureDestroy(loose2);

    // Destroying a dictionary leaves textures to their holders.
    RkTexDictionary* other = RkTexDictionaryCreate();
    RkTexDictionarySetCurrent(other);
    RkTexture* held = RkTextureRead("p2", nullptr);
    ASSERT_NE(held, nullptr);
    RkTexDictionaryDestroy(other);
    // Destroying the current dictionary also unsets it, so later reads cannot reach it. The
    // texture read through it keeps its reference and its pixels, with first byte 2 from p2.png.
    EXPECT_EQ(RkTexDictionaryGetCurrent(), nullptr);
    EXPECT_EQ(RkTextureGetRaster(held)->pixels[0], 2);
    EXPECT_TRUE(RkTextureDestroy(held));

    // Addressing helpers keep the other fields.
    RkTexture* t = RkTextureCreate(nullptr);
    // The low byte of the word is the filter, bits 8 to 11 the u mode and bits 12 to 15 the v
    // mode. Setting u to 3 turns 0x1101 into 0x1301; u and v now differ, so the combined query has
    // no single mode to give.
    RkTextureSetAddressingU(t, rkTEXTUREADDRESSCLAMP);
    EXPECT_EQ(RkTextureGetFilterAddressing(t), 0x1301u);
    EXPECT_EQ(RkTextureGetAddressing(t), rkTEXTUREADDRESSNATEXTUREADDRESS);
    RkTextureSetAddressing(t, rkTEXTUREADDRESSMIRROR);
    EXPECT_EQ(RkTextureGetFilterAddressing(t), 0x2201u);
    // A word from a record may hold modes past the named ones: read as they stand.
    RkTextureSetFilterAddressing(t, 0xDDFF);
    EXPECT_EQ(RkTextureGetFilterMode(t), 0xFF);
    EXPECT_EQ(RkTextureGetAddressingU(t), 0xD);
    EXPECT_EQ(RkTextureGetAddressing(t), 0xD);
    // Here v is 0xC and u is 0xD: unnamed modes that differ are treated like named ones that
    // differ.
    RkTextureSetFilterAddressing(t, 0xCD01);
    EXPECT_EQ(RkTextureGetAddressing(t), rkTEXTUREADDRESSNATEXTUREADDRESS);
    RkTextureDestroy(t);
}

// Records the mip-mapping switches at the moment an image is read.
bool g_seenMip = false, g_seenAuto = false;
// Registered in place of the plain PNG reader, to which it passes the name on. The two flags keep
// their last values when no file is read, so they mean something only after a load that was not
// shared.
RkImage* recordingReader(const RkChar* name) {
    g_seenMip = RkTextureGetMipmapping();
    g_seenAuto = RkTextureGetAutoMipmapping();
    return RkPNGImageRead(name);
}

// Builds the layout the texture reader takes: inside a 0x6 chunk the flag word, the name, the mask
// name and an extension, in that order. The extension bytes go in unchecked, so a test can put any
// content there.
Bytes textureChunk(uint32_t flags, const std::string& name, const std::string& mask, Bytes extension = {}) {
    return chunk(0x6, cat({chunk(0x1, le32(flags)), chunk(0x2, text(name)), chunk(0x2, text(mask)), chunk(0x3, extension)}));
}

// Keeps the bytes alive for as long as the stream reads them: mem points into bytes, and the
// destructor closes the stream before the members go.
struct Stream {
    explicit Stream(Bytes b) : bytes(std::move(b)) {
        mem = {bytes.data(), uint32_t(bytes.size())};
        s = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, &mem);
    }
    ~Stream() { RkStreamClose(s, nullptr); }
    Bytes bytes;
    RkMemory mem{};
    RkStream* s;
};

TEST_F(KitTexture, TextureChunkRead) {
    // Clearing the formats first leaves the recording reader as the one that handles png.
    RkImageUnregisterAllFormats();
    ASSERT_TRUE(RkImageRegisterImageFormat("png", recordingReader, RkPNGImageWrite));
    ASSERT_TRUE(writeRgbaPng(host("brush.png"), 2, 2, pattern(2, 2)));
    ASSERT_TRUE(writeRgbaPng(host("mip.png"), 1, 1, {1, 2, 3, 4}));
    RkImageSetPath("host0:");
    // Off and on are chosen so that both switches have to move in some case below: mip-mapping
    // goes on for filter 3, automatic levels go off for the same word. A missing restore would
    // then be visible.
    RkTextureSetMipmapping(FALSE);
    RkTextureSetAutoMipmapping(TRUE);

    const Bytes marker = le32(0xC0FFEE);
    {
        // New texture: word = low 16 bits with v filled from u (0x102 -> 0x1102).
        Stream st(textureChunk(0x00000102, "brush", "", cat({chunk(0x120, le32(5))})) + textureChunk(0x3306, "brush", "") + marker);
        ASSERT_TRUE(RkStreamFindChunk(st.s, 0x6, nullptr, nullptr));
        RkTexture* t = RkTextureStreamRead(st.s);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(RkTextureGetFilterAddressing(t), 0x1102u);
        EXPECT_FALSE(g_seenMip);
        // The automatic switch was TRUE before the call, so seeing FALSE shows that the chunk
        // reader sets it even for a filter without mip-mapping.
        EXPECT_FALSE(g_seenAuto);
        // The same name again is shared and keeps its word; its extension is skipped.
        ASSERT_TRUE(RkStreamFindChunk(st.s, 0x6, nullptr, nullptr));
        RkTexture* shared = RkTextureStreamRead(st.s);
        EXPECT_EQ(shared, t);
        EXPECT_EQ(RkTextureGetRefCount(t), 2);
        // The second chunk's word 0x3306 is dropped, since it would change the texture under its
        // first holder.
        EXPECT_EQ(RkTextureGetFilterAddressing(t), 0x1102u);
        RkInt32 m = 0;
        // The marker comes out only if the stream stands exactly behind the second chunk,
        // extension included.
        ASSERT_NE(RkStreamReadInt32(st.s, &m, 4), nullptr);
        EXPECT_EQ(m, 0xC0FFEE);
        RkTextureDestroy(shared);
        RkTextureDestroy(t);
    }
    {
        // Mip-mapped filters switch mip-mapping on for the load (auto unless bit 16), then restore.
        const struct {
            // 0x11103 has bit 16 set, so automatic levels are off; 0x1106 has it clear, so they
            // are on; filter 1 in 0x1101 uses no mip-mapping. Bit 16 is not kept in the texture:
            // 0x11103 is stored as 0x1103.
            uint32_t flags;
            bool mip, autoMip;
        } cases[] = {{0x11103, true, false}, {0x1106, true, true}, {0x1101, false, false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.flags);
            Stream st(textureChunk(c.flags, "mip", ""));
            ASSERT_TRUE(RkStreamFindChunk(st.s, 0x6, nullptr, nullptr));
            RkTexture* t = RkTextureStreamRead(st.s);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(g_seenMip, c.mip);
            EXPECT_EQ(g_seenAuto, c.autoMip);
            EXPECT_EQ(RkTextureGetFilterAddressing(t), c.flags & 0xFFFF);
            EXPECT_FALSE(RkTextureGetMipmapping());
            EXPECT_TRUE(RkTextureGetAutoMipmapping());
            // Without this the next row would share the texture, no file would be read and the
            // recorded flags would be those of the row before.
            RkTextureDestroy(t);
        }
    }
    {
        // A name that resolves to nothing fails after skipping the whole chunk.
        Stream st(textureChunk(0x1101, "nothing", "", le32(1) + le32(2)) + marker);
        ASSERT_TRUE(RkStreamFindChunk(st.s, 0x6, nullptr, nullptr));
        EXPECT_EQ(RkTextureStreamRead(st.s), nullptr);
        RkInt32 m = 0;
        ASSERT_NE(RkStreamReadInt32(st.s, &m, 4), nullptr);
        EXPECT_EQ(m, 0xC0FFEE);
    }
    {
        // Truncated chunk: no texture is left behind.
        Bytes whole = textureChunk(0x1101, "brush", "");
        // The chunk ends in an empty extension, which is just a 12-byte header, so the cut leaves
        // 6 bytes of it. The picture itself exists; the failure comes from the stream alone.
        whole.resize(whole.size() - 6);
        Stream st(whole);
        ASSERT_TRUE(RkStreamFindChunk(st.s, 0x6, nullptr, nullptr));
        EXPECT_EQ(RkTextureStreamRead(st.s), nullptr);
        EXPECT_EQ(RkTexDictionaryGetNumTextures(dict_), 0);
    }
    {
        // Round trip through the kit's own writer.
        RkTexture* t = RkTextureRead("brush", nullptr);
        // Differs from the 0x1101 a plain read gives, so the value found at the end must have
        // travelled through the stream.
        RkTextureSetFilterAddressing(t, 0x3302);
        RkStream* w = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMWRITE, nullptr);
        ASSERT_EQ(RkTextureStreamWrite(t, w), t);
        RkMemory out{};
        RkStreamClose(w, &out);
        RkTextureDestroy(t);  // gone from the dictionary: the read loads it anew
        Stream st(Bytes(out.start, out.start + out.length));
        // Stream already holds its own copy of the bytes, so the block from the close can go
        // before the reading starts.
        RkFree(out.start);
        ASSERT_TRUE(RkStreamFindChunk(st.s, 0x6, nullptr, nullptr));
        RkTexture* back = RkTextureStreamRead(st.s);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(RkTextureGetFilterAddressing(back), 0x3302u);
        RkTextureDestroy(back);
    }
}

}  // namespace
