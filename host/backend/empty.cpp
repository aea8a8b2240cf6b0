// Placeholder translation unit while the back end has no sources.
namespace vantor_host_backend_unused {}
