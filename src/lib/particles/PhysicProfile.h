// Physics of a particle system: per-particle speeds, forces and
// translations with the system's mass and speed limit, and the small vector
// types and helpers the particle code and the strategies share.
//
// How strategies use it (once per frame, inside Particles::update):
//  - add forces to forces[i] (read `properties & FORCE` to know they are
//    wanted), after settle() (adds of other strategies may be held back),
//    or through queueForce and queueScaledSpeeds; they act on the speed
//    for exactly one frame;
//  - write translations[i] and set bit 0 of pendingFlags; the integration
//    then moves the particle once on top of its speed;
//  - read speeds[i] (units per second), or write them after settle().
// Only indices 0 .. count - 1 are live. The three arrays are sized to the
// system's capacity once, at construction, and never reallocated; entries
// from count on are kept at zero.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rk/rkmath.h"

namespace vantor {

// x, y, z and one float of padding the helpers never touch.
struct alignas(16) V3D {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float pad = 0.0f;
};
static_assert(sizeof(V3D) == 16, "V3D is one quad");

// A view of `count` elements `stride` bytes apart; owns nothing. Used over
// the particle tank's storage (RkV3d positions, RkRGBA colours).
template <typename T>
struct StrideVector {
    unsigned char* data = nullptr;
    int count = 0;
    int stride = 0;

    StrideVector() = default;
    StrideVector(void* first, int n, int bytes) : data(static_cast<unsigned char*>(first)), count(n), stride(bytes) {}

    T& operator[](int i) const { return *reinterpret_cast<T*>(data + static_cast<ptrdiff_t>(i) * stride); }

    struct iterator {
        unsigned char* at;
        int stride;
        T& operator*() const { return *reinterpret_cast<T*>(at); }
        iterator& operator++()
        {
            at += stride;
            return *this;
        }
        bool operator==(const iterator& o) const { return at == o.at && stride == o.stride; }
        bool operator!=(const iterator& o) const { return !(*this == o); }
    };
    iterator begin() const { return {data, stride}; }
    iterator end() const { return {data + static_cast<ptrdiff_t>(count) * stride, stride}; }
};

class PhysicProfile {
public:
    enum Properties { FORCE = 1, TRANSLATION = 2 };

    PhysicProfile(float mass, int count, int maxCount, int properties);
    PhysicProfile(const PhysicProfile& other) = default;
    virtual ~PhysicProfile() = default;

    // count = min(n, capacity); entries from count on are zeroed.
    void setSize(int n);
    // Adds up to n zeroed particles (what fits); returns how many.
    int addParticles(int n);
    // Moves the last live entry into i and drops the last; false (nothing
    // changed) outside 0 .. count - 1.
    bool removeParticle(int i);
    // Semi-implicit Euler over every slot of `positions` (the capacity):
    // speed += force * dt / mass, clamped to maxSpeed when > 0, position +=
    // speed * dt (+ translation when pendingFlags bit 0); forces, applied
    // translations and pendingFlags are cleared. dt is the last frame's game
    // time.
    void integratePositions(StrideVector<RkV3d>& positions);
    // The same with an explicit dt (tests, benchmarks).
    void integratePositions(StrideVector<RkV3d>& positions, float dt);
    // forces[i] += speeds[i] * factor, for i < n (n within the capacity).
    void addScaledSpeeds(float factor, int n);
    // forces[i] += (fx, fy, fz), for i < n (n within the capacity).
    void addForce(float fx, float fy, float fz, int n);
    // addForce and addScaledSpeeds for the strategies of a frame: with the
    // fast paths they may be held back and done, in their order, in one
    // pass with the integration (or with each other), each on the
    // particles it was given (those added or moved in after it take none).
    // Whoever reads or writes forces, or writes speeds, of live particles
    // calls settle() first; removals and additions keep the account.
    void queueForce(float fx, float fy, float fz, int n);
    void queueScaledSpeeds(float factor, int n);
    // Does what is held back: forces are as the adds would have left them.
    void settle();

    int capacity() const { return static_cast<int>(speeds.size()); }

    int count;
    float mass;
    float maxSpeed = -1.0f;
    std::vector<V3D> speeds;
    std::vector<V3D> forces;
    std::vector<V3D> translations;
    int properties;
    int pendingFlags = 0;

    // A held-back add: forces (x, y, z), or speeds times x.
    struct Held {
        bool scaled;
        float x, y, z;
    };

private:
    void hold(const Held& add, int n);
    // The slots below heldTo, once, that take no held adds (their marks
    // cleared).
    void takeSpared(std::vector<int>& out);
    void integrateHeld(StrideVector<RkV3d>& positions, int n, float dt, float k, bool translate);

    Held held[4] = {};
    int heldCount = 0;
    // Slots 0 .. heldTo - 1 take the held adds, but those marked in spared
    // (listed in sparedList, maybe twice or no longer marked).
    int heldTo = 0;
    std::vector<unsigned char> spared;
    std::vector<int> sparedList;
};

// The particle code's fast paths: the physics' loops a whole V3D at a time,
// removals batched (ParticleRemovals), scans of many values at a time. Off,
// the plain loops run instead: the reference the tests compare the fast
// paths with. Both give the same floats (no fused multiply-add) and leave
// the paddings untouched.
void setParticleFastPaths(bool on);
bool particleFastPaths();

// The first i in from .. to - 1 with values[i] < limit (a NaN never is),
// or to.
int firstBelow(const float* values, int from, int to, float limit);

// Vector helpers, single precision; the result may be an input.
void V3DIncrementScaled(V3D* a, const V3D* b, float s);
void V3DAdd(V3D* r, const V3D* a, const V3D* b);
void V3DSub(V3D* r, const V3D* a, const V3D* b);
float V3DLength(const V3D* a);
// r = a / |a| when |a| > 1e-5; r untouched otherwise.
void V3DNormalize(V3D* r, const V3D* a);
void V3DScale(V3D* r, const V3D* a, float s);

// fmod(a, m) in double, rounded to T, moved into (0, m]: a multiple of m
// (0 included) gives m.
template <typename T>
T absmod(T a, T m)
{
    const T r = static_cast<T>(std::fmod(static_cast<double>(a), static_cast<double>(m)));
    return r > 0 ? r : static_cast<T>(r + m);
}

constexpr float Pi_x_2 = 6.2831855f;

}  // namespace vantor
