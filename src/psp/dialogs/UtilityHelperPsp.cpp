/*
 * Translates between the system's result codes and the engine's error codes, and turns a language
 * name into a numeric flag. The constructor fills errorCodeMap from kSceCodes, whose index is the
 * engine code. After that, one lookup finds a system code by key and the other scans the values
 * for an engine code.
 */
#include "lib/profile/UtilityHelper.h"

#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

// System result code of each engine error code, in code order.
const int kSceCodes[] = {
    0,          1,          2,          (int)0x80110301, (int)0x80110381, (int)0x80110341, (int)0x801103C1,
    (int)0x80110302, (int)0x80110382, (int)0x80110342, (int)0x801103C2, (int)0x80110383, (int)0x80110384,
    (int)0x80110344, (int)0x80110305, (int)0x80110385, (int)0x80110345, (int)0x801103C5, (int)0x80110306,
    (int)0x80110386, (int)0x801103C6, (int)0x80110307, (int)0x80110347, (int)0x801103C7, (int)0x80110308,
    (int)0x80110388, (int)0x80110348, (int)0x801103C8, (int)0x8011030B, (int)0x8011038B, (int)0x8011034B,
    (int)0x801103CB, (int)0x80110309, (int)0x80110321, (int)0x80110322, (int)0x80110323, (int)0x80110324,
    (int)0x80110325, (int)0x80110326, (int)0x80110327, (int)0x80110328, (int)0x80110329, (int)0x8011032A,
    (int)0x8011032B, (int)0x8011032C, (int)0x8011032D,
};
// Index and enum value must stay in step: an entry added on one side only stops the build here.
static_assert(sizeof kSceCodes / sizeof kSceCodes[0] == UtilityHelper::UNKNOWN_ERROR);

struct Language {
    const char* name;
    int flag;
};
const Language kLanguages[] = {
    {"english", 1}, {"french", 2}, {"spanish", 3}, {"german", 4}, {"italian", 5},
};

}  // namespace

UtilityHelper::UtilityHelper() : languageFlag(2)
{
    _initErrorCodeMap();
}

void UtilityHelper::_initErrorCodeMap()
{
    for (int code = 0; code < UNKNOWN_ERROR; ++code) {
        // Index 3, for example, files 0x80110301 under ErrorCode 3.
        errorCodeMap.emplace(kSceCodes[code], static_cast<ErrorCode>(code));
    }
}

void UtilityHelper::setLanguage(std::string name)
{
    for (const Language& l : kLanguages) {
        // The match is exact, case included; a name that matches nothing leaves the earlier flag
        // in place.
        if (name == l.name) {
            languageFlag = l.flag;
            return;
        }
    }
    TN_LOG_WARNING("langage : %s not supported", name.c_str());
}

UtilityHelper::ErrorCode UtilityHelper::sceToUtilityErrorCode(int sceError)
{
    TN_LOG(1, "sceError : %d", sceError);
    auto it = errorCodeMap.find(sceError);
    if (it == errorCodeMap.end()) {
        TN_LOG_ERROR("Invalid sceError %d", sceError);
        return UNKNOWN_ERROR;
    }
    return it->second;
}

int UtilityHelper::utilityToSceErrorCode(ErrorCode code)
{
    // The map is keyed by system code, so this direction needs a scan; each engine code was
    // entered once, so the order of the scan does not matter.
    for (const auto& [sce, engine] : errorCodeMap) {
        if (engine == code) {
            return sce;
        }
    }
    TN_LOG_ERROR("Invalid ErrorCode %d", static_cast<int>(code));
    // UNKNOWN_ERROR has no table entry and ends here, with the same 0 that ErrorCode 0 gives.
    return 0;
}

}  // namespace vantor
