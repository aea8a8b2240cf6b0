// Collisions between particle systems. A registered system gets a hit box
// size and a grid; update() refills every grid with one box per live
// particle; collide() walks the particles of a second system and reports
// every (index in the first, index in the second) pair whose boxes overlap.
// Engine thread only.
#pragma once

#include <Python.h>

#include <map>
#include <memory>

#include "lib/collider/CollisionGrid.h"
#include "lib/particles/Particles.h"
#include "psp/Singleton.h"

namespace vantor {

class ParticlesCollider : public tn::util::Singleton<ParticlesCollider> {
public:
    // Called for each pair; false ends the query.
    typedef bool (*Callback)(unsigned i, unsigned j, void* userData);

    enum { kNotRegistered = -1, kStopped = -2 };

    struct CollidableParticles {
        Particles* particles;  // holds one reference
        unsigned hitWidth;
        unsigned hitHeight;
        unsigned halfHitWidth;
        unsigned halfHitHeight;
        // Shared so that a query keeps the grid alive while a callback
        // removes the system.
        std::shared_ptr<CollisionGrid> grid;
    };

    class ParticlesCollisionChecker {
    public:
        ParticlesCollisionChecker(const CollidableParticles& collidable, Particles* other, unsigned hitW,
                                  unsigned hitH, Callback callback, void* userData);
        void setParticle();
        bool nextParticle();
        // False while the current particle is not collidable.
        bool hasRect() const { return hasRect_; }
        const Rectangle& getCurrentRect() const { return rect; }
        bool checkPossibleCollision(unsigned j);
        bool stopped() const { return stopped_; }

    private:
        CollidableParticles collidable;  // a copy: the entry may go away
        Particles* other;
        unsigned index = 0;
        Callback callback;
        Rectangle rect{};
        unsigned hitWidth;
        unsigned hitHeight;
        void* userData;
        bool stopped_ = false;
        bool hasRect_ = false;
    };

    ParticlesCollider() = default;
    ~ParticlesCollider() override;

    // 0, or kNotRegistered when p is already registered (nothing changes:
    // the first registration stays). Throws std::invalid_argument for an unusable grid layout.
    int addCollidableParticles(Particles* p, unsigned hitW, unsigned hitH, unsigned cellW, unsigned cellH,
                               unsigned cols, unsigned rows);
    int scaleCollidableParticles(Particles* p, float s);
    int removeCollidableParticles(Particles* p);
    int removeAllCollidableParticles();
    void update();
    void updateCollidableParticles(CollidableParticles& e);
    // 0; kNotRegistered when a is not registered; kStopped when the
    // callback ended the query.
    int collide(Particles* a, Particles* b, unsigned hitW, unsigned hitH, Callback callback, void* userData);
    CollisionGrid* getCollisionGrid(Particles* p);

    // Particles collide only at finite positions within this distance of
    // the origin on both axes: others are left out of the grid and the
    // queries.
    static constexpr float kLargestCoordinate = 1073741824.0f;  // 2^30
    static bool collidablePosition(const RkV3d& at);
    // Hit box of a collidable particle at (px, py) with the given sizes and
    // halves.
    static Rectangle hitBox(float px, float py, unsigned w, unsigned h, unsigned halfW, unsigned halfH);

private:
    std::map<Particles*, CollidableParticles> entries;
};

}  // namespace vantor
