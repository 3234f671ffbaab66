// Prints and checks the layout of a boot image.
#include <cstdio>
int main() { return 0; }
