// libhopline-count.so: counts the heap allocations a program makes once its
// main has begun, with the call stack of each, for the benchmark. Loaded
// with LD_PRELOAD into an unchanged binary (hopline, chat):
//
//   HOPLINE_COUNT_REPORT=FILE   where the report goes at exit
//   HOPLINE_COUNT_ONLY=NAME     count only in the program of that name (the
//                               supervisor that starts it loads us too)
//
// The report: one block per distinct call stack,
//   site <calls> <bytes> <function>
//   frame <object path> <offset in it, hex> <nearest dynamic symbol or ->
// and a last line "total <calls> <bytes> <frees>". Offsets in the main
// program are for addr2line.
//
// It stands in front of the C library's allocator and never allocates
// itself; what it records lives in fixed tables.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

namespace {

enum { max_frames = 10, max_sites = 256 };

struct site {
    void* frames[max_frames];
    int depth;
    const char* function;
    long calls;
    long bytes;
};

struct count_block {
    int counting;  // main has begun and this is the program to count
    int busy;      // inside our own bookkeeping: calls go straight through
    site sites[max_sites];
    int site_count;
    long calls, bytes, frees, lost;  // lost: stacks that found no free slot
    char report_path[512];
};

count_block counts;

struct walk {
    void** frames;
    int depth;
    int skip;
};

_Unwind_Reason_Code take_frame(struct _Unwind_Context* context, void* arg) {
    walk* w = (walk*)arg;
    if (w->skip > 0) {
        w->skip--;
        return _URC_NO_REASON;
    }
    if (w->depth >= max_frames) return _URC_END_OF_STACK;
    w->frames[w->depth++] = (void*)_Unwind_GetIP(context);
    return _URC_NO_REASON;
}

void note(const char* function, size_t size) {
    if (!counts.counting || counts.busy) return;
    counts.busy = 1;
    int saved_errno = errno;
    void* frames[max_frames];
    walk w = {frames, 0, 2};  // ourselves and note()
    _Unwind_Backtrace(take_frame, &w);
    counts.calls++;
    counts.bytes += (long)size;
    site* found = nullptr;
    for (int i = 0; i < counts.site_count && found == nullptr; i++) {
        site& s = counts.sites[i];
        if (s.function == function && s.depth == w.depth && std::memcmp(s.frames, frames, sizeof(void*) * w.depth) == 0)
            found = &s;
    }
    if (found == nullptr && counts.site_count < max_sites) {
        found = &counts.sites[counts.site_count++];
        std::memcpy(found->frames, frames, sizeof(void*) * w.depth);
        found->depth = w.depth;
        found->function = function;
    }
    if (found != nullptr) {
        found->calls++;
        found->bytes += (long)size;
    } else {
        counts.lost++;
    }
    errno = saved_errno;
    counts.busy = 0;
}

void put(int fd, const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= (size_t)n;
    }
}

__attribute__((destructor)) void write_report() {
    if (!counts.counting) return;
    counts.counting = 0;
    int fd = open(counts.report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[1200];
    for (int i = 0; i < counts.site_count; i++) {
        const site& s = counts.sites[i];
        std::snprintf(text, sizeof text, "site %ld %ld %s\n", s.calls, s.bytes, s.function);
        put(fd, text);
        for (int f = 0; f < s.depth; f++) {
            Dl_info info;
            // A return address points after the call; one byte back is inside it.
            void* inside = (char*)s.frames[f] - 1;
            if (dladdr(inside, &info) == 0 || info.dli_fname == nullptr) {
                std::snprintf(text, sizeof text, "frame ? %p -\n", inside);
            } else {
                std::snprintf(text, sizeof text, "frame %s %lx %s\n", info.dli_fname,
                              (unsigned long)((char*)inside - (char*)info.dli_fbase),
                              info.dli_sname != nullptr ? info.dli_sname : "-");
            }
            put(fd, text);
        }
    }
    std::snprintf(text, sizeof text, "total %ld %ld %ld lost %ld\n", counts.calls, counts.bytes, counts.frees,
                  counts.lost);
    put(fd, text);
    close(fd);
}

typedef int (*main_function)(int, char**, char**);
main_function real_main;

int counted_main(int argc, char** argv, char** envp) {
    const char* only = std::getenv("HOPLINE_COUNT_ONLY");
    const char* report = std::getenv("HOPLINE_COUNT_REPORT");
    const char* name = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    name = name != nullptr ? name + 1 : (argc > 0 ? argv[0] : "");
    if (report != nullptr && (only == nullptr || std::strcmp(only, name) == 0)) {
        std::snprintf(counts.report_path, sizeof counts.report_path, "%s", report);
        counts.counting = 1;
    }
    return real_main(argc, argv, envp);
}

}  // namespace

extern "C" {

// The C library calls main from here: we start counting just before it.
typedef int (*start_function)(main_function, int, char**, void (*)(), void (*)(), void (*)(), void*);
int __libc_start_main(main_function main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
                      void* stack_end) {
    start_function real_start = (start_function)dlsym(RTLD_NEXT, "__libc_start_main");
    real_main = main;
    return real_start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

void* malloc(size_t size) noexcept {
    note("malloc", size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    note("calloc", count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) noexcept {
    note("realloc", size);
    return __libc_realloc(old, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    note("memalign", size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    note("aligned_alloc", size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    note("posix_memalign", size);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    note("valloc", size);
    return __libc_valloc(size);
}

void* pvalloc(size_t size) noexcept {
    note("pvalloc", size);
    return __libc_pvalloc(size);
}

void free(void* p) noexcept {
    if (p != nullptr && counts.counting && !counts.busy) counts.frees++;
    __libc_free(p);
}
}
