// Linked with every object of one layer and only the layers below it (cmake/layers.cmake):
// the link fails when the layer uses a symbol from a layer above it. It is never run.
int main() {
    return 0;
}
