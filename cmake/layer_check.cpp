// Linked with one library of src/ as a whole archive and its declared
// dependencies only, refusing undefined symbols: a library that calls into a
// library it does not declare fails to link here.
