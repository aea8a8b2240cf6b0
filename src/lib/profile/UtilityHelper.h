// What the system dialogs share: their language and the map between the
// save-data utility's result codes and the engine's error codes.
#pragma once

#include <map>
#include <string>

#include "psp/Singleton.h"

namespace vantor {

class UtilityHelper
    : public tn::util::Singleton<UtilityHelper, tn::util::DefaultCreationPolicy<UtilityHelper>> {
public:
    // The scripts' SDU_COMMON_RESULT_OK .. SDU_MC_SECUREFILE_FULL; 46 is "not
    // known". Any int converts (a script's code is taken as it comes).
    enum ErrorCode : int {
        COMMON_RESULT_OK = 0,
        COMMON_RESULT_CANCELED = 1,
        LOAD_NO_DATA = 21,
        SECUREFILE_FULL = 45,
        UNKNOWN_ERROR = 46,
    };

    UtilityHelper();
    ~UtilityHelper() override {}

    // "english" 1, "french" 2, "spanish" 3, "german" 4, "italian" 5; any
    // other name is logged and changes nothing.
    void setLanguage(std::string name);
    int getLanguageFlag() const { return languageFlag; }

    ErrorCode sceToUtilityErrorCode(int sceError);
    int utilityToSceErrorCode(ErrorCode code);

private:
    void _initErrorCodeMap();

    std::map<int, ErrorCode> errorCodeMap;
    int languageFlag;
};

}  // namespace vantor
