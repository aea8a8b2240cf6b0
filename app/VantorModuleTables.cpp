/*
 * Gathers the pieces of the Python module "vantor" from the subsystems into three constant tables
 * and hands them out as one object. The parts, submodules and types are defined in their own
 * subsystems; here they are only named and put in order. Start-up fetches the tables through
 * vantorModuleTables and registers them before the interpreter starts. A new subsystem, submodule
 * or type needs its line here to be part of what is registered.
 */
#include "VantorModuleTables.h"

#include "lib/Application.h"
#include "lib/FrameModule.h"
#include "lib/MemStickModule.h"
#include "lib/cache/CacheModule.h"
#include "lib/collider/ColliderModule.h"
#include "lib/devtools/DevtoolsModule.h"
#include "lib/game/GameModule.h"
#include "lib/graphics/GraphicDisturber.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/input/InputManager.h"
#include "lib/net/P2pNetworkModule.h"
#include "lib/particles/ParticlesModule.h"
#include "lib/strategies/ParticlesStrategies.h"
#include "lib/sound/SoundModule.h"
#include "lib/profile/ProfileModule.h"
#include "lib/video/VideoModule.h"
#include "GameProfileBinding.h"

namespace vantor {

namespace {

// Holds addresses, not copies, so each part must be an object that lives as long as the program.
// The order of the lines is part of the module's definition: add a part at its place rather than
// sorting the list.
const ModulePart* const kParts[] = {
    &kFramePart,
    &kMemStickPart,
    &kCachePart,
    &kDevtoolsPart,
    &kGraphicsPart,
    &kParticlesPart,
    &kSoundPart,
    &kVideoPart,
    &kProfilePart,
};

// Pairs a submodule's name with the function that initialises it, for instance "collider" with
// initcollider. The name is a plain string that the compiler does not check against the function.
const SubmoduleEntry kSubmodules[] = {
    {"inputmanager", initInputManagerModule},
    {"p2pnetwork", initp2pnetwork},
    {"collider", initcollider},
};

// Each line gives the name, the type object and a hook, and either of the last two may be null.
// "Image" has a type and no hook, "Particles" has both, and "GameProfile" has no type object here,
// only the hook that adds it. Code that walks the table must therefore test both pointers. The
// hooks share one signature, so a hook put on the wrong line still compiles; check that name, type
// and hook belong together when adding a strategy.
const TypeEntry kTypes[] = {
    {"Image", &vantor_image_type, nullptr},
    {"Anim2d", &vantor_anim2d_type, nullptr},
    {"Color", &vantor_color_type, nullptr},
    {"Particles", &vantor_particles_type, finish_vantor_particles_type},
    {"Label", &vantor_label_type, nullptr},
    {"Sound", &vantor_sound_type, nullptr},
    {"AGObject", &vantor_agobject_type, nullptr},
    {"Point", &vantor_point_type, nullptr},
    {"PlayerBeam", &vantor_playerbeam_type, nullptr},
    {"StarShip", &vantor_starship_type, nullptr},
    {"AsteroidGame", &vantor_asteroidgame_type, nullptr},
    {"SVGPathLoader", &vantor_svgpathloader_type, nullptr},
    {"SVGCurve", &vantor_svgcurve_type, nullptr},
    {"Vector3d", &vantor_vector3d_type, nullptr},
    {"ParticlesStrategy", &vantor_particles_strategy_type, nullptr},
    {"Camera", &vantor_camera_type, nullptr},
    {"GraphicDisturber", &vantor_graphicdisturber_type, nullptr},
    {"Application", &vantor_application_type, nullptr},
    {"Game", &vantor_game_type, game_addConstants},
    {"GameProfile", nullptr, addGameProfileType},
    // The particle strategies come last, each with its finish hook.
    {"ParticlesStrategyRandom", &vantor_particles_strategy_random_type, finish_vantor_particles_strategy_random_type},
    {"ParticlesStrategyPulse", &vantor_particles_strategy_pulse_type, finish_vantor_particles_strategy_pulse_type},
    {"ParticlesStrategyFadeOut", &vantor_particles_strategy_fadeout_type, finish_vantor_particles_strategy_fadeout_type},
    {"ParticlesStrategyFadeIn", &vantor_particles_strategy_fadein_type, finish_vantor_particles_strategy_fadein_type},
    {"ParticlesStrategyFriction", &vantor_particles_strategy_friction_type, finish_vantor_particles_strategy_friction_type},
    {"ParticlesStrategyCentralForce", &vantor_particles_strategy_central_force_type, finish_vantor_particles_strategy_central_force_type},
    {"ParticlesStrategyCentralGravity", &vantor_particles_strategy_central_gravity_type, finish_vantor_particles_strategy_central_gravity_type},
    {"ParticlesStrategyCentralSpring", &vantor_particles_strategy_central_spring_type, finish_vantor_particles_strategy_central_spring_type},
    {"ParticlesStrategyColorAnim", &vantor_particles_strategy_color_anim_type, finish_vantor_particles_strategy_color_anim_type},
    {"ParticlesStrategyCurveAnim", &vantor_particles_strategy_curve_anim_type, finish_vantor_particles_strategy_curve_anim_type},
    {"ParticlesStrategyBlackHole", &vantor_particles_strategy_black_hole_type, finish_vantor_particles_strategy_black_hole_type},
    {"ParticlesStrategyConstantForce", &vantor_particles_strategy_constant_force_type, finish_vantor_particles_strategy_constant_force_type},
    {"ParticlesStrategyEmitter", &vantor_particles_strategy_emitter_type, finish_vantor_particles_strategy_emitter_type},
    {"ParticlesStrategyLifeTime", &vantor_particles_strategy_lifetime_type, finish_vantor_particles_strategy_lifetime_type},
    {"ParticlesStrategySpriteSpring", &vantor_particles_strategy_sprite_spring_type, finish_vantor_particles_strategy_sprite_spring_type},
    {"ParticlesStrategySpriteRevert", &vantor_particles_strategy_sprite_revert_type, finish_vantor_particles_strategy_sprite_revert_type},
    {"ParticlesStrategySimpleScroll", &vantor_particles_strategy_simple_scroll_type, finish_vantor_particles_strategy_simple_scroll_type},
    {"ParticlesStrategyCurvedScroll", &vantor_particles_strategy_curved_scroll_type, finish_vantor_particles_strategy_curved_scroll_type},
    {"ParticlesStrategyBreakOut", &vantor_particles_strategy_breakout_type, finish_vantor_particles_strategy_breakout_type},
    {"ParticlesStrategyBoundaries", &vantor_particles_strategy_boundaries_type, finish_vantor_particles_strategy_boundaries_type},
    {"ParticlesStrategySize", &vantor_particles_strategy_size_type, finish_vantor_particles_strategy_size_type},
    {"ParticlesStrategyBoundCentralForce", &vantor_particles_strategy_bound_central_force_type, finish_vantor_particles_strategy_bound_central_force_type},
};

}  // namespace

// Returns a reference to one shared object, so the caller neither owns nor frees it. mainThread
// passes it to registerVantorModule ahead of initPython.
const ModuleTables& vantorModuleTables()
{
    // Built once, on the first call, and kept until the program ends, so a reference kept by a
    // caller stays valid. The initialisers follow the order parts, submodules, types.
    static const ModuleTables tables{kParts, kSubmodules, kTypes};
    return tables;
}

}  // namespace vantor
