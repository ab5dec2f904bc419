// The reaper: runs one program as its child and sees that nothing the program starts outlives it.
// A process group or session does not hold a daemon that forks twice and calls setsid(); a child
// subreaper does: every descendant that is orphaned, wherever it moved, is adopted by the nearest
// subreaper above it, which is this process. When the program ends, or when the reaper is told to
// stop (SIGTERM, SIGINT, SIGHUP, or the death of the application that started it), it kills every
// process left below it and exits with the program's exit code (128 + the signal for a program
// ended by one). Only a process that another subreaper adopts, or one started for the program by a
// service outside this tree, escapes it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The parent of process `pid` from /proc/<pid>/stat; -1 when it cannot be read.
pid_t parentOf(const char* pid) {
    const std::string path = std::string("/proc/") + pid + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return -1;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // "pid (name) state ppid ...": the name may hold any character, so read after its last ')'.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    int parent = -1;
    if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return -1;
    return parent;
}

// Kills every child of this process; whatever those leave behind is orphaned and adopted here.
void killChildren() {
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        if (parentOf(entry->d_name) == self)
            kill(static_cast<pid_t>(std::atoi(entry->d_name)), SIGKILL);
    }
    closedir(proc);
}

// Kills and reaps descendants until none is left: each round reaches the children of the last.
void killDescendants() {
    for (;;) {
        killChildren();
        const pid_t ended = waitpid(-1, nullptr, 0);
        if (ended < 0 && errno == ECHILD)
            return;
    }
}

int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pavlune-reaper program [argument...]\n");
        return 2;
    }
    const pid_t application = getppid();
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        std::perror("pavlune-reaper");
        return 127;
    }
    if (getppid() != application)
        return 1;  // the application ended before the death signal was asked for

    // Blocked, the signals wait for sigwaitinfo below instead of ending the reaper mid-way.
    sigset_t watched;
    sigset_t previous;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&watched, signal);
    sigprocmask(SIG_BLOCK, &watched, &previous);

    const pid_t program = fork();
    if (program < 0) {
        std::perror("pavlune-reaper");
        return 127;
    }
    if (program == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    // The program's input and output are its own: the reaper holds neither end open.
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }

    int code = -1;
    while (code < 0) {
        const int signal = sigwaitinfo(&watched, nullptr);
        if (signal == SIGCHLD) {
            int status = 0;
            for (pid_t ended = waitpid(-1, &status, WNOHANG); ended > 0; ended = waitpid(-1, &status, WNOHANG)) {
                if (ended == program)
                    code = exitCodeOf(status);
            }
        } else if (signal > 0) {
            code = 128 + signal;
        }
    }
    killDescendants();
    return code;
}
