// The one translation unit of libstowbase.so itself. The library's code is its parts, linked in
// whole; nothing runs when it loads but their static initialisers (the protobuf default instances
// and the ORM's column descriptors), and every object is made by an entry point's first call.
