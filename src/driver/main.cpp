#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    fprintf(stderr, "driver: not built yet\n");
    return 1;
}
