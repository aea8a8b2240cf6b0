// Test control API, movie part.
#pragma once

namespace psp::control {

// Movie decoders created and not yet deleted.
int mpegInstances();

}  // namespace psp::control
