/* The game client as the demo publisher ships it: a small Windows console program that
 * does what a real client does first (find its install folder, check its data, read its
 * settings) and then stops, since there is no realm to connect to. Everything it prints
 * ends up in the launcher's log, so the demo shows that the game ran, where, and that the
 * package's data arrived in full. */
#include <direct.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

struct Tally {
    unsigned long files;
    unsigned long long bytes;
};

/* Counts the files below folder, folders included recursively. */
static void tally(const char* folder, struct Tally* out) {
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "%s\\*", folder);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0)
            continue;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tally(path, out);
        } else {
            out->files += 1;
            out->bytes += ((unsigned long long)found.nFileSizeHigh << 32) | found.nFileSizeLow;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

int main(void) {
    char folder[MAX_PATH];
    if (!_getcwd(folder, sizeof folder))
        return 2;
    printf("Korvane Online client 2.7.0 starting in %s\n", folder);

    static const char* const parts[] = {"data", "maps", "sound"};
    int missing = 0;
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        struct Tally counted = {0, 0};
        tally(parts[i], &counted);
        printf("  %-6s %5lu files, %8.1f MB\n", parts[i], counted.files,
               counted.bytes / (1024.0 * 1024.0));
        if (counted.files == 0)
            missing = 1;
    }
    if (missing) {
        printf("game data incomplete: please reinstall\n");
        return 3;
    }

    /* A bare file name would be looked up in the Windows folder, not here. */
    char settings[MAX_PATH];
    snprintf(settings, sizeof settings, "%s\\korvane.ini", folder);
    char realm[64] = "";
    GetPrivateProfileStringA("realm", "name", "", realm, sizeof realm, settings);
    printf("realm %s: no connection in this demo build, exiting\n", realm[0] ? realm : "(not set)");

    /* What a client leaves behind after its first start. */
    FILE* log = fopen("korvane_ran.txt", "w");
    if (log) {
        fprintf(log, "korvane running in %s\n", folder);
        fclose(log);
    }
    return 0;
}
