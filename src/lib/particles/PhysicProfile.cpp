/*
 * Advances particles by one time step over parallel arrays of speeds, forces and translations.
 * Queued adds wait in a short list until the integration folds them into its own pass or settle()
 * writes them into the forces. Removals mark the slots that must not take the waiting adds, so a
 * particle moved into a freed slot gets only what it was given. The main loops come in plain, SSE2
 * and AVX-512 forms, chosen by the build, the processor and one global switch; the wide forms do
 * whole groups and return where the narrower ones go on.
 */
#include "lib/particles/PhysicProfile.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "psp/Frame.h"

namespace vantor {

PhysicProfile::PhysicProfile(float mass_, int count_, int maxCount, int properties_)
    : count(0), mass(mass_), properties(properties_)
{
    // A negative maxCount gives a capacity of 0. The size set here is what capacity() reports, and
    // count is clamped to it once the arrays exist.
    const size_t capacity = static_cast<size_t>(std::max(0, maxCount));
    speeds.assign(capacity, V3D{});
    forces.assign(capacity, V3D{});
    translations.assign(capacity, V3D{});
    count = std::clamp(count_, 0, static_cast<int>(capacity));
}

void PhysicProfile::setSize(int n)
{
    // Held adds must land before entries are cleared: done later, they would put forces into slots
    // past the new count, which have to stay zero.
    settle();
    const int old = count;
    count = std::clamp(n, 0, capacity());
    // Runs only when shrinking: from 10 to 6 it clears slots 6 to 9. Growing needs no clearing, as
    // the entries past the old count are zero already.
    for (int i = count; i < old; ++i) {
        speeds[i] = forces[i] = translations[i] = V3D{};
    }
}

int PhysicProfile::addParticles(int n)
{
    // With a capacity of 100 and 98 live, asking for 5 gives 2; a negative n gives 0. No settle()
    // is needed, because heldTo never exceeds count and the new slots lie beyond it.
    n = std::clamp(n, 0, capacity() - count);
    for (int i = count; i < count + n; ++i) {
        forces[i] = speeds[i] = translations[i] = V3D{};
    }
    count += n;
    return n;
}

bool PhysicProfile::removeParticle(int i)
{
    if (i < 0 || i >= count) {
        return false;
    }
    const int last = count - 1;
    // Example with held adds on slots 0 to 7: with 10 live, removing 3 moves slot 9 there, which
    // was given none, so 3 is marked as spared. With 8 live, slot 7 moves in and is owed the adds,
    // so 3 stays unmarked and heldTo drops to 7.
    if (heldCount > 0) {
        // Slot i takes the held adds as the particle moved into it does;
        // the last slot goes.
        const bool lastTakes = last < heldTo && spared[static_cast<size_t>(last)] == 0;
        if (i < heldTo && i != last) {
            unsigned char& mark = spared[static_cast<size_t>(i)];
            // A slot is listed when its mark goes from 0 to 1. One that is marked, unmarked by a
            // later move and marked again is listed twice, which takeSpared sorts out.
            if (!lastTakes && mark == 0) {
                sparedList.push_back(i);
            }
            mark = lastTakes ? 0 : 1;
        }
        spared[static_cast<size_t>(last)] = 0;
        heldTo = std::min(heldTo, last);
    }
    // When i is the last slot these copies change nothing, and the line after them clears it. The
    // freed entry must be zero because addParticles and the integration over the full capacity
    // count on it.
    forces[i] = forces[last];
    speeds[i] = speeds[last];
    translations[i] = translations[last];
    forces[last] = speeds[last] = translations[last] = V3D{};
    count = last;
    return true;
}

void PhysicProfile::integratePositions(StrideVector<RkV3d>& positions)
{
    integratePositions(positions, frame_getLastFrameDuration());
}

namespace {

// One switch for all profiles. Turning it off does not drop adds already held: the next settle()
// or integration still carries them out.
bool g_fastPaths = true;

#if defined(__SSE2__)

// The x, y and z lanes of a V3D.
inline __m128 xyzMask()
{
    // The arguments run from the highest lane down, so the 0 is the padding lane.
    return _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
}

// v's x, y and z with the padding of `old`.
inline __m128 withPad(__m128 v, __m128 old, __m128 xyz)
{
    return _mm_or_ps(_mm_and_ps(xyz, v), _mm_andnot_ps(xyz, old));
}

// The three floats at p (an RkV3d, 4-byte aligned) and 0.
inline __m128 load3(const float* p)
{
    // Reads 8 bytes and then 4, exactly the 12 of one position, so the last element is not
    // overrun.
    return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadu_si64(p)), _mm_load_ss(p + 2));
}

inline void store3(float* p, __m128 v)
{
    // Writes 12 bytes and no more, since the next position may start right after them;
    // _mm_movehl_ps brings z down to the lowest lane.
    _mm_storeu_si64(p, _mm_castps_si128(v));
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}

// The integration a V3D at a time: each lane as the plain loop below
// works it, the speed limit's sum in its order.
void integrateQuads(V3D* speed, V3D* force, V3D* shift, const StrideVector<RkV3d>& positions, int from, int n,
                    float dt, float k, bool translate, float maxSpeed)
{
    const __m128 xyz = xyzMask();
    const __m128 kk = _mm_set1_ps(k);
    const __m128 tt = _mm_set1_ps(dt);
    const bool clamp = maxSpeed > 0.0f;
    const float limit2 = maxSpeed * maxSpeed;
    const ptrdiff_t stride = positions.stride;
    unsigned char* at = positions.data + from * stride;
    for (int i = from; i < n; ++i, at += stride) {
        const __m128 s = _mm_load_ps(&speed[i].x);
        const __m128 f = _mm_load_ps(&force[i].x);
        __m128 v = _mm_add_ps(s, _mm_mul_ps(f, kk));
        if (clamp) {
            alignas(16) float c[4];
            _mm_store_ps(c, v);
            // Summed in scalar floats, x then y then z, because float addition depends on order
            // and the result has to match the plain loop. With maxSpeed 5, a speed of (6, 8, 0)
            // gives 100 against 25, is scaled by 0.5 and becomes (3, 4, 0).
            const float v2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
            if (v2 >= limit2) {
                v = _mm_mul_ps(v, _mm_set1_ps(maxSpeed * (1.0f / std::sqrt(v2))));
            }
        }
        _mm_store_ps(&speed[i].x, withPad(v, s, xyz));
        float* p = reinterpret_cast<float*>(at);
        __m128 moved = _mm_add_ps(load3(p), _mm_mul_ps(v, tt));
        if (translate) {
            const __m128 t = _mm_load_ps(&shift[i].x);
            moved = _mm_add_ps(moved, t);
            // The and-not zeroes x, y and z and keeps the padding, so a translation is applied
            // once. The force is cleared the same way below.
            _mm_store_ps(&shift[i].x, _mm_andnot_ps(xyz, t));
        }
        store3(p, moved);
        _mm_store_ps(&force[i].x, _mm_andnot_ps(xyz, f));
    }
}

#if defined(__x86_64__)

// Four V3Ds a vector: the lanes of the loops above, the paddings masked out.
#define VANTOR_AVX512 __attribute__((target("avx512f")))
// Each hex digit covers one V3D: 7 selects x, y and z and leaves out the padding lane.
constexpr __mmask16 kXyz4 = 0x7777;

bool wideAvailable()
{
    // The processor is asked once. Functions marked VANTOR_AVX512 may run only where this is true,
    // since other processors lack their instructions.
    static const bool available = __builtin_cpu_supports("avx512f");
    return available;
}

// Returns how many slots were done, a multiple of four: for n = 10 it is 8, and the caller does
// slots 8 and 9. For n below 4 it is 0.
VANTOR_AVX512 int addForceWide(V3D* force, float fx, float fy, float fz, int n)
{
    const __m512 add4 = _mm512_set4_ps(0.0f, fz, fy, fx);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        float* f = &force[i].x;
        _mm512_storeu_ps(f, _mm512_mask_add_ps(_mm512_loadu_ps(f), kXyz4, _mm512_loadu_ps(f), add4));
    }
    return i;
}

VANTOR_AVX512 int addScaledSpeedsWide(const V3D* speed, V3D* force, float factor, int n)
{
    const __m512 k = _mm512_set1_ps(factor);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        float* f = &force[i].x;
        const __m512 old = _mm512_loadu_ps(f);
        _mm512_storeu_ps(f, _mm512_mask_add_ps(old, kXyz4, old, _mm512_mul_ps(_mm512_loadu_ps(&speed[i].x), k)));
    }
    return i;
}

// The held adds of slots from .. to - 1, a V3D at a time, as addForce and
// addScaledSpeeds make them.
void heldAddsQuads(const V3D* speed, V3D* force, int from, int to, const PhysicProfile::Held* held, int count)
{
    const __m128 xyz = xyzMask();
    for (int i = from; i < to; ++i) {
        // The adds go in queue order on each particle, as rounding depends on it. They change
        // forces only, so a scaled add reads the same speed wherever it stands in the list.
        for (int a = 0; a < count; ++a) {
            const __m128 f = _mm_load_ps(&force[i].x);
            const __m128 add = held[a].scaled ? _mm_mul_ps(_mm_load_ps(&speed[i].x), _mm_set1_ps(held[a].x))
                                              : _mm_set_ps(0.0f, held[a].z, held[a].y, held[a].x);
            _mm_store_ps(&force[i].x, withPad(_mm_add_ps(f, add), f, xyz));
        }
    }
}

// The held adds on four forces f, speeds s, in their order.
VANTOR_AVX512 inline __m512 heldAdds(__m512 f, __m512 s, const __m512* adds, const bool* scaled, int count)
{
    for (int a = 0; a < count; ++a) {
        f = _mm512_mask_add_ps(f, kXyz4, f, scaled[a] ? _mm512_mul_ps(s, adds[a]) : adds[a]);
    }
    return f;
}

// The held adds of slots from .. to - 1 four at a time; the count done.
VANTOR_AVX512 int heldAddsWide(V3D* speed, V3D* force, int from, int to, const PhysicProfile::Held* held, int count)
{
    // Four entries are enough because hold() settles before it would queue a fifth add.
    __m512 adds[4];
    bool scaled[4];
    for (int a = 0; a < count; ++a) {
        scaled[a] = held[a].scaled;
        adds[a] = scaled[a] ? _mm512_set1_ps(held[a].x) : _mm512_set4_ps(0.0f, held[a].z, held[a].y, held[a].x);
    }
    int i = from;
    for (; i + 4 <= to; i += 4) {
        float* f = &force[i].x;
        _mm512_storeu_ps(f, heldAdds(_mm512_loadu_ps(f), _mm512_loadu_ps(&speed[i].x), adds, scaled, count));
    }
    return i;
}

// Unclamped integration four particles at a time from `from`, positions
// 12 bytes apart (the three floats of each in lanes 0-2 of its quarter),
// the held adds first on each force; the count done.
VANTOR_AVX512 int integrateWide(V3D* speed, V3D* force, V3D* shift, float* positions, int from, int n, float dt,
                                float k, bool translate, const PhysicProfile::Held* held, int count)
{
    __m512 adds[4];
    bool scaled[4];
    for (int a = 0; a < count; ++a) {
        scaled[a] = held[a].scaled;
        adds[a] = scaled[a] ? _mm512_set1_ps(held[a].x) : _mm512_set4_ps(0.0f, held[a].z, held[a].y, held[a].x);
    }
    const __m512 kk = _mm512_set1_ps(k), tt = _mm512_set1_ps(dt);
    // Twelve floats to four quarters and back.
    const __m512i spread = _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
    // Picks the x, y, z lanes of the four quarters into the first twelve places. The last four
    // indices are filler, as only three quarters are stored.
    const __m512i gather = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
    int i = from;
    for (; i + 4 <= n; i += 4) {
        const __m512 s = _mm512_loadu_ps(&speed[i].x);
        const __m512 was = _mm512_loadu_ps(&force[i].x);
        const __m512 f = heldAdds(was, s, adds, scaled, count);
        const __m512 v = _mm512_add_ps(s, _mm512_mul_ps(f, kk));
        _mm512_storeu_ps(&speed[i].x, _mm512_mask_mov_ps(s, kXyz4, v));
        float* p = positions + 3 * i;
        // The mask limits the load to twelve floats, so it does not reach past the fourth
        // position. Spreading puts a copy of the first float in each padding lane; gather drops it
        // again.
        const __m512 raw = _mm512_maskz_loadu_ps(0x0FFF, p);
        __m512 moved = _mm512_add_ps(_mm512_maskz_permutexvar_ps(0xFFFF, spread, raw), _mm512_mul_ps(v, tt));
        if (translate) {
            const __m512 t = _mm512_loadu_ps(&shift[i].x);
            moved = _mm512_add_ps(moved, t);
            _mm512_storeu_ps(&shift[i].x, _mm512_maskz_mov_ps(__mmask16(~kXyz4), t));
        }
        // Stores of exactly their 48 bytes: a masked store's whole span would
        // hold up the next four's load.
        const __m512 out = _mm512_maskz_permutexvar_ps(0xFFFF, gather, moved);
        _mm_storeu_ps(p, _mm512_maskz_extractf32x4_ps(0xF, out, 0));
        _mm_storeu_ps(p + 4, _mm512_maskz_extractf32x4_ps(0xF, out, 1));
        _mm_storeu_ps(p + 8, _mm512_maskz_extractf32x4_ps(0xF, out, 2));
        // Forces cleared (the pads kept), where they are not clear already:
        // held adds leave the forces as they are, most often zero.
        if (_mm512_mask_test_epi32_mask(kXyz4, _mm512_castps_si512(was), _mm512_castps_si512(was))) {
            _mm512_storeu_ps(&force[i].x, _mm512_maskz_mov_ps(__mmask16(~kXyz4), f));
        }
    }
    return i;
}

// Sixteen values at a time from i while none is below the limit; where
// the scan stopped (a group holding the first below, or fewer than 16 left).
VANTOR_AVX512 int firstBelowWide(const float* values, int i, int to, float limit)
{
    const __m512 below = _mm512_set1_ps(limit);
    for (; i + 16 <= to; i += 16) {
        // The ordered compare is false for a NaN, like the plain `values[i] < limit`.
        if (_mm512_cmp_ps_mask(_mm512_loadu_ps(values + i), below, _CMP_LT_OQ) != 0) {
            break;
        }
    }
    return i;
}

#endif

#endif

}  // namespace

void setParticleFastPaths(bool on)
{
    g_fastPaths = on;
}

bool particleFastPaths()
{
    return g_fastPaths;
}

int firstBelow(const float* values, int from, int to, float limit)
{
    // The three scans hand on the same index. If the first value below the limit is at 21 of 40,
    // the wide scan passes 0 to 15 and stops at 16, the next finds nothing in 16 to 19, and in 20
    // to 23 it gets the bit mask 0010, whose lowest set bit is 1: 20 + 1 = 21.
    int i = from;
#if defined(__SSE2__)
    if (g_fastPaths) {
#if defined(__x86_64__)
        if (wideAvailable()) {
            i = firstBelowWide(values, i, to, limit);
        }
#endif
        const __m128 below = _mm_set1_ps(limit);
        for (; i + 4 <= to; i += 4) {
            const int hits = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(values + i), below));
            if (hits != 0) {
                return i + __builtin_ctz(static_cast<unsigned>(hits));
            }
        }
    }
#endif
    for (; i < to; ++i) {
        if (values[i] < limit) {
            return i;
        }
    }
    return to;
}

void PhysicProfile::integratePositions(StrideVector<RkV3d>& positions, float dt)
{
    // Runs over the capacity, not count. Slots past count have zero speed, force and translation,
    // so their positions stay put.
    const int n = std::min(positions.count, capacity());
#if defined(__x86_64__)
    // The combined pass needs all held slots within n, no speed limit and tightly packed
    // positions. Otherwise settle() below brings the forces up to date before the ordinary pass.
    // Held adds exist only where hold() found AVX-512, so it is not asked for again.
    if (heldCount > 0 && n >= heldTo && !(maxSpeed > 0.0f) && positions.stride == int(sizeof(RkV3d))) {
        integrateHeld(positions, n, dt, dt / mass, (pendingFlags & 1) != 0);
        pendingFlags = 0;
        return;
    }
#endif
    settle();
    if (n > 0) {
        const float k = dt / mass;
        const bool translate = (pendingFlags & 1) != 0;
        V3D* speed = speeds.data();
        V3D* force = forces.data();
        V3D* shift = translations.data();
#if defined(__SSE2__)
        if (g_fastPaths) {
            int i = 0;
#if defined(__x86_64__)
            if (!(maxSpeed > 0.0f) && positions.stride == int(sizeof(RkV3d)) && wideAvailable()) {
                i = integrateWide(speed, force, shift, reinterpret_cast<float*>(positions.data), 0, n, dt, k, translate,
                                  nullptr, 0);
            }
#endif
            // Goes on where the wide pass stopped, or does all slots from 0 when that pass did not
            // run, as with a speed limit or another stride.
            integrateQuads(speed, force, shift, positions, i, n, dt, k, translate, maxSpeed);
            pendingFlags = 0;
            return;
        }
#endif
        const bool clamp = maxSpeed > 0.0f;
        const float limit2 = maxSpeed * maxSpeed;
        for (int i = 0; i < n; ++i) {
            // Works on x, y and z by name and so leaves the paddings alone. The position below
            // uses the new, already limited speed.
            float vx = speed[i].x + force[i].x * k;
            float vy = speed[i].y + force[i].y * k;
            float vz = speed[i].z + force[i].z * k;
            const float v2 = vx * vx + vy * vy + vz * vz;
            if (clamp && v2 >= limit2) {
                const float s = maxSpeed * (1.0f / std::sqrt(v2));
                vx *= s;
                vy *= s;
                vz *= s;
            }
            speed[i].x = vx;
            speed[i].y = vy;
            speed[i].z = vz;
            RkV3d& p = positions[i];
            p.x += vx * dt;
            p.y += vy * dt;
            p.z += vz * dt;
            if (translate) {
                p.x += shift[i].x;
                p.y += shift[i].y;
                p.z += shift[i].z;
                shift[i].x = shift[i].y = shift[i].z = 0.0f;
            }
            force[i].x = force[i].y = force[i].z = 0.0f;
        }
    }
    pendingFlags = 0;
}

void PhysicProfile::takeSpared(std::vector<int>& out)
{
    out.clear();
    for (const int i : sparedList) {
        unsigned char& mark = spared[static_cast<size_t>(i)];
        // Entries no longer marked or now past heldTo are dropped, and clearing the mark drops a
        // repeat: a list of 3, 5, 3 with 5 unmarked gives just 3. Afterwards no listed slot is
        // marked, which the next round of held adds relies on.
        if (mark != 0 && i < heldTo) {
            out.push_back(i);
        }
        mark = 0;
    }
    sparedList.clear();
}

void PhysicProfile::hold(const Held& add, int n)
{
    if (n <= 0) {
        return;
    }
#if defined(__x86_64__)
    // Only adds within the live particles are held. Any other goes straight to the forces below,
    // where addForce or addScaledSpeeds settles first, so the order of the adds is kept.
    if (g_fastPaths && n <= count && wideAvailable()) {
        // All held adds share one range and one set of spared slots. A full list, another n, or a
        // removal that spared a slot since the last add breaks that: the particle moved in takes
        // the new add but not the older ones, so those are done first.
        if (heldCount > 0 && (heldCount == 4 || n != heldTo || !sparedList.empty())) {
            settle();
        }
        // Sized on first use, before heldCount leaves 0, because removeParticle indexes it
        // whenever adds are held.
        if (spared.size() != speeds.size()) {
            spared.assign(speeds.size(), 0);
        }
        heldTo = n;
        held[heldCount++] = add;
        return;
    }
#endif
    if (add.scaled) {
        addScaledSpeeds(add.x, n);
    } else {
        addForce(add.x, add.y, add.z, n);
    }
}

void PhysicProfile::queueForce(float fx, float fy, float fz, int n)
{
    hold(Held{false, fx, fy, fz}, n);
}

void PhysicProfile::queueScaledSpeeds(float factor, int n)
{
    hold(Held{true, factor, 0.0f, 0.0f}, n);
}

void PhysicProfile::settle()
{
    if (heldCount == 0) {
        return;
    }
#if defined(__x86_64__)
    // The spared slots' forces kept aside and put back.
    std::vector<int> kept;
    // Must come before heldTo is reset, as it filters by it. The adds then run over the whole
    // range, and only forces need saving because they change nothing else.
    takeSpared(kept);
    std::vector<V3D> was(kept.size());
    for (size_t j = 0; j < kept.size(); ++j) {
        was[j] = forces[static_cast<size_t>(kept[j])];
    }
    V3D* speed = speeds.data();
    V3D* force = forces.data();
    // The inner call runs first and its result is where the outer one starts: with heldTo = 10 the
    // wide loop does slots 0 to 7 and the narrow one 8 and 9.
    heldAddsQuads(speed, force, heldAddsWide(speed, force, 0, heldTo, held, heldCount), heldTo, held, heldCount);
    for (size_t j = 0; j < kept.size(); ++j) {
        forces[static_cast<size_t>(kept[j])] = was[j];
    }
#endif
    heldCount = 0;
    heldTo = 0;
}

#if defined(__x86_64__)

// The integration with the held adds done on the way: the spared slots
// are put back as they were and integrated alone afterwards.
void PhysicProfile::integrateHeld(StrideVector<RkV3d>& positions, int n, float dt, float k, bool translate)
{
    struct Slot {
        V3D speed, force, shift;
        RkV3d at;
    };
    std::vector<int> kept;
    takeSpared(kept);
    std::vector<Slot> was(kept.size());
    for (size_t j = 0; j < kept.size(); ++j) {
        const size_t i = static_cast<size_t>(kept[j]);
        // The pass changes speed, force, translation and position, so all four are saved. The
        // index is valid for positions because the caller made sure that n covers heldTo.
        was[j] = Slot{speeds[i], forces[i], translations[i], positions[kept[j]]};
    }
    V3D* speed = speeds.data();
    V3D* force = forces.data();
    V3D* shift = translations.data();
    float* at = reinterpret_cast<float*>(positions.data);
    // The last held slots past the groups of four take their adds first.
    const int body = heldTo & ~3;
    // With heldTo = 10, body is 8: slots 8 and 9 get their adds here, 0 to 7 get them inside the
    // first wide pass, and the second goes on from 8 with none. Starting that one earlier or
    // giving it the adds would apply them twice.
    heldAddsQuads(speed, force, body, heldTo, held, heldCount);
    int i = integrateWide(speed, force, shift, at, 0, body, dt, k, translate, held, heldCount);
    i = integrateWide(speed, force, shift, at, i, n, dt, k, translate, nullptr, 0);
    integrateQuads(speed, force, shift, positions, i, n, dt, k, translate, maxSpeed);
    for (size_t j = 0; j < kept.size(); ++j) {
        const int s = kept[j];
        // Restoring undoes both the adds and the step, and the single-slot pass then makes the
        // step without the adds. takeSpared lists a slot once, so none is stepped twice.
        speeds[static_cast<size_t>(s)] = was[j].speed;
        forces[static_cast<size_t>(s)] = was[j].force;
        translations[static_cast<size_t>(s)] = was[j].shift;
        positions[s] = was[j].at;
        integrateQuads(speed, force, shift, positions, s, s + 1, dt, k, translate, maxSpeed);
    }
    heldCount = 0;
    heldTo = 0;
}

#endif

void PhysicProfile::addScaledSpeeds(float factor, int n)
{
    // Earlier held adds go first, because the order of float adds shows in the rounding. speeds
    // and forces are separate vectors, which the __restrict pointers depend on.
    settle();
    const V3D* __restrict speed = speeds.data();
    V3D* __restrict force = forces.data();
#if defined(__SSE2__)
    if (g_fastPaths) {
        const __m128 xyz = xyzMask();
        const __m128 k = _mm_set1_ps(factor);
        int i = 0;
#if defined(__x86_64__)
        if (wideAvailable()) {
            i = addScaledSpeedsWide(speed, force, factor, n);
        }
#endif
        for (; i < n; ++i) {
            const __m128 f = _mm_load_ps(&force[i].x);
            _mm_store_ps(&force[i].x, withPad(_mm_add_ps(f, _mm_mul_ps(_mm_load_ps(&speed[i].x), k)), f, xyz));
        }
        return;
    }
#endif
    for (int i = 0; i < n; ++i) {
        force[i].x += speed[i].x * factor;
        force[i].y += speed[i].y * factor;
        force[i].z += speed[i].z * factor;
    }
}

void PhysicProfile::addForce(float fx, float fy, float fz, int n)
{
    // As in addScaledSpeeds, what was queued before has to land before this add.
    settle();
    V3D* __restrict force = forces.data();
#if defined(__SSE2__)
    if (g_fastPaths) {
        const __m128 xyz = xyzMask();
        const __m128 add = _mm_set_ps(0.0f, fz, fy, fx);
        int i = 0;
#if defined(__x86_64__)
        if (wideAvailable()) {
            i = addForceWide(force, fx, fy, fz, n);
        }
#endif
        // Finishes the up to three slots left by the wide loop, or does all of them when it did
        // not run.
        for (; i < n; ++i) {
            const __m128 f = _mm_load_ps(&force[i].x);
            _mm_store_ps(&force[i].x, withPad(_mm_add_ps(f, add), f, xyz));
        }
        return;
    }
#endif
    for (int i = 0; i < n; ++i) {
        force[i].x += fx;
        force[i].y += fy;
        force[i].z += fz;
    }
}

void V3DIncrementScaled(V3D* a, const V3D* b, float s)
{
    a->x += b->x * s;
    a->y += b->y * s;
    a->z += b->z * s;
}

void V3DAdd(V3D* r, const V3D* a, const V3D* b)
{
    // Each component is written from its own inputs alone, so r may be a or b.
    r->x = a->x + b->x;
    r->y = a->y + b->y;
    r->z = a->z + b->z;
}

void V3DSub(V3D* r, const V3D* a, const V3D* b)
{
    r->x = a->x - b->x;
    r->y = a->y - b->y;
    r->z = a->z - b->z;
}

float V3DLength(const V3D* a)
{
    return std::sqrt(a->x * a->x + a->y * a->y + a->z * a->z);
}

void V3DNormalize(V3D* r, const V3D* a)
{
    const float l = V3DLength(a);
    // For (3, 0, 4) the length is 5 and r becomes (0.6, 0, 0.8). For a shorter or zero vector r
    // keeps its old value, so a caller must have set it beforehand.
    if (l > 1e-5f) {
        V3DScale(r, a, 1.0f / l);
    }
}

void V3DScale(V3D* r, const V3D* a, float s)
{
    r->x = a->x * s;
    r->y = a->y * s;
    r->z = a->z * s;
}

}  // namespace vantor
