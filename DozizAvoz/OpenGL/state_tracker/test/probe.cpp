// A library that carries nothing but its own copy of the state tracker and the export list of
// its kind, as the pack and array units do.
