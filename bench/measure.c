/* Runs a command for bench/scale.py and prints on standard error
 *
 *   measure COMMAND...            "measure: SECONDS", the time it took;
 *   measure --memory COMMAND...   "measure: KILOBYTES", the command's own
 *                                 peak resident memory (VmHWM), without
 *                                 that of its children.
 *
 * The peak is read just before the command's process ends, while it is
 * traced (ptrace, stopping at its exit); the rusage of a child would count
 * its largest child too (the compiler) and the pages of the forking process
 * until the exec. Tracing stops the command at every signal, so the time is
 * taken in runs of its own. Exits with the command's status. */

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long PeakKilobytes(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (!status) return -1;
    char line[256];
    long peak = -1;
    while (fgets(line, sizeof line, status))
        if (strncmp(line, "VmHWM:", 6) == 0) peak = strtol(line + 6, NULL, 10);
    fclose(status);
    return peak;
}

static int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

/* Starts command; traced, it stops before the exec for the tracer. */
static pid_t Start(char** command, int traced) {
    pid_t child = fork();
    if (child == 0) {
        if (traced) {
            ptrace(PTRACE_TRACEME, 0, NULL, NULL);
            raise(SIGSTOP);
        }
        execvp(command[0], command);
        perror(command[0]);
        _exit(127);
    }
    if (child < 0) perror("measure");
    return child;
}

static int Memory(char** command) {
    pid_t child = Start(command, 1);
    int status;
    if (child < 0 || waitpid(child, &status, 0) != child) return 2;
    ptrace(PTRACE_SETOPTIONS, child, NULL,
           (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, child, NULL, NULL);
    long peak = -1;
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        int event = status >> 16;
        int signal = WSTOPSIG(status);
        if (event == PTRACE_EVENT_EXIT) peak = PeakKilobytes(child);
        // Event stops and the trap of the exec carry no signal to pass on.
        if (event != 0 || signal == SIGTRAP) signal = 0;
        ptrace(PTRACE_CONT, child, NULL, (void*)(long)signal);
    }
    fprintf(stderr, "measure: %ld\n", peak);
    return ExitCode(status);
}

static int Time(char** command) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = Start(command, 0);
    int status;
    if (child < 0 || waitpid(child, &status, 0) != child) return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    fprintf(stderr, "measure: %.6f\n",
            (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    return ExitCode(status);
}

int main(int argc, char** argv) {
    int memory = argc > 1 && strcmp(argv[1], "--memory") == 0;
    if (argc < 2 + memory) {
        fprintf(stderr, "usage: measure [--memory] COMMAND [ARGUMENT...]\n");
        return 2;
    }
    return memory ? Memory(argv + 2) : Time(argv + 1);
}
