// Placeholder translation unit while the kit has no sources.
namespace vantor_host_kit_unused {}
