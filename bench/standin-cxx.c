/* A stand-in for c++ for timing the build tool alone (bench/scale.py): it
 * writes at once what a compile or a link would write, so that a build
 * costs only what the tool spends per step.
 *
 *   -dumpmachine          prints the machine, as the real driver does
 *   -o FILE               FILE gets a few bytes; an object a checksum
 *                         of the source and the project headers it reaches,
 *                         so that a change to them changes the object as a
 *                         real compile would
 *   -Wp,-MD,DEPFILE       DEPFILE gets a make rule naming the object, the
 *                         source after -c, every project header it reaches
 *                         through #include (looked up in the -I directories,
 *                         quotes and angle brackets alike) and the system
 *                         headers that the real compiler lists for this
 *                         project (STANDIN_SYSTEM_HEADERS, given when this
 *                         file is compiled), so that later builds look at as
 *                         many files as after a real compile.
 *
 * Written in C and started directly, so that its own cost stays far below
 * the tools'. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef STANDIN_MACHINE
#define STANDIN_MACHINE "x86_64-linux-gnu"
#endif
#ifndef STANDIN_SYSTEM_HEADERS
#define STANDIN_SYSTEM_HEADERS ""
#endif

enum { MAX_FILES = 4096, MAX_DIRECTORIES = 64 };

static const char* directories[MAX_DIRECTORIES];
static int directoryCount;
static char* found[MAX_FILES];
static int foundCount;

static int Known(const char* path) {
    for (int i = 0; i < foundCount; ++i)
        if (strcmp(found[i], path) == 0) return 1;
    return 0;
}

static void Scan(const char* path);

/* name as written after #include, looked up in the -I directories. The
 * compiler names a file under "./src" "src/...". */
static void Include(const char* name) {
    char path[4096];
    for (int i = 0; i < directoryCount; ++i) {
        const char* directory = directories[i];
        if (strncmp(directory, "./", 2) == 0) directory += 2;
        snprintf(path, sizeof path, "%s/%s", directory, name);
        FILE* file = fopen(path, "r");
        if (!file) continue;
        fclose(file);
        if (!Known(path) && foundCount < MAX_FILES) {
            found[foundCount++] = strdup(path);
            Scan(path);
        }
        return;
    }
}

static void Scan(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return;
    char line[4096];
    while (fgets(line, sizeof line, file)) {
        char* at = line;
        while (*at == ' ' || *at == '\t') ++at;
        if (strncmp(at, "#include", 8) != 0) continue;
        at += 8;
        while (*at == ' ' || *at == '\t') ++at;
        char close = *at == '"' ? '"' : *at == '<' ? '>' : 0;
        if (!close) continue;
        char* end = strchr(at + 1, close);
        if (!end) continue;
        *end = 0;
        Include(at + 1);
    }
    fclose(file);
}

/* FNV-1a over the bytes of path and of every header found. */
static unsigned long long Checksum(const char* path) {
    unsigned long long hash = 14695981039346656037ULL;
    for (int i = -1; i < foundCount; ++i) {
        FILE* file = fopen(i < 0 ? path : found[i], "rb");
        if (!file) continue;
        int c;
        while ((c = getc(file)) != EOF) hash = (hash ^ (unsigned char)c) * 1099511628211ULL;
        fclose(file);
    }
    return hash;
}

static int Touch(const char* path, const char* text) {
    FILE* file = fopen(path, "w");
    if (!file) {
        perror(path);
        return 0;
    }
    fputs(text, file);
    return fclose(file) == 0;
}

int main(int argc, char** argv) {
    const char* output = NULL;
    const char* source = NULL;
    const char* dependencies = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-dumpmachine") == 0) {
            puts(STANDIN_MACHINE);
            return 0;
        }
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc)
            source = argv[++i];
        else if (strncmp(argv[i], "-Wp,-MD,", 8) == 0)
            dependencies = argv[i] + 8;
        else if (strncmp(argv[i], "-I", 2) == 0 && argv[i][2] && directoryCount < MAX_DIRECTORIES)
            directories[directoryCount++] = argv[i] + 2;
    }
    if (!output) {
        fprintf(stderr, "standin-cxx: no -o\n");
        return 1;
    }
    if (source) Scan(source);
    char text[64];
    snprintf(text, sizeof text, "standin %016llx\n", source ? Checksum(source) : 0ULL);
    if (!Touch(output, text)) return 1;
    if (!dependencies || !source) return 0;
    FILE* rule = fopen(dependencies, "w");
    if (!rule) {
        perror(dependencies);
        return 1;
    }
    fprintf(rule, "%s: %s", output, source);
    for (int i = 0; i < foundCount; ++i) fprintf(rule, " \\\n %s", found[i]);
    fprintf(rule, "%s\n", STANDIN_SYSTEM_HEADERS);
    return fclose(rule) == 0 ? 0 : 1;
}
