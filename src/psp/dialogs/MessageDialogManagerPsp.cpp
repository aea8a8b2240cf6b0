/*
 * Shows the console's own message dialog, for an error code or for a text, and follows it until it
 * has closed. Both start() overloads fill the one params block and hand its address to the system
 * utility; the caller then polls update() until it returns 1 and may read the answer. The active
 * flag refuses a second start while that block is in use.
 */
#include "lib/profile/MessageDialogManager.h"

#include <cstring>

#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

// Options word of each dialog type.
const int kOptions[] = {
    0,
    SCE_UTILITY_MSGDIALOG_OPTION_TEXT,
    0,
    SCE_UTILITY_MSGDIALOG_OPTION_YESNO,
    0,
    SCE_UTILITY_MSGDIALOG_OPTION_DEFAULT_NO,
};

// The longest prefix of at most `limit` bytes that ends on a UTF-8
// sequence boundary.
int utf8Cut(const char* text, int length, int limit)
{
    if (length <= limit) {
        return length;
    }
    int cut = limit;
    // Step back over continuation bytes to the lead byte of the last sequence.
    int lead = cut;
    // With a limit of 4 and the bytes 61 62 63 C3 A9, text[4] is a continuation byte, so lead
    // steps back to 3 and "abc" is kept. Reading text[limit] is within the text because length is
    // greater here.
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
        --lead;
    }
    // Still on a continuation byte at index 0 means the text is not valid UTF-8, so it is cut at
    // the plain limit.
    return (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 ? cut : lead;
}

}  // namespace

MessageDialogManager::MessageDialogManager() : shutdownPending(false), active(false)
{
    std::memset(&params, 0, sizeof params);
}

void MessageDialogManager::setCommonParams(int type)
{
    std::memset(&params, 0, sizeof params);
    params.common.size = sizeof params;
    params.common.language = UtilityHelper::getInstance()->getLanguageFlag();
    params.common.buttonSwap = 1;
    params.common.graphicsThread = 0x11;
    params.common.accessThread = 0x13;
    params.common.fontThread = 0x12;
    params.common.soundThread = 0x10;
    // An unknown type is logged but does not stop the dialog; options keeps the 0 from the memset.
    if (type >= 0 && type < static_cast<int>(sizeof kOptions / sizeof kOptions[0])) {
        params.options = kOptions[type];
    } else {
        TN_LOG_ERROR("MDU: unknown option type");
    }
}

bool MessageDialogManager::busy() const
{
    if (active) {
        TN_LOG_ERROR("a message dialog is still open");
    }
    return active;
}

// The utility works on params after this returns, so the object must stay in place until the
// dialog has closed. A failure leaves active false, and a new start is possible.
int MessageDialogManager::startDialog()
{
    int result = sceUtilityMsgDialogInitStart(&params);
    if (result != 0) {
        TN_LOG_ERROR("sceUtilityMsgDialogInitStart() failed (error = 0x%X)\n", static_cast<unsigned>(result));
        return -1;
    }
    active = true;
    return 0;
}

int MessageDialogManager::start(UtilityHelper::ErrorCode code, int type)
{
    if (busy()) {
        return -1;
    }
    shutdownPending = false;
    setCommonParams(type);
    params.mode = SCE_UTILITY_MSGDIALOG_MODE_ERROR;
    // A code outside 0..45 is logged by the helper and shows system code 0.
    params.errorValue = UtilityHelper::getInstance()->utilityToSceErrorCode(code);
    return startDialog();
}

int MessageDialogManager::start(const char* message, int length, int type)
{
    if (busy()) {
        return -1;
    }
    shutdownPending = false;
    setCommonParams(type);
    params.mode = SCE_UTILITY_MSGDIALOG_MODE_TEXT;
    if (message != nullptr && length > 0) {
        int n = utf8Cut(message, length, MAX_TEXT);
        // No terminator is written: the zeros from setCommonParams() follow the copied bytes, so
        // that call must come first. A null or empty message opens a dialog without text.
        std::memcpy(params.message, message, static_cast<size_t>(n));
    }
    return startDialog();
}

// Returns 1 once per dialog, on the first poll that finds the utility idle after its shutdown, and
// 0 otherwise.
int MessageDialogManager::update()
{
    int status = sceUtilityMsgDialogGetStatus();
    switch (status) {
    case SCE_UTILITY_STATUS_RUNNING: {
        int result = sceUtilityMsgDialogUpdate(2);
        if (result != 0) {
            TN_LOG_ERROR("sceUtilityMsgDialogUpdate failed - 0x%X\n", static_cast<unsigned>(result));
        }
        return 0;
    }
    case SCE_UTILITY_STATUS_FINISHED: {
        int result = sceUtilityMsgDialogShutdownStart();
        if (result != 0) {
            TN_LOG_ERROR("sceUtilityMsgDialogShutdownStart failed - 0x%X\n", static_cast<unsigned>(result));
        }
        shutdownPending = true;
        return 0;
    }
    case SCE_UTILITY_STATUS_NONE:
        active = false;
        // The status is also NONE before any dialog was started; the flag tells the two cases
        // apart.
        if (shutdownPending) {
            shutdownPending = false;
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

// Gives 1 for yes, 0 for no and 2 for anything else. The value stays readable until the next
// start() clears params.
int MessageDialogManager::getLastDialogAnswer() const
{
    switch (params.buttonPressed) {
    case SCE_UTILITY_MSGDIALOG_BUTTON_YES:
        return 1;
    case SCE_UTILITY_MSGDIALOG_BUTTON_NO:
        return 0;
    default:
        return 2;
    }
}

}  // namespace vantor
