#include "VantorModuleTables.h"

#include "lib/Application.h"
#include "lib/FrameModule.h"
#include "lib/MemStickModule.h"
#include "lib/cache/CacheModule.h"
#include "lib/devtools/DevtoolsModule.h"
#include "lib/graphics/GraphicDisturber.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/input/InputManager.h"
#include "lib/net/P2pNetworkModule.h"
#include "lib/sound/SoundModule.h"
#include "lib/profile/ProfileModule.h"
#include "GameProfileBinding.h"

namespace vantor {

namespace {

const ModulePart* const kParts[] = {
    &kFramePart,
    &kMemStickPart,
    &kCachePart,
    &kDevtoolsPart,
    &kGraphicsPart,
    &kSoundPart,
    &kProfilePart,
};

const SubmoduleEntry kSubmodules[] = {
    {"inputmanager", initInputManagerModule},
    {"p2pnetwork", initp2pnetwork},
};

const TypeEntry kTypes[] = {
    {"Image", &vantor_image_type, nullptr},
    {"Anim2d", &vantor_anim2d_type, nullptr},
    {"Color", &vantor_color_type, nullptr},
    {"Label", &vantor_label_type, nullptr},
    {"Sound", &vantor_sound_type, nullptr},
    {"Point", &vantor_point_type, nullptr},
    {"SVGPathLoader", &vantor_svgpathloader_type, nullptr},
    {"SVGCurve", &vantor_svgcurve_type, nullptr},
    {"Vector3d", &vantor_vector3d_type, nullptr},
    {"Camera", &vantor_camera_type, nullptr},
    {"GraphicDisturber", &vantor_graphicdisturber_type, nullptr},
    {"Application", &vantor_application_type, nullptr},
    // Game and its constants go here, before GameProfile.
    {"GameProfile", &gameprofile_type, nullptr},
};

}  // namespace

const ModuleTables& vantorModuleTables()
{
    static const ModuleTables tables{kParts, kSubmodules, kTypes};
    return tables;
}

}  // namespace vantor
