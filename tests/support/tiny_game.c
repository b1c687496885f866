/* A stand-in for the game: a tiny Windows console program that the tests sign and start.
 * It says where it runs, on standard output and in korvane_ran.txt in its working
 * folder, followed by its arguments one per line, so a test can tell that it ran, where,
 * and with what. */
#include <direct.h>
#include <stdio.h>

static void report(FILE* out, const char* folder, int argc, char** argv) {
    fprintf(out, "korvane running in %s\n", folder);
    for (int i = 1; i < argc; ++i)
        fprintf(out, "arg: %s\n", argv[i]);
}

int main(int argc, char** argv) {
    char folder[1024];
    if (!_getcwd(folder, sizeof folder))
        return 2;
    report(stdout, folder, argc, argv);
    FILE* file = fopen("korvane_ran.txt", "w");
    if (!file)
        return 3;
    report(file, folder, argc, argv);
    return fclose(file) == 0 ? 0 : 4;
}
