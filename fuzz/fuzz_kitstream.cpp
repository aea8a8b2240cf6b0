// The kit's stream records: a matrix record (its struct chunk), then a
// texture record (the payload of a texture chunk), checked against the
// model of their layouts (fuzz_stream.h). A matrix is read when its bytes
// hold a whole record, with its rows, its position and its type bits, and
// made orthonormal when the type says so. A texture is read when its
// record is whole and its name (and mask) load: the picture's pixels with
// the mask's grey as alpha, the name and mask as stored (cut to 127
// characters), the low half of the flags word with the v mode that of u
// where it is 0; its pictures read with the kit's mip-mapping switches
// its filter mode and bit 16 give, which are as they were after the read. What the writer writes of the texture, read by the model,
// says the same.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    RkImageSetPath("");
    fuzzstream::Stream model{data, size};
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (!s) return 0;
        RkMatrix* m = RkMatrixStreamRead(s, nullptr);
        fuzzstream::Matrix matrix;
        const bool wholeMatrix = fuzzstream::matrix(model, matrix);
        if (wholeMatrix != (m != nullptr))
            fuzzenv::fail("a matrix %s", m ? "read from bytes of no whole record" : "not read from a whole record");
        if (RkStreamTell(s) != model.at)
            fuzzenv::fail("the matrix's reader stands at byte %u, its record ends at %zu", RkStreamTell(s), model.at);
        if (!m) return 0;
        fuzzstream::checkMatrix("the matrix", *m, matrix);
        fuzzenv::reached("a matrix read");
        const RkUInt32 at = RkStreamTell(s);
        RkTexDictionarySetCurrent(nullptr);
        const RkBool mip = RkTextureGetMipmapping(), autoMip = RkTextureGetAutoMipmapping();
        fuzzenv::pictureReads().clear();
        RkTexture* t = RkTextureStreamRead(s);
        if (RkTextureGetMipmapping() != mip || RkTextureGetAutoMipmapping() != autoMip)
            fuzzenv::fail("a texture read leaves the mip-mapping switches changed");
        fuzzstream::Texture texture;
        const bool whole = fuzzstream::texture(model, texture, fuzzenv::picture);
        const std::optional<bool> loads = whole ? texture.loads() : std::optional<bool>(false);
        if (loads && *loads != (t != nullptr))
            fuzzenv::fail("a texture %s (name '%s', mask '%s')", t ? "read from a record that loads none" : "not read",
                          texture.name.c_str(), texture.mask.c_str());
        if (RkStreamTell(s) != model.at)
            fuzzenv::fail("the texture's reader stands at byte %u, its record ends at %zu", RkStreamTell(s), model.at);
        fuzzenv::checkMipmapping("the texture", texture);
        if (t && texture.picture.known && texture.picture.loads && fuzzenv::pictureReads().empty())
            fuzzenv::fail("a texture read whose picture was not read");
        if (t) {
            fuzzenv::reached("a texture read after a matrix");
            fuzzstream::checkTexture("the texture", t, texture, texture.filterAddressing());
            auto write = [&](RkStream* out) { return RkTextureStreamWrite(t, out) != nullptr; };
            auto check = [&](std::string_view bytes) {
                fuzzstream::Stream back = fuzzenv::modelStream(bytes);
                fuzzstream::Texture again;
                if (!fuzzstream::texture(back, again, fuzzenv::picture)) fuzzenv::fail("a texture written back is no whole record");
                fuzzstream::checkTexture("the texture written back", t, again, again.filterAddressing());
            };
            if (fuzzenv::writtenBack("a texture", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, at), check))
                fuzzenv::reached("a texture read as it stands");
            if (texture.picture.known && texture.picture.loads) fuzzenv::reached("a texture of a page's pixels");
            RkTextureDestroy(t);
        }
        RkMatrixDestroy(m);
        return 0;
    });
    return 0;
}
