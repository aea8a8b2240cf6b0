#include "VantorModuleTables.h"

#include "lib/Application.h"
#include "lib/FrameModule.h"
#include "lib/MemStickModule.h"
#include "lib/cache/CacheModule.h"
#include "lib/devtools/DevtoolsModule.h"
#include "lib/input/InputManager.h"
#include "lib/net/P2pNetworkModule.h"

namespace vantor {

namespace {

const ModulePart* const kParts[] = {
    &kFramePart,
    &kMemStickPart,
    &kCachePart,
    &kDevtoolsPart,
};

const SubmoduleEntry kSubmodules[] = {
    {"inputmanager", initInputManagerModule},
    {"p2pnetwork", initp2pnetwork},
};

const TypeEntry kTypes[] = {
    {"Application", &vantor_application_type, nullptr},
};

}  // namespace

const ModuleTables& vantorModuleTables()
{
    static const ModuleTables tables{kParts, kSubmodules, kTypes};
    return tables;
}

}  // namespace vantor
