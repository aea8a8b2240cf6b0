// The kit's stream records: a matrix chunk, then a texture record. The
// matrix holds the values of its record (its first struct chunk: right,
// up, at and position as 3 floats each, then the flags word, of which the
// type bits count), made orthonormal when its type says so. The texture is
// checked by writing it back (fuzz_env.h): what is written reads and
// writes back the same, and the seeds, made by the project's generators,
// are read as they stand. A texture of a page picture in "host0:" holds
// that picture's pixels with its mask's grey as alpha (fuzz_png.h).
#include <fstream>
#include <iterator>

#include "fuzz_env.h"
#include "fuzz_png.h"

namespace {

const fuzzenv::Format<RkTexture> kTexture = {
    "a texture", RkTextureStreamRead, [](RkTexture* t, RkStream* s) { return RkTextureStreamWrite(t, s) != nullptr; },
    [](RkTexture* t) { RkTextureDestroy(t); }, rkCHUNKHEADERSIZE};

// The pixels of a picture named "host0:<file>"; false for another name.
bool page(const char* name, fuzzpng::Pixels& out) {
    const std::string_view n(name);
    if (n.substr(0, 6) != "host0:" || n.find_first_of("/\\:", 6) != std::string_view::npos) return false;
    std::ifstream file(fuzzenv::kit().host0 + "/" + std::string(n.substr(6)), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return fuzzpng::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

// Checks the matrix read against its record in the input.
void checkMatrix(const RkMatrix* m, const uint8_t* data, size_t size) {
    const RkUInt32 at = fuzzenv::readMemory(data, size, [](RkStream* s) {
        return s && RkStreamFindChunk(s, rkID_STRUCT, nullptr, nullptr) ? RkStreamTell(s) : 0u;
    });
    RkMatrix want{};
    RkReal values[12];
    std::memcpy(values, data + at, sizeof values);
    want.right = {values[0], values[1], values[2]};
    want.up = {values[3], values[4], values[5]};
    want.at = {values[6], values[7], values[8]};
    want.pos = {values[9], values[10], values[11]};
    std::memcpy(&want.flags, data + at + 48, 4);
    want.flags &= rkMATRIXTYPEMASK;
    if (want.flags == rkMATRIXTYPEORTHONORMAL) RkMatrixOrthoNormalize(&want, &want);
    const RkV3d* got[4] = {&m->right, &m->up, &m->at, &m->pos};
    const RkV3d* wanted[4] = {&want.right, &want.up, &want.at, &want.pos};
    for (int r = 0; r < 4; ++r) {
        if (std::memcmp(got[r], wanted[r], sizeof(RkV3d)) != 0)
            fuzzenv::fail("matrix row %d is (%g, %g, %g), the record gives (%g, %g, %g)", r, got[r]->x, got[r]->y, got[r]->z,
                          wanted[r]->x, wanted[r]->y, wanted[r]->z);
    }
    if ((m->flags & rkMATRIXTYPEMASK) != want.flags)
        fuzzenv::fail("matrix type %u, the record gives %u", unsigned(m->flags & rkMATRIXTYPEMASK), unsigned(want.flags));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (!s) return 0;
        RkMatrix* m = RkMatrixStreamRead(s, nullptr);
        if (!m) return 0;
        checkMatrix(m, data, size);
        fuzzenv::reached("a matrix read");
        const RkUInt32 at = RkStreamTell(s);
        RkTexDictionarySetCurrent(nullptr);
        if (RkTexture* t = RkTextureStreamRead(s)) {
            fuzzenv::reached("a texture read after a matrix");
            if (fuzzenv::writesBack(kTexture, t, fuzzenv::readFrom(data, s, at))) fuzzenv::reached("a texture read as it stands");
            fuzzpng::Pixels picture, mask;
            const char* maskName = RkTextureGetMaskName(t);
            if (page(RkTextureGetName(t), picture) && (maskName[0] ? page(maskName, mask) : page(RkTextureGetName(t), mask))) {
                if (!maskName[0]) {
                    // No mask: the picture's own alpha.
                    for (size_t i = 0; i < picture.rgba.size(); i += 4) std::memset(&mask.rgba[i], picture.rgba[i + 3], 3);
                }
                fuzzpng::checkTexels(RkTextureGetRaster(t), picture, mask);
                fuzzenv::reached("a texture of a page's pixels");
            }
            RkTextureDestroy(t);
        }
        RkMatrixDestroy(m);
        return 0;
    });
    return 0;
}
