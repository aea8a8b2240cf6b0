/*
 * Maps particle systems to hit box sizes and a grid, and holds a Python reference on each system
 * in the map. update() files particles in the grids under their index; collide() has the grid
 * propose candidates for one particle of the second system at a time, and the checker tests their
 * boxes at the current positions. So update() has to run after particles move, or pairs are looked
 * for in their old cells. Callbacks may change the map or the particles, so the checker keeps a
 * copy of the entry and reads counts again.
 */
#include "lib/collider/ParticlesCollider.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace vantor {

namespace {

void release(Particles* p)
{
    // Nothing to release once the interpreter is gone.
    if (Py_IsInitialized()) {
        Py_DECREF(reinterpret_cast<PyObject*>(p));
    }
}

}  // namespace

ParticlesCollider::~ParticlesCollider()
{
    removeAllCollidableParticles();
}

// NaN and infinity fail the comparison too, so this one test covers them. Only x and y count.
bool ParticlesCollider::collidablePosition(const RkV3d& at)
{
    return std::fabs(at.x) <= kLargestCoordinate && std::fabs(at.y) <= kLargestCoordinate;
}

// y is the upper edge, so the half height is added. At (100.7, 50) with size 33 by 33 and halves
// of 16 the box starts at x = 100 - 16 = 84, y = 50 + 16 = 66.
Rectangle ParticlesCollider::hitBox(float px, float py, unsigned w, unsigned h, unsigned halfW, unsigned halfH)
{
    // Coordinates within kLargestCoordinate truncate exactly; the sums are
    // taken wide and kept within an int.
    auto clamp = [](long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
    return Rectangle{clamp((long long)px - halfW), clamp((long long)py + halfH), clamp(w), clamp(h)};
}

int ParticlesCollider::addCollidableParticles(Particles* p, unsigned hitW, unsigned hitH, unsigned cellW,
                                              unsigned cellH, unsigned cols, unsigned rows)
{
    if (entries.count(p) != 0) {
        return kNotRegistered;
    }
    // Built before anything is stored: if the layout is refused, the exception leaves no entry and
    // no reference behind.
    auto grid = std::make_shared<CollisionGrid>(0, 272, cellW, cellH, cols, rows);
    entries.emplace(p, CollidableParticles{p, hitW, hitH, hitW >> 1, hitH >> 1, std::move(grid)});
    Py_INCREF(reinterpret_cast<PyObject*>(p));
    return 0;
}

int ParticlesCollider::scaleCollidableParticles(Particles* p, float s)
{
    auto it = entries.find(p);
    if (it == entries.end()) {
        return kNotRegistered;
    }
    CollidableParticles& e = it->second;
    // Sizes stay what a registration may give: up to the largest int.
    auto scaled = [s](unsigned v) {
        const float r = float(v) * s;
        return r >= 0.0f && r < 2147483648.0f ? unsigned(r) : r > 0.0f ? unsigned(INT_MAX) : 0u;
    };
    // Scaling works on the current sizes, so calls add up: 0.5 twice turns 32 into 16, then 8.
    // Halves are scaled on their own and truncated: at 1.5 a width of 33 becomes 49 and its half
    // of 16 becomes 24.
    e.hitWidth = scaled(e.hitWidth);
    e.hitHeight = scaled(e.hitHeight);
    e.halfHitWidth = scaled(e.halfHitWidth);
    e.halfHitHeight = scaled(e.halfHitHeight);
    return 0;
}

int ParticlesCollider::removeCollidableParticles(Particles* p)
{
    auto it = entries.find(p);
    if (it == entries.end()) {
        return kNotRegistered;
    }
    // Erased before the release, as dropping the last reference may run script code that comes
    // back to this map.
    entries.erase(it);
    release(p);
    return 0;
}

int ParticlesCollider::removeAllCollidableParticles()
{
    // Releasing may run a script finaliser: empty the map first.
    std::map<Particles*, CollidableParticles> old;
    old.swap(entries);
    for (auto& entry : old) {
        release(entry.first);
    }
    return 0;
}

void ParticlesCollider::update()
{
    for (auto& entry : entries) {
        updateCollidableParticles(entry.second);
    }
}

void ParticlesCollider::updateCollidableParticles(CollidableParticles& e)
{
    CollisionGrid& grid = *e.grid;
    // Cleared before the positions are looked at, so a system without positions ends with an empty
    // grid and not with old entries.
    grid.clear();
    StrideVector<RkV3d>* positions = e.particles->getPositions();
    if (positions == nullptr) {
        return;
    }
    const int count = e.particles->activeParticlesCount;
    for (int i = 0; i < count; ++i) {
        const RkV3d& at = (*positions)[i];
        // The id is the particle's index, so a skipped particle leaves a gap: if only 2 of four is
        // not collidable, the grid holds 0, 1 and 3.
        if (collidablePosition(at)) {
            grid.addObject(hitBox(at.x, at.y, e.hitWidth, e.hitHeight, e.halfHitWidth, e.halfHitHeight),
                           unsigned(i));
        }
    }
}

int ParticlesCollider::collide(Particles* a, Particles* b, unsigned hitW, unsigned hitH, Callback callback,
                               void* userData)
{
    // An empty second system gives 0 even when a is unregistered. The check also guards the
    // checker's constructor, which reads particle 0 at once.
    if (b->activeParticlesCount <= 0 || b->getPositions() == nullptr) {
        return 0;
    }
    auto it = entries.find(a);
    if (it == entries.end()) {
        return kNotRegistered;
    }
    const std::shared_ptr<CollisionGrid> grid = it->second.grid;  // alive to the end
    ParticlesCollisionChecker checker(it->second, b, hitW, hitH, callback, userData);
    do {
        if (checker.hasRect()) {
            grid->checkPossibleCollisions(checker.getCurrentRect(), checker);
        }
        if (checker.stopped()) {
            return kStopped;
        }
    } while (checker.nextParticle());
    return 0;
}

CollisionGrid* ParticlesCollider::getCollisionGrid(Particles* p)
{
    auto it = entries.find(p);
    return it == entries.end() ? nullptr : it->second.grid.get();
}

ParticlesCollider::ParticlesCollisionChecker::ParticlesCollisionChecker(const CollidableParticles& collidable,
                                                                        Particles* other, unsigned hitW,
                                                                        unsigned hitH, Callback callback,
                                                                        void* userData)
    : collidable(collidable), other(other), callback(callback), hitWidth(hitW), hitHeight(hitH), userData(userData)
{
    setParticle();
}

void ParticlesCollider::ParticlesCollisionChecker::setParticle()
{
    // When the position is not collidable, rect keeps its former value, so hasRect() must be asked
    // before getCurrentRect().
    const RkV3d& at = (*other->getPositions())[int(index)];
    hasRect_ = collidablePosition(at);
    if (hasRect_) {
        rect = hitBox(at.x, at.y, hitWidth, hitHeight, hitWidth >> 1, hitHeight >> 1);
    }
}

bool ParticlesCollider::ParticlesCollisionChecker::nextParticle()
{
    // Read the count each time: a callback may have removed particles.
    if (++index < unsigned(other->activeParticlesCount) && other->getPositions() != nullptr) {
        setParticle();
        return true;
    }
    return false;
}

// Called by the grid for each candidate. True means go on, also for candidates that are dropped;
// false comes only from a callback that ended the query.
bool ParticlesCollider::ParticlesCollisionChecker::checkPossibleCollision(unsigned j)
{
    // Candidates removed from the first system since the update are skipped.
    Particles* a = collidable.particles;
    if (j >= unsigned(a->activeParticlesCount) || a->getPositions() == nullptr) {
        return true;
    }
    const RkV3d& at = (*a->getPositions())[int(j)];
    if (!collidablePosition(at)) {
        return true;
    }
    const Rectangle box = hitBox(at.x, at.y, collidable.hitWidth, collidable.hitHeight, collidable.halfHitWidth,
                                 collidable.halfHitHeight);
    if (!box.testCollision(rect)) {
        return true;
    }
    stopped_ = !callback(j, index, userData);
    return !stopped_;
}

}  // namespace vantor
