#include "lib/particles/PhysicProfile.h"

#include <algorithm>

#include "psp/Frame.h"

namespace vantor {

PhysicProfile::PhysicProfile(float mass_, int count_, int maxCount, int properties_)
    : count(0), mass(mass_), properties(properties_)
{
    const size_t capacity = static_cast<size_t>(std::max(0, maxCount));
    speeds.assign(capacity, V3D{});
    forces.assign(capacity, V3D{});
    translations.assign(capacity, V3D{});
    count = std::clamp(count_, 0, static_cast<int>(capacity));
}

void PhysicProfile::setSize(int n)
{
    const int old = count;
    count = std::clamp(n, 0, capacity());
    for (int i = count; i < old; ++i) {
        speeds[i] = forces[i] = translations[i] = V3D{};
    }
}

int PhysicProfile::addParticles(int n)
{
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

void PhysicProfile::integratePositions(StrideVector<RkV3d>& positions, float dt)
{
    const int n = std::min(positions.count, capacity());
    if (n > 0) {
        const float k = dt / mass;
        const bool translate = (pendingFlags & 1) != 0;
        const bool clamp = maxSpeed > 0.0f;
        const float limit2 = maxSpeed * maxSpeed;
        V3D* speed = speeds.data();
        V3D* force = forces.data();
        V3D* shift = translations.data();
        for (int i = 0; i < n; ++i) {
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

void V3DIncrementScaled(V3D* a, const V3D* b, float s)
{
    a->x += b->x * s;
    a->y += b->y * s;
    a->z += b->z * s;
}

void V3DAdd(V3D* r, const V3D* a, const V3D* b)
{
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
