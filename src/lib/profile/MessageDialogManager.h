// The system message dialog: a save-data error's system text, or the
// game's own message, with or without yes/no buttons.
#pragma once

#include "UtilityHelper.h"
#include "psp/Singleton.h"
#include "sce_utility_dialogs.h"

namespace vantor {

class MessageDialogManager
    : public tn::util::Singleton<MessageDialogManager, tn::util::DefaultCreationPolicy<MessageDialogManager>> {
public:
    // Longest text shown, in bytes.
    static const int MAX_TEXT = SCE_UTILITY_MSGDIALOG_TEXT_SIZE - 1;

    MessageDialogManager();
    ~MessageDialogManager() override {}

    // 0 when started, -1 when the system refused (logged) or a dialog of
    // this manager is still open (its block is left alone).
    int start(UtilityHelper::ErrorCode code, int type);
    // The first `length` bytes of `message`, cut at MAX_TEXT bytes without
    // splitting a UTF-8 sequence.
    int start(const char* message, int length, int type);
    // Once per frame: 1 exactly once, when the dialog has closed.
    int update();
    // 1 yes, 0 no, 2 anything else.
    int getLastDialogAnswer() const;

private:
    void setCommonParams(int type);
    bool busy() const;
    int startDialog();

    bool shutdownPending;
    // A started dialog that has not closed yet: its block is in use.
    bool active;
    SceUtilityMsgDialogParam params;
};

}  // namespace vantor
