// Native record of the script type vantor.Particles: one particle tank of
// the kit, the per-particle arrays its property mask asks for, a physics
// profile and the list of strategies the frame update runs.
//
// For strategies and the collider:
//  - live particles are the first activeParticlesCount slots of every view
//    and array; removeParticle(i) moves the last live one into slot i, so
//    indices are not stable across a removal;
//  - every view and array has maxParticlesCount slots; the optional ones
//    are null when the mask lacks their property (check before use);
//  - positions are what strategies move (the unsnapped positions while the
//    grid is on); graphicPositions are what is drawn;
//  - colours are written between lockParticles(2, rkPTANKLOCKWRITE) and
//    unlockParticles(); the views themselves stay valid for the system's
//    life (the tank's storage never moves).
#pragma once

#include <Python.h>

#include <vector>

#include "lib/particles/ParticlesModule.h"
#include "lib/particles/PhysicProfile.h"
#include "rk/rk.h"
#include "rk/rkptank.h"

namespace vantor {

// Property mask bits (also the strategies' PROPERTIES values).
enum ParticlesProperty {
    PROPERTIES_NONE = 0,
    PROPERTIES_COLOR = 1,
    PROPERTIES_TRANSLATION = 2,
    PROPERTIES_FORCE = 4,
    PROPERTIES_LIFETIME = 8,
    PROPERTIES_INITIAL_POSITION = 16,
    PROPERTIES_INITIAL_COLOR = 32,
    PROPERTIES_PULSE_DIRECTION = 64,
    PROPERTIES_ALL = 127,
};

// Tank data flags of the three kinds of systems.
constexpr unsigned kTankFlagsPlain = 0x88003;  // empty and image systems
constexpr unsigned kTankFlagsTiles = 0x8083;   // tile systems
constexpr unsigned kTankFlagsBare = 0x8003;    // clones without a pixel texture

struct Particles {
    PyObject_HEAD
    char* partixelImageText;
    char* pixelTexturePathText;
    RkAtomic* tank;
    PyObject* strategies;
    PyObject* partixelImage;
    PyObject* pixelTexturePath;
    PyObject* partixture;
    PhysicProfile* physicProfile;
    float x, y, z;
    float particlesSize;
    float lifeTime;
    char flattened;
    char additiveBlend;
    StrideVector<RkV3d>* positions;
    StrideVector<RkV3d>* graphicPositions;
    StrideVector<RkV3d>* gridPositions;
    RkV3d* gridStorage;
    StrideVector<RkRGBA>* colors;
    std::vector<V3D>* pulseDirections;
    float particleWidth, particleHeight;
    float overallWidth, overallHeight;
    int imageWidth, imageHeight;
    int pixelTextureWidth, pixelTextureHeight;
    float rotation2D;
    char gridActivated;
    float gridStep;
    std::vector<float>* lifeTimes;
    std::vector<float>* deathTimes;
    std::vector<V3D>* initialPositions;
    std::vector<RkRGBA>* initialColors;
    int activeParticlesCount;
    int maxParticlesCount;
    int xTile, yTile;
    char zTest;
    int properties;
    RkTexture* texture;
    int symmetryType;
    PyObject* weakreflist;
    char isClone;

    StrideVector<RkV3d>* getPositions() { return positions; }
    StrideVector<RkRGBA>* getColors() { return colors; }
    std::vector<RkRGBA>* getInitialColors() { return initialColors; }
    std::vector<float>* getLifeTimes() { return lifeTimes; }
    std::vector<float>* getDeathTimes() { return deathTimes; }
    std::vector<V3D>* getInitialPositions() { return initialPositions; }
    std::vector<V3D>* getPulseDirections() { return pulseDirections; }
    bool isTileSystem() const { return xTile != 0 && yTile != 0; }

    bool lockParticles(unsigned dataFlags, unsigned access);
    void unlockParticles();

    // Live particles: removal moves the last one into place i; addition
    // appends up to the capacity (white, at the origin, with lifeTime).
    // Strategies that remove in a loop use ParticleRemovals.
    bool removeParticle(int i);
    // The data moves of a removal of live particle i: the last one's data
    // into slot i (a tile's texture coordinates through `uvs`, a write lock
    // of them or no data), the physics' too, one live particle less. The
    // tank's count is left to the caller.
    void dropParticle(int i, const RkPTankLockStruct& uvs);
    int addParticles(int n);
    // Asks the caches for live particle i's data ahead of its removal.
    void prefetchParticle(int i) const;
    // lifeTimes[i] = lifeTime, deathTimes[i] = now + lifeTime.
    void initParticle(int i, float lifeTime);
    // A new system sharing the strategies list, images and texture, with a
    // fresh physics profile; null with the error set on failure.
    PyObject* clone();

    // Frame update and drawing.
    PyObject* update();
    void render();
};

// The removals of a strategy's loop: remove(i) does what removeParticle(i)
// does, but the tank hears the new count, and a tile system's texture
// coordinates are locked, once for them all, in finish() (or when the batch
// goes). Nothing may draw the system or read its tank's count in between.
class ParticleRemovals {
public:
    explicit ParticleRemovals(Particles* system) : p(system), tank(system->tank) {}
    ParticleRemovals(const ParticleRemovals&) = delete;
    ParticleRemovals& operator=(const ParticleRemovals&) = delete;
    ~ParticleRemovals() { finish(); }

    // Without the fast paths (setParticleFastPaths), removeParticle(i).
    bool remove(int i);
    void finish();

private:
    Particles* p;
    RkAtomic* tank;
    bool removed = false;
    bool uvsTried = false;
    RkPTankLockStruct uvs{};
};

inline bool Particles_Check(PyObject* object)
{
    return PyObject_TypeCheck(object, &vantor_particles_type);
}

// The object's int attribute PROPERTIES, or -1 with TypeError set.
int getStrategyProperties(PyObject* object);

// Grid snap of one coordinate (remainder above half a step goes up, the
// rest down; negative values move towards zero).
inline float snapToGrid(float value, float step)
{
    const float m = std::fmod(value, step);
    return m > step * 0.5f ? value + (step - m) : value - m;
}

// Parts of the type shared by Particles.cpp and the binding.
PyObject* particles_new(PyTypeObject* type, PyObject* args, PyObject* kwds);
// The constructor; on failure the system is left unbuilt (no tank, no
// views, no physics, capacity 0) with the exception set.
int particles_create(Particles* self, PyObject* args, PyObject* kwds);
void particles_release(Particles* self);
int particles_init_pixel_texture(Particles* self, RkTexture* texture, bool filter);
// Switches the grid snap; false with MemoryError when its storage cannot
// be made.
bool particles_set_grid(Particles* self, bool on);
// The most particles one system may hold: every particle needs at least a
// position and a colour in the tank and a speed, a force and a translation
// in the physics, and no system may need more than the console's heap.
int particles_max_count();

}  // namespace vantor
