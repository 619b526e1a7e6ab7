// The one translation unit of libpeerworks.so itself. The library's code is peerworks_core,
// linked in whole; it exports only what is marked VELOTRIX_EXPORT: the factories, the registry
// and hub getters, and the class CSink. Nothing runs when it loads or unloads.
