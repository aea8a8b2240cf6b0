#include "VantorModuleTables.h"

#include "lib/Application.h"
#include "lib/FrameModule.h"
#include "lib/MemStickModule.h"
#include "lib/cache/CacheModule.h"
#include "lib/devtools/DevtoolsModule.h"
#include "lib/input/InputManager.h"
#include "lib/profile/ProfileModule.h"
#include "GameProfileBinding.h"

namespace vantor {

namespace {

const ModulePart* const kParts[] = {
    &kFramePart,
    &kMemStickPart,
    &kCachePart,
    &kDevtoolsPart,
    &kProfilePart,
};

const SubmoduleEntry kSubmodules[] = {
    {"inputmanager", initInputManagerModule},
};

const TypeEntry kTypes[] = {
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
