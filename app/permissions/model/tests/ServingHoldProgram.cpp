// A stand-in for the file-manager helper process: started with "hold" it
// stays until it is stopped; otherwise it exits at once.
#include <unistd.h>

#include <cstring>

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
        for (;;)
            pause();
    }
    return 0;
}
