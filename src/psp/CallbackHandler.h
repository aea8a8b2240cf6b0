#pragma once

// The system-callback handler lives with its thread.
#include "psp/PspCallbackThread.h"
