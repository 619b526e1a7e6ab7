// An empty program that a layer of the data manager is linked into whole: it builds only when
// nothing in the layer calls code above it.
int main() { return 0; }
