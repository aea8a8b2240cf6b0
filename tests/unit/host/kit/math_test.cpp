/*
 * Checks the kit's matrix, vector and frame calls against hand-worked results, a scalar reference
 * product and seeded random input. The transform tests build matrices through rotate, scale and
 * translate with a combine mode, then push points and vectors through them. The product tests
 * compare bits, since sum order and rounding are part of what is fixed there, while the others
 * allow a small tolerance. Orthonormalizing is tried on rows chosen to underflow, overflow or
 * nearly coincide. The frame test writes to a modelling matrix and reads the result back through
 * the LTM.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "kit/engine_internal.h"
#include "rk/rk.h"

namespace {

// Suits values around 1. At 240 neighbouring floats lie about 1.5e-5 apart, so there this
// tolerance accepts only the exact float.
constexpr float kEps = 1e-5f;

// A mismatch is reported at these lines, not at the caller's, so looping callers need a
// SCOPED_TRACE or the like to tell which case failed.
void expectV3(const RkV3d& v, float x, float y, float z, float eps = kEps) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// One operation applied to a matrix.
struct Op {
    enum Kind { Rotate, Scale, Translate } kind;
    // The rotation axis, the scale factors or the offset, depending on kind. The axis need not be
    // of unit length.
    RkV3d v;
    // In degrees, and read for Rotate alone; the other kinds put 0 here.
    float angle;
    RkOpCombineType combine;
};

struct TransformCase {
    const char* name;
    std::vector<Op> ops;  // applied in order to an identity matrix
    // Sent through the finished matrix twice, once as a point and once as a vector.
    RkV3d point;
    RkV3d expectedPoint;
    RkV3d expectedVector;  // the same input as a vector (no translation)
};

TEST(KitMath, OperationsAndCombineModes) {
    const RkV3d z = {0, 0, 1}, y = {0, 1, 0}, x = {1, 0, 0};
    // Pre puts the new operation before those already in the matrix, post puts it after. With a
    // translation by 10 and a scale by 2, the point x = 1 gives 1 * 2 + 10 = 12 for pre and (1 +
    // 10) * 2 = 22 for post. The vector gives 2 both ways, so only the point tells the two modes
    // apart.
    const TransformCase cases[] = {
        {"rotate +90 about z", {{Op::Rotate, z, 90, rkCOMBINEREPLACE}}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}},
        {"rotate +90 about x", {{Op::Rotate, x, 90, rkCOMBINEREPLACE}}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}},
        {"rotate +90 about y", {{Op::Rotate, y, 90, rkCOMBINEREPLACE}}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}},
        {"rotate 180 about y", {{Op::Rotate, y, 180, rkCOMBINEREPLACE}}, {1, 2, 3}, {-1, 2, -3}, {-1, 2, -3}},
        {"non-unit axis", {{Op::Rotate, {0, 0, 5}, 90, rkCOMBINEREPLACE}}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}},
        {"translate", {{Op::Translate, {10, 0, 0}, 0, rkCOMBINEREPLACE}}, {1, 0, 0}, {11, 0, 0}, {1, 0, 0}},
        {"pre: translate then scale acts first",
         {{Op::Translate, {10, 0, 0}, 0, rkCOMBINEPRECONCAT}, {Op::Scale, {2, 2, 1}, 0, rkCOMBINEPRECONCAT}},
         {1, 0, 0}, {12, 0, 0}, {2, 0, 0}},
        {"post: translate then scale acts last",
         {{Op::Translate, {10, 0, 0}, 0, rkCOMBINEPOSTCONCAT}, {Op::Scale, {2, 2, 1}, 0, rkCOMBINEPOSTCONCAT}},
         {1, 0, 0}, {22, 0, 0}, {2, 0, 0}},
        {"replace drops what was there",
         {{Op::Translate, {10, 0, 0}, 0, rkCOMBINEPOSTCONCAT}, {Op::Scale, {3, 3, 3}, 0, rkCOMBINEREPLACE}},
         {1, 1, 1}, {3, 3, 3}, {3, 3, 3}},
        {"camera set-up: rotate 180 about y, then translate (post)",
         {{Op::Rotate, y, 180, rkCOMBINEPOSTCONCAT}, {Op::Translate, {240, 136, 240}, 0, rkCOMBINEPOSTCONCAT}},
         {1, 0, 0}, {239, 136, 240}, {-1, 0, 0}},
        {"pre rotation then post translation",
         {{Op::Translate, {5, 0, 0}, 0, rkCOMBINEREPLACE}, {Op::Rotate, z, 90, rkCOMBINEPRECONCAT}},
         {1, 0, 0}, {5, 1, 0}, {0, 1, 0}},
        {"post rotation turns the translation too",
         {{Op::Translate, {5, 0, 0}, 0, rkCOMBINEREPLACE}, {Op::Rotate, z, 90, rkCOMBINEPOSTCONCAT}},
         {1, 0, 0}, {0, 6, 0}, {0, 1, 0}},
    };
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        RkMatrix* m = RkMatrixCreate();
        ASSERT_NE(m, nullptr);
        // A new matrix has to start as an identity, because a pre or post operation that comes
        // first in a case combines with what is already there.
        EXPECT_EQ(m->flags, 0x20003u);
        for (const Op& op : c.ops) {
            RkMatrix* r = op.kind == Op::Rotate   ? RkMatrixRotate(m, &op.v, op.angle, op.combine)
                          : op.kind == Op::Scale ? RkMatrixScale(m, &op.v, op.combine)
                                                 : RkMatrixTranslate(m, &op.v, op.combine);
            // The operations change the matrix in place and hand the same pointer back.
            ASSERT_EQ(r, m);
        }
        RkV3d p, v;
        ASSERT_EQ(RkV3dTransformPoint(&p, &c.point, m), &p);
        ASSERT_EQ(RkV3dTransformVector(&v, &c.point, m), &v);
        expectV3(p, c.expectedPoint.x, c.expectedPoint.y, c.expectedPoint.z, 1e-4f);
        expectV3(v, c.expectedVector.x, c.expectedVector.y, c.expectedVector.z, 1e-4f);
        // Only the 0x20000 bit is looked at here; which of the low bits survive depends on the
        // operation and is left open.
        EXPECT_EQ(m->flags & 0x20000u, 0u) << "identity flag must go once the matrix changed";
        RkMatrixDestroy(m);
    }
}

TEST(KitMath, MultiplyAppliesFirstOperandFirstAndPointsInPlace) {
    RkMatrix a, b, out;
    RkMatrixSetIdentity(&a);
    RkMatrixSetIdentity(&b);
    const RkV3d t = {1, 2, 3}, s = {2, 2, 2};
    RkMatrixTranslate(&a, &t, rkCOMBINEREPLACE);
    RkMatrixScale(&b, &s, rkCOMBINEREPLACE);
    RkMatrixMultiply(&out, &a, &b);
    RkV3d pts[2] = {{0, 0, 0}, {1, 1, 1}};
    ASSERT_EQ(RkV3dTransformPoints(pts, pts, 2, &out), pts);
    // The origin moves to (1, 2, 3) and is then doubled. Were b applied first, it would end at (1,
    // 2, 3) instead.
    expectV3(pts[0], 2, 4, 6);
    expectV3(pts[1], 4, 6, 8);
    // Aliasing the output with an operand.
    RkMatrixMultiply(&a, &a, &b);
    // Twelve bytes are the three floats of one row, so the flags and padding between rows stay out
    // of the comparison.
    EXPECT_EQ(std::memcmp(&a.right, &out.right, 12), 0);
    EXPECT_EQ(std::memcmp(&a.pos, &out.pos, 12), 0);
}

// The product as plain scalar sums in double: per row
// ((x right + y up) + z at) (+ pos), each rounded to float.
RkMatrix plainProduct(const RkMatrix& a, const RkMatrix& b) {
    auto row = [&b](const RkV3d& v, bool point) {
        // A product of two floats needs at most 48 significant bits and so is exact in double.
        // Rounding comes only from the sums and the final conversion to float, which is why the
        // order of the additions must stay as written.
        double x = double(v.x) * b.right.x;
        x = x + double(v.y) * b.up.x;
        x = x + double(v.z) * b.at.x;
        double y = double(v.x) * b.right.y;
        y = y + double(v.y) * b.up.y;
        y = y + double(v.z) * b.at.y;
        double z = double(v.x) * b.right.z;
        z = z + double(v.y) * b.up.z;
        z = z + double(v.z) * b.at.z;
        // The translation goes in last, after all three products; adding it earlier could round
        // differently.
        if (point) {
            x = x + b.pos.x;
            y = y + b.pos.y;
            z = z + b.pos.z;
        }
        return RkV3d{float(x), float(y), float(z)};
    };
    RkMatrix out{};
    out.right = row(a.right, false);
    out.up = row(a.up, false);
    out.at = row(a.at, false);
    out.pos = row(a.pos, true);
    return out;
}

TEST(KitMath, MultiplyGivesThePlainProductBitForBit) {
    // Both ways a row is worked out: three lanes at a time where the
    // processor has them, two and one.
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "three lanes" : "two and one");
        // The earlier setting is kept so that it can be put back at the end of the pass.
        const bool was = rkinternal::setWideProducts(wide);
        // Seeded afresh in each pass, so both ways of working see the same matrices.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        // pick serves twice: it chooses the kind of value and indexes the ten specials, so its
        // range must match that array's size. Exponents below -126 yield subnormal floats.
        std::uniform_int_distribution<int> pick(0, 9), exponent(-140, 127);
        const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, INFINITY, -INFINITY, 1e-45f, 3.4e38f, 0.5f, 480.0f};
        // About one value in ten is a special, one in ten has an exponent from the whole float
        // range, and the rest lie within 512 of zero.
        auto value = [&] {
            switch (pick(rng)) {
                case 0: return specials[pick(rng)];
                case 1: return std::ldexp(unit(rng), exponent(rng));
                default: return unit(rng) * 512.0f;
            }
        };
        auto matrix = [&] {
            RkMatrix m{};
            // Braced initialisers are evaluated left to right, which keeps the draws in a fixed
            // order.
            for (RkV3d* v : {&m.right, &m.up, &m.at, &m.pos}) *v = RkV3d{value(), value(), value()};
            return m;
        };
        // Terms that cancel: the order of the sums shows in every lane.
        const float big = 1073741824.0f;  // 2^30
        RkMatrix a{}, b{};
        for (RkV3d* v : {&a.right, &a.up, &a.at, &a.pos}) *v = RkV3d{big, big, 1.0f};
        b.right = RkV3d{big, -big, big};
        b.up = RkV3d{-big, big, 1.0f};
        b.at = RkV3d{1.0f, 1.0f, -big * big};
        b.pos = RkV3d{-1.0f, 2.0f, 3.0f};
        RkMatrix crafted;
        RkMatrixMultiply(&crafted, &a, &b);
        const RkMatrix plain = plainProduct(a, b);
        // The direction rows of a are all equal, so right stands for the three; pos differs by the
        // added b.pos.
        EXPECT_EQ(std::memcmp(&crafted.right, &plain.right, 12), 0);
        EXPECT_EQ(std::memcmp(&crafted.pos, &plain.pos, 12), 0);
        // 2^60 - 2^60 + 1 is 1. Adding the 1 to either large term first would lose it, as a double
        // holds 53 bits, and the lane would come out 0.
        EXPECT_EQ(crafted.right.x, 1.0f);
        const RkUInt32 flagWords[] = {0u, 0x20003u, 0x3u, 0x20000u, 0x40001u, 0xFFFFFFFFu};
        for (int trial = 0; trial < 20000; ++trial) {
            RkMatrix a = matrix(), b = matrix();
            // The two indices step through all 36 pairs of flag words every 36 trials.
            a.flags = flagWords[trial % 6];
            b.flags = flagWords[trial / 6 % 6];
            const RkMatrix plain = plainProduct(a, b);
            RkMatrix out;
            RkMatrixMultiply(&out, &a, &b);
            // The identity flags both have, padding 0; combined, the flags the
            // changed matrix had besides those stay too.
            ASSERT_EQ(out.flags, a.flags & b.flags & 0x20003u) << "trial " << trial;
            ASSERT_EQ(out.pad1 | out.pad2 | out.pad3, 0u) << "trial " << trial;
            // Both spell the same product: a with b applied after it, and b with a applied before
            // it. Each must therefore match out.
            RkMatrix post = a, pre = b;
            RkMatrixTransform(&post, &b, rkCOMBINEPOSTCONCAT);
            RkMatrixTransform(&pre, &a, rkCOMBINEPRECONCAT);
            for (const RkMatrix* m : {&post, &pre}) {
                // NaN lanes are not excused here, unlike in the comparison with the plain product
                // below.
                ASSERT_EQ(std::memcmp(&m->right, &out.right, 12), 0) << "trial " << trial;
                ASSERT_EQ(std::memcmp(&m->pos, &out.pos, 12), 0) << "trial " << trial;
                ASSERT_EQ(m->pad1 | m->pad2 | m->pad3, 0u) << "trial " << trial;
            }
            // With a.flags 0x40001 and b.flags 0x20003, out gets 0x1, post gets 0x40001 because
            // a's own extra bit stays, and pre gets 0x1.
            ASSERT_EQ(post.flags, out.flags | (a.flags & ~0x20003u)) << "trial " << trial;
            ASSERT_EQ(pre.flags, out.flags | (b.flags & ~0x20003u)) << "trial " << trial;
            for (auto [got, want] : {std::pair{&out.right, &plain.right}, {&out.up, &plain.up}, {&out.at, &plain.at},
                                     {&out.pos, &plain.pos}}) {
                // One NaN lane drops the whole row from the comparison. The other rows compare by
                // bits, so -0 and 0 count as different.
                const bool nan = std::isnan(want->x) || std::isnan(want->y) || std::isnan(want->z);
                if (nan) continue;  // inf times 0: NaN either way, its bits the processor's
                ASSERT_EQ(std::memcmp(got, want, sizeof *got), 0) << "trial " << trial;
            }
        }
        rkinternal::setWideProducts(was);
    }
}

TEST(KitMath, InverseRoundTripOfRandomAffineMatrices) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int i = 0; i < 200; ++i) {
        RkMatrix m;
        RkMatrixSetIdentity(&m);
        const RkV3d axis = {u(rng), u(rng), u(rng) + 0.01f};
        // The factors lie in 1 to 4, 0.5 to 3.5 and -4 to -1. None comes near zero, so each matrix
        // can be inverted, and the negative z makes each one mirror as well.
        const RkV3d scale = {1.0f + std::fabs(u(rng)), 0.5f + std::fabs(u(rng)), -1.0f - std::fabs(u(rng))};
        const RkV3d move = {u(rng) * 10, u(rng) * 10, u(rng) * 10};
        RkMatrixRotate(&m, &axis, u(rng) * 60.0f, rkCOMBINEREPLACE);
        RkMatrixScale(&m, &scale, rkCOMBINEPOSTCONCAT);
        RkMatrixTranslate(&m, &move, rkCOMBINEPOSTCONCAT);
        RkMatrix inv, prod;
        ASSERT_EQ(RkMatrixInvert(&inv, &m), &inv);
        // The inverse is tried on both sides, as rounding errors differ between the two orders.
        RkMatrixMultiply(&prod, &m, &inv);
        EXPECT_TRUE(RkMatrixIsIdentity(&prod, 1e-5f)) << "case " << i;
        RkMatrixMultiply(&prod, &inv, &m);
        EXPECT_TRUE(RkMatrixIsIdentity(&prod, 1e-5f)) << "case " << i;
    }
    RkMatrix singular, out;
    RkMatrixSetIdentity(&singular);
    // A zero factor flattens z, so the determinant is 0 and no inverse exists; the call reports
    // that with a null result.
    const RkV3d flat = {1, 1, 0};
    RkMatrixScale(&singular, &flat, rkCOMBINEREPLACE);
    EXPECT_EQ(RkMatrixInvert(&out, &singular), nullptr);
}

TEST(KitMath, VectorLengthsAndZeroSafeNormalize) {
    RkV3d v = {3, 4, 0};
    EXPECT_FLOAT_EQ(RkV3dLength(&v), 5.0f);
    // The return value is the length before normalizing, and source and destination may be the
    // same vector.
    EXPECT_FLOAT_EQ(RkV3dNormalize(&v, &v), 5.0f);
    expectV3(v, 0.6f, 0.8f, 0.0f);
    RkV3d zero = {0, 0, 0}, out = {7, 8, 9};
    // A zero vector has no direction: the result is 0 and the destination keeps its old contents.
    EXPECT_EQ(RkV3dNormalize(&out, &zero), 0.0f);
    expectV3(out, 7, 8, 9);
    RkV3d scaled;
    RkV3dScale(&scaled, &v, 10.0f);
    // v was normalized in place above, so this is (0.6, 0.8, 0) times 10.
    expectV3(scaled, 6, 8, 0);

    RkV2d w = {0, -2}, w2 = {5, 5};
    EXPECT_FLOAT_EQ(RkV2dLength(&w), 2.0f);
    EXPECT_FLOAT_EQ(RkV2dNormalize(&w2, &w), 2.0f);
    EXPECT_FLOAT_EQ(w2.x, 0.0f);
    EXPECT_FLOAT_EQ(w2.y, -1.0f);
    RkV2d z2 = {0, 0}, keep = {1, 2};
    EXPECT_EQ(RkV2dNormalize(&keep, &z2), 0.0f);
    EXPECT_EQ(keep.x, 1.0f);
    EXPECT_EQ(keep.y, 2.0f);
}

// Three unit lengths and three right angles. Handedness is not tested, so a mirrored set of rows
// would pass too.
void expectOrthonormal(const RkMatrix& o) {
    EXPECT_NEAR(RkV3dLength(&o.right), 1.0f, kEps);
    EXPECT_NEAR(RkV3dLength(&o.up), 1.0f, kEps);
    EXPECT_NEAR(RkV3dLength(&o.at), 1.0f, kEps);
    EXPECT_NEAR(RkV3dDotProduct(&o.right, &o.up), 0.0f, kEps);
    EXPECT_NEAR(RkV3dDotProduct(&o.up, &o.at), 0.0f, kEps);
    EXPECT_NEAR(RkV3dDotProduct(&o.right, &o.at), 0.0f, kEps);
}

// Rows of any finite size, tiny (their squares below the smallest float)
// or huge (their squares past the largest), come out orthonormal, at along
// the given at: what a matrix record of such rows read from a stream gives.
TEST(KitMath, OrthoNormalizeRowsOfAnySize) {
    // The largest entry is 4 * scale. For 3e37 that is 1.2e38, still a finite float, though its
    // square is not; at 1e-40 the entries themselves are subnormal.
    for (float scale : {1e-22f, 1e-40f, 1e25f, 3e37f}) {
        RkMatrix m;
        std::memset(&m, 0, sizeof m);
        m.right = {2 * scale, 0.1f * scale, 0};
        m.up = {0.2f * scale, 3 * scale, 0};
        m.at = {0, 0.5f * scale, 4 * scale};
        RkMatrix o;
        ASSERT_EQ(RkMatrixOrthoNormalize(&o, &m), &o);
        SCOPED_TRACE(scale);
        expectOrthonormal(o);
        // The direction of (0, 0.5, 4) has length sqrt(16.25), about 4.031, so at should be near
        // (0, 0.124, 0.992) whatever the scale. The tolerance is wider because subnormal entries
        // carry fewer digits.
        const float along = 1.0f / std::sqrt(0.25f + 16.0f);
        expectV3(o.at, 0, 0.5f * along, 4 * along, 1e-3f);
    }
}

// Rows nearly along at (up, or right where up lies along at) still give a
// right at right angles to at, to rounding.
TEST(KitMath, OrthoNormalizeRowsNearlyAlongAt) {
    // near differs from at by 0.277 in x alone, out of 51015, so a cross product of the two
    // cancels almost entirely.
    const RkV3d at = {51015.277f, 51015.277f, 51015.277f}, near = {51015.0f, 51015.277f, 51015.277f};
    // The pairs grow harder: both rows nearly along at, then up exactly along it, then both, where
    // neither row offers a direction across at.
    for (auto [right, up] : {std::pair{near, near}, std::pair{near, at}, std::pair{at, at}}) {
        RkMatrix m;
        std::memset(&m, 0, sizeof m);
        m.right = right;
        m.up = up;
        m.at = at;
        RkMatrix o;
        ASSERT_EQ(RkMatrixOrthoNormalize(&o, &m), &o);
        EXPECT_NEAR(RkV3dDotProduct(&o.right, &o.at), 0.0f, 1e-6f);
        EXPECT_NEAR(RkV3dDotProduct(&o.up, &o.at), 0.0f, 1e-6f);
        EXPECT_NEAR(RkV3dDotProduct(&o.right, &o.up), 0.0f, 1e-6f);
        EXPECT_NEAR(RkV3dLength(&o.right), 1.0f, kEps);
        EXPECT_NEAR(RkV3dLength(&o.up), 1.0f, kEps);
    }
}

// No at, and up nearly along right with parts below the smallest normal
// float: the at made from their cross product is of unit length too.
TEST(KitMath, OrthoNormalizeTinyCrossOfRightAndUp) {
    // Builds a float from its exact bits, so that no decimal conversion alters the value.
    auto f = [](std::uint32_t bits) {
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    // In the second pair the cross product is about (0, 2e-39, 1e-39), itself subnormal. In the
    // third its parts are products near 1e-83, which vanish in float arithmetic.
    for (auto [right, up] : {std::pair{RkV3d{f(0x416b7300), f(0x00657070), 0}, RkV3d{f(0xa4a40000), f(0x000000a4), f(0x003f8000)}},
                             std::pair{RkV3d{1, 1e-39f, 1e-39f}, RkV3d{1, 2e-39f, -1e-39f}},
                             std::pair{RkV3d{-3e-38f, 1e-45f, 0}, RkV3d{5e-38f, 0, 1e-45f}}}) {
        RkMatrix m;
        // Leaves at zero, which is what makes the call derive it from right and up.
        std::memset(&m, 0, sizeof m);
        m.right = right;
        m.up = up;
        RkMatrix o;
        ASSERT_EQ(RkMatrixOrthoNormalize(&o, &m), &o);
        SCOPED_TRACE(right.x);
        expectOrthonormal(o);
    }
}

TEST(KitMath, OrthoNormalizeAndUpdateFlags) {
    RkMatrix m;
    std::memset(&m, 0, sizeof m);
    m.right = {2, 0.1f, 0};
    // right and up start with a dot product of 0.4 + 0.3 = 0.7, so scaling the rows alone would
    // not pass.
    m.up = {0.2f, 3, 0};
    m.at = {0, 0, 4};
    m.pos = {1, 2, 3};
    RkMatrix o;
    ASSERT_EQ(RkMatrixOrthoNormalize(&o, &m), &o);
    EXPECT_EQ(o.flags & 3u, 3u);
    EXPECT_NEAR(RkV3dLength(&o.right), 1.0f, kEps);
    EXPECT_NEAR(RkV3dLength(&o.up), 1.0f, kEps);
    EXPECT_NEAR(RkV3dDotProduct(&o.right, &o.up), 0.0f, kEps);
    EXPECT_NEAR(RkV3dDotProduct(&o.up, &o.at), 0.0f, kEps);
    expectV3(o.at, 0, 0, 1);
    // The translation passes through untouched.
    expectV3(o.pos, 1, 2, 3);
    RkV3d c;
    // right cross up must give at, which a mirrored set of rows would fail.
    RkV3dCrossProduct(&c, &o.right, &o.up);
    expectV3(c, o.at.x, o.at.y, o.at.z);

    RkMatrix id;
    RkMatrixSetIdentity(&id);
    id.flags |= 0x40;
    RkMatrixUpdate(&id);
    // The update drops the flags set with the identity, even though the rows still form one, and
    // leaves the unrelated 0x40 bit alone.
    EXPECT_EQ(id.flags, 0x40u);
}

TEST(KitFrame, ModellingMatrixWritesShowInTheLtm) {
    RkFrame* f = RkFrameCreate();
    ASSERT_NE(f, nullptr);
    const RkV3d y = {0, 1, 0}, pos = {240, 136, 240};
    RkFrameSetIdentity(f);
    // Rotation first, then translation: the other order would also turn the offset, giving (-240,
    // 136, -240).
    RkFrameRotate(f, &y, 180.0f, rkCOMBINEPOSTCONCAT);
    RkFrameTranslate(f, &pos, rkCOMBINEPOSTCONCAT);
    RkMatrix* ltm = RkFrameGetLTM(f);
    expectV3(ltm->right, -1, 0, 0);
    expectV3(ltm->up, 0, 1, 0);
    expectV3(ltm->at, 0, 0, -1);
    expectV3(ltm->pos, 240, 136, 240);

    // This write goes straight through the pointer, so RkFrameUpdateObjects follows to tell the
    // frame. The frame has no parent, so its LTM equals its modelling matrix.
    RkFrameGetMatrix(f)->pos = {480 - 10.0f, 272 - 20.0f, 240};
    RkFrameUpdateObjects(f);
    expectV3(RkFrameGetLTM(f)->pos, 470, 252, 240);

    RkMatrix m;
    RkMatrixSetIdentity(&m);
    const RkV3d t = {1, 1, 1};
    RkMatrixTranslate(&m, &t, rkCOMBINEREPLACE);
    RkFrameTransform(f, &m, rkCOMBINEREPLACE);
    expectV3(RkFrameGetLTM(f)->pos, 1, 1, 1);
    // Replace also discards the half turn, so right is back to (1, 0, 0).
    expectV3(RkFrameGetLTM(f)->right, 1, 0, 0);

    // Each write shows bit for bit, those equal as numbers too (the zeros),
    // NaNs of any payload and the flags.
    const uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x7FC00000u, 0x7FC00001u, 0xFFC00000u,
                                 0x7F800000u, 0x00000001u, 0x3F800000u};
    for (uint32_t bits : patterns)
        for (size_t word = 0; word < sizeof(RkMatrix) / 4; ++word) {
            RkMatrix* m = RkFrameGetMatrix(f);
            // Starting from the identity each time leaves just one word changed per round.
            RkMatrixSetIdentity(m);
            // Here the update comes before the write, so RkFrameGetLTM must show what the
            // modelling matrix holds when it is called, not what it held at the update.
            RkFrameUpdateObjects(f);
            std::memcpy(reinterpret_cast<char*>(m) + 4 * word, &bits, 4);
            // Comparing as floats would take -0 for 0 and find a NaN unequal to itself; comparing
            // bytes does neither.
            EXPECT_EQ(std::memcmp(RkFrameGetLTM(f), m, sizeof *m), 0) << std::hex << bits << " at word " << word;
        }
    EXPECT_TRUE(RkFrameDestroy(f));
}

}  // namespace
