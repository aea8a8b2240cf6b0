// The test-only module "_vantortest" (the shown frame, the controller).
#pragma once

namespace vantor {

// Registers it as a built-in module when VANTOR_TEST_HOOKS is 1; 0 when
// done or not wanted, -1 when the registration failed.
int registerTestModule();

}  // namespace vantor
